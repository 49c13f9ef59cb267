// Trunk header templates with outside values: the input is split at the
// bytes 0xff 0xfe; the first piece is the template, the others are the
// values of the variables "a", "b", "c", ... (a display name, a user part,
// anything a peer may send). The expansion must never hold more CR or LF
// than the template itself: values lose theirs on the way in.
#include "call/dialplan/trunk_headers.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_reads.h"

namespace trunk_headers_fuzz_cpp {

using namespace pbx;

namespace {

int line_breaks(const shared_string& text)
{
    int n = 0;
    for (int i = 0; i < text.length(); ++i)
        n += text.at(i) == '\r' || text.at(i) == '\n';
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    shared_string templ;
    header_variables variables;
    bool first = true;
    char name = 'a';
    fuzz_reads::for_each_read(data, data + size, [&](const shared_string& piece) {
        if (first) {
            templ = piece;
            first = false;
        } else {
            variables[shared_string(&name, 1)] = piece;
            ++name;
        }
        return name <= 'z';
    });
    variables[shared_string("open")] = shared_string("{");
    variables[shared_string("close")] = shared_string("}");
    const shared_string out = header_variable_expand(variables, templ);
    if (line_breaks(out) > line_breaks(templ))
        __builtin_trap();
    return 0;
}

} // namespace trunk_headers_fuzz_cpp
