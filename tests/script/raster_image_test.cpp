// The script canvas: composing colours and coverage, the RGBA and grey PNG
// writers checked by python3's zlib and struct, pngcheck and the imaging
// package, the reader against files python3 writes (every row filter, split
// image data) and against hostile sizes, and the palette fonts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "core/deflate.h"
#include "links/neighbours.h"
#include "script/graphics/gray_image.h"
#include "script/graphics/png_chunk.h"
#include "script/graphics/raster_image.h"
#include "script/wire.h"
#include "png_peer.h"
#include "support/log_capture.h"

namespace raster_image_test_cpp {

using namespace pbx;

std::string str(const shared_string& s)
{
    return std::string(s.data(), size_t(s.length()));
}

shared_string ss(const std::string& s)
{
    return shared_string(s.data(), int(s.size()));
}

uint32_t be32(const std::string& s, size_t at)
{
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
           uint8_t(s[at + 3]);
}

struct chunk {
    std::string type, data;
    uint32_t crc;
};

std::vector<chunk> chunks_of(const std::string& file)
{
    std::vector<chunk> out;
    for (size_t p = 8; p + 12 <= file.size();) {
        const uint32_t n = be32(file, p);
        out.push_back({file.substr(p + 4, 4), file.substr(p + 8, n), be32(file, p + 8 + n)});
        p += 12 + n;
    }
    return out;
}

uint32_t rgba(int r, int g, int b, int a)
{
    return uint32_t(r) << 24 | uint32_t(g) << 16 | uint32_t(b) << 8 | uint32_t(a);
}

// A picture with every byte value in its channels, transparent pixels and
// partly transparent ones.
raster_image pattern(int width, int height)
{
    raster_image image;
    image.set_size(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.set_pixel(x, y, rgba((x * 7 + y) & 255, (y * 13) & 255, (x * y) & 255, (x + 3 * y) % 5 == 0 ? 0 : (x * 31 + y) & 255));
    return image;
}

TEST(raster_image, composes_colours_and_coverage)
{
    struct case_ {
        const char* what;
        uint32_t below, colour;
        int coverage; // -1: set_pixel, else the coverage painting rule
        uint32_t expected;
    } cases[] = {
        {"half blue over opaque red", rgba(255, 0, 0, 255), rgba(0, 0, 255, 128), -1, rgba(127, 0, 128, 255)},
        {"anything onto empty", 0, rgba(10, 20, 30, 40), -1, rgba(10, 20, 30, 40)},
        {"alpha 0 changes nothing", rgba(1, 2, 3, 4), rgba(200, 200, 200, 0), -1, rgba(1, 2, 3, 4)},
        {"opaque replaces", rgba(1, 2, 3, 4), rgba(9, 8, 7, 255), -1, rgba(9, 8, 7, 255)},
        {"half over half", rgba(255, 255, 255, 128), rgba(0, 0, 0, 128), -1, rgba(85, 85, 85, 191)},
        {"coverage 128 onto empty", 0, rgba(255, 0, 0, 255), 128, rgba(128, 0, 0, 128)},
        {"coverage 0", rgba(1, 2, 3, 255), rgba(255, 0, 0, 255), 0, rgba(1, 2, 3, 255)},
        {"coverage 255", rgba(1, 2, 3, 255), rgba(255, 0, 0, 255), 255, rgba(255, 0, 0, 255)},
        {"coverage 51 over opaque blue", rgba(0, 0, 255, 255), rgba(255, 0, 0, 255), 51, rgba(51, 0, 204, 255)},
    };
    for (const case_& c : cases) {
        raster_image image;
        image.set_size(2, 1);
        image.set_pixel(1, 0, c.below); // onto an empty pixel: stored as it is
        if (c.coverage < 0)
            image.set_pixel(1, 0, c.colour);
        else
            image.paint_coverage(1, 0, c.colour, c.coverage);
        EXPECT_EQ(image.pixel(1, 0), c.expected) << c.what;
        EXPECT_EQ(image.pixel(0, 0), 0u) << c.what;
    }

    raster_image image;
    image.set_size(4, 4);
    image.fill_rect(0, 0, 4, 4, rgba(1, 2, 3, 4));
    image.fill_rect(-100, -100, 1000, 1000, rgba(255, 255, 255, 0));
    image.set_pixel(-1, 0, rgba(9, 9, 9, 255));
    image.set_pixel(4, 0, rgba(9, 9, 9, 255));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(image.pixel(x, y), rgba(1, 2, 3, 4));
    // A rectangle far outside the image, also with sizes near the limits.
    image.fill_rect(int64_t(INT32_MAX) - 2, 0, INT32_MAX, 4, rgba(9, 9, 9, 255));
    image.fill_rect(2, 2, int64_t(INT32_MAX) * 4, int64_t(INT32_MAX) * 4, rgba(9, 9, 9, 255));
    EXPECT_EQ(image.pixel(1, 1), rgba(1, 2, 3, 4));
    EXPECT_EQ(image.pixel(3, 3), rgba(9, 9, 9, 255));
}

TEST(raster_image, refuses_negative_and_huge_sizes_with_a_log_line)
{
    test_support::log_capture log(log_category_script, 2);
    const int sizes[][2] = {{-1, 10}, {10, -1}, {65536, 65536}, {1 << 14, 1 << 13}, {INT32_MAX, INT32_MAX}};
    for (const auto& size : sizes) {
        raster_image image;
        image.set_size(5, 5);
        image.set_size(size[0], size[1]);
        EXPECT_EQ(image.width(), 0);
        EXPECT_EQ(image.height(), 0);
        image.set_pixel(0, 0, rgba(1, 1, 1, 255));
        image.fill_rect(0, 0, size[0], size[1], rgba(1, 1, 1, 255));
        EXPECT_EQ(image.pixel(0, 0), 0u);
    }
    EXPECT_TRUE(log.has("2 Image size -1x10 refused, the image stays empty")) << log.all();
    raster_image at_cap;
    at_cap.set_size(1 << 13, 1 << 13);
    EXPECT_EQ(at_cap.width(), 1 << 13);
}

TEST(raster_image, writes_empty_images_as_header_and_end_only)
{
    for (int w : {0, 5}) {
        raster_image image;
        image.set_size(w, w ? 0 : 7);
        const std::string file = str(image.write_png());
        ASSERT_EQ(file.substr(0, 8), std::string(png_signature, 8));
        const std::vector<chunk> chunks = chunks_of(file);
        ASSERT_EQ(chunks.size(), 2u);
        EXPECT_EQ(chunks[0].type, "IHDR");
        EXPECT_EQ(be32(chunks[0].data, 0), uint32_t(w));
        EXPECT_EQ(be32(chunks[0].data, 4), uint32_t(w ? 0 : 7));
        EXPECT_EQ(chunks[1].type, "IEND");
        EXPECT_EQ(file.size(), 8u + 25u + 12u);
    }
}

// Both writers: one IDAT, the CRC-32 of every chunk, the complete zlib
// stream with its Adler-32; python3's zlib takes it and gives the scanlines.
TEST(raster_image, python_zlib_reads_what_both_writers_write)
{
    const raster_image colour = pattern(37, 11);
    gray_image grey;
    grey.width = 9;
    grey.height = 4;
    for (int i = 0; i < 36; ++i) {
        grey.grey.append(char(i * 7));
        if (i < 30) // the rest lies beyond the plane and counts as 0
            grey.alpha.append(char(255 - i));
    }
    struct case_ {
        std::string file;
        std::string scanlines;
    } cases[2];
    cases[0].file = str(colour.write_png());
    cases[1].file = str(grey.write_png());
    for (int y = 0; y < colour.height(); ++y) {
        cases[0].scanlines += '\0';
        for (int x = 0; x < colour.width(); ++x) {
            const uint32_t c = colour.pixel(x, y);
            cases[0].scanlines += {char(c >> 24), char(c >> 16), char(c >> 8), char(c)};
        }
    }
    for (int y = 0; y < 4; ++y) {
        cases[1].scanlines += '\0';
        for (int x = 0; x < 9; ++x)
            cases[1].scanlines += {char((y * 9 + x) * 7), char(y * 9 + x < 30 ? 255 - (y * 9 + x) : 0)};
    }
    EXPECT_EQ(str(gray_image::write_png(9, 4, grey.grey, grey.alpha)), cases[1].file);

    for (const case_& c : cases) {
        const std::vector<chunk> chunks = chunks_of(c.file);
        ASSERT_EQ(chunks.size(), 3u);
        EXPECT_EQ(chunks[1].type, "IDAT");
        for (const chunk& k : chunks)
            EXPECT_EQ(k.crc, crc32(ss(k.type + k.data))) << k.type;
        const std::string& z = chunks[1].data;
        EXPECT_EQ(be32(z, z.size() - 4), adler32(1, reinterpret_cast<const uint8_t*>(c.scanlines.data()),
                                                   c.scanlines.size()));
        const peer::result r = png_test::run_python(
            "import sys, zlib\nd = sys.stdin.buffer.read()\nsys.stdout.write(zlib.decompress(d).hex())\n", z);
        ASSERT_TRUE(r.ok) << r.out;
        std::string hex;
        for (unsigned char b : c.scanlines) {
            char two[3];
            std::snprintf(two, 3, "%02x", b);
            hex += two;
        }
        EXPECT_EQ(r.out, hex);
    }
}

TEST(raster_image, real_peers_python_pngcheck_and_pil_read_our_files)
{
    const raster_image colour = pattern(61, 23);
    const shared_string grey_plane(std::string(300, 'a').c_str(), 300);
    struct case_ {
        std::string file;
        int width, height, type;
    } cases[] = {
        {str(colour.write_png()), 61, 23, 6},
        {str(gray_image::write_png(20, 15, grey_plane, shared_string("\x10\x20\x30"))), 20, 15, 4},
        {str(gray_image::write_png(1, 1, shared_string("\x80"), shared_string("\xff"))), 1, 1, 4},
    };
    for (const case_& c : cases) {
        // The strict decoder: CRCs, one IDAT, zlib's complete stream.
        const peer::result ours = png_test::run_python(png_test::python_png_decoder, c.file);
        ASSERT_TRUE(ours.ok) << ours.out;
        const std::string expected_head =
            std::to_string(c.width) + " " + std::to_string(c.height) + " " + std::to_string(c.type) + " 1\n";
        EXPECT_EQ(ours.out.substr(0, expected_head.size()), expected_head);

        const peer::result check = peer::run("pngcheck -v /dev/stdin 2>&1", c.file);
        EXPECT_TRUE(check.ok) << check.out;
        EXPECT_NE(check.out.find("No errors detected"), std::string::npos) << check.out;

        // The imaging package: size and every pixel as our decoder saw them.
        const peer::result pil = png_test::run_python(
            "import sys, io\nfrom PIL import Image\nim = Image.open(io.BytesIO(sys.stdin.buffer.read()))\n"
            "im.load()\nprint(im.size[0], im.size[1], im.mode)\nprint(im.tobytes().hex())\n",
            c.file);
        ASSERT_TRUE(pil.ok) << pil.out;
        const std::string mode = c.type == 6 ? "RGBA" : "LA";
        EXPECT_EQ(pil.out.substr(0, pil.out.find('\n')),
                  std::to_string(c.width) + " " + std::to_string(c.height) + " " + mode);
        EXPECT_EQ(pil.out.substr(pil.out.find('\n')), ours.out.substr(ours.out.find('\n')));
    }
}

TEST(raster_image, reads_back_its_own_files_with_alpha_zero_made_empty)
{
    const raster_image written = pattern(50, 30);
    raster_image read;
    read.read_png(written.write_png());
    ASSERT_EQ(read.width(), 50);
    ASSERT_EQ(read.height(), 30);
    int empties = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 50; ++x) {
            const uint32_t c = written.pixel(x, y);
            EXPECT_EQ(read.pixel(x, y), (c & 0xff) ? c : 0u) << x << "," << y;
            empties += (c & 0xff) == 0;
        }
    EXPECT_GT(empties, 0);

    // The grey writer's files read as grey colours.
    raster_image grey;
    grey.read_png(gray_image::write_png(2, 1, shared_string("\x40\x90", 2), shared_string("\xff\x00", 2)));
    ASSERT_EQ(grey.width(), 2);
    EXPECT_EQ(grey.pixel(0, 0), rgba(0x40, 0x40, 0x40, 255));
    EXPECT_EQ(grey.pixel(1, 0), 0u);
}

// python3 writes the file: every row filter in turn, the image data split
// over several IDAT chunks, RGBA and grey with alpha, and the old form whose
// zlib stream ends in a sync flush with the Adler-32 behind it.
TEST(raster_image, real_peer_python_written_files_read_pixel_for_pixel)
{
    const char* writer = R"(import sys, struct, zlib
w, h, ctype, form = [int(v) for v in sys.stdin.read().split()]
bpp = 4 if ctype == 6 else 2
def px(x, y):
    v = [(x * 7 + y * 3) & 255, (x * y) & 255, (255 - x) & 255, (x * 5 + y) & 255]
    return v if bpp == 4 else [v[0], v[3]]
def paeth(a, b, c):
    p = a + b - c; pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)
raw, prev = b'', [0] * (w * bpp)
for y in range(h):
    row = sum((px(x, y) for x in range(w)), [])
    f = y % 5 if form == 0 else 0
    out = []
    for i, v in enumerate(row):
        a = row[i - bpp] if i >= bpp else 0
        b = prev[i]; c = prev[i - bpp] if i >= bpp else 0
        out.append((v - [0, a, b, (a + b) // 2, paeth(a, b, c)][f]) & 255)
    raw += bytes([f] + out); prev = row
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
if form == 0:
    z = zlib.compress(raw, 9)
else:
    c = zlib.compressobj(6); z = c.compress(raw) + c.flush(zlib.Z_SYNC_FLUSH) + struct.pack('>I', zlib.adler32(raw))
parts = [z[i:i + 97] for i in range(0, len(z), 97)] if form == 0 else [z]
sys.stdout.buffer.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, ctype, 0, 0, 0))
    + chunk(b'tEXt', b'Comment\x00made by the test') + b''.join(chunk(b'IDAT', p) for p in parts) + chunk(b'IEND', b''))
)";
    struct case_ {
        int width, height, type, form;
    } cases[] = {{33, 17, 6, 0}, {40, 12, 4, 0}, {25, 9, 6, 1}};
    for (const case_& c : cases) {
        const peer::result made = png_test::run_python(writer, std::to_string(c.width) + " " + std::to_string(c.height) +
                                                                   " " + std::to_string(c.type) + " " +
                                                                   std::to_string(c.form));
        ASSERT_TRUE(made.ok) << made.out;
        raster_image image;
        image.read_png(ss(made.out));
        ASSERT_EQ(image.width(), c.width);
        ASSERT_EQ(image.height(), c.height);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                uint32_t expected = c.type == 6 ? rgba((x * 7 + y * 3) & 255, (x * y) & 255, (255 - x) & 255,
                                                       (x * 5 + y) & 255)
                                                : rgba((x * 7 + y * 3) & 255, (x * 7 + y * 3) & 255,
                                                       (x * 7 + y * 3) & 255, (x * 5 + y) & 255);
                if ((expected & 0xff) == 0)
                    expected = 0;
                ASSERT_EQ(image.pixel(x, y), expected) << c.type << " " << c.form << " at " << x << "," << y;
            }
    }
}

// A hand-made file: IHDR of the size, one IDAT of all-zero rows.
std::string file_of(uint32_t width, uint32_t height, int type, size_t raw_bytes)
{
    shared_string header = put_be32(width);
    header.append(put_be32(height));
    const char rest[5] = {8, char(type), 0, 0, 0};
    header.append(shared_string(rest, 5));
    shared_string file(png_signature, 8);
    file.append(png_write_chunk("IHDR", header));
    file.append(png_write_chunk("IDAT", deflate_compress_final(shared_string(std::string(raw_bytes, '\0').c_str(),
                                                                             int(raw_bytes)))));
    file.append(png_write_chunk("IEND", shared_string()));
    return str(file);
}

TEST(raster_image, reader_limits_sizes_and_survives_hostile_lengths)
{
    struct case_ {
        const char* what;
        std::string file;
        int width, height;
    } cases[] = {
        {"1024 x 1023", file_of(1024, 1023, 6, 0), 1024, 1023},
        {"1024 x 1024", file_of(1024, 1024, 6, 0), 0, 0},
        {"65536 x 65536 (0 in 32 bits)", file_of(65536, 65536, 6, 0), 0, 0},
        {"0 x 5", file_of(0, 5, 6, 0), 0, 0},
        {"palette", file_of(4, 4, 3, 20), 0, 0},
        {"16 bytes", std::string(png_signature, 8) + std::string(8, '\0'), 0, 0},
        {"no signature", std::string(100, 'x'), 0, 0},
    };
    for (const case_& c : cases) {
        raster_image image;
        image.set_size(3, 3);
        image.read_png(ss(c.file));
        EXPECT_EQ(image.width(), c.width) << c.what;
        EXPECT_EQ(image.height(), c.height) << c.what;
    }

    // A chunk length near 2^32 after a good IHDR: reading stops there; the
    // picture keeps its size with empty pixels.
    std::string file = file_of(3, 2, 6, 0);
    const size_t idat = file.find("IDAT") - 4;
    for (uint32_t length : {0xffffffffu, 0xfffffff4u, 0xfffffff8u, 0x80000000u}) {
        std::string bad = file;
        bad[idat] = char(length >> 24);
        bad[idat + 1] = char(length >> 16);
        bad[idat + 2] = char(length >> 8);
        bad[idat + 3] = char(length);
        raster_image image;
        image.read_png(ss(bad));
        EXPECT_EQ(image.width(), 3);
        EXPECT_EQ(image.pixel(0, 0), 0u);
    }
    // Cut short anywhere, and with a broken zlib stream.
    const std::string good = str(pattern(9, 7).write_png());
    for (size_t n = 0; n < good.size(); n += 3) {
        raster_image image;
        image.read_png(ss(good.substr(0, n)));
        EXPECT_LE(image.width(), 9);
    }
    std::string broken = good;
    broken[good.find("IDAT") + 8] ^= 0x5a;
    raster_image image;
    image.read_png(ss(broken));
    EXPECT_LE(image.width(), 9);
}

// A palette PNG of the font loader: IHDR, PLTE, one IDAT of the rows.
std::string font_file(uint32_t width, uint32_t height, const std::string& palette, const std::string& rows)
{
    shared_string header = put_be32(width);
    header.append(put_be32(height));
    header.append(shared_string("\x08\x03\x00\x00\x00", 5));
    shared_string file(png_signature, 8);
    file.append(png_write_chunk("IHDR", header));
    file.append(png_write_chunk("PLTE", ss(palette)));
    file.append(png_write_chunk("IDAT", deflate_compress_final(ss(rows))));
    file.append(png_write_chunk("IEND", shared_string()));
    return str(file);
}

TEST(png_font, loads_palette_coverage_and_refuses_oversized_bitmaps)
{
    // White, black, mid grey; index 5 lies beyond the palette.
    const std::string palette("\xff\xff\xff\x00\x00\x00\x80\x80\x80", 9);
    const png_font font = png_font::load(ss(font_file(4, 2, palette, std::string("\0\0\1\2\5\0\1\1\0\0", 10))));
    ASSERT_EQ(font.width, 4);
    ASSERT_EQ(font.height, 2);
    EXPECT_EQ(font.bitmap, (std::vector<uint8_t>{0, 255, 127, 0, 255, 255, 0, 0}));

    struct case_ {
        uint32_t width, height;
        bool accepted;
    } cases[] = {{32768, 4096, true}, {32769, 1, false}, {1, 4097, false}};
    for (const case_& c : cases) {
        const size_t rows = size_t(c.height) * (c.width + 1);
        const png_font big = png_font::load(ss(font_file(c.width, c.height, palette, std::string(rows, '\1'))));
        EXPECT_EQ(big.width, c.accepted ? int(c.width) : 0);
        EXPECT_EQ(big.height, c.accepted ? int(c.height) : 0);
        if (c.accepted) {
            ASSERT_EQ(big.bitmap.size(), size_t(c.width) * c.height);
            EXPECT_EQ(big.bitmap.back(), 255);
        }
    }

    // Wrong pixel count, cut short, hostile lengths: the empty font.
    const std::string good = font_file(4, 2, palette, std::string(10, '\1'));
    EXPECT_EQ(png_font::load(ss(font_file(4, 2, palette, std::string(9, '\1')))).width, 0);
    // Cut inside the image data or before it (a missing IEND or CRC of the
    // last chunk does not matter: CRCs are not checked).
    for (size_t n = 0; n < good.size() - 16; ++n)
        EXPECT_TRUE(png_font::load(ss(good.substr(0, n))).bitmap.empty()) << n;
    std::string bad = good;
    const size_t plte = good.find("PLTE") - 4;
    bad[plte] = bad[plte + 1] = bad[plte + 2] = char(0xff);
    bad[plte + 3] = char(0xf8);
    EXPECT_EQ(png_font::load(ss(bad)).width, 0);
}

TEST(raster_image, draws_glyphs_clipped_to_font_and_image)
{
    const std::string palette("\xff\xff\xff\x00\x00\x00", 6);
    // 3 x 2: ink in columns 1 and 2 of row 0, column 2 of row 1.
    const png_font font = png_font::load(ss(font_file(3, 2, palette, std::string("\0\0\1\1\0\0\0\1", 8))));
    ASSERT_EQ(font.width, 3);
    raster_image image;
    image.set_size(4, 3);
    image.draw_glyph(font, 1, 1, rgba(9, 8, 7, 255), 1, 10, 5); // glyph wider than the font: cut at its width
    EXPECT_EQ(image.pixel(1, 1), rgba(9, 8, 7, 255));
    EXPECT_EQ(image.pixel(2, 1), rgba(9, 8, 7, 255));
    EXPECT_EQ(image.pixel(1, 2), 0u);
    EXPECT_EQ(image.pixel(2, 2), rgba(9, 8, 7, 255));
    EXPECT_EQ(image.pixel(3, 1), 0u);
    image.draw_glyph(font, -1000, INT32_MAX - 1, rgba(1, 1, 1, 255), -5, INT32_MAX, INT32_MAX);
}

TEST(raster_image, wire_makes_the_call_statistics_charts_grey_pngs)
{
    const auto saved = links_neighbours.write_gray_png;
    wire_script();
    shared_string (*const writer)(int, int, const shared_string&, const shared_string&) = &gray_image::write_png;
    EXPECT_EQ(links_neighbours.write_gray_png, writer);
    const std::string file =
        str(links_neighbours.write_gray_png(2, 2, shared_string("\1\2\3\4", 4), shared_string("\xff\xff\xff\xff", 4)));
    EXPECT_EQ(chunks_of(file).size(), 3u);
    links_neighbours.write_gray_png = saved;
}

} // namespace raster_image_test_cpp
