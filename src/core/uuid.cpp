#include "core/uuid.h"

#include "core/encoding.h"

namespace pbx {

shared_string uuid_hex_group(shared_string& bytes, uint32_t mask, uint32_t bits)
{
    static constexpr char digits[] = "0123456789abcdef";
    uint32_t value = (bytes_to_uint(bytes.left(2)) & mask) | bits;
    bytes = bytes.substr_from(2);
    char text[4];
    for (int i = 3; i >= 0; --i) {
        text[i] = digits[value & 15];
        value >>= 4;
    }
    return shared_string(text, 4);
}

shared_string format_uuid_v4(const shared_string& bytes)
{
    shared_string rest = bytes;
    shared_string out;
    out.reserve(36);
    out.append(uuid_hex_group(rest, 0xFFFF, 0));
    out.append(uuid_hex_group(rest, 0xFFFF, 0));
    out.append('-');
    out.append(uuid_hex_group(rest, 0xFFFF, 0));
    out.append('-');
    out.append(uuid_hex_group(rest, 0x0FFF, 0x4000));
    out.append('-');
    out.append(uuid_hex_group(rest, 0x3FFF, 0x8000));
    out.append('-');
    out.append(uuid_hex_group(rest, 0xFFFF, 0));
    out.append(uuid_hex_group(rest, 0xFFFF, 0));
    out.append(uuid_hex_group(rest, 0xFFFF, 0));
    return out;
}

} // namespace pbx
