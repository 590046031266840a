// The commands that act on the window as a whole: the tab, the panel's width, the notice, the pin
// spacing, the graph band, the kinds of map places shown, the storage sending writes to, quitting.
// Each changes the model under the model lock, lets it go, then re-arms the notice timer and pushes
// the state.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "app/model/app_fwd.hpp"
#include "platform/window.hpp"

namespace tarnwick::app {

inline constexpr double narrowest_panel = 404;

void set_tab(const std::shared_ptr<App>& app, std::string_view word);
void set_panel_width(App& app, double width);
void dismiss_notice(App& app);
void quit_program(platform::AppHandle& window);
void set_spacing(App& app, double km);
void graph_toggle(App& app);
void graph_speed(App& app, bool speed);
void set_place_category(App& app, std::optional<std::uint8_t> id, bool shown);
void set_destination(App& app, std::string_view id);

}  // namespace tarnwick::app
