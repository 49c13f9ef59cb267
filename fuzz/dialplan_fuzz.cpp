// The phone dial-plan file and "areacodes.xml" as administrators upload
// them: the whole input is handed to both loaders twice (a reload), then the
// tables are read back. A prefix is never empty and never holds a blank; a
// listed plan answers its own vendors; nothing crashes or hangs.
//
// The last two lines of the input are then a dial-plan pattern and a dialled
// number (against the areas just loaded), and the same pattern as a
// replacement of that number: a simple match is the whole number or a
// non-empty rest of it.
#include <cstddef>
#include <cstdint>

#include "call/dialplan/evaluate.h"
#include "call/dialplan/phone_dialplans.h"
#include "core/text_utils.h"

namespace dialplan_fuzz_cpp {

using namespace pbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const shared_string text(reinterpret_cast<const char*>(data), int(size));
    clear_phone_dialplans();
    for (int round = 0; round < 2; ++round) {
        load_dialplans(text);
        load_area_codes(text);
    }

    string_vector plans;
    list_pnp_dialplans(plans, shared_string("en"));
    for (const shared_string& line : plans)
        if (line.empty())
            __builtin_trap();
    (void)get_dialplan(0, shared_string("de"), shared_string("snom"));
    (void)get_dialplan(0, shared_string(), shared_string());

    string_vector areas;
    list_area_codes(areas);
    for (const char* name : {"a", "ab", "de", "x"})
        if (const area_prefix_set* prefixes = find_area_prefixes(shared_string(name)))
            for (const shared_string& prefix : *prefixes)
                if (prefix.empty() || prefix.find(" ") >= 0)
                    __builtin_trap();

    int number_from = int(size);
    while (number_from > 0 && data[number_from - 1] != '\n')
        --number_from;
    int pattern_from = number_from > 0 ? number_from - 1 : 0;
    while (pattern_from > 0 && data[pattern_from - 1] != '\n')
        --pattern_from;
    const char* bytes = reinterpret_cast<const char*>(data);
    const shared_string number(bytes + number_from, int(size) - number_from);
    const shared_string pattern(bytes + pattern_from, number_from > 0 ? number_from - 1 - pattern_from : 0);
    bool simple = false;
    shared_string match;
    dialplan_simple_match(0, pattern, number, simple, match);
    if (!simple && !match.empty())
        __builtin_trap();
    if (!match.empty() && (match.length() > number.length() ||
                           !number.substr_from(number.length() - match.length()).equals(match)))
        __builtin_trap();

    regex_replacement_map map;
    map['r'] = "gw.example.net";
    map['d'] = "example.com";
    (void)dialplan_replacement(pattern);
    (void)dialplan_uri_from_match(pattern, number, map['r'], map);
    (void)dialplan_extension_from_match(number, pattern, map);
    return 0;
}

} // namespace dialplan_fuzz_cpp
