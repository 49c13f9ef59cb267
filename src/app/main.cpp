// telmond: the telephone exchange's process.
#include "app/startup.h"
#include "app/wire_program.h"

int main(int argc, char** argv)
{
    pbx::wire_program();
    return pbx::telmond_main(argc, argv);
}
