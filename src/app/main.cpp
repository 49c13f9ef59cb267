// telmond: the telephone exchange's process.
//
// Start-up, the service and the main loop come later; for now the program
// wires the subsystems' services together, answers with its version line
// and exits.
#include <cstdio>

#include "call/wiring.h"

int main(int, char**)
{
    pbx::wire_call();
    std::fprintf(stderr, "Version: 66.0 Linux x86_64\n");
    std::fprintf(stderr, "Date: %s\n", __DATE__);
    return 0;
}
