/*
 * Hands control to run() and returns its result as the exit code.
 */
#include "lib/lib.hpp"

int main() {
    return nv_screenshot_lib::run();
}
