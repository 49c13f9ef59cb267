#include "apps/starcode/neighbours.h"

namespace pbx {

star_code_neighbours star_code_hooks = {
    .acd_close = [](int32_t, const shared_string&) {},
};

} // namespace pbx
