/*
 * Interleaves the grey and alpha planes into PNG scanlines, each led by filter byte 0, and hands
 * them to png_write_file as colour type 4.
 */
#include "script/graphics/gray_image.h"

#include "script/graphics/png_chunk.h"

namespace pbx {

shared_string gray_image::write_png() const
{
    return write_png(width, height, grey, alpha);
}

shared_string gray_image::write_png(int width, int height, const shared_string& grey, const shared_string& alpha)
{
    if (width <= 0 || height <= 0)
        return png_write_file(width < 0 ? 0 : width, height < 0 ? 0 : height, 4, shared_string());
    const int64_t row_bytes = 1 + int64_t(width) * 2;
    // The scanlines must fit an int length; a picture too large for that is written as an empty 0
    // by 0 one.
    if (row_bytes * height > 0x7fffffff)
        return png_write_file(0, 0, 4, shared_string());
    shared_string lines;
    char* out = lines.extend(int(row_bytes * height));
    int index = 0;
    for (int y = 0; y < height; ++y) {
        *out++ = 0;
        for (int x = 0; x < width; ++x, ++index) {
            *out++ = grey.at(index);
            *out++ = alpha.at(index);
        }
    }
    return png_write_file(width, height, 4, lines);
}

} // namespace pbx
