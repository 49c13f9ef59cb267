#include "rest/resources/neighbours.h"

namespace pbx {

// Every member null: its documented default.
rest_resources_neighbours rest_resources_hooks = {};

} // namespace pbx
