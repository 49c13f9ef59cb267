#pragma once
// A fax document as a TIFF file, as spandsp's fax senders read it: pages
// 1728 pixels wide at 204 dpi across, bilevel (a set bit is black), in
// T.4 one-dimensional (Group 3) or T.6 (Group 4) coding, one strip a page.
//
//     fax_tiff::layout l;                        // one page of 120 rows
//     l.pages = 3;
//     fax_tiff::write(dir + "/doc.tif", l, [](int page, int x, int y) { return y == 10 * page; });
#include <tiffio.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fax_tiff {

constexpr int width = 1728;

struct layout {
    int pages = 1;
    int rows = 120;                       // of each page
    float y_resolution = 98.0f;           // 98: standard, 196: fine
    int compression = COMPRESSION_CCITTFAX3;  // or COMPRESSION_CCITTFAX4
};

// True when the whole file was written; black(page, x, y) from page 0.
inline bool write(const std::string& path, const layout& l, const std::function<bool(int, int, int)>& black)
{
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t)
        return false;
    std::vector<uint8_t> row(width / 8);
    bool ok = true;
    for (int page = 0; page < l.pages && ok; ++page) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, l.rows);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_COMPRESSION, l.compression);
        if (l.compression == COMPRESSION_CCITTFAX3)
            TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, 0);
        TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 204.0f);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, l.y_resolution);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, l.rows);
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(t, TIFFTAG_PAGENUMBER, page, l.pages);
        for (int y = 0; y < l.rows && ok; ++y) {
            for (int x = 0; x < width; ++x) {
                const uint8_t bit = uint8_t(0x80 >> (x % 8));
                row[size_t(x / 8)] =
                    black(page, x, y) ? uint8_t(row[size_t(x / 8)] | bit) : uint8_t(row[size_t(x / 8)] & ~bit);
            }
            ok = TIFFWriteScanline(t, row.data(), uint32_t(y), 0) == 1;
        }
        ok = ok && TIFFWriteDirectory(t) == 1;
    }
    TIFFClose(t);
    return ok;
}

} // namespace fax_tiff
