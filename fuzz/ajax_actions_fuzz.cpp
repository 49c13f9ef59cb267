// The parameters of an AJAX request target: whatever the target, every
// name is non-empty and holds neither "&" nor "=", a target without "?"
// has none, and parsing the same target twice gives the same map.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "web/ajax_actions.h"

#include "fuzz_check.h"

namespace ajax_actions_fuzz_cpp {

using namespace pbx;
using fuzz_check::check;


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const shared_string target(reinterpret_cast<const char*>(data), int(size));
    const std::map<shared_string, shared_string> parameters = ajax_parameters(target);
    if (target.find("?") < 0)
        check(parameters.empty());
    for (const auto& [name, value] : parameters) {
        check(!name.empty());
        check(name.find("&") < 0 && name.find("=") < 0);
    }
    check(ajax_parameters(target) == parameters);
    return 0;
}

} // namespace ajax_actions_fuzz_cpp
