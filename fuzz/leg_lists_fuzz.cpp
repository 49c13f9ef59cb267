// The two lists a leg keeps as texts. The input is read as a recording list
// (which must read back the same after writing), and as History-Info: the
// entries of a request (one per line, as the bus carries them) of which the
// last line is the called URI, extended as routing extends it.
#include <cstddef>
#include <cstdint>

#include "call/leg_lists.h"
#include "core/text_utils.h"
#include "sip/sip_uri.h"

namespace leg_lists_fuzz_cpp {

using namespace pbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const shared_string input(reinterpret_cast<const char*>(data), int(size));

    recording_list list;
    reci_list_parse(input, list);
    const shared_string written = reci_list_format(list);
    recording_list again;
    reci_list_parse(written, again);
    if (again != list || !reci_list_format(again).equals(written))
        __builtin_trap();

    string_vector entries = split(input, '\n');
    const shared_string called = entries.back();
    entries.pop_back();
    const size_t before = entries.size();
    copy_history_info(entries, sip_uri::from_text(called));
    if (entries.size() != before && entries.size() != before + 1)
        __builtin_trap();
    if (entries.size() == before + 1) {
        // The new entry is written in angle brackets and carries an index.
        const shared_string& added = entries.back();
        if (added.at(0) != '<' || added.find(";index=") < 0)
            __builtin_trap();
    }
    return 0;
}

} // namespace leg_lists_fuzz_cpp
