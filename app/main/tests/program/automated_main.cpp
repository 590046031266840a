// The program as it ships, but open to WebKitWebDriver, for the tests that drive its window.
#include "app/main/start_up.hpp"

int main() {
    return tarnwick::app::build_and_run_app(true);
}
