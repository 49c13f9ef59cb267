/*
 * Builds PNG data from the inside out: png_write_file lays the signature and its chunks one after
 * another, and png_write_chunk frames each chunk. Sizes, lengths and checksums pass through
 * put_be32, so their byte order does not depend on the host.
 */
#include "script/graphics/png_chunk.h"

#include <cstring>

#include "core/crc32.h"
#include "core/deflate.h"

namespace pbx {

const char png_signature[8] = {char(137), 'P', 'N', 'G', '\r', '\n', char(26), '\n'};

shared_string put_be32(uint32_t value)
{
    return shared_string(char(value >> 24), char(value >> 16), char(value >> 8), char(value));
}

shared_string png_write_chunk(const char* type, const shared_string& data)
{
    shared_string out;
    // The 12 extra bytes are 4 of length, 4 of type and 4 of CRC.
    out.reserve_exact(data.length() + 12);
    out.append(put_be32(uint32_t(data.length())));
    shared_string body(type, 4);
    body.append(data);
    out.append(body);
    out.append(put_be32(crc32(body)));
    return out;
}

shared_string png_write_file(int width, int height, int colour_type, const shared_string& scanlines)
{
    shared_string header = put_be32(uint32_t(width));
    header.append(put_be32(uint32_t(height)));
    // Bit depth 8 and the colour type, then the compression, filter and interlace methods, which
    // are 0.
    const char rest[5] = {8, char(colour_type), 0, 0, 0};
    header.append(shared_string(rest, 5));

    shared_string out(png_signature, 8);
    out.append(png_write_chunk("IHDR", header));
    if (width != 0 && height != 0)
        out.append(png_write_chunk("IDAT", deflate_compress_final(scanlines)));
    out.append(png_write_chunk("IEND", shared_string()));
    return out;
}

} // namespace pbx
