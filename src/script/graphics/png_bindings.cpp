/*
 * Gives scripts PNG images and bitmap fonts through Duktape functions. Images live in one map
 * under a numeric handle; js_png_create returns the handle, and the drawing functions find their
 * image again through the property "id" of `this`. Without such an image they draw nothing and
 * raise no error for it. Fonts live in a second map under their name, which js_png_font fills and
 * js_png_write reads. Colours mostly travel as four-byte buffers, made by js_png_color and read by
 * png_colour_argument; donut segments carry theirs as a number.
 */
#include "script/graphics/png_bindings.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include <duktape.h>

#include "core/logging.h"
#include "core/random.h"
#include "script/graphics/raster_image.h"
#include "script/script_values.h"

namespace pbx {

namespace {

struct png_name_order {
    bool operator()(const shared_string& a, const shared_string& b) const { return a.less(b); }
};

std::map<uint32_t, raster_image>& png_images()
{
    // Map nodes do not move, so a raster_image pointer stays valid while other images come and go,
    // until its own handle is erased.
    static std::map<uint32_t, raster_image> images;
    return images;
}

std::map<shared_string, png_font, png_name_order>& png_fonts()
{
    static std::map<shared_string, png_font, png_name_order> fonts;
    return fonts;
}

// The image whose handle is the property "id" of `this`, or nullptr.
raster_image* png_this_image(duk_context* ctx)
{
    duk_push_this(ctx);
    raster_image* image = nullptr;
    if (duk_is_object(ctx, -1)) {
        // Pushes a value even when the property is missing, so the pop below is needed in either
        // case.
        duk_get_prop_string(ctx, -1, "id");
        if (duk_is_number(ctx, -1))
            image = png_image_of(duk_get_number(ctx, -1));
        duk_pop(ctx);
    }
    duk_pop(ctx);
    return image;
}

// A colour argument: the first four bytes of a buffer as 0xRRGGBBAA, 0 for
// a shorter buffer; any other value raises the type error.
uint32_t png_colour_argument(duk_context* ctx, int index)
{
    duk_size_t n = 0;
    const uint8_t* p = static_cast<const uint8_t*>(duk_require_buffer_data(ctx, index, &n));
    if (n < 4)
        return 0;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

} // namespace

size_t png_image_count()
{
    return png_images().size();
}

raster_image* png_image_of(double handle)
{
    // The negated comparison also rejects NaN. The range is checked before the cast, which is
    // undefined for a double outside it, and 1.5 is refused rather than taken as 1.
    if (!(handle >= 0 && handle < 4294967296.0) || std::trunc(handle) != handle)
        return nullptr;
    auto it = png_images().find(uint32_t(handle));
    return it == png_images().end() ? nullptr : &it->second;
}

int js_png_create(duk_context* ctx)
{
    std::map<uint32_t, raster_image>& images = png_images();
    // Starts at a random handle and steps past those in use: with 7 and 8 taken, 7 becomes 9.
    // After 4294967295 the unsigned value wraps to 0.
    uint32_t handle = uint32_t(random_int());
    while (images.count(handle))
        ++handle;
    images.emplace(handle, raster_image());
    duk_push_number(ctx, double(handle));
    return 1;
}

int js_png_destruct(duk_context* ctx)
{
    // The handle comes as an argument here, not from `this`. Erasing an unknown handle does
    // nothing, so a repeated call has no effect.
    if (duk_is_number(ctx, 0)) {
        const double v = duk_get_number(ctx, 0);
        if (v >= 0 && v < 4294967296.0 && std::trunc(v) == v)
            png_images().erase(uint32_t(v));
    }
    return 0;
}

int js_png_size(duk_context* ctx)
{
    const int32_t width = js_get_integer(ctx, 0), height = js_get_integer(ctx, 1);
    if (raster_image* image = png_this_image(ctx))
        image->set_size(width, height);
    return 0;
}

int js_png_color(duk_context* ctx)
{
    // Equals the number of arguments passed only if the function is registered with DUK_VARARGS;
    // with a fixed count Duktape pads or cuts the list.
    const int count = duk_get_top(ctx);
    char bytes[4] = {0, 0, 0, 0};
    if (count == 1) {
        bytes[0] = bytes[1] = bytes[2] = char(js_get_integer(ctx, 0));
        bytes[3] = char(255);
    } else if (count == 3) {
        for (int i = 0; i < 3; ++i)
            bytes[i] = char(js_get_integer(ctx, i));
        bytes[3] = char(255);
    } else {
        // Missing components stay 0, so two arguments give alpha 0. The cast to char keeps the low
        // eight bits: 256 becomes 0.
        for (int i = 0; i < 4 && i < count; ++i)
            bytes[i] = char(js_get_integer(ctx, i));
    }
    js_push_buffer(ctx, bytes, 4);
    return 1;
}

int js_png_fill(duk_context* ctx)
{
    // Read before the image is looked up, so a wrong colour raises its type error even when there
    // is no image.
    const uint32_t colour = png_colour_argument(ctx, 4);
    if (raster_image* image = png_this_image(ctx))
        image->fill_rect(js_get_integer(ctx, 0), js_get_integer(ctx, 1), js_get_integer(ctx, 2),
                         js_get_integer(ctx, 3), colour);
    return 0;
}

int js_png_insert(duk_context* ctx)
{
    const int count = duk_get_top(ctx);
    if (count == 0)
        return 0;
    const shared_string data = js_get_text(ctx, 0);
    const int64_t x = count > 1 ? js_get_integer(ctx, 1) : 0;
    const int64_t y = count > 2 ? js_get_integer(ctx, 2) : 0;
    const int64_t across = count > 3 ? js_get_integer(ctx, 3) : 1;
    const int64_t down = count > 4 ? js_get_integer(ctx, 4) : 1;
    // Looked up after the argument conversions, since these may run script code that erases the
    // image.
    raster_image* image = png_this_image(ctx);
    if (!image || across < 1 || down < 1)
        return 0;
    raster_image picture;
    picture.read_png(data);
    // The blocks do not overlap: walk the target pixels they cover within
    // the image, whatever the repeat counts.
    const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    // Each source pixel covers a block of across by down target pixels. With x = -3, across = 2
    // and a picture 4 wide, the target columns are 0 to 4, and column 0 shows source column (0 +
    // 3) / 2 = 1. The 64-bit sums cannot overflow.
    const int64_t x1 = std::min<int64_t>(x + picture.width() * across, image->width());
    const int64_t y1 = std::min<int64_t>(y + picture.height() * down, image->height());
    for (int64_t ty = y0; ty < y1; ++ty)
        for (int64_t tx = x0; tx < x1; ++tx)
            image->set_pixel(int(tx), int(ty), picture.pixel(int((tx - x) / across), int((ty - y) / down)));
    return 0;
}

int js_png_serialize(duk_context* ctx)
{
    raster_image* image = png_this_image(ctx);
    if (!image) {
        js_push_buffer(ctx, nullptr, 0);
        return 1;
    }
    js_push_buffer(ctx, image->write_png());
    return 1;
}

int js_png_donut(duk_context* ctx)
{
    const int32_t inner = js_get_integer(ctx, 0), outer = js_get_integer(ctx, 1);
    const int32_t spacing = js_get_integer(ctx, 3);
    std::vector<donut_segment> segments;
    if (duk_is_array(ctx, 2)) {
        const duk_size_t n = duk_get_length(ctx, 2);
        for (duk_size_t i = 0; i < n; ++i) {
            duk_get_prop_index(ctx, 2, duk_uarridx_t(i));
            // An element must be an array of at least two items, extent and colour; others are
            // skipped. Once the extent is pushed, the array itself sits at -2.
            if (duk_is_array(ctx, -1) && duk_get_length(ctx, -1) > 1) {
                duk_get_prop_index(ctx, -1, 0);
                duk_get_prop_index(ctx, -2, 1);
                segments.push_back({js_get_integer(ctx, -2), uint32_t(js_get_integer(ctx, -1))});
                duk_pop_2(ctx);
            }
            duk_pop(ctx);
        }
    }
    raster_image* image = png_this_image(ctx);
    if (!image)
        return 0;
    if (inner >= 0 && inner < outer && outer >= 1 && outer <= 511 && spacing >= 0 && !segments.empty()) {
        image->draw_donut(inner, outer, segments, spacing);
    } else if (log_enabled(log_category_script, 1)) {
        char line[160];
        // Doubled in 64 bits, because a rejected radius may be too large for int.
        const long long side = 2LL * outer;
        const int n = std::snprintf(line, sizeof line,
                                    "Cannot render donut with radius %d/%d, width=%lld, height=%lld, %d segments and "
                                    "space=%d",
                                    inner, outer, side, side, int(segments.size()), spacing);
        log_add_message_global(0, shared_string(line, n), shared_string(), log_category_script, 1);
    }
    return 0;
}

int js_png_graph(duk_context* ctx)
{
    const uint32_t line = png_colour_argument(ctx, 5);
    const uint32_t top = png_colour_argument(ctx, 6);
    // Without a bottom colour the top colour serves for both.
    const uint32_t bottom = duk_is_undefined(ctx, 7) ? top : png_colour_argument(ctx, 7);
    const int32_t line_width = duk_is_number(ctx, 8) ? js_get_integer(ctx, 8) : 0;
    const int32_t x = js_get_integer(ctx, 0), y = js_get_integer(ctx, 1);
    const int32_t width = js_get_integer(ctx, 2), height = js_get_integer(ctx, 3);
    std::vector<double> values;
    if (duk_is_array(ctx, 4)) {
        const duk_size_t n = duk_get_length(ctx, 4);
        values.reserve(n);
        for (duk_size_t i = 0; i < n; ++i) {
            duk_get_prop_index(ctx, 4, duk_uarridx_t(i));
            // A value that is not a number counts as 0 instead of being dropped, so the later
            // values keep their positions.
            values.push_back(duk_is_number(ctx, -1) ? duk_get_number(ctx, -1) : 0);
            duk_pop(ctx);
        }
    }
    if (raster_image* image = png_this_image(ctx))
        image->draw_graph(x, y, width, height, values, line, line_width, top, bottom);
    return 0;
}

namespace {

// What pngFont is given: the font's name, its PNG and the glyph table
// (character, first column). Read in a protected call: a getter or a
// valueOf of the script may throw, and a throw must meet no native frame
// that holds objects.
struct png_font_arguments {
    shared_string name, data;
    bool has_glyphs = false;
    std::vector<std::pair<uint8_t, int32_t>> glyphs;
};

duk_ret_t png_font_read(duk_context* ctx, void* udata)
{
    // duk_safe_call keeps the caller's value stack frame, so indices 0 to 2 are still the
    // arguments of js_png_font. The results go to a struct owned by the caller, which survives a
    // throw.
    png_font_arguments& a = *static_cast<png_font_arguments*>(udata);
    a.data = js_get_text(ctx, 1);
    a.name = duk_is_string(ctx, 0) ? js_get_string(ctx, 0) : shared_string();
    if (!duk_is_object(ctx, 2))
        return 0;
    a.has_glyphs = true;
    duk_enum(ctx, 2, DUK_ENUM_OWN_PROPERTIES_ONLY);
    while (duk_next(ctx, -1, 1)) {
        duk_size_t n = 0;
        const char* key = duk_get_lstring(ctx, -2, &n);
        // Only the first byte of a key counts, so "AB" stands for "A"; an empty key is ignored.
        if (key && n > 0)
            a.glyphs.emplace_back(uint8_t(key[0]), js_get_integer(ctx, -1));
        duk_pop_2(ctx);
    }
    duk_pop(ctx);
    return 0;
}

void png_font_store(const png_font_arguments& a)
{
    // Updates a font already stored under this name: its picture is replaced, while glyphs from
    // earlier calls stay unless given again.
    png_font& font = png_fonts()[a.name];
    png_font loaded = png_font::load(a.data);
    font.width = loaded.width;
    font.height = loaded.height;
    font.bitmap = std::move(loaded.bitmap);
    if (!a.has_glyphs)
        return;
    std::set<int32_t> columns; // the columns given in this call
    for (const auto& [character, column] : a.glyphs) {
        font.glyph_offsets[character] = column;
        columns.insert(column);
    }
    // A glyph reaches to the next greater column given in this call, the last one to the picture's
    // right edge: columns 0, 9 and 15 in a font 22 wide give widths 9, 6 and 7. Earlier glyphs are
    // measured again if their column is among these; otherwise they keep their width.
    for (const auto& [character, column] : font.glyph_offsets) {
        auto it = columns.find(column);
        if (it == columns.end())
            continue;
        auto next = std::next(it);
        font.glyph_widths[character] = (next == columns.end() ? font.width : *next) - column;
    }
}

} // namespace

int js_png_font(duk_context* ctx)
{
    duk_int_t rc;
    {
        // This block ends the life of `a` before duk_throw, which does not return and might skip
        // destructors. On failure the error stays on the stack top for it to throw.
        png_font_arguments a;
        rc = duk_safe_call(ctx, png_font_read, &a, 0, 1);
        if (rc == DUK_EXEC_SUCCESS) {
            duk_pop(ctx);
            png_font_store(a);
        }
    }
    if (rc != DUK_EXEC_SUCCESS)
        duk_throw(ctx);
    return 0;
}

int js_png_write(duk_context* ctx)
{
    const uint32_t colour = png_colour_argument(ctx, 3);
    raster_image* image = png_this_image(ctx);
    if (!image || png_fonts().empty())
        return 0;
    const shared_string text = js_get_string(ctx, 0);
    const shared_string horizontal = js_get_string(ctx, 4);
    const shared_string vertical = js_get_string(ctx, 5);
    const shared_string name = js_get_string(ctx, 6);
    int64_t x = js_get_integer(ctx, 1), y = js_get_integer(ctx, 2);
    auto found = png_fonts().find(name);
    // An unknown name falls back to the first font in name order; the check for an empty map above
    // makes begin() valid.
    const png_font& font = found == png_fonts().end() ? png_fonts().begin()->second : found->second;

    int64_t width = 0;
    // Measures the text first, as the alignment needs its full width. With widths 9 and 6,
    // "center" at x = 100 starts at 100 - 7 = 93 and puts the second glyph at 102.
    for (int i = 0; i < text.length(); ++i) {
        auto w = font.glyph_widths.find(uint8_t(text.at(i)));
        if (w != font.glyph_widths.end())
            width += w->second;
    }
    if (horizontal.equals("center"))
        x -= width / 2;
    else if (horizontal.equals("right"))
        x -= width;
    if (vertical.equals("middle"))
        y -= font.height / 2;
    else if (vertical.equals("bottom"))
        y -= font.height;
    for (int i = 0; i < text.length(); ++i) {
        const uint8_t c = uint8_t(text.at(i));
        auto offset = font.glyph_offsets.find(c);
        auto w = font.glyph_widths.find(c);
        if (offset == font.glyph_offsets.end() || w == font.glyph_widths.end())
            continue;
        // A glyph outside the int range is not drawn, but x still advances, so later ones can come
        // back into range.
        if (x > INT32_MIN && x < INT32_MAX && y > INT32_MIN && y < INT32_MAX)
            image->draw_glyph(font, int(x), int(y), colour, offset->second, w->second, font.height);
        x += w->second;
    }
    return 0;
}

} // namespace pbx
