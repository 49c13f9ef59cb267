#include "links/db/bson.h"

#include <cstring>

namespace pbx {

namespace {

void bson_put_le32(shared_string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}

shared_string bson_element_head(char type, const shared_string& name)
{
    shared_string out;
    out.reserve(name.length() + 16);
    out.append(type);
    out.append(name);
    out.append('\0');
    return out;
}

uint8_t bson_byte(const shared_string& s, int i) { return uint8_t(s.at(i)); }

// The size of the payload of an element of type at pos of the document,
// -1 when the type is unknown or the payload runs past end.
int bson_payload_size(const shared_string& doc, char type, int pos, int end)
{
    auto fixed = [&](int n) { return pos + n <= end ? n : -1; };
    switch (uint8_t(type)) {
    case 0x01: case 0x09: case 0x11: case 0x12: return fixed(8);
    case 0x10: return fixed(4);
    case 0x08: return fixed(1);
    case 0x07: return fixed(12);
    case 0x13: return fixed(16);
    case 0x0A: case 0xFF: case 0x7F: case 0x06: return 0;
    case 0x02: case 0x0D: case 0x0E: {
        const int n = bson_read_le32(doc, pos);
        return n < 1 || n > end - pos - 4 ? -1 : 4 + n;
    }
    case 0x03: case 0x04: case 0x0F: {
        const int n = bson_read_le32(doc, pos);
        return n < 5 || n > end - pos ? -1 : n;
    }
    case 0x05: {
        const int n = bson_read_le32(doc, pos);
        return n < 0 || n > end - pos - 5 ? -1 : 5 + n;
    }
    default: return -1;
    }
}

} // namespace

shared_string bson_string(const shared_string& name, const shared_string& value)
{
    shared_string out = bson_element_head(0x02, name);
    bson_put_le32(out, uint32_t(value.length() + 1));
    out.append(value);
    out.append('\0');
    return out;
}

shared_string bson_int32(const shared_string& name, int32_t value)
{
    shared_string out = bson_element_head(0x10, name);
    bson_put_le32(out, uint32_t(value));
    return out;
}

shared_string bson_datetime(const shared_string& name, int64_t ms)
{
    shared_string out = bson_element_head(0x09, name);
    bson_put_le32(out, uint32_t(uint64_t(ms) & 0xFFFFFFFFu));
    bson_put_le32(out, uint32_t(uint64_t(ms) >> 32));
    return out;
}

shared_string bson_subdocument(const shared_string& name, const shared_string& elements, bool is_array)
{
    shared_string out = bson_element_head(is_array ? 0x04 : 0x03, name);
    out.append(bson_document(elements));
    return out;
}

shared_string bson_document(const shared_string& elements)
{
    shared_string out;
    out.reserve(elements.length() + 5);
    bson_put_le32(out, uint32_t(elements.length() + 5));
    out.append(elements);
    out.append('\0');
    return out;
}

int32_t bson_read_le32(const shared_string& bytes, int offset)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= uint32_t(bson_byte(bytes, offset + i)) << (8 * i);
    return int32_t(v);
}

bool bson_reply_ok(const shared_string& doc)
{
    if (doc.empty())
        return true;
    const int end = bson_read_le32(doc, 0);
    if (end < 5 || end > doc.length() || doc.at(end - 1) != 0)
        return false;
    bool ok = true;
    int pos = 4;
    while (pos < end - 1) {
        const char type = doc.at(pos++);
        const int name_start = pos;
        while (pos < end - 1 && doc.at(pos) != 0)
            ++pos;
        if (pos >= end - 1)
            return false;
        const shared_string name = doc.substr(name_start, pos - name_start);
        ++pos;
        const int size = bson_payload_size(doc, type, pos, end - 1);
        if (size < 0)
            return false;
        if (name.equals("ok")) {
            if (type == 0x01) {
                double d;
                uint64_t bits = uint32_t(bson_read_le32(doc, pos)) | uint64_t(uint32_t(bson_read_le32(doc, pos + 4))) << 32;
                std::memcpy(&d, &bits, sizeof d);
                ok = ok && d != 0.0;
            } else if (type == 0x10) {
                ok = ok && bson_read_le32(doc, pos) != 0;
            } else if (type == 0x12) {
                ok = ok && (bson_read_le32(doc, pos) != 0 || bson_read_le32(doc, pos + 4) != 0);
            } else if (type == 0x08) {
                ok = ok && doc.at(pos) != 0;
            }
        } else if (name.equals("writeErrors") && type == 0x04 && size > 5) {
            ok = false;
        }
        pos += size;
    }
    return ok;
}

} // namespace pbx
