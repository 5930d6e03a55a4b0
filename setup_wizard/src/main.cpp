/*
 * Hands the command line to installer_main and exits with its result.
 */
#include "installer.hpp"

int main(int argc, char** argv) {
    return setup_wizard::installer_main(argc, argv);
}
