#pragma once
// A grey picture with alpha, written as an 8-bit grey-plus-alpha PNG
// (colour type 4). The script charts and the call-statistics charts use it.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

struct gray_image {
    int width = 0;
    int height = 0;
    // width * height bytes each, row by row from the top; a byte beyond the
    // end of its plane counts as 0.
    shared_string grey;
    shared_string alpha;

    // The picture as a PNG file: signature, IHDR, one IDAT with the
    // complete zlib stream of the scanlines, IEND. A picture of width or
    // height 0 (or less) has no IDAT.
    shared_string write_png() const;

    // The same for the two planes given apart.
    static shared_string write_png(int width, int height, const shared_string& grey, const shared_string& alpha);
};

} // namespace pbx
