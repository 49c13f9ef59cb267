#include "web/ws_neighbours.h"

namespace pbx {

// Every member null: its documented default.
ws_command_neighbours ws_neighbours = {};

} // namespace pbx
