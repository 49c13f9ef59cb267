// Outside text through the parsing helpers of shared_string: numbers,
// fields, lines, header parameters, trimming and views. Each result must lie
// within the input and the line walk must end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/shared_string.h"

namespace string_text_fuzz_cpp {

using namespace pbx;

namespace {

void require(bool ok)
{
    if (!ok)
        std::abort();
}

// A result of a view function is a piece of the text.
void require_within(const shared_string& part, const char* p, size_t n)
{
    require(part.length() >= 0 && size_t(part.length()) <= n);
    if (part.empty())
        return;
    const char* q = part.data();
    require(memmem(p, n, q, size_t(part.length())) != nullptr);
}

// find_parameter spelled out with the public pieces: line by line (folded),
// field 0 trimmed, compared without case.
shared_string reference_find_parameter(const shared_string& text, const shared_string& name,
                                       const shared_string& alt, char c, const shared_string& trim)
{
    shared_string rest = text;
    while (!rest.empty()) {
        const int end = rest.line_end(1, true);
        shared_string line = rest.left(end);
        while (!line.empty() && (line.at(line.length() - 1) == '\r' || line.at(line.length() - 1) == '\n'))
            line = line.left(line.length() - 1);
        const shared_string key = line.field(0, c).trim_set(trim);
        if (key.equals_nocase(name) || (!alt.empty() && key.equals_nocase(alt)))
            return line;
        rest = rest.substr_from(end);
    }
    return shared_string();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    // The first bytes choose the separators and counts; the rest is the text.
    const char c = size > 0 ? char(data[0]) : ':';
    const int n = size > 1 ? int(data[1] % 8) - 1 : 0;
    const size_t skip = size > 2 ? 2 : size;
    const char* p = reinterpret_cast<const char*>(data) + skip;
    const size_t len = size - skip;
    const shared_string text(p, int(len));

    (void)text.to_int();
    (void)text.to_unsigned();
    (void)text.to_double();
    (void)text.is_number();
    (void)text.is_dial_string();
    require_within(text.field(n, c), p, len);
    require_within(text.rest(n, c), p, len);
    require_within(text.field_by_set(n, text.left(3)), p, len);
    require_within(text.rest_by_set(n, text.left(2)), p, len);
    require_within(text.trim_set(" \t\r\n"), p, len);
    require_within(text.trim_char(c), p, len);
    require_within(text.substr(n * 7, n * 13), p, len);

    const shared_string trim(" \t");
    const shared_string name = text.field(0, c).trim_set(trim);
    const shared_string line = text.find_parameter(name, "l", c, trim);
    require(line.equals(reference_find_parameter(text, name, "l", c, trim)));
    const shared_string other_name = text.field(1, '\n').field(0, c);
    require(text.find_parameter(other_name, "", c, trim).equals(
        reference_find_parameter(text, other_name, "", c, trim)));
    require_within(line, p, len);
    require_within(text.get_parameter(name, "l", c, trim), p, len);
    if (!name.empty())
        require(!line.empty() || text.find_parameter(name, "", c, trim).empty());

    const int fold_end = text.line_end(1, true);
    const int plain_end = text.line_end(1, false);
    require(plain_end >= 0 && plain_end <= text.length() && fold_end >= plain_end);

    shared_string rest(text);
    int lines = 0;
    while (!rest.empty()) {
        const int before = rest.length();
        require_within(rest.next_line(), p, len);
        require(rest.length() < before);
        ++lines;
    }
    require(lines <= int(len));

    const shared_string replaced = text.replace_all(text.left(2), "xyz");
    require(replaced.length() >= 0);
    (void)text.to_upper().equals_nocase(text);
    require(text.to_lower().equals_nocase(text));
    require(text.bitwise_xor(text.left(5)).length() == text.length());
    return 0;
}

} // namespace string_text_fuzz_cpp
