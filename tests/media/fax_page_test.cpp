// The fax page: T.4 line check (MH and MR), the PDF document, and its
// writing through the media file worker; poppler's tools read our PDFs.
#include "media/fax_page.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bus/queues.h"
#include "media/media_files.h"

namespace fax_page_test_cpp {

using namespace pbx;

namespace {

// The length comes from the shared_string itself, so zero bytes inside PDF data are copied and do
// not end the text.
std::string text_of(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }

// Bits as '0'/'1' text, pushed into a page.
void push_text(fax_page& page, const std::string& bits)
{
    for (char c : bits)
        page.push_bit(c == '1' ? 1 : 0);
}

// The highest of the code's length bits comes out first, so leading zeros are kept: bits 5 with
// length 6 gives "000101".
std::string code_text(const fax_run_code& code)
{
    std::string out;
    for (int i = code.length - 1; i >= 0; --i)
        out += ((code.bits >> i) & 1) ? '1' : '0';
    return out;
}

// The MH codes of one run: make-up codes while 64 or more remain, then the
// terminating code.
std::string run_text(int run, bool black)
{
    // Entries 0 to 63 must be the terminating codes, each at the index of its own run, and entries
    // from 64 on the make-up codes. The loop and the return below both index by this rule.
    const std::vector<fax_run_code>& codes = fax_run_codes(black);
    std::string out;
    while (run >= 64) {
        int best = -1;
        // Takes the longest make-up code that still fits. A run of 100 becomes 64 and then the
        // terminating code for 36; 1728 becomes the single make-up code for 1728 and then the code
        // for 0.
        for (size_t i = 64; i < codes.size(); ++i)
            if (codes[i].run <= run && (best < 0 || codes[i].run > codes[size_t(best)].run))
                best = int(i);
        out += code_text(codes[size_t(best)]);
        run -= codes[size_t(best)].run;
    }
    // The terminating code is added even when nothing remains, because a make-up code alone does
    // not end a run.
    return out + code_text(codes[size_t(run)]);
}

// A one-dimensional line of alternating runs, white first.
std::string mh_line(const std::vector<int>& runs)
{
    std::string out;
    // The colour flips after every run, also after a run of 0. A line that begins black therefore
    // starts with a white run of 0, as in {0, 864, 864}.
    bool black = false;
    for (int run : runs) {
        out += run_text(run, black);
        black = !black;
    }
    return out;
}

const std::string eol = "000000000001";

// The document's header reads the server settings, under the server lock.
struct server_lock {
    server_lock() { srv_run_mutex.lock("fax_page_test", 1); }
    ~server_lock() { srv_run_mutex.unlock("fax_page_test", 1); }
};

// Spells the bytes out as bits, highest bit first, the order in which push_text feeds them. The
// result is always a multiple of 8 long, so padding bits show up in comparisons.
std::string packed(const shared_string& data)
{
    std::string out;
    for (int i = 0; i < data.length(); ++i)
        for (int b = 7; b >= 0; --b)
            out += ((uint8_t(data.at(i)) >> b) & 1) ? '1' : '0';
    return out;
}

} // namespace

TEST(fax_page, code_tables_are_prefix_free_per_colour)
{
    for (bool black : {false, true}) {
        std::vector<std::string> texts;
        for (const fax_run_code& code : fax_run_codes(black))
            texts.push_back(code_text(code));
        // 64 terminating codes and 40 make-up codes, the split at index 64 that run_text builds
        // on.
        ASSERT_EQ(texts.size(), 104u);
        double kraft = 0;
        for (size_t i = 0; i < texts.size(); ++i) {
            // Each code of n bits uses up 1/2^n of the code space. A prefix-free set cannot add up
            // to more than 1, so this sum is a second check beside the pairwise one.
            kraft += 1.0 / double(1u << texts[i].size());
            for (size_t j = 0; j < texts.size(); ++j)
                if (i != j) {
                    // A search from position 0 backwards can only match at the start, so 0 means
                    // that one code begins with the other. Two equal codes are caught as well.
                    EXPECT_NE(texts[j].rfind(texts[i], 0), 0u) << black << " " << texts[i] << " " << texts[j];
                }
        }
        EXPECT_LE(kraft, 1.0);
    }
}

TEST(fax_page, lines_of_exactly_1728_pixels_are_kept_without_eol_and_fill)
{
    const server_lock lock;
    struct case_ {
        const char* name;
        std::string bits;
        int rows;
    };
    const std::string white = mh_line({1728});
    // 10 + 100 + 1000 + 500 + 118 = 1728, with the leading 0 making the line start in black.
    const std::string mixed = mh_line({0, 10, 100, 1000, 500, 118});
    // 2560 has a make-up code of its own, so the codes are valid and only the width is wrong.
    const std::string long_runs = mh_line({2560, 0});
    const case_ cases[] = {
        {"all white", white, 1},
        {"mixed runs from black", mixed, 1},
        {"one pixel short", mh_line({1727}), 0},
        {"one pixel over", mh_line({1700, 29}), 0},
        {"garbage", "000000011111111", 0},
        {"empty", "", 0},
        {"too long for a line", long_runs, 0},
    };
    for (const case_& c : cases) {
        fax_page page;
        page.setup(3, 0, 0);
        // Bits before the first EOL, then fill zeros in the EOL.
        push_text(page, "1101" + eol + c.bits + "0000" + eol);
        // The line is judged when its closing EOL arrives. The four fill zeros and the eleven of
        // the EOL run together, and neither may count as part of the line.
        EXPECT_EQ(page.rows, c.rows) << c.name;
        page.pdf_add_page();
        // objects[2] holds the image data of the first page; objects[1] holds the dictionary that
        // describes it.
        const std::string stream = packed(page.objects[2]);
        if (c.rows == 1) {
            ASSERT_GE(stream.size(), c.bits.size()) << c.name;
            EXPECT_EQ(stream.substr(0, c.bits.size()), c.bits) << c.name;
            // The data is rounded up to whole bytes: 13 bits of codes would give 16.
            EXPECT_EQ(stream.size(), (c.bits.size() + 7) / 8 * 8) << c.name;
            // Only zeros may follow the codes. The 1 that ends an EOL would show here if the EOL
            // had been stored.
            EXPECT_EQ(stream.find('1', c.bits.size()), std::string::npos) << c.name;
        } else {
            EXPECT_EQ(stream, "") << c.name;
        }
    }
}

TEST(fax_page, two_dimensional_lines_carry_their_tag_bits_and_nine_bits_end_in_two_bytes)
{
    const server_lock lock;
    fax_page page;
    page.setup(1, 0, 4);
    // Against an all-white reference: VL1 then V0 makes the last pixel
    // black; the next line is white again by VR1 (its b1 is that pixel).
    const std::string first = "0" "010" "1";
    const std::string second = "0" "011";
    push_text(page, eol + first + eol + second + eol);
    EXPECT_EQ(page.rows, 2);
    EXPECT_EQ(page.reference_line[1727], 1);
    page.pdf_add_page();
    EXPECT_EQ(page.objects[2].length(), 2);
    // 5 bits and 4 bits follow each other without alignment between lines, and only the end is
    // filled: 9 bits and 7 zeros make the two bytes.
    EXPECT_EQ(packed(page.objects[2]), first + second + "0000000");

    // A tagged one-dimensional line, then a two-dimensional copy of it by
    // horizontal and vertical modes, then a broken one.
    fax_page tagged;
    tagged.setup(1, 0, 4);
    // Tag 1 marks a one-dimensional line: white to 100, black to 128, white to 1728.
    const std::string one_d = "1" + mh_line({100, 28, 1600});
    // Two V0 codes copy the changes at 100 and 128. Horizontal mode (001) then carries a pair of
    // runs, white 1600 and black 0, which ends the line at exactly 1728.
    const std::string two_d = "0" "1" "1" "001" + run_text(1600, false) + run_text(0, true);
    // After tag 0, 0000001 is no pass, horizontal or vertical code, so the third line fails and
    // the row count stays at 2.
    push_text(tagged, eol + one_d + eol + two_d + eol + "0" "0000001" + eol);
    EXPECT_EQ(tagged.rows, 2);
    tagged.pdf_add_page();
    EXPECT_EQ(packed(tagged.objects[2]).substr(0, one_d.size() + two_d.size()), one_d + two_d);
}

TEST(fax_page, endless_line_without_eol_stays_bounded_and_is_dropped)
{
    fax_page page;
    page.setup(1, 0, 0);
    push_text(page, eol);
    // 80000 bits in which no two zeros meet, so no EOL can be found among them.
    for (int i = 0; i < 40000; ++i)
        push_text(page, "01");
    EXPECT_LE(page.line_bits.size(), size_t(fax_line_bit_limit) + 1000);
    // The first EOL here ends the overlong line, which adds no row. The good line after it must
    // count, so the page recovers at the next EOL.
    push_text(page, eol + mh_line({1728}) + eol);
    EXPECT_EQ(page.rows, 1);
}

namespace {

struct pdf_view {
    std::string text;

    // The byte offset the cross-reference table gives for an object.
    long xref_offset(int object) const
    {
        // The leading newline keeps the search from matching the end of "startxref"; the + 1 then
        // steps over it.
        const size_t xref = text.rfind("\nxref\n") + 1;
        std::istringstream in(text.substr(xref));
        std::string line;
        // Skips the "xref" line, and the next call the line with the object range. Entry 0
        // follows, so object n is n lines further on.
        std::getline(in, line);
        std::getline(in, line);
        for (int i = 0; i <= object && std::getline(in, line);)
            if (i++ == object)
                return std::stol(line.substr(0, 10));
        return -1;
    }
};

// A page of rows lines: black left half, white right half.
void add_striped_page(fax_page& page, int rows)
{
    push_text(page, eol);
    for (int i = 0; i < rows; ++i)
        push_text(page, mh_line({0, 864, 864}) + eol);
    page.pdf_add_page();
}

} // namespace

TEST(fax_page, three_pages_make_objects_1_to_14_with_a_matching_cross_reference)
{
    const server_lock lock;
    fax_page page;
    page.setup(1, 0, 0);
    for (int i = 0; i < 3; ++i)
        add_striped_page(page, 5);
    page.pdf_finish();
    const pdf_view pdf{text_of(page.pdf_document())};
    EXPECT_EQ(pdf.text.rfind("%PDF-1.3\n% \xE2\xE3\xCF\xD3\n% Generated by ", 0), 0u);
    EXPECT_NE(pdf.text.find(" (Linux)\n"), std::string::npos);
    // Each page takes four objects, 3 to 6, 7 to 10 and 11 to 14, and the list names the last of
    // each group. With objects 1 and 2 that makes 14, and entry 0 brings the table to 15.
    EXPECT_NE(pdf.text.find("/Kids [ 6 0 R 10 0 R 14 0 R ]\n/Count 3\n"), std::string::npos);
    EXPECT_NE(pdf.text.find("xref\n0 15 \n0000000000 65535 f \n"), std::string::npos);
    EXPECT_NE(pdf.text.find("trailer\n<<\n/Size 15\n/Root 1 0 R\n>>\nstartxref\n"), std::string::npos);
    for (int object = 1; object <= 14; ++object) {
        const long at = pdf.xref_offset(object);
        ASSERT_GE(at, 0) << object;
        // The length compared is the digits of the number plus the six characters of " 0 obj", so
        // an offset wrong by even one byte fails.
        EXPECT_EQ(pdf.text.compare(size_t(at), std::to_string(object).size() + 6, std::to_string(object) + " 0 obj"),
                  0)
            << object;
    }
    const size_t start = pdf.text.rfind("startxref\n") + 10;
    EXPECT_EQ(std::stol(pdf.text.substr(start)), long(pdf.text.rfind("xref\n0 15")));
    EXPECT_EQ(pdf.text.substr(pdf.text.size() - 6), "%%EOF\n");
}

TEST(fax_page, a_page_of_failed_lines_is_an_empty_image)
{
    const server_lock lock;
    fax_page page;
    page.setup(1, 0, 0);
    // Five pixels of 1728: the only line is dropped, yet the page still gets its objects, with a
    // height and length of 0.
    push_text(page, eol + mh_line({5}) + eol);
    page.pdf_add_page();
    const std::string text = text_of(page.objects[1]);
    EXPECT_NE(text.find("/Height 0\n"), std::string::npos);
    EXPECT_NE(text.find("/Length 0\n"), std::string::npos);
    EXPECT_NE(text.find("<< /K 0 /Rows 0 /Columns 1728 /BlackIs1 false >>"), std::string::npos);
    EXPECT_TRUE(page.objects[2].empty());
}

namespace {

// The write test compares the whole of media_requests with its own document, so requests left over
// from another test would break its count. The reset runs before and after each test, outside the
// lock.
class fax_page_write : public testing::Test {
protected:
    void SetUp() override
    {
        media_files_reset();
        srv_run_mutex.lock("fax_page_test", 1);
    }
    void TearDown() override
    {
        srv_run_mutex.unlock("fax_page_test", 1);
        media_files_reset();
    }
};

} // namespace

TEST_F(fax_page_write, large_documents_go_in_chunks_created_first_and_finished_last)
{
    fax_page page;
    page.setup(1, 0, 0);
    // About 300 KB of page data: 2000 lines of many short runs.
    std::vector<int> runs(1728 / 8, 8);
    push_text(page, eol);
    const std::string line = mh_line(runs);
    for (int i = 0; i < 2000; ++i)
        push_text(page, line + eol);
    page.pdf_add_page();
    add_striped_page(page, 2);
    page.pdf_finish();
    const shared_string document = page.pdf_document();
    // More than two chunks, so there is a first, a middle and a last request to tell apart.
    ASSERT_GT(document.length(), 2 * media_chunk_bytes);
    page.pdf_write("fax-1.pdf");
    // Rounds up: a document one byte longer than two chunks needs three requests.
    ASSERT_EQ(media_requests.size(), size_t((document.length() + media_chunk_bytes - 1) / media_chunk_bytes));
    std::string joined;
    for (size_t i = 0; i < media_requests.size(); ++i) {
        const media_request& r = media_requests[i];
        EXPECT_EQ(r.type, media_request_write);
        EXPECT_EQ(text_of(r.notify_text), "2");
        EXPECT_EQ(text_of(r.file_name), "fax-1.pdf");
        EXPECT_EQ(r.create, i == 0);
        EXPECT_EQ(r.finish, i + 1 == media_requests.size());
        EXPECT_EQ(r.format, 0);
        EXPECT_EQ(r.total_length, 0);
        joined += text_of(r.data);
    }
    EXPECT_EQ(joined, text_of(document));

    // The next fax on the port begins its offsets at 0 again.
    page.reset_page();
    add_striped_page(page, 1);
    // Object 3 is the first object of the first page and directly follows the header text in
    // objects[0]. An offset carried over from the large document would be far too high.
    EXPECT_EQ(page.object_offsets[3], page.objects[0].length());
    EXPECT_EQ(page.pdf_length, int(text_of(page.pdf_document()).size()));
}

namespace {

bool have_tool(const char* name) { return std::system((std::string("command -v ") + name + " >/dev/null").c_str()) == 0; }

std::string run_output(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    // The exit status is not used; callers judge a command by its text, which is why they add
    // 2>&1.
    pclose(pipe);
    return out;
}

} // namespace

TEST(fax_page, poppler_reads_and_renders_our_pdf_real_peer)
{
    const server_lock lock;
    ASSERT_TRUE(have_tool("pdfinfo") && have_tool("pdftoppm")) << "poppler-utils is missing";
    // mkdtemp writes the chosen name over the X characters, so this must be an array that can be
    // changed.
    char pattern[] = "/tmp/fax_page_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;

    for (int k : {0, 4}) {
        fax_page page;
        page.setup(1, 0, k);
        push_text(page, eol);
        // 1000 lines: black left half, white right half; with k = 4 every
        // line after the first copies its reference by V0 modes.
        for (int i = 0; i < 1000; ++i) {
            if (k == 0)
                push_text(page, mh_line({0, 864, 864}) + eol);
            else if (i == 0)
                push_text(page, "1" + mh_line({0, 864, 864}) + eol);
            else
                push_text(page, "0" "1" "1" "1" + eol);
        }
        page.pdf_add_page();
        page.pdf_finish();
        const std::string file = dir + "/fax" + std::to_string(k) + ".pdf";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before pdfinfo opens it.
        std::ofstream(file, std::ios::binary) << text_of(page.pdf_document());

        const std::string info = run_output("pdfinfo " + file + " 2>&1");
        const size_t pages = info.find("Pages:");
        ASSERT_NE(pages, std::string::npos) << info;
        EXPECT_EQ(std::stoi(info.substr(pages + 6)), 1) << info;
        // Matches both "Error" and "error".
        EXPECT_EQ(info.find("rror"), std::string::npos) << info;

        // 72 dpi gray: the left half of the page is black, the right white.
        const std::string errors = run_output("pdftoppm -gray -r 72 " + file + " " + dir + "/p 2>&1");
        EXPECT_EQ(errors, "");
        std::ifstream in(dir + "/p-1.pgm", std::ios::binary);
        std::string magic;
        int w = 0, h = 0, max = 0;
        in >> magic >> w >> h >> max;
        // One whitespace character separates the header from the pixels; left in place, it would
        // shift every pixel by one.
        in.get();
        ASSERT_EQ(magic, "P5");
        // 612 x 792 at 72 dpi is a page of 8.5 x 11 inches.
        ASSERT_EQ(w, 612);
        ASSERT_EQ(h, 792);
        std::vector<unsigned char> pixels(size_t(w * h));
        in.read(reinterpret_cast<char*>(pixels.data()), std::streamsize(pixels.size()));
        int wrong = 0;
        for (int y = 20; y < h - 20; y += 10)
            for (int x = 10; x < w - 10; x += 7)
                if (x < 295 || x > 315)
                    wrong += (x < 295) != (pixels[size_t(y * w + x)] < 128);
        EXPECT_EQ(wrong, 0) << "k " << k;
        // Both rounds use the same image name, so the second must not find the picture of the
        // first.
        std::filesystem::remove(dir + "/p-1.pgm");
    }
    std::filesystem::remove_all(dir);
}

} // namespace fax_page_test_cpp
