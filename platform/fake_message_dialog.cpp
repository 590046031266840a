/*
 * Without a display nothing is recorded and the result is false; otherwise both texts are copied
 * into shown.
 */
#include "platform/fake_message_dialog.hpp"

namespace tarnwick::platform {

bool FakeMessageDialog::show_error(std::string_view title, std::string_view text) {
    if (!display) return false;
    shown.push_back({std::string(title), std::string(text)});
    return true;
}

}  // namespace tarnwick::platform
