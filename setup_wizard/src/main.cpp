#include "installer.hpp"

int main(int argc, char** argv) {
    setup_wizard::installer_main(argc, argv);
}
