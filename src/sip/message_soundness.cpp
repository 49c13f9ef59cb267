#include "sip/message_soundness.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/text_utils.h"
#include "sip/char_class.h"
#include "sip/head_lines.h"

namespace pbx {

namespace {

[[gnu::always_inline]] inline std::string_view message_soundness_trimmed(std::string_view v)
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

// The header line with the folded continuations that follow it, each joined
// with one blank in place of its break and leading blanks (RFC 3261 7.3.1);
// at and next move past them. A line that does not start with a blank or
// tab (an empty one included) is no continuation. The joined text is kept
// in storage when there is any.
std::string_view with_continuations(std::string_view text, line_reader& lines, std::string_view line, size_t& at,
                                    size_t& next, std::string& storage)
{
    storage.clear();
    each_continuation(text, lines, next, [&](size_t start, size_t end) {
        if (storage.empty())
            storage.assign(line);
        storage += ' ';
        storage.append(message_soundness_trimmed(text.substr(start, end - start)));
        at = next;
    });
    return storage.empty() ? line : std::string_view(storage);
}

// Option tags a request may require of us.
constexpr std::string_view known_requirements[] = {"100rel", "replaces", "norefersub", "path", "outbound"};

bool is_known_requirement(std::string_view tag)
{
    for (std::string_view known : known_requirements)
        if (equals_nocase(tag, known))
            return true;
    return false;
}

// Calls fn(tag) for each comma-separated option tag of a Require value.
template <class Fn>
void for_each_tag(std::string_view value, Fn fn)
{
    while (!value.empty()) {
        const size_t comma = value.find(',');
        const std::string_view tag = message_soundness_trimmed(value.substr(0, comma));
        if (!tag.empty())
            fn(tag);
        if (comma == std::string_view::npos)
            break;
        value.remove_prefix(comma + 1);
    }
}

// A name-addr or parameter list with a quoted string left open, or with an
// empty parameter (";;", ";," or a ";" at the end) outside quotes and angle
// brackets.
const char* address_fault(std::string_view value)
{
    bool quoted = false;
    bool bracketed = false;
    const size_t n = value.size();
    for (size_t i = 0; i < n; ++i) {
        // The bytes the walk stops at; the others are stepped over.
        i = first_of_bytes<'"', '<', '>', ';', '\\'>(value.data(), i, n);
        if (i == n)
            break;
        const char c = value[i];
        if (quoted) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (c == '"') {
            quoted = true;
        } else if (c == '<') {
            bracketed = true;
        } else if (c == '>') {
            bracketed = false;
        } else if (c == ';' && !bracketed) {
            const std::string_view rest = message_soundness_trimmed(std::string_view(value.data() + i + 1, n - i - 1));
            if (rest.empty() || rest.front() == ';' || rest.front() == ',')
                return "Empty parameter";
        }
    }
    return quoted ? "Unterminated quoted string" : nullptr;
}

// The headers the check reads, each with its compact form.
enum class checked_header {
    other, call_id, from, to, cseq, max_forwards, contact, via, expires, require, content_length
};

// The header a name stands for: the name's length leaves at most four
// names to compare.
checked_header checked_header_of(std::string_view name)
{
    switch (name.size()) {
    case 1:
        switch (name[0] | 0x20) {
        case 'i': return checked_header::call_id;
        case 'f': return checked_header::from;
        case 't': return checked_header::to;
        case 'm': return checked_header::contact;
        case 'v': return checked_header::via;
        case 'l': return checked_header::content_length;
        default: return checked_header::other;
        }
    case 2: return is_word_nocase<"to">(name) ? checked_header::to : checked_header::other;
    case 3: return is_word_nocase<"via">(name) ? checked_header::via : checked_header::other;
    case 4:
        return is_word_nocase<"from">(name)   ? checked_header::from
               : is_word_nocase<"cseq">(name) ? checked_header::cseq
                                       : checked_header::other;
    case 7:
        return is_word_nocase<"call-id">(name)   ? checked_header::call_id
               : is_word_nocase<"contact">(name) ? checked_header::contact
               : is_word_nocase<"expires">(name) ? checked_header::expires
               : is_word_nocase<"require">(name) ? checked_header::require
                                          : checked_header::other;
    case 12:
        return is_word_nocase<"max-forwards">(name) ? checked_header::max_forwards : checked_header::other;
    case 14:
        return is_word_nocase<"content-length">(name) ? checked_header::content_length : checked_header::other;
    default: return checked_header::other;
    }
}

// The bit of a single-valued header a request names once (Call-ID, From,
// To, CSeq, Max-Forwards); 0 for the others.
unsigned single_header_bit(checked_header h)
{
    switch (h) {
    case checked_header::call_id: return 1u;
    case checked_header::from: return 2u;
    case checked_header::to: return 4u;
    case checked_header::cseq: return 8u;
    case checked_header::max_forwards: return 16u;
    default: return 0u;
    }
}

} // namespace

const char* message_fault(const shared_string& message, bool datagram)
{
    const std::string_view text(message.data(), size_t(message.length()));
    line_reader lines(text);
    size_t next = 0;
    const size_t first_end = lines.line_end(0, next);
    const std::string_view start = text.substr(0, first_end);

    // The start line: three parts at single spaces.
    const size_t a = start.find(' ');
    const size_t b = a == std::string_view::npos ? a : start.find(' ', a + 1);
    std::string_view method;
    if (a != std::string_view::npos && start.substr(0, a) == "SIP/2.0") {
        const std::string_view status = start.substr(a + 1, b == std::string_view::npos ? b : b - a - 1);
        if (status.size() != 3 || !all_digits(status))
            return "Bad status code";
    } else if (a != std::string_view::npos) {
        const std::string_view uri = start.substr(a + 1, b == std::string_view::npos ? b : b - a - 1);
        if (uri.find('<') != std::string_view::npos || uri.find('>') != std::string_view::npos)
            return "Bad Request-URI";
        method = start.substr(0, a);
        // Method, Request-URI and version at single spaces, nothing after:
        // a blank inside the URI, two blanks or blanks at the end make no
        // request line (400); a third part of its own "SIP/..." names
        // another version (505).
        if (b == std::string_view::npos || b == a + 1)
            return "Bad Request-Line";
        const std::string_view version = start.substr(b + 1);
        if (version.find_first_of(" \t") != std::string_view::npos || version.size() < 5 ||
            !is_word_nocase<"sip/">(version.substr(0, 4)))
            return "Bad Request-Line";
        if (!is_word_nocase<"sip/2.0">(version))
            return fault_version;
        const std::string_view scheme = uri.substr(0, uri.find(':'));
        if (scheme.size() == uri.size() ||
            !(is_word_nocase<"sip">(scheme) || is_word_nocase<"sips">(scheme) || is_word_nocase<"tel">(scheme)))
            return fault_scheme;
    }
    const bool request = !method.empty();

    int64_t length = -2;
    size_t body_start = text.size();
    const char* unknown_requirement = nullptr;
    // Single-valued headers seen so far (the bits of single_header_bit).
    unsigned seen = 0;
    size_t at = next;
    bool first = true;
    std::string unfolded;
    while (at < text.size()) {
        const size_t end = lines.line_end(at, next);
        if (end == at) {
            body_start = next; // the blank line ends the head
            break;
        }
        // Cut as views in place (end lies within the text, the colon within
        // the line): no bounds check of substr on every header line.
        std::string_view line(text.data() + at, end - at);
        at = next;
        // A folded continuation of the header before it, read with it; the
        // first line has none before it and stands as a header of its own.
        if (!first && (line.front() == ' ' || line.front() == '\t'))
            continue;
        first = false;
        // The continuations that follow join the line, each with one blank
        // in place of its break and leading blanks (RFC 3261 7.3.1).
        // A line that does not start with a blank or tab (an empty one
        // included) is no continuation: its first byte tells, and the line
        // is scanned only once, as the next header.
        // Most lines have none: the walk is not entered for them.
        if (next < text.size() && (text[next] == ' ' || text[next] == '\t'))
            line = with_continuations(text, lines, line, at, next, unfolded);
        // Sixteen bytes a step: most names end within the first sixteen.
        const size_t colon = first_of_bytes<':'>(line.data(), 0, line.size());
        if (colon == line.size())
            continue;
        const std::string_view name = message_soundness_trimmed(std::string_view(line.data(), colon));
        const std::string_view value =
            message_soundness_trimmed(std::string_view(line.data() + colon + 1, line.size() - colon - 1));
        const checked_header header = checked_header_of(name);
        if (request) {
            if (const unsigned bit = single_header_bit(header)) {
                if (seen & bit)
                    return "Repeated header";
                seen |= bit;
            }
        }
        if (request && (header == checked_header::from || header == checked_header::to ||
                        header == checked_header::contact || header == checked_header::via)) {
            if (const char* fault = address_fault(value))
                return fault;
        }
        if (request && header == checked_header::max_forwards) {
            // Leading zeros are digits like any other ("0068" is 68).
            std::string_view digits = value;
            while (digits.size() > 1 && digits.front() == '0')
                digits.remove_prefix(1);
            const int64_t n = all_digits(value) ? number_of(digits, 3) : -1;
            if (n < 0 || n > 255)
                return "Bad Max-Forwards";
        } else if (request && header == checked_header::expires && all_digits(value)) {
            // A date (an old form) is left to the reader; a number must fit.
            const int64_t n = number_of(value, 10);
            if (n < 0 || n > 4294967295LL)
                return "Bad Expires";
        } else if (request && header == checked_header::require && !equals_nocase(method, "ACK") &&
                   !equals_nocase(method, "CANCEL")) {
            for_each_tag(value, [&](std::string_view tag) {
                if (!is_known_requirement(tag))
                    unknown_requirement = fault_requirement;
            });
        }
        if (header == checked_header::content_length) {
            const int64_t n = number_of(value, 9);
            if (n < 0)
                return "Bad Content-Length";
            if (length != -2 && length != n)
                return "Conflicting Content-Length";
            length = n;
        } else if (header == checked_header::cseq) {
            const size_t blank = value.find_first_of(" \t");
            const int64_t n = number_of(value.substr(0, blank), 10);
            if (n < 0 || n >= (int64_t(1) << 31))
                return "Bad CSeq";
            if (request && (blank == std::string_view::npos ||
                            message_soundness_trimmed(value.substr(blank)) != method))
                return "CSeq method differs";
        }
    }
    // A datagram holds the whole message: a body shorter than its length
    // will not grow.
    if (datagram && length > 0 && int64_t(text.size() - body_start) < length)
        return "Content-Length larger than message";
    return unknown_requirement;
}

int fault_status(const char* fault)
{
    if (fault == fault_version)
        return 505;
    if (fault == fault_scheme)
        return 416;
    if (fault == fault_requirement)
        return 420;
    return 400;
}

shared_string unsupported_requirements(const shared_string& message)
{
    const std::string_view text(message.data(), size_t(message.length()));
    std::string out;
    line_reader lines(text);
    size_t next = 0;
    lines.line_end(0, next);
    size_t at = next;
    while (at < text.size()) {
        const size_t at_line = at;
        const size_t end = lines.line_end(at, next);
        if (end == at)
            break;
        at = next;
        // Read as the check reads it: a Require folded onto further lines
        // is one header.
        std::string unfolded;
        const std::string_view line = with_continuations(text, lines, text.substr(at_line, end - at_line), at, next,
                                                         unfolded);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos ||
            !equals_nocase(message_soundness_trimmed(line.substr(0, colon)), "require"))
            continue;
        for_each_tag(message_soundness_trimmed(line.substr(colon + 1)), [&](std::string_view tag) {
            if (is_known_requirement(tag))
                return;
            if (!out.empty())
                out += ", ";
            out += tag;
        });
    }
    return shared_string(out.data(), int(out.size()));
}

} // namespace pbx
