// telmond: the telephone exchange's process.
//
// Start-up, the service and the main loop come later; for now the program
// answers with its version line and exits.
#include <cstdio>

#include "accounts/wire.h"
#include "sip/wire.h"

int main(int, char**)
{
    // The services of the built subsystems into the seams of those below.
    pbx::wire_sip();
    pbx::wire_accounts();

    std::fprintf(stderr, "Version: 66.0 Linux x86_64\n");
    std::fprintf(stderr, "Date: %s\n", __DATE__);
    return 0;
}
