// PNG bytes from outside (pictures inserted by scripts): the reader makes
// an empty or partial image and never reads or writes outside its input or
// its pixels. What it reads writes and reads back to the same pixels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "script/graphics/raster_image.h"

namespace png_reader_fuzz_cpp {

using namespace pbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const shared_string bytes(reinterpret_cast<const char*>(data), int(size));
    raster_image image;
    image.read_png(bytes);
    if (image.width() < 0 || image.height() < 0 || int64_t(image.width()) * image.height() >= (int64_t(1) << 20))
        abort();
    if ((image.width() == 0) != (image.height() == 0))
        abort();
    // The pixels and the round trip on pictures of a size the fuzzer makes
    // often (scanning large ones would take most of its time).
    if (int64_t(image.width()) * image.height() > 4096)
        return 0;
    raster_image again;
    again.read_png(image.write_png());
    if (again.width() != image.width() || again.height() != image.height())
        abort();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const uint32_t c = image.pixel(x, y);
            if ((c & 0xff) == 0 && c != 0)
                abort();
            if (again.pixel(x, y) != c)
                abort();
        }
    return 0;
}

} // namespace png_reader_fuzz_cpp
