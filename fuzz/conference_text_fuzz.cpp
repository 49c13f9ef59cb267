// The booking times and calendar texts of the conferences on any text. The
// input up to the first line break is the date, up to the second the time,
// the rest a calendar value.
//
// Never a crash; a time is 0 or within 2000 to 2099; an escaped value has
// no line longer than 75 octets, no line break but the folds, and reads
// back (unfolded and unescaped) as the value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "apps/conference/conference.h"

namespace conference_text_fuzz_cpp {

using namespace pbx;

namespace {

// Undoes the folding and the escaping; false when the text is malformed.
bool conffuzz_read_back(std::string_view folded, std::string& out)
{
    std::string unfolded;
    size_t line_start = 0;
    for (size_t i = 0; i < folded.size(); ++i) {
        if (folded[i] == '\r' || folded[i] == '\n') {
            if (folded.substr(i, 3) != "\r\n ")
                return false;
            if (i - line_start > 75)
                return false;
            i += 2;
            line_start = i;
            continue;
        }
        unfolded += folded[i];
    }
    if (folded.size() - line_start > 75)
        return false;
    for (size_t i = 0; i < unfolded.size(); ++i) {
        const char c = unfolded[i];
        if (c == ',' || c == ';')
            return false;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i == unfolded.size())
            return false;
        switch (unfolded[i]) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case '\\': case ';': case ',': out += unfolded[i]; break;
        default: return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t first = input.find('\n');
    const size_t second = first == std::string_view::npos ? first : input.find('\n', first + 1);
    const std::string_view date = input.substr(0, first);
    const std::string_view time =
        first == std::string_view::npos ? std::string_view() : input.substr(first + 1, second - first - 1);
    const std::string_view value = second == std::string_view::npos ? input : input.substr(second + 1);

    const uint32_t utc = parse_conference_time(shared_string("GMT"), shared_string(date.data(), int(date.size())),
                                               shared_string(time.data(), int(time.size())));
    // 2000-01-01 and 2100-01-01.
    if (utc != 0 && (utc < 946684800u || utc >= 4102444800u))
        std::abort();

    const shared_string escaped = ics_escape_text(shared_string(value.data(), int(value.size())));
    std::string back;
    if (!conffuzz_read_back(std::string_view(escaped.data(), size_t(escaped.length())), back) || back != value)
        std::abort();
    return 0;
}

} // namespace conference_text_fuzz_cpp
