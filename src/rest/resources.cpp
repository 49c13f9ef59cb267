#include "rest/resources.h"

namespace pbx {

// A resource names its handler here once it is built; null answers 404.
rest_resource_handlers rest_resources = {};

} // namespace pbx
