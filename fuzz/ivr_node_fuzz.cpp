// The texts an IVR node takes from outside: the answer of its web callback
// (the SOAP IVROutput and the play list in it), an action parameter value
// expanded with the run's input, and the rules of `acturl_regex`. The
// input's first line is the answer body, the second the parameter value,
// the rest the run's input (also read as a rule list).
//
// Checked: no entry of a play list taken from the web starts with "/",
// holds a backslash or a ".." segment, and each is an entry of the answer;
// an expansion inserts the input at most once per placeholder and never
// looks at what it inserted; every answer rule begins with its delimiter,
// holds it a second time and contains no blank or tab after that.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "apps/ivr/ivr_node.h"
#include "core/text_utils.h"
#include "core/url_encode.h"

namespace ivr_node_fuzz_cpp {

using namespace pbx;

namespace {

std::string_view line(const char*& at, const char* end)
{
    const char* stop = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
    if (stop == nullptr)
        stop = end;
    const std::string_view out(at, size_t(stop - at));
    at = stop == end ? end : stop + 1;
    return out;
}

shared_string text_of(std::string_view v) { return shared_string(v.data(), int(v.size())); }

void check_play_list(const shared_string& answer_list, const shared_string& safe)
{
    const std::string_view all = view_of(answer_list);
    for (int i = 0;; ++i) {
        const shared_string entry = safe.field(i, ' ');
        if (entry.empty())
            break;
        const std::string_view e = view_of(entry);
        if (e.rfind("dtmf:", 0) != 0) {
            if (e.front() == '/' || e.find('\\') != std::string_view::npos || e == ".." ||
                e.rfind("../", 0) == 0 || e.find("/../") != std::string_view::npos ||
                (e.size() >= 3 && e.substr(e.size() - 3) == "/.."))
                __builtin_trap();
        }
        if (all.find(e) == std::string_view::npos)
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* at = reinterpret_cast<const char*>(data);
    const char* end = at + size;
    const shared_string body = text_of(line(at, end));
    const shared_string value = text_of(line(at, end));
    const shared_string input = text_of(std::string_view(at, size_t(end - at)));

    const ivr_output answer = read_ivr_output(body);
    check_play_list(answer.wavfile, ivr_safe_play_list(0, answer.wavfile));
    check_play_list(body, ivr_safe_play_list(0, body));

    ivr_node::variables vars;
    vars[shared_string("input")] = input;
    const shared_string decoded = form_decode(value);
    int placeholders = 0;
    for (int i = 0; i < decoded.length(); ++i)
        placeholders += decoded.at(i) == '{';
    const shared_string expanded = ivr_node::expand_parameter(value, vars);
    if (int64_t(expanded.length()) > int64_t(decoded.length()) + int64_t(placeholders) * input.length())
        __builtin_trap();

    for (const shared_string& rule : ivr_split_answer_rules(input)) {
        const std::string_view r = view_of(rule);
        if (r.empty() || r.front() == ' ' || r.front() == '\t')
            __builtin_trap();
        const size_t second = r.find(r.front(), 1);
        if (second == std::string_view::npos || r.find_first_of(" \t", second) != std::string_view::npos)
            __builtin_trap();
    }
    return 0;
}

} // namespace ivr_node_fuzz_cpp
