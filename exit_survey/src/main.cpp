/*
 * Passes the command line on; feedback_main's result becomes the exit code.
 */
#include "feedback_main.hpp"

int main(int argc, char** argv) {
    return exit_survey::feedback_main(argc, argv);
}
