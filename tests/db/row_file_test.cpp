/*
 * Pins down the two stored forms of a table row, XML and the binary one that starts with "TLVB",
 * and the listing of row files in a directory. Rows are written as field_ lists, converted to
 * row_fields for encode_row_fields, and what decode_row_fields returns is converted back so that
 * gtest can compare and print it. Encoding is checked byte for byte, decoding by round trips and
 * by damaged input. The listing tests build and remove their own temporary directories, and the
 * last test takes encrypted fields through read_row_file.
 */
#include "db/row_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "core/shared_string.h"
#include "core/text_of.h"
#include "crypto/value_cipher.h"
#include "data_root.h"

namespace row_file_test_cpp {

using namespace pbx;

namespace {

// The length is passed along so that zero bytes inside a value do not end it.
shared_string bytes(const std::string& s) { return shared_string(s.data(), int(s.size())); }

// A row_field held in std::string, which gives the tests comparison and readable failure output
// through the two operators below.
struct field_ {
    std::string name;
    std::string value;
    bool encrypted;
};

row_fields fields_of(const std::vector<field_>& list)
{
    row_fields out;
    for (const field_& f : list)
        out.push_back(row_field{bytes(f.name), bytes(f.value), f.encrypted});
    return out;
}

std::vector<field_> plain(const row_fields& fields)
{
    std::vector<field_> out;
    for (const row_field& f : fields)
        out.push_back(field_{text_of(f.name), text_of(f.value), f.encrypted});
    return out;
}

bool operator==(const field_& a, const field_& b)
{
    return a.name == b.name && a.value == b.value && a.encrypted == b.encrypted;
}

// PrintToString escapes unprintable bytes, so a mismatch in a raw encrypted value can still be
// read in the test log.
std::ostream& operator<<(std::ostream& os, const field_& f)
{
    return os << "{" << f.name << "=" << testing::PrintToString(f.value) << (f.encrypted ? " enc" : "") << "}";
}

// With honour false the decoder ignores the encrypted marks and reports each field as plain.
std::vector<field_> decoded(const std::string& text, bool honour = true)
{
    row_fields out;
    decode_row_fields(bytes(text), out, honour);
    return plain(out);
}

const std::string declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

// A row as the writer hands it over: names in byte order (capitals first),
// one empty value (left out), one encrypted stored form (raw bytes).
const std::vector<field_> sample = {
    {"Name", "A & B <c>", false},
    {"empty", "", false},
    {"name", "\"quoted\" 'x'", false},
    {"pin", std::string("\x00\xff\x10\x20", 4), true},
};

} // namespace

TEST(row_file, xml_form_is_byte_exact)
{
    // The encrypted value is stored as base64, since raw bytes have no place in XML: 00 ff 10 20
    // becomes "AP8QIA==".
    EXPECT_EQ(text_of(encode_row_fields(fields_of(sample), false)),
              declaration + "<row><Name>A &amp; B &lt;c&gt;</Name>"
                            "<name>&quot;quoted&quot; &apos;x&apos;</name>"
                            "<pin encrypted=\"true\">AP8QIA==</pin></row>");
    // A row whose values are all empty is written the same as a row without fields.
    EXPECT_EQ(text_of(encode_row_fields(fields_of({{"a", "", false}}), false)), declaration + "<row/>");
    EXPECT_EQ(text_of(encode_row_fields({}, false)), declaration + "<row/>");
}

TEST(row_file, binary_form_is_byte_exact)
{
    // Each record is a two-byte name length, the name, a four-byte value length and the value,
    // high byte first. The top bit of the name length marks an encrypted value, so "pin" starts
    // with 80 03. The explicit sizes keep the zero bytes in the literals: 2 + 4 + 4 = 10 for the
    // head of "Name".
    const std::string expected = std::string("TLVB") +                                  //
                                 std::string("\x00\x04Name\x00\x00\x00\x09", 10) + "A & B <c>" + //
                                 std::string("\x00\x04name\x00\x00\x00\x0c", 10) + "\"quoted\" 'x'" +
                                 std::string("\x80\x03pin\x00\x00\x00\x04\x00\xff\x10\x20", 13);
    EXPECT_EQ(text_of(encode_row_fields(fields_of(sample), true)), expected);
    EXPECT_EQ(text_of(encode_row_fields(fields_of({{"a", "", false}}), true)), "TLVB");
}

TEST(row_file, both_forms_decode_to_what_was_written)
{
    // The writer leaves empty values out, so they cannot come back and are not expected.
    std::vector<field_> expected;
    for (const field_& f : sample)
        if (!f.value.empty())
            expected.push_back(f);
    // Values with every byte the XML form must carry through its escapes.
    std::string all;
    for (int c = 0; c < 256; ++c)
        all += char(c);
    expected.push_back({"z", all, false});
    for (bool binary : {false, true}) {
        const shared_string text = encode_row_fields(fields_of(expected), binary);
        EXPECT_EQ(decoded(text_of(text)), expected) << (binary ? "binary" : "xml");
    }
    // An encrypted value of up to 196608 bytes (65536 base64 groups) stays
    // one line; a longer one breaks there ("<row><k encrypted=\"true\">" is
    // 25 bytes) and still reads back.
    for (size_t length : {size_t(196608), size_t(196609)}) {
        // Three bytes make one base64 group of four characters, so 196608 bytes fill exactly 65536
        // groups and one more byte starts the next.
        const std::string big(length, 'x');
        const std::string text = text_of(encode_row_fields(fields_of({{"k", big, true}}), false));
        // The search starts behind the declaration, which ends in a line break of its own. For the
        // longer value the break is expected 25 + 262144 = 262169 bytes further on.
        EXPECT_EQ(text.find("\r\n", declaration.size()),
                  length == 196608 ? std::string::npos : declaration.size() + 25 + 65536 * 4);
        EXPECT_EQ(decoded(text), (std::vector<field_>{{"k", big, true}}));
    }
}

TEST(row_file, damaged_and_foreign_texts_give_what_can_be_read)
{
    // A whole record of 2 + 1 + 4 + 2 = 9 bytes, placed around the damage to show whether reading
    // continues. The literal is split before "a" because the letter is a hex digit and would
    // otherwise join the escape.
    const std::string rec_a = std::string("\x00\x01" "a" "\x00\x00\x00\x02" "xy", 9);
    struct case_ {
        const char* what;
        std::string text;
        std::vector<field_> expected;
    };
    // A value or name that runs past the end is cut to the bytes present: length 5 with "xy" left
    // gives "xy". A value length of 2^31 or more ends the reading, so the good record behind it is
    // lost while the one before it stays. An empty name costs only its own record. In XML the root
    // must be exactly "row", and only the attribute value "true" marks a field as encrypted and
    // has its base64 undone.
    const case_ cases[] = {
        {"empty", "", {}},
        {"magic alone", "TLVB", {}},
        {"value cut short", "TLVB" + std::string("\x00\x01" "a" "\x00\x00\x00\x05" "xy", 9), {{"a", "xy", false}}},
        {"name cut short", "TLVB" + rec_a + std::string("\x00\x09" "bc", 4), {{"a", "xy", false}, {"bc", "", false}}},
        {"length bytes cut", "TLVB" + rec_a + std::string("\x00", 1), {{"a", "xy", false}}},
        {"value length 2^31 stops",
         "TLVB" + rec_a + std::string("\x00\x01" "b" "\x80\x00\x00\x00" "zz", 9) + rec_a,
         {{"a", "xy", false}}},
        {"value length 2^32-1 stops", "TLVB" + std::string("\x00\x01" "b" "\xff\xff\xff\xff", 7), {}},
        {"empty name skipped", "TLVB" + std::string("\x00\x00\x00\x00\x00\x01" "q", 7) + rec_a, {{"a", "xy", false}}},
        {"bit 15 marks encrypted", "TLVB" + std::string("\x80\x01" "p" "\x00\x00\x00\x01" "k", 8), {{"p", "k", true}}},
        {"other root", declaration + "<rows><a>1</a></rows>", {}},
        {"root in other case", "<Row><a>1</a></Row>", {}},
        {"binary garbage", std::string("\x01\xfe<\x00>\x7f", 6), {}},
        {"no declaration, blanks between", "<row>\r\n <a>1</a> <b/>\n<c x=\"1\">2</c></row>",
         {{"a", "1", false}, {"b", "", false}, {"c", "2", false}}},
        {"later field of a name comes later", "<row><a>1</a><a>2</a></row>", {{"a", "1", false}, {"a", "2", false}}},
        {"other attribute value is plain", "<row><a encrypted=\"yes\">AP8=</a><b encrypted='true'>AP8=</b></row>",
         {{"a", "AP8=", false}, {"b", std::string("\x00\xff", 2), true}}},
        {"entities undone", "<row><a>&lt;&amp;&gt;&quot;&apos;</a></row>", {{"a", "<&>\"'", false}}},
    };
    for (const case_& c : cases)
        EXPECT_EQ(decoded(c.text), c.expected) << c.what;
}

TEST(row_file, marks_can_be_ignored_for_indexed_tables)
{
    // The mark bit is still taken out of the name length, so 80 01 reads as a name of one byte;
    // only the flag is dropped.
    EXPECT_EQ(decoded("TLVB" + std::string("\x80\x01" "p" "\x00\x00\x00\x01" "k", 8), false),
              (std::vector<field_>{{"p", "k", false}}));
    // Without the mark the base64 is not undone either: the value stays the text "AP8=".
    EXPECT_EQ(decoded("<row><p encrypted=\"true\">AP8=</p></row>", false), (std::vector<field_>{{"p", "AP8=", false}}));
}

TEST(row_file, lists_the_row_files_of_a_directory)
{
    // The process id keeps test runs going on at the same time out of each other's directory.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("pbx_row_file_list_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "12.xml");  // a folder counts as well
    // Of these names only "7.xml" and "007.xml" count. An id must be a positive number followed by
    // exactly ".xml" in lower case, which rules out zero, the negative number and the doubled
    // endings.
    for (const char* name : {"7.xml", "x.xml", "8.txt", "-2.xml", "0.xml", "9.xml.bak", "007.xml", "5.XML", ".6.xml",
                             "11..xml", "3.xml.xml"})
        db_test::write_file((dir / name).string(), "x");
    // The 99 shows that the listing appends to the vector and does not clear it first.
    std::vector<int32_t> ids = {99};
    list_table_files(shared_string(dir.c_str()), ids);
    // The ids follow the byte order of the file names, "007.xml", "12.xml", "7.xml", not their
    // numeric order. Two names that give the same number give the id twice.
    EXPECT_EQ(ids, (std::vector<int32_t>{99, 7, 12, 7}));
    // A missing directory adds nothing and leaves the four ids in place.
    list_table_files(shared_string((dir / "missing").c_str()), ids);
    EXPECT_EQ(ids.size(), 4u);
    std::filesystem::remove_all(dir);
    EXPECT_EQ(text_of(row_file_path(shared_string("users"), 42)), "users/42.xml");
}

TEST(row_file, listing_removes_the_leftovers_of_an_interrupted_write)
{
    // A kill between writing "<row>.tmp" and renaming it leaves the temporary
    // beside the intact row (or alone, for a new row): the listing removes
    // every such file, keeps the rows and lists no id for a leftover.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("pbx_row_file_tmp_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "kept.tmp"); // a folder is never removed
    // "7.xml.tmp" lies beside its row, "8.xml.tmp" has none, and "nextid.tmp" belongs to no row;
    // all three must go.
    for (const char* name : {"7.xml", "7.xml.tmp", "8.xml.tmp", "nextid.tmp"})
        db_test::write_file((dir / name).string(), "x");
    std::vector<int32_t> ids;
    list_table_files(shared_string(dir.c_str()), ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{7}));
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        left.push_back(entry.path().filename().string());
    // A directory iterator promises no order, so the names are sorted before they are compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"7.xml", "kept.tmp"}));
    std::filesystem::remove_all(dir);
}

class row_file_cipher : public db_test::data_root {};

TEST_F(row_file_cipher, read_row_file_decrypts_marked_fields)
{
    // The encoder does not encrypt: it expects the stored form, so the value passes through
    // table_encrypt first and the field carries the mark.
    const shared_string secret_stored = table_encrypt(shared_string("s3cret"));
    for (bool binary : {false, true}) {
        row_fields fields;
        fields.push_back(row_field{shared_string("a"), shared_string("1"), false});
        fields.push_back(row_field{shared_string("pw"), secret_stored, true});
        // A second "a" makes the later value win in the map, which is why three fields give two
        // values.
        fields.push_back(row_field{shared_string("a"), shared_string("2"), false});
        const row_values values = read_row_file(encode_row_fields(fields, binary));
        ASSERT_EQ(values.size(), 2u);
        EXPECT_EQ(text_of(values.at(shared_string("a"))), "2");
        EXPECT_EQ(text_of(values.at(shared_string("pw"))), "s3cret");
    }
    // An empty text and a text with another root both give an empty map.
    EXPECT_TRUE(read_row_file(shared_string()).empty());
    EXPECT_TRUE(read_row_file(shared_string("<config><a>1</a></config>")).empty());
}

} // namespace row_file_test_cpp
