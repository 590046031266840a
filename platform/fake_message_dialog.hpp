// The message box for tests: records what it was asked to show, as if the user closed it at once.
#pragma once

#include <string>
#include <vector>

#include "platform/message_dialog.hpp"

namespace tarnwick::platform {

class FakeMessageDialog final : public MessageDialog {
  public:
    struct Shown {
        std::string title;
        std::string text;

        bool operator==(const Shown&) const = default;
    };

    // Whether a display is there to show a dialog on; the test sets it.
    bool display = true;
    // Every dialog shown, in order.
    std::vector<Shown> shown;

    bool show_error(std::string_view title, std::string_view text) override;
};

}  // namespace tarnwick::platform
