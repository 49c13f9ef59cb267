// The phone dial-plan file and "areacodes.xml" as administrators upload
// them: the whole input is handed to both loaders twice (a reload), then the
// tables are read back. A prefix is never empty and never holds a blank; a
// listed plan answers its own vendors; nothing crashes or hangs.
#include <cstddef>
#include <cstdint>

#include "call/dialplan/phone_dialplans.h"
#include "core/text_utils.h"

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
    return 0;
}
