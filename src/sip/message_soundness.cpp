#include "sip/message_soundness.h"

#include <cstdint>
#include <string_view>

#include "core/text_utils.h"

namespace pbx {

namespace {

std::string_view trimmed(std::string_view v)
{
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
        v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n'))
        v.remove_suffix(1);
    return v;
}

bool all_digits(std::string_view v)
{
    if (v.empty())
        return false;
    for (char c : v)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The value of a decimal number of at most max_digits digits; -1 otherwise.
int64_t number_of(std::string_view v, size_t max_digits)
{
    if (!all_digits(v) || v.size() > max_digits)
        return -1;
    int64_t n = 0;
    for (char c : v)
        n = n * 10 + (c - '0');
    return n;
}

// The next line of text from at: [at, end of line) and the start of the
// next one, as the parser reads lines: CR or LF ends a line, and the
// other one of the two right after it belongs to the same break.
size_t line_end(std::string_view text, size_t at, size_t& next)
{
    size_t i = at;
    while (i < text.size() && text[i] != '\r' && text[i] != '\n')
        ++i;
    next = i;
    if (next < text.size()) {
        // CR and LF differ in the bits of 7: a pair of the two is one break.
        const char other = char(text[i] ^ ('\r' ^ '\n'));
        ++next;
        if (next < text.size() && text[next] == other)
            ++next;
    }
    return i;
}

} // namespace

const char* message_fault(const shared_string& message)
{
    const std::string_view text(message.data(), size_t(message.length()));
    size_t next = 0;
    const size_t first_end = line_end(text, 0, next);
    const std::string_view start = text.substr(0, first_end);

    // The start line: three parts at single spaces.
    const size_t a = start.find(' ');
    const size_t b = a == std::string_view::npos ? a : start.find(' ', a + 1);
    if (a != std::string_view::npos && start.substr(0, a) == "SIP/2.0") {
        const std::string_view status = start.substr(a + 1, b == std::string_view::npos ? b : b - a - 1);
        if (status.size() != 3 || !all_digits(status))
            return "Bad status code";
    } else if (a != std::string_view::npos) {
        const std::string_view uri = start.substr(a + 1, b == std::string_view::npos ? b : b - a - 1);
        if (uri.find('<') != std::string_view::npos || uri.find('>') != std::string_view::npos)
            return "Bad Request-URI";
    }

    int64_t length = -2;
    size_t at = next;
    bool first = true;
    while (at < text.size()) {
        const size_t end = line_end(text, at, next);
        if (end == at)
            break; // the blank line ends the head
        const std::string_view line = text.substr(at, end - at);
        at = next;
        // A folded continuation of the header before it; the first line
        // has none before it and stands as a header of its own.
        if (!first && (line.front() == ' ' || line.front() == '\t'))
            continue;
        first = false;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string_view name = trimmed(line.substr(0, colon));
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (equals_nocase(name, "content-length") || equals_nocase(name, "l")) {
            const int64_t n = number_of(value, 9);
            if (n < 0)
                return "Bad Content-Length";
            if (length != -2 && length != n)
                return "Conflicting Content-Length";
            length = n;
        } else if (equals_nocase(name, "cseq")) {
            const size_t blank = value.find_first_of(" \t");
            const int64_t n = number_of(value.substr(0, blank), 10);
            if (n < 0 || n >= (int64_t(1) << 31))
                return "Bad CSeq";
        }
    }
    return nullptr;
}

} // namespace pbx
