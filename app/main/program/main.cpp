/*
 * Hands the whole run to build_and_run_app and returns its exit code.
 */
#include "app/main/start_up.hpp"

int main() {
    return tarnwick::app::build_and_run_app();
}
