#include "bus/tlv.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "core/decimal_int.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/string_bytes.h"
#include "net/address.h"

namespace pbx {

namespace {

// A value that cannot be framed: the 24-bit length would lose its high
// bits and every later element would be misread.
bool too_large(int64_t length)
{
    if (length <= tlv_max_value)
        return false;
    if (log_enabled(log_category_general, 1)) {
        shared_string text;
        format_text(text, "Bus value too large (%u bytes)", 1, format_arg_uint64(uint64_t(length)));
        log_add_message_global(0, text, shared_string(), log_category_general, 1);
    }
    return true;
}

} // namespace

void tlv_put_header(char* p, int tag, int length)
{
    p[0] = char(tag);
    p[1] = char((length >> 16) & 0xFF);
    p[2] = char((length >> 8) & 0xFF);
    p[3] = char(length & 0xFF);
}

void tlv_append_bytes(shared_string& out, const char* bytes, int n)
{
    if (n <= 0)
        return;
    char* p = out.extend(n);
    std::memcpy(p + out.length() - n, bytes, size_t(n));
}

shared_string tlv_encode(int tag, const shared_string& value)
{
    const int n = value.length();
    shared_string out;
    if (too_large(n))
        return out;
    out.reserve(4 + n);
    char header[4];
    tlv_put_header(header, tag, n);
    tlv_append_bytes(out, header, 4);
    out.append(value);
    return out;
}

int32_t tlv_plain_decimal(const shared_string& value, int32_t fallback)
{
    // The usual field, up to nine digits and nothing else, read in one
    // step: it is a number and fits.
    const int n = value.length();
    if (n > 0 && n <= 9) {
        const char* p = string_bytes::of(value);
        int32_t v = 0;
        int i = 0;
        for (; i < n && p[i] >= '0' && p[i] <= '9'; ++i)
            v = v * 10 + (p[i] - '0');
        if (i == n)
            return v;
    }
    if (!value.is_number())
        return fallback;
    int i = 0;
    while (i < n && (value.at(i) == ' ' || value.at(i) == '\t'))
        ++i;
    const bool negative = value.at(i) == '-';
    if (negative)
        ++i;
    int64_t v = 0;
    for (; i < n && value.at(i) >= '0' && value.at(i) <= '9'; ++i) {
        v = v * 10 + (value.at(i) - '0');
        if (v > int64_t(INT32_MAX) + 1)
            return fallback;
    }
    if (negative)
        v = -v;
    if (v > INT32_MAX || v < INT32_MIN)
        return fallback;
    return int32_t(v);
}

bool tlv_flag_nocase(const shared_string& value)
{
    static const shared_string true_text("true");
    return value.equals_nocase(true_text);
}

address_port tlv_address_group(const shared_string& value)
{
    // Walked in place, element by element as tlv_read cuts them (a cut
    // header reads its missing length bytes as 0, a cut value is what is
    // there); only the last address becomes a view of its own.
    address_port out;
    const char* p = value.data();
    const int n = value.length();
    int address_from = 0, address_to = -1;
    for (int pos = 0; pos < n;) {
        const int tag = static_cast<unsigned char>(p[pos]);
        const int length = tlv_length_at(value, pos);
        const int from = std::min(pos + 4, n);
        const int to = int(std::min<int64_t>(int64_t(from) + length, n));
        if (tag == tag_address) {
            address_from = from;
            address_to = to;
        } else if (tag == tag_port) {
            out.port = decimal_int(p + from, to - from);
        }
        pos = to;
    }
    if (address_to >= 0)
        out.address = value.substr(address_from, address_to - address_from);
    return out;
}

tlv_spans::tlv_spans(const shared_string& body) : body_(body), bytes_(body.data())
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_);
    const int n = body.length();
    int pos = 0;
    // Whole headers: the value runs to its length or to the end.
    while (n - pos >= 4) {
        const int tag = p[pos];
        const int length = p[pos + 1] << 16 | p[pos + 2] << 8 | p[pos + 3];
        const int from = pos + 4;
        const int to = length < n - from ? from + length : n;
        present_[tag >> 6] |= uint64_t(1) << (tag & 63);
        from_[tag] = from;
        length_[tag] = to - from;
        pos = to;
    }
    // A header cut short ends the body with an empty value.
    if (pos < n) {
        const int tag = p[pos];
        present_[tag >> 6] |= uint64_t(1) << (tag & 63);
        from_[tag] = n;
        length_[tag] = 0;
    }
}

void pair_fields(std::vector<std::pair<shared_string, shared_string>>& out, std::vector<shared_string>&& first,
                 std::vector<shared_string>&& second)
{
    out.clear();
    const size_t n = first.size() < second.size() ? first.size() : second.size();
    out.reserve(n);
    for (size_t i = 0; i < n; ++i)
        out.emplace_back(std::move(first[i]), std::move(second[i]));
}

// ---- tlv_builder ----

tlv_builder::tlv_builder(int expected_bytes)
{
    buffer_.reserve(4 + (expected_bytes > 0 ? expected_bytes : 0));
    const char room[4] = {};
    tlv_append_bytes(buffer_, room, 4);
}

void tlv_builder::append_header(int tag, int length)
{
    char header[4];
    tlv_put_header(header, tag, length);
    tlv_append_bytes(buffer_, header, 4);
}

void tlv_builder::add(int tag, const shared_string& value)
{
    const int n = value.length();
    if (too_large(n)) {
        refused_ = true;
        return;
    }
    // Header and value in one step, the value's bytes read in place: no
    // viewer of its buffer changes before they are copied (unless it views
    // the builder's own buffer, which making room may move).
    if (n > 0 && value.shares_buffer(buffer_)) {
        append_header(tag, n);
        buffer_.append(value);
        return;
    }
    char* p = buffer_.extend(4 + n) + buffer_.length() - 4 - n;
    tlv_put_header(p, tag, n);
    if (n > 0)
        std::memcpy(p + 4, string_bytes::of(value), size_t(n));
}

void tlv_builder::add(int tag, const char* text)
{
    const size_t n = text ? std::strlen(text) : 0;
    if (too_large(int64_t(n))) {
        refused_ = true;
        return;
    }
    char* const text_start = buffer_.extend(4 + int(n));
    char* p = text_start + buffer_.length() - 4 - int(n);
    tlv_put_header(p, tag, int(n));
    if (n > 0)
        std::memcpy(p + 4, text, n);
}

void tlv_builder::add_int(int tag, int64_t value)
{
    // Header and digits in one step: every answer carries a few numbers.
    char digits[24];
    const int n = int(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
    char* const text_start = buffer_.extend(4 + n);
    char* p = text_start + buffer_.length() - 4 - n;
    tlv_put_header(p, tag, n);
    std::memcpy(p + 4, digits, size_t(n));
}

void tlv_builder::add_flag(int tag, bool value) { add(tag, value ? "true" : "false"); }

void tlv_builder::add_address_group(int tag, const address_port& address)
{
    // Written in place, element 4 and element 101 inside the group's own
    // header: every received packet carries two of them.
    const int n = address.address.length();
    char digits[24];
    const int port_length = int(std::to_chars(digits, digits + sizeof digits, address.port).ptr - digits);
    const int group = 4 + n + 4 + port_length;
    // The length read once the room is made.
    char* const text_start = buffer_.extend(4 + group);
    char* p = text_start + buffer_.length() - 4 - group;
    tlv_put_header(p, tag, group);
    tlv_put_header(p + 4, tag_address, n);
    if (n > 0)
        std::memcpy(p + 8, address.address.data(), size_t(n));
    tlv_put_header(p + 8 + n, tag_port, port_length);
    std::memcpy(p + 12 + n, digits, size_t(port_length));
}

shared_string tlv_builder::message(int type)
{
    if (refused_ || too_large(buffer_.length() - 4))
        return shared_string();
    // Private bytes first: a message handed out earlier keeps its header.
    tlv_put_header(buffer_.extend(0), type, buffer_.length() - 4);
    return buffer_;
}

} // namespace pbx
