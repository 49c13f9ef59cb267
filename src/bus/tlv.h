#pragma once
// Bus message elements. Everything that passes between the control half and
// the server half is a bus message: one element whose tag is the message
// type and whose value is a run of field elements of the same form.
//
//   offset 0   1 byte    tag, 0..255
//   offset 1   3 bytes   length of the value, big-endian
//   offset 4   length    value
//
// Field values: texts as their bytes; integers and ports as signed decimal
// text; flags as "true" or "false"; addresses as 4 or 16 raw bytes; a group
// (an address group: element 4 and element 101) as a run of elements.
// Readers skip tags they do not know and keep the last occurrence of a
// single-valued tag; an absent field reads as its default.
//
// Tag meanings differ between messages: each message family reads its own
// tags. There is deliberately no table from tag to meaning.
#include <cstdint>
#include <utility>
#include <vector>

#include "core/decimal_int.h"
#include "core/shared_string.h"

namespace pbx {

struct address_port;

// The longest value an element can carry (2^24 - 1 bytes).
constexpr int tlv_max_value = 0xFFFFFF;

// Shared tags of the address group and the packet messages.
constexpr int tag_address = 4;
constexpr int tag_port = 101;

// The call port reference, in every message that names a call port: the
// port number in decimal, or the SIP Call-ID of the port's dialog.
constexpr int tag_reference = 19;

// One element: the tag, the three length bytes, the value. A value longer
// than tlv_max_value cannot be framed: it is logged ("Bus value too large
// (%u bytes)") and the result is empty, which no element ever is; the posts
// drop empty messages, so a message with such a value is never sent.
shared_string tlv_encode(int tag, const shared_string& value);

// The value length in the header of the element that starts at pos. at()
// answers 0 past the end: a cut header reads its missing bytes as 0.
inline int tlv_length_at(const shared_string& message, int pos)
{
    return static_cast<unsigned char>(message.at(pos + 1)) << 16 |
           static_cast<unsigned char>(message.at(pos + 2)) << 8 | static_cast<unsigned char>(message.at(pos + 3));
}

// Takes the first element off the front of message. False, with nothing
// changed, when message is empty. Otherwise true: tag and value are set and
// message keeps what follows the element. A header cut short reads its
// missing length bytes as 0; a value cut short is what is there. The value
// and the remainder are views of the message's buffer (which this pins):
// nothing is copied or allocated. A pinned buffer never moves into a
// smaller block, so a handler that keeps a short value for long (a Call-ID
// of a large packet) keeps a copy of it (isolate) rather than the view.
inline bool tlv_read(shared_string& message, int& tag, shared_string& value)
{
    if (message.empty())
        return false;
    tag = static_cast<unsigned char>(message.at(0));
    const int length = tlv_length_at(message, 0);
    // The value is a view of the bytes after the header (cut short at the
    // end), the message keeps what follows it; the buffer stays pinned.
    message.take_front(4, length, value);
    return true;
}

// Calls f(tag, value) for every element of body, in order.
template <class F>
void tlv_each(shared_string body, F&& f)
{
    int tag = 0;
    shared_string value;
    while (tlv_read(body, tag, value))
        f(tag, value);
}

// Calls f(tag, from, length) for every element of body, in order, with the
// place of its value in body's bytes (cut headers and values read as
// tlv_read reads them), which bytes (body.data(), so pinned) points to. No
// view is made: a reader takes views (substr) only of the values it keeps,
// and reads numbers and flags where they stand.
template <class F>
void tlv_each_place(const shared_string& body, const char* bytes, F&& f)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    const int n = body.length();
    for (int pos = 0; pos < n;) {
        const int tag = p[pos];
        const int length = pos + 4 <= n ? p[pos + 1] << 16 | p[pos + 2] << 8 | p[pos + 3] : tlv_length_at(body, pos);
        const int from = pos + 4 < n ? pos + 4 : n;
        const int to = int64_t(from) + length < n ? from + length : n;
        f(tag, from, to - from);
        pos = to;
    }
}

// Where the last element of each tag stands in a body, found in one walk
// over its bytes (cut headers and values read as tlv_read reads them).
// value() makes a view of the body for one tag: a reader that fills a
// record takes each field with one step instead of a view per element
// and a copy of it per field. The body must outlive the spans.
class tlv_spans {
public:
    explicit tlv_spans(const shared_string& body);
    bool has(int tag) const { return tag >= 0 && tag < 256 && (present_[tag >> 6] >> (tag & 63) & 1) != 0; }
    // The value of the tag's last element; empty when there is none.
    shared_string value(int tag) const
    {
        return has(tag) && length_[tag] > 0 ? body_.substr(from_[tag], length_[tag]) : shared_string();
    }
    // Whether that value is empty (so also when there is none).
    bool empty(int tag) const { return !has(tag) || length_[tag] == 0; }
    // tlv_int of that value, read where it stands.
    int32_t to_int(int tag) const { return empty(tag) ? 0 : decimal_int(bytes_ + from_[tag], length_[tag]); }

private:
    const shared_string& body_;
    // The body's bytes (pinned by the walk).
    const char* bytes_;
    // One bit per tag that occurs; the offset and the length of a tag are
    // set only where its bit is.
    uint64_t present_[4] = {};
    int32_t from_[256];
    int32_t length_[256];
};

// Every field of a body by tag, each tag with its first value; absent
// tags read empty. For the messages whose readers take a repeated tag's
// first occurrence.
struct tlv_first_fields {
    explicit tlv_first_fields(const shared_string& body)
    {
        tlv_each(body, [&](int tag, const shared_string& v) {
            if (tag >= 0 && tag < 256 && !present[tag]) {
                values[tag] = v;
                present[tag] = true;
            }
        });
    }
    const shared_string& operator[](int tag) const { return values[tag]; }
    bool has(int tag) const { return present[tag]; }
    // A copy of its own, for a value kept after the message is gone.
    shared_string kept(int tag) const
    {
        shared_string out = values[tag];
        out.isolate();
        return out;
    }

    shared_string values[256];
    bool present[256] = {};
};

// Every field of a body by tag, each tag with its last value; absent tags
// read empty. For the messages whose readers take a repeated tag's last
// occurrence.
struct tlv_last_fields {
    explicit tlv_last_fields(const shared_string& body)
    {
        tlv_each(body, [&](int tag, const shared_string& v) {
            if (tag >= 0 && tag < 256) {
                values[tag] = v;
                present[tag] = true;
            }
        });
    }
    shared_string values[256];
    bool present[256] = {};
};

// Up to three fields by tag, each with its last value; absent ones are
// empty. For the handlers that read one to three fields of a message.
struct tlv_three_fields {
    shared_string v[3];
};
inline tlv_three_fields tlv_read_fields(const shared_string& body, int a, int b = -1, int c = -1)
{
    tlv_three_fields out;
    tlv_each(body, [&](int tag, const shared_string& v) {
        if (tag == a)
            out.v[0] = v;
        else if (tag == b)
            out.v[1] = v;
        else if (tag == c)
            out.v[2] = v;
    });
    return out;
}

// ---- reading field values ----

// Integer field: blanks and tabs, an optional "+", an optional "-", digits
// up to the first non-digit; 0 when there is no digit.
inline int32_t tlv_int(const shared_string& value) { return value.to_int(); }

// A plain decimal field (port numbers, group numbers): the value when the
// whole text is an optionally signed decimal integer that fits 32 bits
// (blanks and tabs allowed around it), else fallback. A text that is not a
// number counts as absent, so it can never name port 0.
int32_t tlv_plain_decimal(const shared_string& value, int32_t fallback);

// Flags. The usual reading: true only for the exact text "true".
inline bool tlv_flag(const shared_string& value) { return value.equals("true"); }
// The reading of the messages whose flags may come in any letter case.
bool tlv_flag_nocase(const shared_string& value);
// The reading of the flags that are on unless switched off: anything but
// the exact text "false" (absence included) is true.
inline bool tlv_flag_not_false(const shared_string& value) { return !value.equals("false"); }

// The address group in value: element 4 (the address bytes) and element
// 101 (the port). Missing elements leave the address empty or the port 0.
address_port tlv_address_group(const shared_string& value);

// Two repeated fields side by side: out is cleared, then gets
// (first[i], second[i]) while i is below the size of both lists. The texts
// move from the lists into the pairs.
void pair_fields(std::vector<std::pair<shared_string, shared_string>>& out, std::vector<shared_string>&& first,
                 std::vector<shared_string>&& second);

// ---- building ----

// The four bytes that open an element at p: its tag and its value's
// 24-bit length.
void tlv_put_header(char* p, int tag, int length);
// Appends n bytes to out as they are (elements framed already, or a value
// behind its header).
void tlv_append_bytes(shared_string& out, const char* bytes, int n);

// A message under construction: fields are appended to one growing buffer
// that starts with room for the message's own header, which message()
// fills in, so the finished message is the same bytes, never a copy. A
// refused field (a value too long to frame) spoils the message: message()
// is then empty.
class tlv_builder {
public:
    tlv_builder() : tlv_builder(0) {}
    // Room for about expected_bytes of fields from the start.
    explicit tlv_builder(int expected_bytes);

    void add(int tag, const shared_string& value);
    void add(int tag, const char* text);
    void add_int(int tag, int64_t value);
    // "true" or "false".
    void add_flag(int tag, bool value);
    // A group of element 4 (address bytes) and element 101 (port).
    void add_address_group(int tag, const address_port& address);

    // The fields so far.
    shared_string body() const { return buffer_.substr_from(4); }
    bool refused() const { return refused_; }
    // The whole message: the fields wrapped as one element of tag type.
    // Empty when a field was refused or the fields are too long together.
    shared_string message(int type);

private:
    void append_header(int tag, int length);

    shared_string buffer_;
    bool refused_ = false;
};

} // namespace pbx
