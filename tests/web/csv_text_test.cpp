// The CSV tools: lines and fields taken off a text with double-quote
// quoting, the separator a text shows, and the quoting of exported fields;
// against Python's csv module for what both read alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_value.h"
#include "support/run_peer.h"
#include "web/forms/csv_text.h"

namespace csv_text_test_cpp {

using namespace pbx;

namespace {

// The length is passed along, so NUL bytes inside a text survive the conversion.
shared_string ss(const std::string& s) { return shared_string(s.data(), int(s.size())); }
std::string str(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }

// split_lines takes one line off the front of the text at each call. The guard ends the loop after
// 100 lines, so a split that consumes nothing fails the comparison instead of hanging.
std::vector<std::string> lines_of(const std::string& input)
{
    shared_string text = ss(input);
    std::vector<std::string> out;
    shared_string line;
    for (int guard = 0; !text.empty() && guard < 100; ++guard) {
        split_lines(line, text);
        out.push_back(str(line));
    }
    return out;
}

// Exactly n fields of the line; the rest of the line comes back too.
std::vector<std::string> fields_of(const std::string& input, char separator, size_t n, std::string& rest)
{
    shared_string line = ss(input);
    std::vector<std::string> out;
    shared_string field;
    // The caller gives the number of fields, because an empty rest does not mean the end: after
    // "a" is taken from "a;" the rest is empty, yet one more empty field is due.
    for (size_t i = 0; i < n; ++i) {
        split_csv_line(field, line, separator);
        out.push_back(str(field));
    }
    rest = str(line);
    return out;
}

} // namespace

TEST(csv_text, lines_end_at_line_feeds_outside_quotes)
{
    struct case_ {
        const char* what;
        std::string text;
        std::vector<std::string> lines;
    };
    // A line feed counts only after an even number of quotes, so the doubled quote in a""b leaves
    // the line feed behind it in force. Line breaks are trimmed at both ends of a line: CR a CR b
    // CR CR becomes a CR b.
    const case_ cases[] = {
        {"CR LF lines", "a;b\r\nc;d\r\n", {"a;b", "c;d"}},
        {"a quoted line feed stays", "\"x\ny\";z\nw", {"\"x\ny\";z", "w"}},
        {"a doubled quote opens nothing", "a\"\"b\nc", {"a\"\"b", "c"}},
        {"a quote opened and never closed takes the rest", "\"abc\ndef\nghi", {"\"abc\ndef\nghi"}},
        {"line breaks trimmed at the ends only", "\r\n\ra\rb\r\r\nc", {"", "a\rb", "c"}},
        {"a lone CR ends no line", "a\rb", {"a\rb"}},
        {"an empty line between", "a\n\nb", {"a", "", "b"}},
        {"NUL bytes are bytes", std::string("a\0b\nc\0", 6), {std::string("a\0b", 3), std::string("c\0", 2)}},
    };
    for (const case_& k : cases)
        EXPECT_EQ(lines_of(k.text), k.lines) << k.what;
}

TEST(csv_text, fields_with_quotes_and_separators)
{
    struct case_ {
        const char* what;
        std::string line;
        char separator;
        std::vector<std::string> fields;
        std::string rest;
    };
    // Quoting applies only when the quote is the first byte of the field. In "ab"cd;e;f the field
    // ends at the closing quote, cd is skipped up to the separator, e comes next and f is the
    // rest. In the field """" the outer pair encloses a doubled quote, which gives one quote.
    const case_ cases[] = {
        {"doubled quotes make one", "\"a\"\"b\";c", ';', {"a\"b", "c"}, ""},
        {"bytes after the closing quote dropped", "\"ab\"cd;e;f", ';', {"ab", "e"}, "f"},
        {"an unclosed quote takes the rest", "\"abc;d\"\"ef", ';', {"abc;d\"ef"}, ""},
        {"two separators in a row", "a;;b", ';', {"a", "", "b"}, ""},
        {"a trailing separator", "a;", ';', {"a", ""}, ""},
        {"an empty line gives an empty field", "", ';', {"", ""}, ""},
        {"blanks are kept", " a ; b ", ';', {" a ", " b "}, ""},
        {"a quoted line feed and separator", "\"x\ny;z\",w", ',', {"x\ny;z", "w"}, ""},
        {"quotes inside an unquoted field are plain", "a\"b\";c", ';', {"a\"b\"", "c"}, ""},
        {"a quoted field at the end", "a,\"\"\"\"", ',', {"a", "\""}, ""},
        {"the other separator is a byte", "a,b;c", ';', {"a,b"}, "c"},
        {"the tab", "\"a\tb\"\tc", '\t', {"a\tb", "c"}, ""},
        {"NUL bytes are bytes", std::string("\"a\0\";b\0", 7), ';', {std::string("a\0", 2), std::string("b\0", 2)}, ""},
    };
    for (const case_& k : cases) {
        std::string rest;
        EXPECT_EQ(fields_of(k.line, k.separator, k.fields.size(), rest), k.fields) << k.what;
        EXPECT_EQ(rest, k.rest) << k.what;
    }
}

TEST(csv_text, the_separator_of_a_text)
{
    struct case_ {
        const char* what;
        std::string text;
        char separator;
    };
    // A text that starts with a quote is judged by the byte right after its first closing quote;
    // otherwise the first separator on the first line decides. The semicolon is the answer when
    // neither gives one. For "a""b",c the field is taken to close before the second quote of the
    // pair, and a quote is no separator, so the result is the semicolon.
    const case_ cases[] = {
        {"a comma before any semicolon", "a,b;c\nd", ','},
        {"a quoted first field and a tab", "\"a\"\tb", '\t'},
        {"a quoted first field and a blank", "\"a\" b,c", ';'},
        {"none on the first line", "a b\nc,d", ';'},
        {"the empty text", "", ';'},
        {"a semicolon first", "a;b,c", ';'},
        {"two bytes", "\"a", ';'},
        {"an escaped quote is passed over", "\"a\\\"b\",c", ','},
        {"a line feed inside the first quoted field", "\"ab\nc\",d", ';'},
        {"a line feed right after the opening quote", "\"\nb\",c", ','},
        {"a doubled quote closes the first field here", "\"a\"\"b\",c", ';'},
    };
    for (const case_& k : cases)
        EXPECT_EQ(detect_csv_separator(ss(k.text)), k.separator) << k.what;
}

TEST(csv_text, fields_quoted_for_export)
{
    struct case_ {
        std::string field;
        std::string quoted;
    };
    // A tab, CR, LF or quote causes quoting, and inner quotes are doubled. Commas and semicolons
    // alone leave the field as it is.
    const case_ cases[] = {
        {"a,b;c", "a,b;c"},       {"", ""},
        {"a\tb", "\"a\tb\""},     {"a\rb", "\"a\rb\""},
        {"a\nb", "\"a\nb\""},     {"say \"hi\"", "\"say \"\"hi\"\"\""},
    };
    for (const case_& k : cases) {
        shared_string out;
        EXPECT_EQ(str(csv_quote(out, ss(k.field))), k.quoted) << k.field;
    }
}

// A megabyte on one line, and quoting left open over many lines: nothing
// is lost and nothing is read twice.
TEST(csv_text, long_and_unterminated_input)
{
    std::string big(1 << 20, 'x');
    // Splits the line into fields of 500,000 and 548,575 bytes. With the separator they add up to
    // 1,048,576 again.
    big[500000] = ';';
    std::vector<std::string> lines = lines_of(big + "\nend");
    ASSERT_EQ(lines.size(), 2u);
    std::string rest;
    const std::vector<std::string> fields = fields_of(lines[0], ';', 2, rest);
    EXPECT_EQ(fields[0].size() + fields[1].size() + 1, big.size());
    EXPECT_EQ(lines[1], "end");

    // The quote is never closed, so all 1000 line feeds belong to one line.
    std::string open = "\"";
    for (int i = 0; i < 1000; ++i)
        open += "a;b\r\n";
    lines = lines_of(open);
    ASSERT_EQ(lines.size(), 1u);
    // The text has 5001 bytes. The opening quote and the final CR LF, which is trimmed from the
    // line, are not part of the field, which leaves 4998.
    EXPECT_EQ(fields_of(lines[0], ';', 1, rest)[0], open.substr(1, open.size() - 3));
}

// 500 seeded records in each of three dialects, written by csv.writer: the
// tools read the fields csv.reader reads.
TEST(csv_text, python_csv_reads_alike)
{
    const peer::result r = peer::run("python3 " + std::string(PBX_SOURCE_DIR) + "/tests/web/csv_peer.py 17 500", "");
    ASSERT_TRUE(r.ok) << r.out;
    const json_value dialects(ss(r.out));
    ASSERT_EQ(dialects.type, json_array);
    ASSERT_EQ(dialects.array.size(), 3u);
    for (const json_value& d : dialects.array) {
        const char separator = d.get_string("sep").at(0);
        shared_string text = d.get_string("text");
        const std::vector<json_value>& rows = d.get_array("rows").array;
        ASSERT_EQ(rows.size(), 500u);
        size_t n = 0;
        shared_string line, field;
        // The bound on n keeps the row index valid if the splitter finds more records than Python
        // did; the text left over then fails the check after the loop.
        for (; !text.empty() && n < rows.size(); ++n) {
            split_lines(line, text);
            std::vector<std::string> ours, theirs;
            // Takes as many fields as Python found in the record. A splitter that cuts too little
            // shows in the comparison or in bytes left on the line.
            for (const json_value& f : rows[n].array) {
                theirs.push_back(str(f.string));
                split_csv_line(field, line, separator);
                ours.push_back(str(field));
            }
            ASSERT_EQ(ours, theirs) << "record " << n << " separator " << int(separator);
            ASSERT_TRUE(line.empty()) << "record " << n;
        }
        EXPECT_EQ(n, rows.size());
        EXPECT_TRUE(text.empty());
    }
}

} // namespace csv_text_test_cpp
