#include "lib/lib.hpp"

int main() {
    nv_screenshot_lib::run();
}
