// The canvas functions of scripts: colours, rectangles, inserted pictures,
// donuts, graphs and text, the handles and the limits, called as scripts
// call them (methods of an object whose "id" holds the handle).
#include "script/graphics/png_bindings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include <duktape.h>

#include "core/deflate.h"
#include "script/graphics/png_chunk.h"
#include "script/graphics/raster_image.h"
#include "script/script_values.h"
#include "script_fixture.h"

namespace png_bindings_test_cpp {

using namespace pbx;
using namespace script_test;

// The fixture gives scripts two helpers: pngCanvas builds an object whose id is a fresh handle and
// whose methods are borrowed from system, so a call such as pc.pngFill finds its image through
// this.id. The C++ side then reads the same image back through image_of.
class png_bindings : public script_fixture {
protected:
    void SetUp() override
    {
        // The base SetUp must run first, since eval needs the engine it prepares. pngBytes borrows
        // Array's join, so a Uint8Array comes back as text such as 1,2,3,255 that can be compared
        // as a string.
        script_fixture::SetUp();
        eval("function pngCanvas() { var o = { id: system.pngCreate() };"
             " ['pngSize', 'pngFill', 'pngInsert', 'pngSerialize', 'pngDonut', 'pngGraph', 'pngWrite']"
             ".forEach(function (n) { o[n] = system[n]; }); return o; }"
             "function pngBytes(u) { return Array.prototype.join.call(u, ','); }");
    }

    // The image behind the global canvas of that name.
    static raster_image* image_of(const std::string& canvas)
    {
        // Two values end up on the Duktape stack, the canvas object and its id, and both are
        // popped again so the stack stays level for the next eval. The tests destroy a canvas only
        // after their last use of this pointer.
        duk_context* ctx = engine();
        duk_get_global_string(ctx, canvas.c_str());
        duk_get_prop_string(ctx, -1, "id");
        raster_image* image = png_image_of(duk_get_number(ctx, -1));
        duk_pop_2(ctx);
        return image;
    }

    static void put_bytes(const char* name, const shared_string& bytes)
    {
        duk_context* ctx = engine();
        // The push leaves the buffer on top of the stack and setting the global takes it off, so
        // nothing remains behind.
        js_push_buffer(ctx, bytes);
        duk_put_global_string(ctx, name);
    }
};

TEST_F(png_bindings, colours_are_four_bytes)
{
    // One argument is a grey with alpha 255 and three are an opaque colour. With two, the rest
    // including alpha become 0, so (1, 2) gives 1,2,0,0. A fifth argument is ignored, and 263
    // keeps its low byte: 263 - 256 = 7.
    struct case_ {
        const char* call;
        const char* bytes;
    } cases[] = {
        {"system.pngColor(200)", "200,200,200,255"}, {"system.pngColor(1, 2, 3)", "1,2,3,255"},
        {"system.pngColor(1, 2)", "1,2,0,0"},        {"system.pngColor(1, 2, 3, 4, 5)", "1,2,3,4"},
        {"system.pngColor(263)", "7,7,7,255"},       {"system.pngColor()", "0,0,0,0"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(eval(std::string("var u = ") + c.call + "; (u instanceof Uint8Array) + ' ' + pngBytes(u)"),
                  std::string("true ") + c.bytes)
            << c.call;
}

TEST_F(png_bindings, fills_serialises_and_inserts_in_blocks)
{
    // The second fill has alpha 0 and must leave the blue as it is. The small image has red at
    // (0,0), green at (1,1) and two untouched transparent pixels. Inserting it at (1,1) with
    // factors 2 and 3 turns each source pixel into a block 2 wide and 3 high.
    eval("var pc = pngCanvas(); pc.pngSize(9, 8);"
         "pc.pngFill(0, 0, 9, 8, system.pngColor(0, 0, 255));"
         "pc.pngFill(0, 0, 9, 8, system.pngColor(255, 0, 0, 0));"
         "var small = pngCanvas(); small.pngSize(2, 2);"
         "small.pngFill(0, 0, 1, 1, system.pngColor(255, 0, 0));"
         "small.pngFill(1, 1, 1, 1, system.pngColor(0, 255, 0));"
         "pc.pngInsert(small.pngSerialize(), 1, 1, 2, 3);");
    raster_image* image = image_of("pc");
    ASSERT_NE(image, nullptr);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 9; ++x) {
            // Pixels are packed with red in the highest byte and alpha in the lowest, so this is
            // opaque blue, which also has to survive beneath the transparent source pixels.
            uint32_t expected = 0x0000ffffu;
            // Source pixel (0,0) starts at (1,1) and covers columns 1 to 2 and rows 1 to 3.
            if (x >= 1 && x < 3 && y >= 1 && y < 4)
                expected = 0xff0000ffu;
            // Source pixel (1,1) starts at column 1 + 1 * 2 = 3 and row 1 + 1 * 3 = 4, so it
            // covers columns 3 to 4 and rows 4 to 6.
            if (x >= 3 && x < 5 && y >= 4 && y < 7)
                expected = 0x00ff00ffu;
            EXPECT_EQ(image->pixel(x, y), expected) << x << "," << y;
        }
    // The serialised bytes are the image's PNG file.
    const std::string file = eval("pngBytes(pc.pngSerialize())");
    std::string expected;
    const shared_string png = image->write_png();
    // The cast to uint8_t keeps bytes from 128 up positive; with a signed char they would print as
    // negative numbers and not match the script's text.
    for (int i = 0; i < png.length(); ++i)
        expected += (i ? "," : "") + std::to_string(uint8_t(png.at(i)));
    EXPECT_EQ(file, expected);

    // Huge repeat counts and positions: clipped to the image, at once.
    const auto start = std::chrono::steady_clock::now();
    // In the first call the red source pixel alone is stretched over the whole 9 x 8 image. The
    // other two use a position at the ends of the int range, a factor beyond it, and factors of -1
    // and 0.
    eval("pc.pngInsert(small.pngSerialize(), 0, 0, 2147483647, 2147483647);"
         "pc.pngInsert(small.pngSerialize(), 2147483647, -2147483648, 1e12, 3);"
         "pc.pngInsert(small.pngSerialize(), -5, -5, -1, 0);");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << "hang guard";
    // The last corner is red from the first insert, and the two calls after it have not changed
    // it.
    EXPECT_EQ(image->pixel(8, 7), 0xff0000ffu);
    eval("system.pngDestruct(pc.id); system.pngDestruct(small.id)");
}

TEST_F(png_bindings, handles_are_unique_and_unknown_ones_do_nothing)
{
    // Counts are compared with this starting value, so images that other code still holds do not
    // matter.
    const size_t before = png_image_count();
    eval("var handles = []; for (var i = 0; i < 300; i++) handles.push(system.pngCreate());");
    EXPECT_EQ(png_image_count(), before + 300);
    EXPECT_EQ(eval("var seen = {}; handles.every(function (h) { var fresh = !seen[h]; seen[h] = 1; return fresh; })"),
              "true");
    // By now the 300 handles are freed; the two extra calls, with a number that is no handle and
    // with a string, must neither raise an error nor alter the count.
    eval("handles.forEach(function (h) { system.pngDestruct(h); }); system.pngDestruct(-1); system.pngDestruct('x')");
    EXPECT_EQ(png_image_count(), before);

    // Four ways to have no image: a handle already freed, no id, an id that is a string, and a
    // fractional number. Drawing is silently ignored, and pngSerialize still returns a Uint8Array,
    // of length 0, so scripts can read its length without a check.
    for (const char* object : {"{ id: handles[0] }", "{}", "{ id: 'abc' }", "{ id: 1.5 }"}) {
        const std::string setup = std::string("var ghost = ") + object +
                                  "; ['pngSize', 'pngFill', 'pngInsert', 'pngSerialize', 'pngDonut', 'pngGraph',"
                                  " 'pngWrite'].forEach(function (n) { ghost[n] = system[n]; });";
        EXPECT_EQ(eval(setup + "ghost.pngSize(5, 5); ghost.pngFill(0, 0, 5, 5, system.pngColor(1));"
                               "ghost.pngDonut(0, 10, [[1024, -1]], 0); ghost.pngGraph(0, 0, 5, 5, [1, 2],"
                               " system.pngColor(1), system.pngColor(2));"
                               "var s = ghost.pngSerialize(); (s instanceof Uint8Array) + ' ' + s.length"),
                  "true 0")
            << object;
    }
    // Drawing through an unknown handle must not create an image for it either.
    EXPECT_EQ(png_image_count(), before);
}

TEST_F(png_bindings, colours_that_are_not_buffers_raise_a_type_error)
{
    eval("var tc = pngCanvas(); tc.pngSize(4, 4);");
    // Strings, numbers, plain objects and plain arrays are all refused as colours, even [1, 2, 3,
    // 4], and a number is refused as the image to insert. eval hands back the error as text, and
    // rfind at position 0 tests that the text starts with TypeError.
    for (const char* call : {"tc.pngFill(0, 0, 4, 4, 'red')", "tc.pngFill(0, 0, 4, 4, 255)",
                             "tc.pngGraph(0, 0, 4, 4, [1, 2], {}, system.pngColor(1))",
                             "tc.pngGraph(0, 0, 4, 4, [1, 2], system.pngColor(1), system.pngColor(1), 7)",
                             "tc.pngWrite('A', 0, 0, [1, 2, 3, 4])", "tc.pngInsert(12)"})
        EXPECT_EQ(eval(call).rfind("TypeError", 0), 0u) << call;
    // The calls failed before drawing anything, so the pixel still has the 0 of a newly sized
    // image.
    EXPECT_EQ(image_of("tc")->pixel(0, 0), 0u);
    // A short buffer is transparent: nothing drawn.
    eval("tc.pngFill(0, 0, 4, 4, new Uint8Array([9, 9, 9]))");
    EXPECT_EQ(image_of("tc")->pixel(0, 0), 0u);
    eval("system.pngDestruct(tc.id)");
}

TEST_F(png_bindings, donuts_are_drawn_or_refused_with_a_log_line)
{
    test_support::log_capture log(log_category_script, 1);
    // The arguments are inner radius, outer radius, segments and space. Each segment pairs a size
    // with a colour given as a signed 32-bit number: -16776961 is 0xff0000ff, opaque red.
    eval("var dc = pngCanvas(); dc.pngSize(3, 3);"
         "dc.pngDonut(0, 512, [[1024, -16776961]], 0);"
         "dc.pngDonut(10, 10, [[1024, -16776961]], 0);"
         "dc.pngDonut(1, 20, 'no array', 4);"
         "dc.pngDonut(1, 20, [[5], 7], -1);");
    // The image would be twice the outer radius on each side, and 2 * 512 = 1024 is already too
    // large, while 2 * 511 = 1022 is accepted further down.
    EXPECT_TRUE(log.has("1 Cannot render donut with radius 0/512, width=1024, height=1024, 1 segments and space=0"))
        << log.all();
    // The inner radius has to be smaller than the outer one; equal radii leave no ring.
    EXPECT_TRUE(log.has("1 Cannot render donut with radius 10/10, width=20, height=20, 1 segments and space=0"))
        << log.all();
    // A segment list that is not an array counts as an empty one instead of raising an error.
    EXPECT_TRUE(log.has("1 Cannot render donut with radius 1/20, width=40, height=40, 0 segments and space=4"))
        << log.all();
    // Neither [5] nor 7 is a pair of size and colour, so both are dropped and 0 segments remain.
    EXPECT_TRUE(log.has("1 Cannot render donut with radius 1/20, width=40, height=40, 0 segments and space=-1"))
        << log.all();
    // A refused donut leaves the canvas at its old size, whereas a drawn one resizes it.
    EXPECT_EQ(image_of("dc")->width(), 3);

    eval("dc.pngDonut(0, 511, [[1024, -16776961]], 0)");
    raster_image* image = image_of("dc");
    EXPECT_EQ(image->width(), 1022);
    EXPECT_EQ(image->height(), 1022);
    // With inner radius 0 the centre is filled too, while the corner lies outside the circle and
    // stays transparent.
    EXPECT_EQ(image->pixel(511, 511), 0xff0000ffu);
    EXPECT_EQ(image->pixel(0, 0), 0u);
    eval("system.pngDestruct(dc.id)");
}

TEST_F(png_bindings, sizes_beyond_the_cap_and_huge_graphs_stay_harmless)
{
    test_support::log_capture log(log_category_script, 2);
    const char* sizes[] = {"-5, 10", "10, -5", "100000, 100000", "2147483647, 2147483647", "1e20, 1e20"};
    eval("var lc = pngCanvas();");
    for (const char* size : sizes) {
        // The canvas first gets a valid 4 x 4 size, so the zeros below show that a refused size
        // empties the image rather than keeping the earlier one.
        eval(std::string("lc.pngSize(4, 4); lc.pngSize(") + size + ");");
        EXPECT_EQ(image_of("lc")->width(), 0) << size;
        EXPECT_EQ(image_of("lc")->height(), 0) << size;
    }
    EXPECT_TRUE(log.has("2 Image size -5x10 refused, the image stays empty")) << log.all();

    eval("lc.pngSize(50, 40);");
    const auto start = std::chrono::steady_clock::now();
    // Positions, sizes and values far outside the 50 x 40 image have to be clipped before any loop
    // runs over them. An undefined bottom colour is accepted here, unlike the 7 that raises a
    // TypeError in the colour test.
    eval("lc.pngGraph(-2147483648, 2147483647, 2147483647, 2147483647, [1e9, 'x', 3, 1e300],"
         " system.pngColor(1), system.pngColor(2), undefined, 5);"
         "lc.pngGraph(0, 0, 2147483647, 2147483647, [0, 1e9], system.pngColor(1), system.pngColor(2),"
         " system.pngColor(3), 2);");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << "hang guard";

    // The bottom colour is the top one when it is left out.
    eval("lc.pngSize(32, 32); lc.pngGraph(0, 0, 32, 32, [16, 'x'], system.pngColor(1), system.pngColor(9, 8, 7))");
    // The third colour was left out, so the lowest row shows the top colour 9, 8, 7 with alpha
    // 255.
    EXPECT_EQ(image_of("lc")->pixel(0, 31), 0x090807ffu);
    EXPECT_EQ(image_of("lc")->pixel(28, 31), 0x090807ffu); // the second value counts as 0
    // The filled area drops from 16 at the left towards 0 at the right, so row 16 of the last
    // column lies above it and stays empty.
    EXPECT_EQ(image_of("lc")->pixel(31, 16), 0u);
    eval("system.pngDestruct(lc.id)");
}

// A palette font all of whose pixels are ink, width x height.
shared_string png_ink_font(int width, int height)
{
    // An IHDR holds width and height in big-endian order, then bit depth 8, colour type 3
    // (palette) and three zero fields. The length 5 must be given because the literal contains
    // zero bytes.
    shared_string header = put_be32(uint32_t(width));
    header.append(put_be32(uint32_t(height)));
    header.append(shared_string("\x08\x03\x00\x00\x00", 5));
    shared_string rows;
    for (int y = 0; y < height; ++y) {
        // PNG puts a filter byte before each row; 0 means the row is stored unfiltered. The pixels
        // after it are palette index 1, the black entry.
        rows.append('\0');
        for (int x = 0; x < width; ++x)
            rows.append('\1');
    }
    shared_string file(png_signature, 8);
    // The order matters: PNG wants IHDR first, PLTE before IDAT and IEND last.
    file.append(png_write_chunk("IHDR", header));
    file.append(png_write_chunk("PLTE", shared_string("\xff\xff\xff\x00\x00\x00", 6)));
    file.append(png_write_chunk("IDAT", deflate_compress_final(rows)));
    file.append(png_write_chunk("IEND", shared_string()));
    return file;
}

TEST_F(png_bindings, text_is_written_in_bitmap_fonts_with_exact_alignments)
{
    // A glyph reaches from its own offset to the next one, or to the font's right edge. In fontA,
    // A is 10 columns wide and B is 25 - 10 = 15; in fontB both are 4.
    put_bytes("fontA", png_ink_font(25, 2));
    put_bytes("fontB", png_ink_font(8, 3));
    eval("system.pngFont('png_test_a', fontA, { A: 0, B: 10 });"
         "system.pngFont('png_test_b', fontB, { A: 0, B: 4 });"
         "var wc = pngCanvas();");
    // The inked columns and rows of each call on a fresh 40 x 8 image.
    struct case_ {
        // Alignment shifts by the text's size: A centred on 20 starts at 20 - 10 / 2 = 15, and
        // bottom at 5 starts at row 5 - 2 = 3. Names are case-sensitive, so Center and Bottom act
        // as left and top. The unknown font still draws 25 columns and 2 rows, the size of A and B
        // in png_test_a, with the ? taking no room.
        const char* call;
        int first_column, last_column, first_row, last_row;
    } cases[] = {
        {"'B', 0, 0, ink, 'left', 'top', 'png_test_a'", 0, 14, 0, 1},
        {"'A', 0, 0, ink, '', '', 'png_test_a'", 0, 9, 0, 1},
        {"'AB', 3, 1, ink, 'left', 'top', 'png_test_a'", 3, 27, 1, 2},
        {"'A', 20, 0, ink, 'center', 'top', 'png_test_a'", 15, 24, 0, 1},
        {"'A', 20, 0, ink, 'Center', 'top', 'png_test_a'", 20, 29, 0, 1},
        {"'A', 20, 0, ink, 'right', 'top', 'png_test_a'", 10, 19, 0, 1},
        {"'A', 0, 5, ink, 'left', 'bottom', 'png_test_a'", 0, 9, 3, 4},
        {"'A', 0, 5, ink, 'left', 'middle', 'png_test_a'", 0, 9, 4, 5},
        {"'A', 0, 5, ink, 'left', 'Bottom', 'png_test_a'", 0, 9, 5, 6},
        {"'A?B', 0, 0, ink, 'left', 'top', 'no such font'", 0, 24, 0, 1},
        {"'BA', 0, 0, ink, 'left', 'top', 'png_test_b'", 0, 7, 0, 2},
    };
    for (const case_& c : cases) {
        // One canvas serves all cases, so pngSize has to discard the previous text. ink becomes a
        // global that the call after the loop uses again.
        eval(std::string("wc.pngSize(40, 8); var ink = system.pngColor(0); wc.pngWrite(") + c.call + ")");
        raster_image* image = image_of("wc");
        // The starting values lie outside the 40 x 8 image, so a call that draws nothing fails the
        // checks instead of matching by chance.
        int first_column = 99, last_column = -1, first_row = 99, last_row = -1;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 40; ++x)
                if (image->pixel(x, y) != 0) {
                    EXPECT_EQ(image->pixel(x, y), 0x000000ffu);
                    first_column = std::min(first_column, x);
                    last_column = std::max(last_column, x);
                    first_row = std::min(first_row, y);
                    last_row = std::max(last_row, y);
                }
        EXPECT_EQ(first_column, c.first_column) << c.call;
        EXPECT_EQ(last_column, c.last_column) << c.call;
        EXPECT_EQ(first_row, c.first_row) << c.call;
        EXPECT_EQ(last_row, c.last_row) << c.call;
    }
    // Positions at the ends of the range draw nothing and do not overflow.
    eval("wc.pngSize(4, 4); wc.pngWrite('ABABAB', 2147483647, -2147483648, ink, 'right', 'bottom', 'png_test_a')");
    eval("system.pngDestruct(wc.id)");
}

} // namespace png_bindings_test_cpp
