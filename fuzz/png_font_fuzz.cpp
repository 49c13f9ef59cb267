// Palette PNG fonts from scripts: the loader gives the empty font or a
// bitmap of exactly width x height bytes within 32768 x 4096, and never
// reads outside its input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "script/graphics/raster_image.h"

namespace png_font_fuzz_cpp {

using namespace pbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const png_font font = png_font::load(shared_string(reinterpret_cast<const char*>(data), int(size)));
    if (font.width < 0 || font.width > 32768 || font.height < 0 || font.height > 4096)
        abort();
    if (font.bitmap.size() != size_t(font.width) * size_t(font.height))
        abort();
    // A glyph over the whole bitmap stays inside a small image.
    raster_image image;
    image.set_size(16, 16);
    image.draw_glyph(font, -3, -2, 0x102030ff, 0, font.width, font.height);
    return 0;
}

} // namespace png_font_fuzz_cpp
