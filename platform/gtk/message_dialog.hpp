// The message box over GTK 3.
#pragma once

#include <memory>

#include "platform/message_dialog.hpp"

namespace tarnwick::platform {

// Shows its dialog on the calling thread, which must be the one that runs (or ran) the window,
// if any; it starts GTK itself when no window has.
std::unique_ptr<MessageDialog> gtk_message_dialog();

}  // namespace tarnwick::platform
