// The streaming SAX parser of scripts, driven through system.saxWrite with
// the state carried between chunks as a script carries it, and compared
// with python3's expat on well-formed documents.
#include "script/bindings/sax_parser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <duktape.h>

#include "cti/csta/csta_transport.h"
#include "script_fixture.h"
#include "support/run_peer.h"

namespace sax_parser_test_cpp {

using namespace pbx;
using namespace script_test;

namespace {

// The same character saxRecord joins with. XML 1.0 does not allow it in a document, so it cannot
// occur in a name or text of the well-formed samples and split an event in the wrong place.
const char sep = '\x1f';

// The events of a run: one string each, name and arguments joined by sep.
struct sax_run {
    std::vector<std::string> events;
    std::string state; // the returned state object, as the engine encodes it
    // When this is set, write has returned early and both events and state are empty.
    std::string error; // a failed call's error text
};

class sax_parser : public script_fixture {
protected:
    void SetUp() override
    {
        script_fixture::SetUp();
        // The context outlives the test, so both globals are defined anew each time. Joining
        // `arguments` turns an event with any number of arguments into one string, for example
        // onattribute, z and 1 into a single entry.
        eval("var saxLog = [];"
             "function saxRecord() { saxLog.push(Array.prototype.join.call(arguments, '\\x1f')); }");
    }

    // Writes the chunks one after the other, from `start` (an expression
    // for the first parser object), and collects the events.
    static sax_run write(const std::vector<std::string>& chunks, const char* start = "({})")
    {
        duk_context* ctx = engine();
        eval("saxLog = []");
        sax_run out;
        // Leaves the first parser object on the value stack. From here on the loop keeps exactly
        // one object there between chunks: the state to pass next.
        duk_peval_string(ctx, start);
        for (const std::string& chunk : chunks) {
            duk_get_global_string(ctx, "system");
            duk_get_prop_string(ctx, -1, "saxWrite");
            // Drops the system object from under the function, leaving state, saxWrite.
            duk_remove(ctx, -2);
            // Index -2 is the state below the function. The call consumes this copy, and the
            // original stays until the result is known.
            duk_dup(ctx, -2);
            // Pushed with its length and byte for byte, so a chunk may be empty or end in the
            // middle of a UTF-8 sequence.
            duk_push_lstring(ctx, chunk.data(), chunk.size());
            duk_get_global_string(ctx, "saxRecord");
            // The call replaces the function and its three arguments with one value, the new state
            // or the error. The stack then holds the old state and that value, which is why the
            // failing path pops two.
            if (duk_pcall(ctx, 3) != DUK_EXEC_SUCCESS) {
                out.error = duk_safe_to_string(ctx, -1);
                duk_pop_2(ctx);
                return out;
            }
            // Removes the old state, so the returned object becomes the input of the next chunk,
            // as in a script that stores what saxWrite gave back.
            duk_remove(ctx, -2);
        }
        // Encodes the object in place. The returned pointer belongs to the value on the stack, so
        // the text is copied before the pop.
        out.state = duk_json_encode(ctx, -1);
        duk_pop(ctx);
        duk_get_global_string(ctx, "saxLog");
        const duk_size_t n = duk_get_length(ctx, -1);
        for (duk_size_t i = 0; i < n; ++i) {
            duk_get_prop_index(ctx, -1, duk_uarridx_t(i));
            duk_size_t len = 0;
            // Read with its length and copied before the pop that may free the string.
            const char* p = duk_get_lstring(ctx, -1, &len);
            out.events.emplace_back(p, len);
            duk_pop(ctx);
        }
        // The stack must end at its starting height, since the fixture's TearDown compares it.
        duk_pop(ctx);
        return out;
    }

    static sax_run write(const std::string& text) { return write(std::vector<std::string>{text}); }

    static std::string joined(const std::vector<std::string>& events)
    {
        std::string out;
        for (const std::string& e : events) {
            if (!out.empty())
                out += " ";
            std::string shown = e;
            // Makes the separator readable in expected strings: an attribute z with value 1 shows
            // as onattribute:z:1, and one with an empty value as onattribute:y: with nothing after
            // the colon.
            for (char& c : shown)
                if (c == sep)
                    c = ':';
            out += shown;
        }
        return out;
    }
};

std::string read_file(const std::filesystem::path& path)
{
    // Binary, so that the line ends of a sample reach the parser unchanged.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Well-formed documents: the system's own CSTA and SOAP answers and
// samples with a prolog, comments, CDATA, processing instructions,
// entities and character references.
std::vector<std::pair<std::string, std::string>> corpus()
{
    std::vector<std::pair<std::string, std::string>> out;
    const std::filesystem::path dir = std::filesystem::path(PBX_SOURCE_DIR) / "tests/script/sax_corpus";
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        out.emplace_back(entry.path().filename().string(), read_file(entry.path()));
    // The literal is in two pieces because an octal escape takes up to three digits: written
    // together, the last \0 would swallow the first two digits of 0042. The length 8 is given
    // since the text begins with zero bytes. substr(8) below drops the eight bytes in front of the
    // XML, and the message holds & and < so that escaped text is part of the corpus.
    const shared_string framed = csta_error_answer(shared_string("\0\0\0\0" "0042", 8), "invalidCallID & <more>");
    out.emplace_back("csta_error_answer", std::string(framed.data(), size_t(framed.length())).substr(8));
    // A directory is listed in no fixed order; sorting by name makes the order of documents the
    // same on every run.
    std::sort(out.begin(), out.end());
    return out;
}

// Attributes are reported before the tag that carries them. A close tag also closes what is still
// open inside its element, so </a> in <a><b></a> gives b and then a, and </b> in <a></b> closes a
// although the names differ. An unquoted value runs up to a space or >, so e=f/ takes the slash
// into the value and the tag is not self-closing.
TEST_F(sax_parser, small_documents_give_their_events)
{
    // An unknown named entity loses its & and ; and leaves the name: &foo; becomes foo. A numeric
    // reference that names no valid character, such as &#0; or &#xD800;, stays in the text as
    // written, and so does &#X41; because only a small x marks hexadecimal. A comment containing
    // -- is reported in pieces: a--b gives a and then --b.
    struct case_ {
        const char* input;
        const char* events;
    } cases[] = {
        {"<a>x</a>", "onopentag:a ontext:x onclosetag:a"},
        {"<a><b></a>", "onopentag:a onopentag:b onclosetag:b onclosetag:a"},
        {"<br/>", "onopentag:br onclosetag:br"},
        {"<x y>", "onattribute:y:y onopentag:x"},
        {"<x y z=\"1\">", "onattribute:y: onattribute:z:1 onopentag:x"},
        {"<x a=b c='d'e=f/>", "onattribute:a:b onattribute:c:d onattribute:e:f/ onopentag:x"},
        {"<r>&foo;&amp;&lt;&gt;&quot;&apos;</r>", "onopentag:r ontext:foo&<>\"' onclosetag:r"},
        {"<r>a & b</r>", "onopentag:r ontext:a & b onclosetag:r"},
        {"<r>&#65;&#x41;&#0;&#x110000;&#xZ;&#xD800;&#;&#X41;</r>",
         "onopentag:r ontext:AA&#0;&#x110000;&#xZ;&#xD800;&#;&#X41; onclosetag:r"},
        {"<r a=\"&#x263A;&amp;&x;\"/>", "onattribute:a:\xE2\x98\xBA&x onopentag:r onclosetag:r"},
        {"<!--a--b-->", "oncomment:a oncomment:--b"},
        {"<!---->", ""},
        {"<!ENTITY x \"a>b\">", "onsgmldeclaration:ENTITY x \"a>b\""},
        {"<!DOCTYPE r [<!ENTITY e 'v>'>]><r/>", "ondoctype: r [<!ENTITY e 'v>'>] onopentag:r onclosetag:r"},
        {"<r><![CDATA[a]]b]]]></r>", "onopentag:r onopencdata oncdata:a]]b] onclosecdata onclosetag:r"},
        {"<?pi  body ?x?>", "onprocessinginstruction:pi:body ?x"},
        {"</>", ""},
        {"<a></b>", "onopentag:a onclosetag:a"},
        {"<a>x</a >y", "onopentag:a ontext:x onclosetag:a"},
        {"< a>", "onopentag:a"},
        {"<1>", ""},
    };
    for (const case_& c : cases)
        EXPECT_EQ(joined(write(c.input).events), c.events) << c.input;
}

TEST_F(sax_parser, the_returned_state_carries_everything_between_calls)
{
    // An empty chunk gives back the state it was given, and no event.
    const char* loaded = "({state: 20, textNode: 'tx', sgmlDecl: 'sd', tagName: 'ta', procInstName: 'pn',"
                         " procInstBody: 'pb', cdata: 'cd', comment: 'co', doctype: 'dt', attribName: 'an',"
                         " attribValue: 'av', entity: 'en', returnState: 26, entityState: 29, sawRoot: true,"
                         " closedRoot: false, q: 39, tags: ['a', 'b']})";
    // The chunk has no bytes, so this checks only the reading and writing of the fields. Comparing
    // the encoded text fixes the order of the keys as well.
    sax_run same = write(std::vector<std::string>{""}, loaded);
    EXPECT_TRUE(same.events.empty());
    EXPECT_EQ(same.state,
              R"({"state":20,"textNode":"tx","sgmlDecl":"sd","tagName":"ta","procInstName":"pn","procInstBody":"pb",)"
              R"("cdata":"cd","comment":"co","doctype":"dt","attribName":"an","attribValue":"av","entity":"en",)"
              R"("returnState":26,"entityState":29,"sawRoot":true,"closedRoot":false,"q":39,"tags":["a","b"]})");

    // After a complete document the open-tag stack and the text fields are empty again, and both
    // root flags are true. state is 1 here, while a parser object without usable fields gives 0,
    // as the next case shows.
    sax_run done = write("<a>x</a>");
    EXPECT_EQ(done.state,
              R"({"state":1,"textNode":"","sgmlDecl":"","tagName":"","procInstName":"","procInstBody":"",)"
              R"("cdata":"","comment":"","doctype":"","attribName":"","attribValue":"","entity":"",)"
              R"("returnState":0,"entityState":0,"sawRoot":true,"closedRoot":true,"q":0,"tags":[]})");

    // Values of the wrong type read as empty, zero or false; a non-string tag as "".
    sax_run odd = write(std::vector<std::string>{""}, "({state: '3', textNode: 5, sawRoot: 1, q: 'x', tags: [1, 'b']})");
    // Nothing is converted: the string '3' gives 0 and not 3, the number 1 gives false and not
    // true. The wrong tag keeps its place as "", so the number of open elements stays at two.
    EXPECT_EQ(odd.state,
              R"({"state":0,"textNode":"","sgmlDecl":"","tagName":"","procInstName":"","procInstBody":"",)"
              R"("cdata":"","comment":"","doctype":"","attribName":"","attribValue":"","entity":"",)"
              R"("returnState":0,"entityState":0,"sawRoot":false,"closedRoot":false,"q":0,"tags":["","b"]})");

    // Pending text goes back in textNode, not as an event; unknown states skip bytes.
    sax_run pending = write(std::vector<std::string>{"<r>tail"});
    // No < has followed "tail", so the text may go on in the next chunk. Reporting it now would
    // make the events depend on where the input was cut.
    EXPECT_EQ(joined(pending.events), "onopentag:r");
    EXPECT_NE(pending.state.find(R"("textNode":"tail")"), std::string::npos) << pending.state;
    EXPECT_TRUE(write(std::vector<std::string>{"<a>x</a>"}, "({state: 10})").events.empty());
    EXPECT_TRUE(write(std::vector<std::string>{"<a>x</a>"}, "({state: 33})").events.empty());
    // No parser object at all starts fresh.
    EXPECT_EQ(joined(write(std::vector<std::string>{"<a/>"}, "undefined").events), "onopentag:a onclosetag:a");
}

TEST_F(sax_parser, errors_of_emit_are_dropped_and_a_text_must_be_a_string)
{
    // The four calls are open a, open b, close b, close a. n is raised before the throw, so 4
    // means that parsing went on after each error, and closedRoot shows that it reached the end.
    EXPECT_EQ(eval("(function () { var n = 0; var s = system.saxWrite({}, '<a><b/></a>',"
                   " function (e) { n++; throw new Error('x'); }); return n + ' ' + s.closedRoot; })()"),
              "4 true");
    // An emit that cannot be called does not stop the parse: the document is still read and its
    // tag closed.
    EXPECT_EQ(eval("JSON.stringify(system.saxWrite({}, '<a/>', 'not a function').tags)"), "[]");
    for (const char* call : {"system.saxWrite({}, 5, function () {})", "system.saxWrite({}, undefined, null)"})
        EXPECT_EQ(eval("(function () { try { " + std::string(call) + "; return 'no error'; }"
                       " catch (e) { return e.name; } })()"),
                  "TypeError")
            << call;
    // A getter of the parser object that throws reaches the script.
    EXPECT_EQ(eval("(function () { var p = {}; Object.defineProperty(p, 'cdata', { get: function () {"
                   " throw new RangeError('no'); } });"
                   " try { system.saxWrite(p, '<a/>', function () {}); return 'read'; }"
                   " catch (e) { return e.name; } })()"),
              "RangeError");
}

TEST_F(sax_parser, any_split_gives_the_events_of_one_chunk)
{
    std::vector<std::pair<std::string, std::string>> docs = corpus();
    // Splits inside names, values, entities, comments, CDATA and PIs of
    // malformed text too.
    docs.emplace_back("odd", "x<a b=c d='&#x41;&q'e>&unknown;&#;<!--c-d--e--><![CDATA[]x]]]><?p q?r?></a ><!x 'y>'>");
    for (const auto& [name, doc] : docs) {
        const sax_run whole = write(doc);
        // A failed run has no events and no state, so two failed runs would compare equal below.
        ASSERT_TRUE(whole.error.empty()) << name << ": " << whole.error;
        // Both parts are never empty: a document of 4 bytes is cut after byte 1, 2 and 3.
        for (size_t k = 1; k < doc.size(); ++k) {
            const sax_run split = write(std::vector<std::string>{doc.substr(0, k), doc.substr(k)});
            // ASSERT, so that one fault stops at its first position instead of being reported for
            // each later cut.
            ASSERT_EQ(split.events, whole.events) << name << " split at " << k;
            // Equal events alone would miss text or tags left behind in the state, which would
            // show only with further input.
            ASSERT_EQ(split.state, whole.state) << name << " split at " << k;
        }
        // The hardest split: every name, entity and closing mark longer than one byte is spread
        // over several calls, with the state carried through the engine each time.
        std::vector<std::string> bytes;
        for (char c : doc)
            bytes.emplace_back(1, c);
        const sax_run one_by_one = write(bytes);
        EXPECT_EQ(one_by_one.events, whole.events) << name << " byte by byte";
        EXPECT_EQ(one_by_one.state, whole.state) << name << " byte by byte";
    }
}

// Our events in the form the python side writes: start tags with their
// attributes, end tags, text inside the root (adjacent pieces and CDATA
// joined, line ends normalised as an XML processor does), comments and
// processing instructions other than the XML declaration.
std::string comparable(const std::vector<std::string>& events)
{
    std::vector<std::string> lines;
    std::string text;
    // Attribute events come before their start tag, so they are gathered here until onopentag
    // writes them into its line.
    std::string attributes;
    // Counts open elements. Text at depth 0, such as line ends around the root, is dropped because
    // expat passes none of it to the character data handler.
    int depth = 0;
    // Keeps each event on one line and its fields apart: a line end, backslash or | inside a value
    // is escaped, as esc does on the python side. A carriage return is handled only here, since
    // expat has already normalised line ends.
    auto escape = [](const std::string& s) {
        std::string out;
        for (size_t i = 0; i < s.size(); ++i) {
            const char c = s[i];
            if (c == '\r') {
                out += "\\n";
                // A \r\n pair counts as one line end, so its second byte is skipped; a lone \r
                // counts as one too.
                if (i + 1 < s.size() && s[i + 1] == '\n')
                    ++i;
            } else if (c == '\n') {
                out += "\\n";
            } else if (c == '\\') {
                out += "\\\\";
            } else if (c == '|') {
                out += "\\|";
            } else {
                out += c;
            }
        }
        return out;
    };
    // Writes the collected text as one line. It must run before any other line is added, or the
    // text would end up behind the tag that follows it.
    auto flush = [&] {
        if (!text.empty())
            lines.push_back("T|" + escape(text));
        text.clear();
    };
    for (const std::string& e : events) {
        std::vector<std::string> f;
        std::stringstream in(e);
        for (std::string part; std::getline(in, part, sep);)
            f.push_back(part);
        // getline gives no last part when the string ends in the separator, so an attribute y
        // without a value yields two fields. Padding to three lets f[1] and f[2] be read for every
        // event.
        f.resize(3);
        if (f[0] == "ontext" || f[0] == "oncdata") {
            if (depth > 0)
                text += f[1];
            // Leaves without a flush: this is what joins neighbouring text and CDATA, which the
            // parser reports as separate events, into one T line.
            continue;
        }
        // The marks around CDATA must not flush either, or a<![CDATA[b]]>c would give three lines
        // instead of one.
        if (f[0] == "onopencdata" || f[0] == "onclosecdata" || f[0] == "ondoctype")
            continue;
        flush();
        if (f[0] == "onattribute") {
            attributes += "|" + escape(f[1]) + "=" + escape(f[2]);
        } else if (f[0] == "onopentag") {
            // For <x a="1"> the events are the attribute and then the tag, and the line becomes
            // S|x|a=1. Clearing afterwards keeps the attributes from the next tag.
            lines.push_back("S|" + f[1] + attributes);
            attributes.clear();
            ++depth;
        } else if (f[0] == "onclosetag") {
            lines.push_back("E|" + f[1]);
            --depth;
        } else if (f[0] == "oncomment") {
            lines.push_back("C|" + escape(f[1]));
        } else if (f[0] == "onprocessinginstruction" && f[1] != "xml") {
            lines.push_back("P|" + f[1] + "|" + escape(f[2]));
        }
    }
    flush();
    std::string out;
    for (const std::string& l : lines)
        out += l + "\n";
    return out;
}

// Reads documents separated by zero bytes; writes each one's events, and
// a line "=" after each.
const char* const expat_script = R"PY(
import sys
import xml.parsers.expat
def esc(s):
    return s.replace('\\', '\\\\').replace('|', '\\|').replace('\n', '\\n')
def events(doc):
    lines = []
    text = []
    def flush():
        if text:
            lines.append('T|' + esc(''.join(text)))
            del text[:]
    def start(name, attrs):
        flush()
        lines.append('S|' + name + ''.join('|' + esc(attrs[i]) + '=' + esc(attrs[i + 1]) for i in range(0, len(attrs), 2)))
    def end(name):
        flush()
        lines.append('E|' + name)
    def chars(data):
        text.append(data)
    def comment(data):
        flush()
        lines.append('C|' + esc(data))
    def pi(target, data):
        flush()
        lines.append('P|' + target + '|' + esc(data))
    p = xml.parsers.expat.ParserCreate()
    p.ordered_attributes = True
    p.StartElementHandler = start
    p.EndElementHandler = end
    p.CharacterDataHandler = chars
    p.CommentHandler = comment
    p.ProcessingInstructionHandler = pi
    p.Parse(doc, True)
    flush()
    return ''.join(l + '\n' for l in lines)
out = ''.join(events(doc) + '=\n' for doc in sys.stdin.buffer.read().split(b'\0'))
sys.stdout.buffer.write(out.encode('utf-8'))
)PY";

TEST_F(sax_parser, python_expat_gives_the_same_events)
{
    // The process id in the name keeps test programs running at the same time from overwriting
    // each other's script.
    const std::string script =
        std::filesystem::temp_directory_path() / ("pbx_sax_expat_" + std::to_string(getpid()) + ".py");
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // python reads it.
    std::ofstream(script) << expat_script;
    const std::vector<std::pair<std::string, std::string>> docs = corpus();
    std::string input;
    // The zero byte goes between documents and not after the last: split would otherwise give one
    // more, empty document, which expat rejects. XML text cannot contain a zero byte itself.
    for (size_t i = 0; i < docs.size(); ++i)
        input += (i ? std::string(1, '\0') : std::string()) + docs[i].second;
    const peer::result expat = peer::run("python3 " + script, input);
    // Removed before the assertion, which would leave the test and the file behind.
    std::filesystem::remove(script);
    ASSERT_TRUE(expat.ok);
    std::stringstream answers(expat.out);
    for (const auto& [name, doc] : docs) {
        std::string theirs;
        // Reads up to the "=" line, so the stream stays in step with docs, which were sent in the
        // same order. An event line starts with a letter and |, so it is never mistaken for the
        // end mark.
        for (std::string l; std::getline(answers, l) && l != "=";)
            theirs += l + "\n";
        // Chunks of 7 bytes, as a script reading a stream would write them.
        std::vector<std::string> chunks;
        // substr shortens the last chunk: 16 bytes give 7, 7 and 2.
        for (size_t i = 0; i < doc.size(); i += 7)
            chunks.push_back(doc.substr(i, 7));
        const sax_run ours = write(chunks);
        EXPECT_EQ(comparable(ours.events), theirs) << name;
        // Two empty results would also be equal; this makes sure that expat reported real events.
        EXPECT_GT(theirs.size(), 20u) << name;
    }
}

// Calls sax_parse directly, without the engine, so no script objects are made for two million
// events.
TEST(sax_parse, a_deep_document_runs_without_recursion)
{
    // A million nested elements: the open-tag stack grows on the heap and
    // one close tag that matches the outermost closes them all.
    std::string doc;
    for (int i = 0; i < 1000000; ++i)
        doc += "<e>";
    // The count expected below covers both close tags together: a name that matches no open
    // element is not ignored, as <a></b> in the table of small documents shows.
    doc += "</never></e>";
    sax_state state;
    size_t opened = 0, closed = 0;
    struct counts {
        size_t* opened;
        size_t* closed;
    } c{&opened, &closed};
    // The lambda captures nothing and reaches the counters through the pointer stored beside it in
    // the sink, so c has to live until sax_parse returns.
    sax_sink sink{[](void* arg, sax_event event, std::string_view, std::string_view) {
                      auto* n = static_cast<counts*>(arg);
                      if (event == sax_event::open_tag)
                          ++*n->opened;
                      if (event == sax_event::close_tag)
                          ++*n->closed;
                  },
                  &c};
    // The whole document is one chunk, so a recursion per element, in opening or in closing, would
    // go a million calls deep.
    sax_parse(state, doc.data(), doc.size(), sink);
    EXPECT_EQ(opened, 1000000u);
    EXPECT_EQ(closed, 1000000u);
    EXPECT_TRUE(state.tags.empty());
    EXPECT_TRUE(state.closed_root);
}

} // namespace

} // namespace sax_parser_test_cpp
