/*
 * Turns a palette PNG into the coverage strip that draw_glyph paints from. One walk over the
 * chunks collects the size, the palette converted to ink strength and the inflated rows; only when
 * their byte count fits the size is each palette index replaced by its ink. The glyph maps are
 * left empty here.
 */
#include "script/graphics/raster_image.h"

#include <cstring>

#include "core/inflate.h"
#include "script/graphics/png_chunk.h"

namespace pbx {

namespace {

constexpr uint32_t font_max_width = 32768;
constexpr uint32_t font_max_height = 4096;

uint32_t font_be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

} // namespace

png_font png_font::load(const shared_string& bytes)
{
    const uint8_t* in = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t length = size_t(bytes.length());
    if (length < 8 || std::memcmp(in, png_signature, 8) != 0)
        return {};

    uint32_t width = 0, height = 0;
    std::vector<uint8_t> palette;
    std::vector<shared_string> pieces;
    size_t p = 8;
    while (length - p > 16) {
        // Held in 64 bits so that adding 8 or 12 to a length near 2^32 cannot wrap past the bounds
        // checks.
        const uint64_t chunk = font_be32(in + p);
        if (length - p < chunk + 8)
            return {};
        const uint8_t* type = in + p + 4;
        const uint8_t* data = in + p + 8;
        if (std::memcmp(type, "IHDR", 4) == 0) {
            if (chunk < 9 || data[8] != 8 || chunk < 10 || data[9] != 3 || (chunk > 10 && data[10] != 0))
                return {};
            width = font_be32(data);
            height = font_be32(data + 4);
            if (width > font_max_width || height > font_max_height)
                return {};
        } else if (std::memcmp(type, "PLTE", 4) == 0) {
            // Ink is inverted brightness: black gives 255 - 1 / 3 = 255, white 255 - 766 / 3 = 0,
            // and (100, 100, 100) gives 255 - 301 / 3 = 155.
            for (uint64_t i = 0; i + 3 <= chunk; i += 3)
                palette.push_back(uint8_t(255 - (data[i] + data[i + 1] + data[i + 2] + 1) / 3));
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            pieces.clear();
            if (chunk > 4)
                inflate_stream(shared_string(reinterpret_cast<const char*>(data), int(chunk - 4)), pieces);
        }
        // The next chunk starts 12 bytes past this one's data; a length that
        // runs past the end leaves nothing to read.
        if (length - p < chunk + 12)
            p = length;
        else
            p += size_t(chunk) + 12;
    }

    size_t pixel_bytes = 0;
    for (const shared_string& piece : pieces)
        pixel_bytes += size_t(piece.length());
    // A row is one filter byte and width indices, so 3 x 2 pixels need 2 * (3 + 1) = 8 bytes. The
    // exact match also keeps out within the bitmap below.
    if (pixel_bytes != size_t(height) * (size_t(width) + 1))
        return {};

    png_font font;
    font.width = int(width);
    font.height = int(height);
    font.bitmap.resize(size_t(width) * height);
    size_t column = 0; // position within the row, the filter byte at 0
    size_t out = 0;
    for (const shared_string& piece : pieces) {
        const uint8_t* b = reinterpret_cast<const uint8_t*>(piece.data());
        for (int i = 0; i < piece.length(); ++i) {
            if (column != 0)
                font.bitmap[out++] = b[i] < palette.size() ? palette[b[i]] : 0;
            // The position carries over between pieces, since a piece may end in the middle of a
            // row. For width 3 it runs 0, 1, 2, 3, 0.
            column = column == width ? 0 : column + 1;
        }
    }
    return font;
}

} // namespace pbx
