#include "net/neighbours.h"

namespace pbx {

network_neighbours net_neighbours = {
    nullptr,
};

} // namespace pbx
