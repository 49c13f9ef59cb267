#include "cti/neighbours.h"

namespace pbx {

cti_neighbours_record cti_neighbours = {
    nullptr, // csta_trusted_peer: nobody is trusted
};

} // namespace pbx
