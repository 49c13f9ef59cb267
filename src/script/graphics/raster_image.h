#pragma once
// The canvas of the script bindings and charts: width x height colours
// 0xRRGGBBAA (alpha in the low byte, 255 opaque), row by row from the top.
// The value 0 marks an empty pixel. Colours are composed onto it with the
// over operator on straight (not premultiplied) colours; coverage bytes of
// masks and glyphs scale a colour's bytes, alpha included, before it is
// composed, so antialiased edges over an empty pixel come out darker.
//
// The image reads and writes PNG files of 8-bit RGBA; the reader also
// takes grey with alpha, image data split over several IDAT chunks and the
// five row filters, and refuses pictures of 2^20 pixels or more.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

// A bitmap font: one strip of glyphs side by side, each spanning the full
// height; the bytes are coverage (0 none, 255 full ink).
struct png_font {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bitmap;               // width * height bytes, row by row
    std::map<uint8_t, int32_t> glyph_offsets;  // character -> first bitmap column
    std::map<uint8_t, int32_t> glyph_widths;   // character -> columns

    // Width, height and bitmap from an 8-bit palette PNG whose dark palette
    // entries are ink; the empty font when the bytes are not such a file or
    // the bitmap is larger than 32768 x 4096.
    static png_font load(const shared_string& bytes);
};

// An 8-bit coverage mask of the donut charts; byte (x, y) is x + y * width.
class coverage_mask {
public:
    coverage_mask() = default;
    coverage_mask(int width, int height) { set_size(width, height); }
    void set_size(int width, int height);
    void clear();

    int width() const { return width_; }
    int height() const { return height_; }
    uint8_t at(int x, int y) const { return bytes_[size_t(x) + size_t(y) * size_t(width_)]; }
    // Writes outside the mask are skipped.
    void put(int x, int y, int value);

    // The disc of radius width around the first corner.
    void quarter_disc(int radius);
    // The line y = slope * x (16.16, 0 < slope <= 65536) through the first
    // corner: above (larger row) gets above, below gets below, crossed
    // bytes a mix by area.
    void half_plane(int32_t slope, int above, int below);
    // The line x = slope * y: right of it (larger column) gets right.
    void half_plane_steep(int32_t slope, int right, int left);
    // Each byte of the common extent becomes (other * self + 127) / 255.
    void multiply(const coverage_mask& other);

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<uint8_t> bytes_;
};

// One segment of a donut: its extent in 1/1024 of a turn and its colour.
struct donut_segment {
    int32_t extent = 0;
    uint32_t colour = 0;
};

// The largest pixel count of an image; a larger or negative size gives an
// empty image and a log line.
constexpr int64_t raster_pixel_cap = int64_t(1) << 26;

// The offsets the area graphs add to their gradient colours, n = 0 .. 61.
double graph_dither_entry(int n);

class raster_image {
public:
    int width() const { return width_; }
    int height() const { return height_; }
    // The pixel at (x, y); 0 outside the image.
    uint32_t pixel(int x, int y) const;

    // A new size with all pixels empty.
    void set_size(int width, int height);
    // Composes colour onto one pixel; outside the image nothing happens.
    void set_pixel(int x, int y, uint32_t colour);
    // set_pixel on the rectangle, clipped to the image; nothing for alpha 0.
    void fill_rect(int64_t x, int64_t y, int64_t width, int64_t height, uint32_t colour);
    // Paints coverage byte f of colour at (x, y) (0 nothing, 255 set_pixel,
    // else the bytes mixed with the pixel's by f and composed).
    void paint_coverage(int x, int y, uint32_t colour, int f);
    // Paints glyph columns [column, column + width) of font's first rows
    // with its top-left corner at (x, y).
    void draw_glyph(const png_font& font, int x, int y, uint32_t colour, int column, int glyph_width, int rows);
    // Paints a mask with its first corner at (x, y), mirrored as asked.
    void draw_mask(const coverage_mask& mask, int x, int y, bool mirror_x, bool mirror_y, uint32_t colour);

    // The image as an RGBA PNG file.
    shared_string write_png() const;
    // Makes this image the picture of the PNG bytes; empty (0 x 0) when
    // they are not a PNG that the reader takes.
    void read_png(const shared_string& bytes);

    // Resizes to 2 * outer square and draws an antialiased ring of the
    // segments clockwise from 12 o'clock. The caller keeps
    // 0 <= inner < outer <= 511, spacing >= 0 and one segment or more.
    void draw_donut(int inner, int outer, const std::vector<donut_segment>& segments, int spacing);

    // Fills the area under the values (spread evenly over width, baseline
    // on row height - 1 + y) with a vertical gradient from bottom to top
    // colour and strokes the polyline line_width to each side when it is 1
    // or more. Nothing with fewer than two values or a non-positive size.
    void draw_graph(int x, int y, int width, int height, const std::vector<double>& values, uint32_t line_colour,
                    int line_width, uint32_t top_colour, uint32_t bottom_colour);

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<uint32_t> pixels_;
};

} // namespace pbx
