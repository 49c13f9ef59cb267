#include "rest/neighbours.h"

namespace pbx {

// Every member null: its documented default.
rest_neighbours rest_hooks = {};

} // namespace pbx
