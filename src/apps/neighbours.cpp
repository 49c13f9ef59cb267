#include "apps/neighbours.h"

namespace pbx {

app_neighbours apps_neighbours = {};

} // namespace pbx
