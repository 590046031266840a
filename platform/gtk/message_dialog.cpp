/*
 * Shows an error in a modal GTK box and blocks until the user closes it, returning false when GTK
 * cannot be initialised, as without a display.
 */
#include "platform/gtk/message_dialog.hpp"

#include <string>

#include <gtk/gtk.h>

namespace tarnwick::platform {
namespace {

class GtkMessageDialog final : public MessageDialog {
  public:
    bool show_error(std::string_view title, std::string_view text) override {
        if (!gtk_init_check(nullptr, nullptr)) return false;
        // A string_view need not end in a null byte, which GTK's C strings require.
        const std::string message(text);
        // Passed through "%s" so that a percent sign in the text is not read as a format.
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                                   GTK_BUTTONS_OK, "%s", message.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), std::string(title).c_str());
        gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
        // The dialog leaves the screen now, not when the process has ended.
        while (gtk_events_pending())
            gtk_main_iteration();
        return true;
    }
};

}  // namespace

std::unique_ptr<MessageDialog> gtk_message_dialog() {
    return std::make_unique<GtkMessageDialog>();
}

}  // namespace tarnwick::platform
