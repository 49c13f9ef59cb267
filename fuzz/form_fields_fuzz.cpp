// Named fields of a form-encoded text as requests bring them (queries and
// form bodies): any bytes. A name that is not found keeps its caller's
// value, a found one takes a value no longer than the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "rest/form_fields.h"

namespace form_fields_fuzz_cpp {

using namespace pbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const shared_string text(reinterpret_cast<const char*>(data), int(size));
    static const shared_string unset("\x01unset");
    shared_string v[6] = {unset, unset, unset, unset, unset, unset};
    uint8_t found[6] = {};
    get_form_fields(text, "a", v[0], found[0], "b", v[1], found[1], "A", v[2], found[2], "room name", v[3], found[3],
                    "", v[4], found[4], "%", v[5], found[5]);
    for (int i = 0; i < 6; ++i) {
        if (found[i] > 1 || (found[i] == 0 && !v[i].equals(unset)) ||
            (found[i] == 1 && v[i].length() > text.length()))
            std::abort();
    }
    // An empty name asks for nothing.
    if (found[4] != 0)
        std::abort();
    return 0;
}

} // namespace form_fields_fuzz_cpp
