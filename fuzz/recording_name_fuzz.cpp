// Recording file names from a template and caller-controlled values (From
// and To numbers, Call-ID, other account's name, client matter code), and
// the REFER record of bus message 21. The pieces of the input are split at
// the bytes 0xff 0xfe: the template first, then the values.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "call/hold_transfer.h"
#include "call/recording.h"
#include "core/text_utils.h"
#include "fuzz_reads.h"

namespace recording_name_fuzz_cpp {

using namespace pbx;

namespace {

bool has_parent_step(std::string_view name)
{
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos)
            end = name.size();
        if (name.substr(start, end - start) == "..")
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    recording_clock_ms = [] { return uint64_t(1'767'604'023'000); };
    std::vector<shared_string> pieces;
    fuzz_reads::for_each_read(data, data + size, [&](const shared_string& piece) {
        pieces.push_back(piece);
        return pieces.size() < 7;
    });
    pieces.resize(7);
    const shared_string& name_template = pieces[0];
    for (bool short_name : {false, true}) {
        const shared_string name =
            recording_file_name(name_template, 0, 0, pieces[1].left(1), pieces[2], pieces[3], shared_string(),
                                pieces[5], pieces[4], pieces[6], short_name);
        const std::string_view t = view_of(name_template);
        const std::string_view n = view_of(name);
        // A relative template without a parent step never gives a name that
        // leaves its tree, and no value adds a separator.
        if (t.empty() || t[0] != '/') {
            if (!n.empty() && n[0] == '/')
                __builtin_trap();
        }
        if (!has_parent_step(t) && has_parent_step(n))
            __builtin_trap();
        size_t template_slashes = 0, slashes = 0;
        for (char c : t)
            template_slashes += c == '/' || c == '\\';
        for (char c : n)
            slashes += c == '/' || c == '\\';
        if (slashes > template_slashes)
            __builtin_trap();
    }
    const shared_string cleaned = recording_name_part(pieces[2]);
    for (char c : view_of(cleaned))
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20)
            __builtin_trap();

    refer_request request;
    read_refer_request(pieces[0], request);
    if (request.refer_to.length() > pieces[0].length())
        __builtin_trap();
    return 0;
}

} // namespace recording_name_fuzz_cpp
