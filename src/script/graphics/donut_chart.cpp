/*
 * Draws a ring of coloured segments from 8-bit coverage masks of one quarter circle, placed four
 * times. draw_donut makes a quarter disc, cuts the hole out of it and, for each segment and
 * quadrant, multiplies this ring with the half planes that bound the segment there. In a mask the
 * centre is the corner (0, 0), and angles run from 0 along the x axis to 256 along the y axis.
 * Lengths and slopes are 16.16 integers, turned into bytes by donut_byte.
 */
#include "script/graphics/raster_image.h"

#include <algorithm>

namespace pbx {

namespace {

// Entry k: floor(65536 * tan(k * 90 / 256 degrees)), k = 0 .. 128.
constexpr int32_t donut_tangent_table[129] = {0, 402, 804, 1206, 1608, 2011, 2413, 2816, 3219, 3622, 4026, 4430, 4834, 5238, 5643, 6048, 6454, 6861, 7267, 7675, 8083, 8491, 8900, 9310, 9721, 10132, 10544, 10957, 11371, 11786, 12201, 12618, 13035, 13454, 13874, 14294, 14716, 15139, 15563, 15989, 16415, 16843, 17273, 17704, 18136, 18569, 19005, 19441, 19880, 20320, 20761, 21205, 21650, 22097, 22545, 22996, 23449, 23903, 24360, 24819, 25280, 25743, 26208, 26675, 27145, 27618, 28092, 28570, 29050, 29532, 30017, 30505, 30996, 31489, 31986, 32485, 32988, 33493, 34002, 34514, 35029, 35548, 36070, 36596, 37125, 37658, 38195, 38736, 39280, 39829, 40382, 40939, 41500, 42065, 42635, 43210, 43789, 44373, 44962, 45556, 46155, 46759, 47369, 47984, 48604, 49230, 49862, 50500, 51144, 51794, 52451, 53114, 53784, 54460, 55143, 55834, 56531, 57236, 57949, 58669, 59398, 60134, 60879, 61633, 62395, 63166, 63946, 64736, 65536};

// Entry k: floor(2^27 * sqrt(1 - (k / 2048)^2)), k = 0 .. 2047, exact:
// the integer square root of 2^32 * (2048^2 - k^2).
struct donut_root_table {
    int32_t entry[2048];
    donut_root_table()
    {
        for (int k = 0; k < 2048; ++k) {
            const uint64_t square = (uint64_t(2048 * 2048) - uint64_t(k) * uint64_t(k)) << 32;
            uint64_t root = 0;
            // Builds the root from its highest bit down. The largest square is 2^54, for k = 0,
            // with the root 2^27, so no bit above 27 is needed.
            for (int bit = 27; bit >= 0; --bit) {
                const uint64_t next = root | (uint64_t(1) << bit);
                if (next * next <= square)
                    root = next;
            }
            entry[k] = int32_t(root);
        }
    }
};

const donut_root_table& donut_roots()
{
    static const donut_root_table table;
    return table;
}

// About r * sqrt(1 - (b / (2048 r))^2) in 16.16.
int32_t donut_extent(int32_t r, int32_t b)
{
    // Needs r >= 1. The entry is cut to 19 fraction bits before the product, which so fits 32 bits
    // for r up to 4095. For r = 2 and b = 3072, k is 1536 and the result about 1.32 in 16.16.
    const int32_t k = std::clamp(b / r, 0, 2047);
    return (r * ((donut_roots().entry[k] + 128) / 256) + 4) / 8;
}

int donut_byte(int64_t sixteenths)
{
    return int((sixteenths * 255 + 32768) / 65536);
}

// Mask bytes through a view that may swap rows and columns, so that the
// steep half plane is the flat one with the axes exchanged.
struct donut_view {
    coverage_mask& mask;
    bool swapped;
    int columns() const { return swapped ? mask.height() : mask.width(); }
    int rows() const { return swapped ? mask.width() : mask.height(); }
    void put(int column, int row, int value)
    {
        if (swapped)
            mask.put(row, column, value);
        else
            mask.put(column, row, value);
    }
};

// Splits the mask along row = s * column: `above` fills the greater row numbers, `below` the
// smaller ones. It needs 0 <= s <= 65536, so that the line enters at most one new row per column.
void donut_half_plane(donut_view view, int32_t s, int above, int below)
{
    const int columns = view.columns();
    int j = 0;
    for (int i = 0; i < columns; ++i) {
        const int64_t y0 = int64_t(s) * i;
        const int64_t y1 = y0 + s;
        j = int(y0 >> 16);
        if ((y1 >> 16) == j) {
            const int o = donut_byte((y0 & 0xffff) + (s + 1) / 2);
            view.put(i, j, ((255 - o) * above + o * below) / 255);
        } else {
            // The line leaves row j within this column: t is the height left to the row border, u
            // = t / s the place of the crossing, and t * u / 2 the triangle on the `above` side. A
            // slope of 0 takes the other branch, so s is not 0 here.
            const int64_t t = int64_t(j + 1) * 65536 - y0;
            const int64_t u = (s / 2 + t * 65535) / s;
            const int64_t v = (t * u + 32768) / 65536;
            const int q = donut_byte((v + 1) / 2);
            view.put(i, j, (above * q + (255 - q) * below) / 255);
            const int64_t w = ((s - t) * (65536 - u) + 32768) / 65536;
            const int p = donut_byte((w + 1) / 2);
            view.put(i, j + 1, (below * p + (255 - p) * above) / 255);
            // Row j is done: its pixels right of the crossing are `below`, and those of row j + 1
            // left of it are `above`.
            for (int k = i + 1; k < columns; ++k)
                view.put(k, j, below);
            for (int k = 0; k < i; ++k)
                view.put(k, j + 1, above);
            j = j + 1;
        }
    }
    for (int row = j + 1; row < view.rows(); ++row)
        for (int k = 0; k < columns; ++k)
            view.put(k, row, above);
}

// The part of a quarter at angles greater than theta (0 < theta < 256).
void donut_beyond(coverage_mask& mask, int theta)
{
    // The table ends at 45 degrees. Steeper lines swap the axes and use the complement: theta 192
    // takes entry 64, and the greater angles then lie left of the line.
    if (theta <= 128)
        mask.half_plane(donut_tangent_table[theta], 255, 0);
    else
        mask.half_plane_steep(donut_tangent_table[256 - theta], 0, 255);
}

// The part at angles smaller than theta.
void donut_before(coverage_mask& mask, int theta)
{
    if (theta <= 128)
        mask.half_plane(donut_tangent_table[theta], 0, 255);
    else
        mask.half_plane_steep(donut_tangent_table[256 - theta], 255, 0);
}

} // namespace

void coverage_mask::set_size(int width, int height)
{
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    bytes_.assign(size_t(width_) * size_t(height_), 0);
}

void coverage_mask::clear()
{
    width_ = height_ = 0;
    bytes_.clear();
    bytes_.shrink_to_fit();
}

void coverage_mask::put(int x, int y, int value)
{
    // quarter_disc and donut_half_plane rely on this check, as they may address a pixel just past
    // the edge.
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return;
    bytes_[size_t(x) + size_t(y) * size_t(width_)] = uint8_t(value);
}

// Works in two passes, by rows and then by columns. Each stops at the diagonal, beyond which the
// edge would cross several pixels per step.
void coverage_mask::quarter_disc(int r)
{
    if (r < 1)
        return;
    // Rows: the extent of each row against the previous one.
    int32_t c = r * 65536;
    for (int i = 0; i < r; ++i) {
        const int32_t d = donut_extent(r, 3072 + 2048 * i);
        const int h = d >> 16;
        if ((c >> 16) == h) {
            for (int x = 0; x < h; ++x)
                put(x, i, 255);
            put(h, i, donut_byte(((d + c + 1) / 2) % 65536));
        } else {
            const int k = c >> 16;
            for (int x = 0; x < k; ++x)
                put(x, i, 255);
            put(k, i, donut_byte(((c % 65536) + 1) / 2));
            put(h, i, donut_byte((65537 - (d % 65536)) / 2));
        }
        if (i >= h)
            break;
        c = d;
    }
    // Columns, the same with rows and columns exchanged.
    int32_t a = r * 65536;
    for (int j = 0; j < r; ++j) {
        const int32_t f = donut_extent(r, 3072 + 2048 * j);
        const int h = f >> 16;
        if ((a >> 16) != h) {
            const int k = a >> 16;
            for (int y = 0; y < k; ++y)
                put(j, y, 255);
            put(j, k, donut_byte(((a % 65536) + 1) / 2));
            put(j, h, donut_byte((65537 - (f % 65536)) / 2));
        } else {
            for (int y = 0; y < h; ++y)
                put(j, y, 255);
            put(j, h, donut_byte(((a + f + 1) / 2) % 65536));
        }
        if (j >= h)
            break;
        a = f;
    }
}

void coverage_mask::half_plane(int32_t slope, int above, int below)
{
    donut_half_plane(donut_view{*this, false}, slope, above, below);
}

void coverage_mask::half_plane_steep(int32_t slope, int right, int left)
{
    donut_half_plane(donut_view{*this, true}, slope, right, left);
}

void coverage_mask::multiply(const coverage_mask& other)
{
    const int w = std::min(width_, other.width_), h = std::min(height_, other.height_);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t& b = bytes_[size_t(x) + size_t(y) * size_t(width_)];
            b = uint8_t((other.at(x, y) * b + 127) / 255);
        }
}

void raster_image::draw_donut(int inner, int outer, const std::vector<donut_segment>& segments, int spacing)
{
    set_size(2 * outer, 2 * outer);
    coverage_mask ring(outer, outer);
    ring.quarter_disc(outer);
    if (inner > 0 && inner < outer) {
        coverage_mask hole(inner, inner);
        hole.quarter_disc(inner);
        for (int y = 0; y < inner; ++y)
            for (int x = 0; x < inner; ++x)
                ring.put(x, y, ((255 - hole.at(x, y)) * ring.at(x, y) + 127) / 255);
    }
    // Each end of a segment gives up half the gap, rounded down: spacing 5 takes 2 from each. A
    // single segment gets no gap.
    const int64_t half = segments.size() >= 2 ? spacing / 2 : 0;

    struct placement {
        int x, y;
        bool mirror_x, mirror_y;
    };
    const placement quadrants[4] = {
        {outer, 0, false, true},
        {outer, outer, false, false},
        {0, outer, true, false},
        {0, 0, true, true},
    };
    int64_t sum = 0;
    for (const donut_segment& segment : segments) {
        const int64_t start = sum + half, end = sum + segment.extent - half;
        // The sum takes the full extent, so a segment too short to show beside its gaps still
        // keeps its place.
        sum += segment.extent;
        for (int q = 0; q < 4; ++q) {
            // Cuts the segment to quadrant q. With extent 300, sum 0 and `half` 4 it runs from 4
            // to 296: quadrant 0 gets 4 to 256, quadrant 1 gets 0 to 40, the others nothing.
            int64_t o = std::max<int64_t>(start, 256 * q) - 256 * q;
            int64_t m = std::min<int64_t>(256 * q + 256, end) - 256 * q;
            if (o >= m)
                continue;
            // These two quadrants are mirrored once, so angles count from the other end: 4 to 256
            // becomes 0 to 252.
            if (q == 0 || q == 2) {
                const int64_t mirrored = 256 - m;
                m = 256 - o;
                o = mirrored;
            }
            const placement& at = quadrants[q];
            if (o == 0 && m == 256) {
                draw_mask(ring, at.x, at.y, at.mirror_x, at.mirror_y, segment.colour);
                continue;
            }
            coverage_mask part(outer, outer);
            // Each theta passed on lies strictly between 0 and 256. Two cuts need a second mask,
            // because a half plane overwrites the whole mask.
            if (o > 0)
                donut_beyond(part, int(o));
            if (m < 256) {
                if (o > 0) {
                    coverage_mask edge(outer, outer);
                    donut_before(edge, int(m));
                    part.multiply(edge);
                } else {
                    donut_before(part, int(m));
                }
            }
            part.multiply(ring);
            draw_mask(part, at.x, at.y, at.mirror_x, at.mirror_y, segment.colour);
        }
    }
}

} // namespace pbx
