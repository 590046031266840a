// The names of the application object, the model and the clock, for headers that only pass them
// on by reference or pointer.
#pragma once

namespace tarnwick::app {

struct App;
struct AppModel;
class Clock;

}  // namespace tarnwick::app
