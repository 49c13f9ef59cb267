// The setting ip_routing_list as the administrator types it.
#include <cstddef>
#include <cstdint>

#include "net/ip_utils.h"

namespace ip_routing_list_fuzz_cpp {

using namespace pbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    shared_string input(reinterpret_cast<const char*>(data), int(size));
    utils::update_ip_routing_list(input);
    for (const route_entry& e : routing_list)
        if (e.local.empty())
            __builtin_trap();
    // Answers come from the list only: no platform query for a routed
    // destination, and the default for unspecified ones.
    shared_string fallback("\x01\x02\x03\x04", 4);
    if (!utils::get_ip_replacement(shared_string(), fallback).equals(fallback))
        __builtin_trap();
    utils::get_ip_replacement(input.left(4), fallback);
    return 0;
}

} // namespace ip_routing_list_fuzz_cpp
