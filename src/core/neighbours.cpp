#include "core/neighbours.h"

namespace pbx {

namespace {

bool syslog_off() { return false; }

} // namespace

core_neighbours neighbours = {
    syslog_off,
};

} // namespace pbx
