#include "cti/neighbours.h"

namespace pbx {

cti_neighbours_record cti_neighbours = {
    nullptr, // csta_trusted_peer: nobody is trusted
    nullptr, // click_to_dial: no call is started
    nullptr, // click_to_dial2: no call is started
    nullptr, // acd_agent_csta_state: "agentNull"
};

} // namespace pbx
