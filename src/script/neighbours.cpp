#include "script/neighbours.h"

namespace pbx {

script_services script_neighbours = {
    [](const shared_string&, const shared_string&, const shared_string&) {},
    [](const shared_string&, const shared_string&, const shared_string&, const shared_string&,
       const shared_string&) {},
};

} // namespace pbx
