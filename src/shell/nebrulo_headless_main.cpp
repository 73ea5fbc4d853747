// The headless program: the same sources as the desktop program without its windows,
// linked against Qt Core, Network and D-Bus only (no widget, GUI, multimedia or
// OpenGL library), for a small computer on the mount.
#include "shell/program.h"

int main(int argc, char** argv) {
    return program::run_program(argc, argv, nullptr);
}
