#pragma once
// fax_page: the page being received by a fax receiver (T.38 or audio) and
// the PDF document it goes into. Received page bits are split into coded
// lines at each EOL; a line is decoded (T.4 one-dimensional MH or
// two-dimensional MR coding, 1728 pixels) only to check it: a line that
// yields exactly `width` pixels is kept with its coded bits (EOL and fill
// bits stripped), any other line is dropped. The kept bits of a page become
// one image stream with the CCITTFaxDecode filter; the document is built in
// memory as a list of text pieces and written in one go through the media
// file worker. Runs under srv_run_mutex on the RTP thread.
#include <cstdint>
#include <map>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

// Pixels per fax line (215 mm at 8 pixels per mm).
constexpr int32_t fax_line_pixels = 1728;
// Bits one coded line may hold; the longest valid 1728-pixel line is far
// shorter, so more bits mean a broken line and are dropped.
constexpr int32_t fax_line_bit_limit = 32768;

// One code of the T.4 code tables: its bits (most significant first) and
// its run length.
struct fax_run_code {
    uint16_t bits;
    uint8_t length;
    uint16_t run;
};
// The white and black code tables (terminating, make-up and the extended
// make-up codes shared by both colours).
const std::vector<fax_run_code>& fax_run_codes(bool black);

class fax_page {
public:
    // Pages closed so far.
    int32_t page_count = 0;
    // The coded bits of the accepted lines of the current page, packed
    // most significant bit first.
    shared_string page_data;
    uint8_t bit_byte = 0;
    uint8_t bit_mask = 0x80;
    // The PDF text in file order, and its length (the next piece's offset).
    std::vector<shared_string> objects;
    int32_t pdf_length = 0;
    // 0: one-dimensional coding; 4: two-dimensional coding with tag bits.
    int32_t k = 0;
    int32_t width = fax_line_pixels;
    std::map<int32_t, int32_t> object_offsets;
    // The bits of the current line, one byte (0 or 1) per bit.
    uint32_t bit_count = 0;
    std::vector<uint8_t> line_bits;
    // One byte per pixel: 1 white, 0 black.
    std::vector<uint8_t> reference_line;
    std::vector<uint8_t> coding_line;
    // The last decoded pixel of the line (-1 before the first).
    int32_t pixel_pos = -1;
    // The two-dimensional decoder's changing elements.
    int32_t a0 = -1;
    int32_t b1 = 0;
    int32_t b2 = 0;
    // Consecutive zero bits, at most 11.
    int32_t zero_run = 0;
    // Accepted lines of the current page.
    int32_t rows = 0;
    int32_t port = 0;
    int32_t log_domain = 0;
    // The current line ran over fax_line_bit_limit (it is dropped).
    bool line_overflow = false;

    // A new page set-up (each DCS): k 0 or 4, width 1728, new line buffers.
    void setup(int32_t port_index, int32_t domain, int32_t k_parameter);
    // One received page bit, in line order.
    void push_bit(int bit);
    // Closes the current page into the document (begun with the first).
    void pdf_add_page();
    // Adds the catalog, the page tree, the cross-reference table and the
    // trailer.
    void pdf_finish();
    // The document as one byte string.
    shared_string pdf_document() const;
    // Queues the document with the media file worker in chunks of
    // media_chunk_bytes; the worker reports the file with the page count.
    void pdf_write(const shared_string& file_name) const;
    // The current page emptied (the document and the line buffers stay).
    void clear();
    // The page, the document and the line state emptied.
    void reset_page();

private:
    void pdf_begin();
    void pdf_append(const shared_string& piece);
    void end_of_line();
    void decode_one_dimensional(uint32_t& at);
    void decode_two_dimensional(uint32_t& at);
    int32_t read_run(uint32_t& at, bool black);
    void fill(int32_t from, int32_t to, uint8_t colour);
    void append_bit(int bit);

protected:
    // Log lines of category MEDIA, to the global store and the port's
    // call log domain.
    bool log_on(int level) const;
    void log(int level, const shared_string& text) const;
};

} // namespace pbx
