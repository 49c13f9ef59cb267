#include "core/message_framing.h"

#include "core/string_bytes.h"

#include <cstdint>
#include <string_view>

namespace pbx {

namespace {

bool is_leading_white(char c) {
    return c == '\0' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The bytes in place, unpinned: each scan below ends before any view of the
// buffer is made or dropped.
std::string_view bytes_of(const shared_string& s) {
    return std::string_view(string_bytes::of(s), static_cast<size_t>(s.length()));
}

size_t skip_leading_white(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && is_leading_white(text[i])) ++i;
    return i;
}

size_t header_end(std::string_view text) {
    const char* s = text.data();
    const size_t n = text.size();
    for (size_t p = skip_leading_white(text); p + 1 < n; ++p) {
        const char c = s[p];
        if (c == '\r') {
            const char d = s[p + 1];
            if (d == '\n' && p + 3 < n && s[p + 2] == '\r' && s[p + 3] == '\n') return p + 4;
            if (d == '\r') return p + 2;
        } else if (c == '\n') {
            if (s[p + 1] == '\n') return p + 2;
        }
    }
    return 0;
}

const char* const header_trim = " \t\r\n";

// The first message of a stream: where it starts (behind the leading white
// space) and how long its header block is (0 while incomplete).
struct frame {
    size_t start = 0;
    size_t header_length = 0;
};

frame find_frame(std::string_view stream) {
    frame f;
    f.start = skip_leading_white(stream);
    f.header_length = header_end(stream.substr(f.start));
    return f;
}

// The header block and the announced number of body bytes; a negative or
// non-numeric Content-Length counts as 0, so a message is never shorter than
// its headers.
shared_string cut_message(const shared_string& stream, const frame& f, const shared_string& headers) {
    const int announced = headers.get_parameter("Content-Length", "l", ':', header_trim).to_int();
    const int64_t total = static_cast<int64_t>(f.header_length) + (announced > 0 ? announced : 0);
    const int64_t available = static_cast<int64_t>(stream.length()) - static_cast<int64_t>(f.start);
    if (available < total) return shared_string();
    return stream.substr(static_cast<int>(f.start), static_cast<int>(total));
}

shared_string header_block(const shared_string& stream, const frame& f) {
    return stream.substr(static_cast<int>(f.start), static_cast<int>(f.header_length));
}

}  // namespace

int find_header_end(const shared_string& text) { return static_cast<int>(header_end(bytes_of(text))); }

shared_string message_headers(const shared_string& text) {
    const frame f = find_frame(bytes_of(text));
    if (f.header_length == 0) return shared_string();
    return header_block(text, f);
}

shared_string message_body(const shared_string& text) {
    const frame f = find_frame(bytes_of(text));
    if (f.header_length == 0) return shared_string();
    return text.substr_from(static_cast<int>(f.start + f.header_length));
}

shared_string complete_message(const shared_string& stream) {
    const frame f = find_frame(bytes_of(stream));
    if (f.header_length == 0) return shared_string();
    return cut_message(stream, f, header_block(stream, f));
}

shared_string complete_message_expect(const shared_string& stream, shared_string& expect) {
    const frame f = find_frame(bytes_of(stream));
    if (f.header_length == 0) return shared_string();
    const shared_string headers = header_block(stream, f);
    expect = headers.get_parameter("Expect", ':', header_trim);
    return cut_message(stream, f, headers);
}

}  // namespace pbx
