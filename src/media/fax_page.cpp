// The fax page: T.4 line check (MH and MR decoding against 1728 pixels)
// and the PDF document of the received pages.
#include "media/fax_page.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/format_text.h"
#include "media/media_files.h"
#include "media/media_log.h"
#include "sip/neighbours.h"

namespace pbx {

namespace {

// T.4 terminating codes, runs 0 to 63.
const char* const white_terminating[64] = {
    "00110101", "000111",   "0111",     "1000",     "1011",     "1100",     "1110",     "1111",
    "10011",    "10100",    "00111",    "01000",    "001000",   "000011",   "110100",   "110101",
    "101010",   "101011",   "0100111",  "0001100",  "0001000",  "0010111",  "0000011",  "0000100",
    "0101000",  "0101011",  "0010011",  "0100100",  "0011000",  "00000010", "00000011", "00011010",
    "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010",
    "00001011", "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000",
    "01011001", "01011010", "01011011", "01001010", "01001011", "00110010", "00110011", "00110100",
};
// The index is the run length, as for white. The colour must be known to read a code: black runs 2
// and 3 take two bits, while no white code is shorter than four.
const char* const black_terminating[64] = {
    "0000110111",   "010",          "11",           "10",           "011",          "0011",
    "0010",         "00011",        "000101",       "000100",       "0000100",      "0000101",
    "0000111",      "00000100",     "00000111",     "000011000",    "0000010111",   "0000011000",
    "0000001000",   "00001100111",  "00001101000",  "00001101100",  "00000110111",  "00000101000",
    "00000010111",  "00000011000",  "000011001010", "000011001011", "000011001100", "000011001101",
    "000001101000", "000001101001", "000001101010", "000001101011", "000011010010", "000011010011",
    "000011010100", "000011010101", "000011010110", "000011010111", "000001101100", "000001101101",
    "000011011010", "000011011011", "000001010100", "000001010101", "000001010110", "000001010111",
    "000001100100", "000001100101", "000001010010", "000001010011", "000000100100", "000000110111",
    "000000111000", "000000100111", "000000101000", "000001011000", "000001011001", "000000101011",
    "000000101100", "000001011010", "000001100110", "000001100111",
};
// Make-up codes, runs 64 to 1728 in steps of 64.
const char* const white_makeup[27] = {
    "11011",     "10010",     "010111",    "0110111",   "00110110",  "00110111",  "01100100",
    "01100101",  "01101000",  "01100111",  "011001100", "011001101", "011010010", "011010011",
    "011010100", "011010101", "011010110", "011010111", "011011000", "011011001", "011011010",
    "011011011", "010011000", "010011001", "010011010", "011000",    "010011011",
};
// Entry i stands for a run of 64 * (i + 1), so the last one, i = 26, is 1728.
const char* const black_makeup[27] = {
    "0000001111",    "000011001000",  "000011001001",  "000001011011",  "000000110011",
    "000000110100",  "000000110101",  "0000001101100", "0000001101101", "0000001001010",
    "0000001001011", "0000001001100", "0000001001101", "0000001110010", "0000001110011",
    "0000001110100", "0000001110101", "0000001110110", "0000001110111", "0000001010010",
    "0000001010011", "0000001010100", "0000001010101", "0000001011010", "0000001011011",
    "0000001100100", "0000001100101",
};
// Extended make-up codes of both colours, runs 1792 to 2560.
const char* const extended_makeup[13] = {
    "00000001000",  "00000001100",  "00000001101",  "000000010010", "000000010011",
    "000000010100", "000000010101", "000000010110", "000000010111", "000000011100",
    "000000011101", "000000011110", "000000011111",
};

// Packs the text right-aligned, first bit highest. The length is needed to keep leading zeros
// apart: "0111" (white 2) and "000111" (white 1) both give bits 7, with lengths 4 and 6.
fax_run_code code_of(const char* text, int run)
{
    fax_run_code code{0, 0, uint16_t(run)};
    for (const char* p = text; *p; ++p) {
        code.bits = uint16_t((code.bits << 1) | (*p == '1' ? 1 : 0));
        ++code.length;
    }
    return code;
}

// Gives 64 + 27 + 13 = 104 codes per colour; the 13 extended make-up codes are in both lists.
std::vector<fax_run_code> make_codes(bool black)
{
    std::vector<fax_run_code> codes;
    for (int run = 0; run < 64; ++run)
        codes.push_back(code_of(black ? black_terminating[run] : white_terminating[run], run));
    for (int i = 0; i < 27; ++i)
        codes.push_back(code_of(black ? black_makeup[i] : white_makeup[i], 64 * (i + 1)));
    for (int i = 0; i < 13; ++i)
        codes.push_back(code_of(extended_makeup[i], 1792 + 64 * i));
    return codes;
}

// A binary code tree: leaves hold the run (run >= 0), inner nodes -1.
struct code_tree {
    struct node {
        // 0 means no child. That works because node 0 is the root, which is never a child of
        // another node.
        int32_t child[2] = {0, 0};
        int32_t run = -1;
    };
    std::vector<node> nodes;

    explicit code_tree(const std::vector<fax_run_code>& codes) : nodes(1)
    {
        for (const fax_run_code& code : codes) {
            int32_t at = 0;
            for (int i = code.length - 1; i >= 0; --i) {
                const int bit = (code.bits >> i) & 1;
                // The new node's index is stored before emplace_back, and nodes are reached by
                // index throughout, because growing the vector may move them.
                if (nodes[size_t(at)].child[bit] == 0) {
                    nodes[size_t(at)].child[bit] = int32_t(nodes.size());
                    nodes.emplace_back();
                }
                at = nodes[size_t(at)].child[bit];
            }
            // No code is the start of another within one colour, so a node with a run never gets
            // children.
            nodes[size_t(at)].run = code.run;
        }
    }
};

// Both trees are built on the first call and then kept, so decoding a line costs no set-up.
const code_tree& tree_of(bool black)
{
    static const code_tree white(fax_run_codes(false));
    static const code_tree blackt(fax_run_codes(true));
    return black ? blackt : white;
}

std::string printf_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printf_text(const char* format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had, so it is cut to the 511
    // characters that fit; an error gives an empty string. Texts that grow with the page count are
    // therefore joined from pieces by the callers.
    return std::string(buffer, n < 0 ? 0 : n >= int(sizeof buffer) ? int(sizeof buffer) - 1 : n);
}

shared_string as_shared(const std::string& text) { return shared_string(text.data(), int(text.size())); }

} // namespace

const std::vector<fax_run_code>& fax_run_codes(bool black)
{
    static const std::vector<fax_run_code> white = make_codes(false);
    static const std::vector<fax_run_code> blackc = make_codes(true);
    return black ? blackc : white;
}

bool fax_page::log_on(int level) const { return media_log_on(log_domain, level); }

void fax_page::log(int level, const shared_string& text) const { media_log(log_domain, level, text); }

// Makes both lines white (1); the first two-dimensional line needs a white line as its reference.
// Collected bits and finished pages are left alone.
void fax_page::setup(int32_t port_index, int32_t domain, int32_t k_parameter)
{
    port = port_index;
    log_domain = domain;
    k = k_parameter;
    width = fax_line_pixels;
    reference_line.assign(size_t(width), 1);
    coding_line.assign(size_t(width), 1);
}

// Resets what belongs to one page. Finished PDF objects, page_count, k and the reference line are
// kept, and line_bits keeps its storage because bit_count alone says how much of it is valid.
void fax_page::clear()
{
    page_data.clear();
    bit_byte = 0;
    bit_mask = 0x80;
    bit_count = 0;
    zero_run = 0;
    pixel_pos = -1;
    a0 = -1;
    b1 = 0;
    b2 = 0;
    rows = 0;
    line_overflow = false;
}

void fax_page::reset_page()
{
    clear();
    page_count = 0;
    objects.clear();
    object_offsets.clear();
    pdf_length = 0;
}

// Collects the bits of one line and ends it at a 1 that follows at least 11 zeros, the EOL code.
// The zeros stay in line_bits, since the last run's code may itself end in zeros; the decoder
// stops where the codes end.
void fax_page::push_bit(int bit)
{
    if (bit_count < uint32_t(fax_line_bit_limit)) {
        if (line_bits.size() <= bit_count)
            line_bits.resize(bit_count + 1000);
        line_bits[bit_count] = uint8_t(bit ? 1 : 0);
        ++bit_count;
    } else if (!line_overflow) {
        // The bit is not stored; the line is dropped at its end.
        line_overflow = true;
        if (log_on(4)) {
            shared_string line;
            log(4, format_text(line, "Port %d: FAX line longer than %d bits dropped", 2, format_arg_int(port),
                               format_arg_int(fax_line_bit_limit)));
        }
    }
    if (bit) {
        const bool eol = zero_run >= 11;
        zero_run = 0;
        if (eol) {
            // Takes back the 1 of the EOL. After an overflow that bit was never stored, so there
            // is nothing to take back.
            if (!line_overflow)
                --bit_count;
            end_of_line();
        }
        return;
    }
    // Fill zeros of any number are kept as 11: each further zero is removed again and the count
    // set back. With 20 zeros before the 1, line_bits ends in 11 of them.
    if (++zero_run == 12) {
        if (!line_overflow)
            --bit_count;
        zero_run = 11;
    }
}

// Colours the pixels from "from" up to but not including "to", cut to the line's width; 1 is white
// and 0 black.
void fax_page::fill(int32_t from, int32_t to, uint8_t colour)
{
    const int32_t end = to < width ? to : width;
    for (int32_t i = from < 0 ? 0 : from; i < end; ++i)
        coding_line[size_t(i)] = colour;
}

// Adds make-up codes until a terminating code (below 64) ends the run. White 100 is "11011" (64)
// and "00010101" (36), 13 bits in all. Returns -1 for an unknown code or when the bits run out,
// and then leaves at unchanged.
int32_t fax_page::read_run(uint32_t& at, bool black)
{
    const code_tree& tree = tree_of(black);
    uint32_t pos = at;
    int32_t total = 0;
    for (;;) {
        int32_t node = 0;
        while (tree.nodes[size_t(node)].run < 0) {
            if (pos >= bit_count)
                return -1;
            node = tree.nodes[size_t(node)].child[line_bits[pos++]];
            // Child 0 means that no code continues with this bit.
            if (node == 0)
                return -1;
        }
        const int32_t run = tree.nodes[size_t(node)].run;
        total += run;
        if (run < 64) {
            at = pos;
            return total;
        }
    }
}

// Runs alternate in colour from white, so a line that begins black starts with a white run of 0.
// It stops at the first bits that are no code, normally the EOL zeros, with at just behind the
// last good code. Runs beyond the width are still counted in pixel_pos, which makes end_of_line
// refuse the line.
void fax_page::decode_one_dimensional(uint32_t& at)
{
    int32_t pos = 0;
    bool black = false;
    while (at < bit_count) {
        const int32_t run = read_run(at, black);
        if (run < 0)
            break;
        fill(pos, pos + run, black ? 0 : 1);
        pos += run;
        pixel_pos = pos - 1;
        black = !black;
    }
}

// Codes the line against reference_line. After each complete mode, at, a0 and pixel_pos move on
// together; on a bad or cut-off code it returns with them at the last good one.
void fax_page::decode_two_dimensional(uint32_t& at)
{
    // The line starts at an imagined white pixel left of pixel 0, so b1 can be pixel 0 itself.
    a0 = -1;
    uint8_t colour = 1;
    auto reference = [this](int32_t p) -> uint8_t { return p < 0 ? 1 : reference_line[size_t(p)]; };
    while (a0 < width && at < bit_count) {
        // The changing elements b1 (opposite colour to a0's) and b2.
        int32_t p = a0 < 0 ? 0 : a0 + 1;
        // Looks for a change away from the current colour. With a0 at -1 and a reference line that
        // is black from 100 to 149, b1 is 100 and b2 is 150. Without such a change both are the
        // width.
        while (p < width && !(reference(p) != colour && reference(p - 1) == colour))
            ++p;
        b1 = p;
        p = b1 + 1;
        while (p < width && reference(p) == reference(p - 1))
            ++p;
        b2 = b1 < width ? p : width;

        // The mode code: up to 7 bits.
        uint32_t pos = at;
        int zeros = 0;
        // The number of zeros before the first 1 selects the mode: 0, 1, 4 or 5 vertical, 2
        // horizontal, 3 pass. Six zeros, or seven without a 1, end the decoding.
        while (pos < bit_count && line_bits[pos] == 0 && zeros < 7) {
            ++zeros;
            ++pos;
        }
        if (pos >= bit_count || line_bits[pos] == 0)
            return;
        ++pos;
        const int32_t start = a0 < 0 ? 0 : a0;
        int32_t vertical = 99;
        if (zeros == 0) {
            vertical = 0;
        } else if (zeros == 1 || zeros == 4 || zeros == 5) {
            if (pos >= bit_count)
                return;
            // The bit after the 1 gives the direction: 1 puts a1 right of b1, 0 left of it. With
            // b1 at 100, "011" gives 101 and "010" gives 99.
            const int sign = line_bits[pos++] ? 1 : -1;
            vertical = sign * (zeros == 1 ? 1 : zeros == 4 ? 2 : 3);
        } else if (zeros == 3) {
            // Pass mode.
            fill(start, b2, colour);
            // Colour is not switched, as the run goes on beyond b2.
            a0 = b2;
            pixel_pos = a0 - 1;
            at = pos;
            continue;
        } else if (zeros == 2) {
            // Horizontal mode: a run of a0's colour, then one of the other.
            const int32_t run1 = read_run(pos, colour == 0);
            if (run1 < 0)
                return;
            // Both runs are read through pos, so at stays before the mode code if the second one
            // fails. After two runs the colour is again that of a0.
            const int32_t run2 = read_run(pos, colour != 0);
            if (run2 < 0)
                return;
            fill(start, start + run1, colour);
            fill(start + run1, start + run1 + run2, uint8_t(1 - colour));
            a0 = start + run1 + run2;
            pixel_pos = a0 - 1;
            at = pos;
            continue;
        } else {
            return;
        }
        const int32_t a1 = b1 + vertical;
        // Each change must lie right of the last one, otherwise the loop might not advance. Only
        // at the start of a line may a1 be 0, for a line that begins black.
        if (a1 < start || (a0 >= 0 && a1 <= a0))
            return;
        fill(start, a1, colour);
        a0 = a1;
        pixel_pos = a0 - 1;
        colour = uint8_t(1 - colour);
        at = pos;
    }
}

// Fills bit_byte from its highest bit and moves it to page_data when full; pdf_add_page writes out
// a last part octet.
void fax_page::append_bit(int bit)
{
    if (bit)
        bit_byte = uint8_t(bit_byte | bit_mask);
    bit_mask = uint8_t(bit_mask >> 1);
    if (bit_mask == 0) {
        page_data.append(char(bit_byte));
        bit_byte = 0;
        bit_mask = 0x80;
    }
}

// Decodes the collected line and adds its code bits to the page only if it has exactly the page
// width. The bits are copied as received, not encoded again.
void fax_page::end_of_line()
{
    // Sets up the line buffers if they do not have the page width yet.
    if (coding_line.size() != size_t(width))
        setup(port, log_domain, k);
    const bool broken = line_overflow;
    line_overflow = false;
    pixel_pos = -1;
    coding_line.assign(size_t(width), 1);
    uint32_t at = 0;
    if (!broken) {
        if (k == 0) {
            decode_one_dimensional(at);
        } else if (bit_count > 0) {
            // With k set, the first bit after an EOL is a tag: 1 for a one-dimensional line, 0 for
            // one coded against the line before.
            at = 1;
            if (line_bits[0])
                decode_one_dimensional(at);
            else
                decode_two_dimensional(at);
        }
    }
    // The line just decoded becomes the next reference, whether or not it is kept below. The old
    // buffer is made white again at the next line.
    reference_line.swap(coding_line);
    // A full line has its last pixel at 1727. Empty lines, such as the one before the first EOL or
    // those between repeated EOLs at the page end, have pixel_pos -1 and add no row.
    if (!broken && pixel_pos + 1 == width) {
        // Copies up to at, so the tag bit is included but the EOL and fill zeros are not.
        for (uint32_t i = 0; i < at; ++i)
            append_bit(line_bits[i]);
        ++rows;
        if (rows % 100 == 0 && log_on(9)) {
            shared_string line;
            log(9, format_text(line, "Port %d: Received FAX %d lines so far (%d bytes)", 3, format_arg_int(port),
                               format_arg_int(rows), format_arg_int(page_data.length())));
        }
    }
    bit_count = 0;
    zero_run = 0;
}

// pdf_length is the file offset of the next piece, which the xref table relies on, so document
// text must be added through here.
void fax_page::pdf_append(const shared_string& piece)
{
    objects.push_back(piece);
    pdf_length += piece.length();
}

void fax_page::pdf_begin()
{
    objects.clear();
    objects.reserve(256);
    object_offsets.clear();
    pdf_length = 0;
    const shared_string agent = sip_neighbours.user_agent();
    // The second line has bytes above 0x7F, the usual sign for programs that a PDF holds binary
    // data.
    std::string header = "%PDF-1.3\n% \xE2\xE3\xCF\xD3\n% Generated by ";
    header.append(agent.data(), size_t(agent.length()));
    header.append(" (Linux)\n");
    pdf_append(as_shared(header));
}

// Turns the collected rows into four objects: image, content stream, resource dictionary and page.
// Each offset is noted just before its object is appended.
void fax_page::pdf_add_page()
{
    if (page_count == 0)
        pdf_begin();
    // Writes out the last part octet, padded with zeros, before /Length is taken from page_data.
    if (bit_mask != 0x80) {
        page_data.append(char(bit_byte));
        bit_byte = 0;
        bit_mask = 0x80;
    }
    const int32_t n = page_count;
    // Objects 1 and 2 are kept for the catalogue and the page list, so page 0 takes 3 to 6 and
    // page 1 takes 7 to 10.
    const int32_t image = 4 * n + 3;
    object_offsets[image] = pdf_length;
    pdf_append(as_shared(printf_text("%d 0 obj\n<< /Type /XObject\n/Subtype /Image\n/Width %d\n/Height %d\n"
                                     "/BitsPerComponent 1\n/Length %d\n/ColorSpace /DeviceGray\n"
                                     "/Filter /CCITTFaxDecode\n/DecodeParms\n"
                                     "<< /K %d /Rows %d /Columns %d /BlackIs1 false >>\n>>\nstream\n",
                                     image, width, rows, page_data.length(), k, rows, width)));
    pdf_append(page_data);
    pdf_append("\nendstream\nendobj\n");

    object_offsets[image + 1] = pdf_length;
    // Built first because its size goes into /Length. The matrix scales the image to 610.56 by
    // 794.88 points and moves it 2.88 points down on the 612 by 792 page.
    const std::string content = printf_text("q\n610.56 0.00 0.00 794.88 0.00 -2.88 cm /I%d Do Q", image);
    pdf_append(as_shared(printf_text("%d 0 obj\n<< /Length %d >>\nstream\n%s\nendstream\nendobj\n", image + 1,
                                     int(content.size()), content.c_str())));

    object_offsets[image + 2] = pdf_length;
    pdf_append(as_shared(printf_text("%d 0 obj\n<< /I%d %d 0 R \n>> endobj\n", image + 2, image, image)));

    object_offsets[image + 3] = pdf_length;
    // Parent object 2 is not written until pdf_finish; PDF references may point forward.
    pdf_append(as_shared(printf_text("%d 0 obj\n<< /Type /Page\n/Parent 2 0 R\n/MediaBox [ 0 0 612 792 ]\n"
                                     "/Resources <<\n/ProcSet [ /PDF /ImageC /ImageB /ImageI ]\n"
                                     "/XObject %d 0 R >>\n/Contents [ %d 0 R ]\n\n>> endobj\n",
                                     image + 3, image + 2, image + 1)));
    ++page_count;
    // Empties the bit and row state for the next page; the objects stay.
    clear();
}

void fax_page::pdf_finish()
{
    // A document without pages still gets its header, so the file is a
    // valid (empty) PDF.
    if (page_count == 0)
        pdf_begin();
    const int32_t pages = page_count;
    std::string kids;
    // The page object is the last of each four: 6 for the first page, 10 for the second.
    for (int32_t i = 0; i < pages; ++i)
        kids += printf_text("%d 0 R ", 4 * i + 6);
    // Catalogue and page list come last in the file, as the number of pages is known only now. The
    // offsets in the xref table make the order of objects free.
    object_offsets[1] = pdf_length;
    pdf_append("1 0 obj\n<< /Type /Catalog\n/Pages 2 0 R\n\n>> endobj\n");
    object_offsets[2] = pdf_length;
    pdf_append(as_shared("2 0 obj\n<< /Type /Pages\n/Kids [ " + kids +
                         printf_text("]\n/Count %d\n\n>> endobj\n", pages)));
    // Taken before the table is appended, because startxref must give the offset where the table
    // begins.
    const int32_t xref = pdf_length;
    // The count includes the free entry 0: two pages have objects 1 to 10, so 11 entries.
    std::string table = printf_text("xref\n0 %d \n0000000000 65535 f \n", 4 * pages + 3);
    for (int32_t object = 1; object <= 4 * pages + 2; ++object)
        table += printf_text("00%08d 00000 n \n", object_offsets[object]);
    pdf_append(as_shared(table));
    pdf_append(as_shared(printf_text("trailer\n<<\n/Size %d\n/Root 1 0 R\n>>\nstartxref\n%d\n%%%%EOF\n",
                                     4 * pages + 3, xref)));
}

// Joins the pieces without changing them, so it can be called more than once.
shared_string fax_page::pdf_document() const
{
    shared_string document;
    document.reserve(pdf_length);
    for (const shared_string& piece : objects)
        document.append(piece);
    return document;
}

void fax_page::pdf_write(const shared_string& file_name) const
{
    const shared_string document = pdf_document();
    const shared_string notify(page_count);
    const int32_t total = document.length();
    int32_t at = 0;
    // Sends the document in pieces of at most media_chunk_bytes, telling for each whether it is
    // the first and whether it is the last. A document that fits in one piece gets both marks, and
    // the loop runs once even for an empty one.
    do {
        const int32_t n = total - at < media_chunk_bytes ? total - at : media_chunk_bytes;
        append_something(notify, file_name, document.substr(at, n), 0, at == 0, at + n >= total, 0);
        at += n;
    } while (at < total);
}

} // namespace pbx
