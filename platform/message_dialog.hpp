// A native message box standing on its own, with no window of the program's behind it: for a
// failure met while the program starts, which someone who started it from the desktop's menu
// never reads on a terminal. platform/gtk/ shows it through GTK, fake_message_dialog is its twin
// for tests.
#pragma once

#include <string_view>

namespace tarnwick::platform {

class MessageDialog {
  public:
    virtual ~MessageDialog() = default;
    // Shows the text as an error under the title and returns once the user has closed it; false
    // at once, with nothing shown, when there is no display to show it on.
    virtual bool show_error(std::string_view title, std::string_view text) = 0;
};

}  // namespace tarnwick::platform
