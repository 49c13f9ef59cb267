/*
 * Keeps the canvas as one array of packed colours and does its drawing in layers: draw_glyph and
 * draw_mask go through paint_coverage, which weighs a colour by coverage and, like fill_rect, ends
 * in set_pixel, where colours are composed. read_png rebuilds the array in stages: it joins the
 * image data, inflates it, undoes the row filters and converts the samples. write_png goes the
 * other way with unfiltered RGBA rows. The dimensions change here only in set_size, which keeps
 * the array's length equal to width times height.
 */
#include "script/graphics/raster_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/inflate.h"
#include "core/logging.h"
#include "script/graphics/png_chunk.h"

namespace pbx {

namespace {

// The reader's limit: pictures of this many pixels or more are refused.
constexpr int64_t raster_read_cap = int64_t(1) << 20;

uint32_t raster_be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Picks the neighbour nearest to a + b - c, where a is left, b above and c above left. Ties go to
// a, then b, so the order of the tests matters. For a = 10, b = 20, c = 15 the estimate is 15 and
// c wins with distance 0.
int raster_paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = p > a ? p - a : a - p;
    const int pb = p > b ? p - b : b - p;
    const int pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// Undoes the row filters in place; row_bytes counts the filter byte.
// A filter type beyond 4 leaves its row as it stands.
void raster_unfilter(std::vector<uint8_t>& data, size_t rows, size_t row_bytes, size_t bpp)
{
    // Rows go from the top and bytes from the left, because the neighbours a, b and c must already
    // be decoded. Neighbours outside the picture count as 0.
    for (size_t r = 0; r < rows; ++r) {
        uint8_t* row = data.data() + r * row_bytes;
        const uint8_t* up = r ? row - row_bytes : nullptr;
        const int type = row[0];
        uint8_t* px = row + 1;
        const size_t n = row_bytes - 1;
        for (size_t i = 0; i < n; ++i) {
            const int a = i >= bpp ? px[i - bpp] : 0;
            const int b = up ? up[1 + i] : 0;
            const int c = up && i >= bpp ? up[1 + i - bpp] : 0;
            switch (type) {
            case 1: px[i] = uint8_t(px[i] + a); break;
            case 2: px[i] = uint8_t(px[i] + b); break;
            case 3: px[i] = uint8_t(px[i] + ((a + b) >> 1)); break;
            case 4: px[i] = uint8_t(px[i] + raster_paeth(a, b, c)); break;
            default: break;
            }
        }
    }
}

} // namespace

uint32_t raster_image::pixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return 0;
    return pixels_[size_t(x) + size_t(y) * size_t(width_)];
}

// The old pixels are released and the size zeroed before the check, so a refused size leaves a
// consistent 0 x 0 image. The product is taken in 64 bits; 8192 x 8192 is exactly the cap and
// still accepted.
void raster_image::set_size(int width, int height)
{
    pixels_.clear();
    pixels_.shrink_to_fit();
    width_ = height_ = 0;
    if (width < 0 || height < 0 || int64_t(width) * height > raster_pixel_cap) {
        if (log_enabled(log_category_script, 2)) {
            char line[96];
            const int n = std::snprintf(line, sizeof line, "Image size %dx%d refused, the image stays empty", width,
                                        height);
            log_add_message_global(0, shared_string(line, n), shared_string(), log_category_script, 2);
        }
        return;
    }
    width_ = width;
    height_ = height;
    pixels_.assign(size_t(width) * size_t(height), 0);
}

void raster_image::set_pixel(int x, int y, uint32_t colour)
{
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return;
    uint32_t& c = pixels_[size_t(x) + size_t(y) * size_t(width_)];
    const uint32_t na = colour & 0xff;
    if (na == 255) {
        c = colour;
        return;
    }
    if (na == 0)
        return;
    // An empty pixel takes the colour unchanged, the same value the formula below gives when the
    // old alpha and colour are 0.
    if (c == 0) {
        c = colour;
        return;
    }
    const uint32_t ca = c & 0xff;
    // g is what remains of the old alpha under the new colour, and a is the resulting alpha, at
    // least 1 here because na is not 0. Painting 0x0000FF80 over 0xFF0000FF gives g = 127 and a =
    // 255, then red 255 * 127 / 255 = 127 and blue 255 * 128 / 255 = 128, so the pixel becomes
    // 0x7F0080FF.
    const uint32_t g = ca * (255 - na) / 255;
    const uint32_t a = na + g;
    uint32_t out = a;
    for (int shift = 24; shift >= 8; shift -= 8) {
        const uint32_t cc = (c >> shift) & 0xff;
        const uint32_t nc = (colour >> shift) & 0xff;
        out |= (((cc * ca / 255) * (255 - na) + nc * na) / a) << shift;
    }
    c = out;
}

void raster_image::fill_rect(int64_t x, int64_t y, int64_t width, int64_t height, uint32_t colour)
{
    if ((colour & 0xff) == 0)
        return;
    const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    // The far edges are summed in 64 bits and clipped before the loops, which keeps the casts to
    // int exact and the work within the image. A negative width or height leaves the loops empty.
    const int64_t x1 = std::min<int64_t>(x + width, width_), y1 = std::min<int64_t>(y + height, height_);
    for (int64_t r = y0; r < y1; ++r)
        for (int64_t col = x0; col < x1; ++col)
            set_pixel(int(col), int(r), colour);
}

void raster_image::paint_coverage(int x, int y, uint32_t colour, int f)
{
    if (f <= 0)
        return;
    if (f >= 255) {
        set_pixel(x, y, colour);
        return;
    }
    const uint32_t d = pixel(x, y);
    uint32_t out = 0;
    // Alpha is mixed like the colour bytes. White at f = 128 over an empty pixel gives 0x80808080,
    // while over an opaque pixel alpha stays (255 * 128 + 255 * 127) / 255 = 255 and set_pixel
    // then simply replaces the pixel.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const uint32_t k = (colour >> shift) & 0xff;
        const uint32_t dd = (d >> shift) & 0xff;
        out |= ((k * uint32_t(f) + dd * uint32_t(255 - f)) / 255) << shift;
    }
    set_pixel(x, y, out);
}

void raster_image::draw_glyph(const png_font& font, int x, int y, uint32_t colour, int column, int glyph_width,
                              int rows)
{
    const int last_row = std::min(rows, font.height);
    // The glyph's columns are clipped to the strip, so the bitmap is not read outside its rows.
    // The target position still counts from column: with column = -2 the first column read is 0,
    // and it lands at x + 2.
    const int64_t first = std::max(column, 0);
    const int64_t end = std::min<int64_t>(int64_t(column) + glyph_width, font.width);
    for (int r = 0; r < last_row; ++r) {
        const int64_t row = int64_t(y) + r;
        if (row < 0 || row >= height_)
            continue;
        for (int64_t i = first; i < end; ++i) {
            const int64_t at = int64_t(x) + i - column;
            if (at >= 0 && at < width_)
                paint_coverage(int(at), int(row), colour, font.bitmap[size_t(i) + size_t(r) * size_t(font.width)]);
        }
    }
}

void raster_image::draw_mask(const coverage_mask& mask, int x, int y, bool mirror_x, bool mirror_y, uint32_t colour)
{
    // Mirroring changes only which mask byte is read, not where it is painted: in a mask 8 wide, k
    // = 0 then reads column 7. One quarter mask can thus serve all four quadrants.
    for (int i = 0; i < mask.height(); ++i)
        for (int k = 0; k < mask.width(); ++k)
            paint_coverage(x + k, y + i, colour,
                           mask.at(mirror_x ? mask.width() - 1 - k : k, mirror_y ? mask.height() - 1 - i : i));
}

shared_string raster_image::write_png() const
{
    if (width_ == 0 || height_ == 0)
        return png_write_file(width_, height_, 6, shared_string());
    const size_t row_bytes = 1 + size_t(width_) * 4;
    shared_string lines;
    // With at most 2^26 pixels this is never more than 5 * 2^26 bytes, reached at width 1, so the
    // length fits an int.
    char* out = lines.extend(int(row_bytes * size_t(height_)));
    const uint32_t* p = pixels_.data();
    for (int y = 0; y < height_; ++y) {
        *out++ = 0;
        for (int x = 0; x < width_; ++x) {
            const uint32_t c = *p++;
            *out++ = char(c >> 24);
            *out++ = char(c >> 16);
            *out++ = char(c >> 8);
            *out++ = char(c);
        }
    }
    return png_write_file(width_, height_, 6, lines);
}

void raster_image::read_png(const shared_string& bytes)
{
    // Emptied first, so that each early return below leaves a 0 x 0 image and not the previous
    // picture.
    set_size(0, 0);
    const uint8_t* in = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t length = size_t(bytes.length());
    if (length <= 16 || std::memcmp(in, png_signature, 8) != 0)
        return;

    int width = 0, height = 0;
    size_t bpp = 0;
    shared_string stream; // the IDAT chunks joined
    for (size_t p = 8; p + 8 < length;) {
        const uint64_t chunk = raster_be32(in + p);
        // A chunk that runs past the end stops the walk, but image data gathered before it is
        // still decoded.
        if (p + 8 + chunk > length)
            break;
        const uint8_t* type = in + p + 4;
        const uint8_t* data = in + p + 8;
        // A header in another format or beyond the size limit is passed over; bpp then stays 0 and
        // the image empty.
        if (std::memcmp(type, "IHDR", 4) == 0 && chunk == 13 && data[8] == 8 && data[10] == 0 && data[11] == 0 &&
            data[12] == 0 && (data[9] == 6 || data[9] == 4)) {
            const uint32_t w = raster_be32(data), h = raster_be32(data + 4);
            if (w >= 1 && h >= 1 && uint64_t(w) * h < uint64_t(raster_read_cap)) {
                width = int(w);
                height = int(h);
                bpp = data[9] == 6 ? 4 : 2;
            }
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            stream.append(shared_string(reinterpret_cast<const char*>(data), int(chunk)));
        }
        p += 12 + chunk;
    }
    if (bpp == 0)
        return;

    // The last four bytes are the Adler-32 (not checked); leaving them out
    // also reads streams that end in a sync flush without a final block.
    const size_t row_bytes = 1 + size_t(width) * bpp;
    // The decoded size including filter bytes; 2 x 2 RGBA pixels need (1 + 8) * 2 = 18 bytes.
    const size_t wanted = row_bytes * size_t(height);
    std::vector<uint8_t> raw;
    if (stream.length() > 4) {
        inflate_state inflater;
        const uint8_t* s = reinterpret_cast<const uint8_t*>(stream.data());
        const size_t n = size_t(stream.length()) - 4;
        // Inflating in pieces of 4096 input bytes lets the loop stop soon after enough rows exist,
        // however much more the stream would expand to. Output past wanted is dropped.
        for (size_t at = 0; at < n && raw.size() < wanted && !inflater.failed() && !inflater.finished();) {
            const size_t piece = std::min<size_t>(4096, n - at);
            const shared_string out = inflater.run(s + at, piece);
            const uint8_t* o = reinterpret_cast<const uint8_t*>(out.data());
            raw.insert(raw.end(), o, o + std::min<size_t>(size_t(out.length()), wanted - raw.size()));
            at += piece;
        }
    }
    // Bytes beyond the decoded data count as 0: rows wholly beyond them
    // stay empty, and the last row begun is completed with zeros.
    const size_t rows = (raw.size() + row_bytes - 1) / row_bytes;
    raw.resize(rows * row_bytes, 0);
    raster_unfilter(raw, rows, row_bytes, bpp);

    set_size(width, height);
    uint32_t* px = pixels_.data();
    for (size_t y = 0; y < rows; ++y) {
        const uint8_t* row = raw.data() + size_t(y) * row_bytes + 1;
        for (int x = 0; x < width; ++x, row += bpp) {
            // Grey is repeated as red, green and blue. A pixel with alpha 0 is stored as 0
            // whatever its colour, because only 0 marks an empty pixel.
            const uint32_t c = bpp == 4 ? raster_be32(row)
                                        : uint32_t(row[0]) << 24 | uint32_t(row[0]) << 16 | uint32_t(row[0]) << 8 | row[1];
            *px++ = (c & 0xff) ? c : 0;
        }
    }
}

} // namespace pbx
