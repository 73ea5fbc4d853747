// The program: desktop mode, or headless with --headless.
#include "shell/program.h"

int main(int argc, char** argv) {
    return program::run_program(argc, argv);
}
