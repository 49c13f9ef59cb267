#include "core/xml_element.h"

#include "support/run_peer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace xml_element_test_cpp {

using namespace pbx;

namespace {

std::vector<std::string> strings(const string_vector& v) {
    std::vector<std::string> out;
    for (const shared_string& s : v) out.emplace_back(view_of(s));
    return out;
}

using texts = std::vector<std::string>;

}  // namespace

TEST(xml_element, document_flag_passes_over_the_prolog) {
    const shared_string doc(
        "<?xml version=\"1.0\"?>\r\n<!-- settings -->\n<?pi x?><root a=\"1\"><c>x</c></root>\r\n");
    const xml_element with(doc, true);
    EXPECT_EQ(view_of(with.name), "root");
    EXPECT_EQ(strings(with.attributes), (texts{"a=\"1\""}));
    EXPECT_EQ(view_of(with.content), "<c>x</c>");
    const xml_element without(doc);
    EXPECT_TRUE(without.name.empty());
}

TEST(xml_element, parse_table) {
    struct case_ {
        const char* in;
        const char* name;
        texts attributes;
        const char* content;
    } cases[] = {
        {"<a>text</a>", "a", {}, "text"},
        {"  < b:x-1.y_z >t</b:x-1.y_z>", "b:x-1.y_z", {}, "t"},
        {"<a/>", "a", {}, ""},
        {"<a></a>", "a", {}, ""},
        {"<a x=\"1 2\" y='3 4'/>", "a", {"x=\"1 2\"", "y='3", "4'"}, ""},
        {"<a\tx=\"1\"\r\n y=2>in<b/>side</a>", "a", {"x=\"1\"", "y=2"}, "in<b/>side"},
        {"<a>x</b>", "a", {}, "x"},               // the end tag's name is not compared
        {"<a>x", "a", {}, ""},                     // no end tag: content left alone
        {"<a x=\"1", "a", {}, ""},                 // cut inside the start tag
        {"text<a>x</a>", "", {}, ""},
        {"<!-- c --><a/>", "", {}, ""},
        {"", "", {}, ""},
    };
    for (const case_& c : cases) {
        const xml_element e{shared_string(c.in)};
        EXPECT_EQ(view_of(e.name), c.name) << c.in;
        EXPECT_EQ(strings(e.attributes), c.attributes) << c.in;
        EXPECT_EQ(view_of(e.content), c.content) << c.in;
    }
}

TEST(xml_element, attributes) {
    const xml_element e(shared_string("<a q=\"x &amp; y\" plain=a&amp;b empty=\"\" eq=\"a=b\" spaced = \"v\"/>"));
    EXPECT_EQ(view_of(e.attribute("q")), "x & y");
    EXPECT_EQ(view_of(e.attribute("plain")), "a&amp;b");
    EXPECT_TRUE(e.attribute("empty").empty());
    EXPECT_EQ(view_of(e.attribute("eq")), "a=b");
    EXPECT_TRUE(e.attribute("spaced").empty());
    EXPECT_TRUE(e.attribute("missing").empty());
}

TEST(xml_element, children_by_name) {
    const xml_element e(shared_string("<r><a>first</a> <b>x&lt;y</b><a>second &amp;</a>junk <c>hidden</c></r>"));
    shared_string a, b, c("untouched"), missing("untouched");
    e.child_text("a", a);
    EXPECT_EQ(view_of(a), "second &");
    e.child("a", a);
    EXPECT_EQ(view_of(a), "second &amp;");
    e.child_texts("b", b, "missing", missing);
    EXPECT_EQ(view_of(b), "x&lt;y");
    EXPECT_EQ(view_of(missing), "untouched");
    e.child_texts("a", a, "b", b, "c", c, "missing", missing, "a", a);
    EXPECT_EQ(view_of(b), "x<y");
    EXPECT_EQ(view_of(c), "untouched");  // preceded by text: no name
    EXPECT_EQ(view_of(a), "second &");
    shared_string n1, n2, n3;
    e.child_texts("a", n1, "b", n2, "a", n3);
    EXPECT_EQ(view_of(n1), "second &amp;");
    EXPECT_TRUE(n3.empty());  // the first matching name takes the child
}

TEST(xml_element, writing) {
    EXPECT_EQ(view_of(xml_element("n", "").to_text()), "<n/>");
    xml_element e("n", "a<b");
    EXPECT_EQ(view_of(e.content), "a&lt;b");
    e.add_true_attribute("on");
    EXPECT_EQ(view_of(e.to_text()), "<n on=\"true\">a&lt;b</n>");
    EXPECT_EQ(view_of(e.to_text(true)), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<n on=\"true\">a&lt;b</n>");
    xml_element parent("p", "");
    parent.add_child(xml_element("c", "1"));
    parent.add_child(xml_element("c", ""));
    EXPECT_EQ(view_of(parent.to_text()), "<p><c>1</c><c/></p>");
    EXPECT_TRUE(xml_element().to_text(true).empty());
}

TEST(xml_element, indented_children) {
    xml_element root("root", ""), mid("mid", ""), flat("flat", "");
    root.indent = mid.indent = true;
    mid.to_indented_text(xml_element("leaf", "x"));
    root.to_indented_text(mid);
    EXPECT_EQ(view_of(root.to_text()),
              "<root>\r\n  <mid>\r\n    <leaf>x</leaf>\r\n  </mid>\r\n</root>");
    flat.to_indented_text(xml_element("a", ""));
    flat.to_indented_text(xml_element("b", ""));
    EXPECT_TRUE(flat.has_children);
    EXPECT_EQ(view_of(flat.to_text()), "<flat><a/><b/></flat>");
}

TEST(xml_element, cutting_elements_off_a_buffer) {
    using take = shared_string (*)(shared_string&);
    const take by_depth = xml_take_element, by_name = xml_take_element_by_name;
    struct case_ {
        take cut;
        const char* buffer;
        const char* piece;
        const char* left;
    } cases[] = {
        {by_depth, "<a>1</a><b>2</b>", "<a>1</a>", "<b>2</b>"},
        {by_depth, "<!-- note --><a/>", "<!-- note -->", "<a/>"},
        {by_depth, "<?xml version=\"1.0\"?><a/>", "<?xml version=\"1.0\"?>", "<a/>"},
        {by_depth, "lead <a><b/><c>x</c></a> tail", "lead <a><b/><c>x</c></a>", " tail"},
        {by_depth, "<a><b>", "<a><b>", ""},
        {by_depth, "plain text", "plain text", ""},
        {by_name, "<a><a>x</a></a>rest", "<a><a>x</a>", "</a>rest"},  // nesting is not counted
        {by_name, "<a><b>x</b></a><c/>", "<a><b>x</b></a>", "<c/>"},
        {by_name, "<a x=\"1\">v</a><b>w</b>", "", ""},
        {by_name, "<a/><b>w</b>", "", ""},
        {by_name, "xy<a>1</a>", "x", "y<a>1</a>"},
    };
    for (const case_& c : cases) {
        shared_string buffer(c.buffer);
        EXPECT_EQ(view_of(c.cut(buffer)), c.piece) << c.buffer;
        EXPECT_EQ(view_of(buffer), c.left) << c.buffer;
    }
}

TEST(xml_element, entities_and_quotes) {
    struct case_ {
        const char* in;
        const char* out;
    } unescape[] = {
        {"&apos;&quot;&aquot;&amp;&lt;&gt;", "'\"\"&<>"},
        {"&amp;lt;", "&lt;"},
        {"&#233; &nbsp; &", "&#233; &nbsp; &"},
        {"&amp", "&amp"},
        {"no entities", "no entities"},
    };
    for (const case_& c : unescape) EXPECT_EQ(view_of(xml_unescape(c.in)), c.out) << c.in;

    struct case_ quotes[] = {
        {"\"a &amp; b\"", "a & b"}, {"'x'", "x"}, {"\"", ""},  {"''", ""},
        {"'mixed\"", "'mixed\""},   {"a&amp;", "a&amp;"},       {"", ""},
    };
    for (const case_& c : quotes) EXPECT_EQ(view_of(strip_quotes(c.in)), c.out) << c.in;
}

TEST(xml_element, tag_content_search) {
    EXPECT_EQ(view_of(xml_tag_content("b", "<a><B x=\"1\">Hello World</B></a>")), "hello world");
    EXPECT_EQ(view_of(xml_tag_content("b", "<a><body>X</body><b>y</b></a>")), "x</body><b>y");
    EXPECT_TRUE(xml_tag_content("b", "<a>no such</a>").empty());
    EXPECT_TRUE(xml_tag_content("b", "</b><b").empty());
}

// ---------------------------------------------------------------- python3 xml.etree


TEST(xml_element, python_etree_parses_ours) {
    xml_element root("pbx-config", "");
    root.add_true_attribute("ready");
    xml_element user("user", "");
    user.add_child(xml_element("name", "Ann & Bob <\"ops\"> it's"));
    user.add_child(xml_element("empty", ""));
    user.add_child(xml_element("utf", "caf\xC3\xA9"));
    root.add_child(user);
    root.add_child(xml_element("count", "3"));
    const std::string program =
        "import sys, xml.etree.ElementTree as ET\n"
        "def show(e, depth=0):\n"
        "    print('  ' * depth + e.tag, sorted(e.attrib.items()), repr(e.text))\n"
        "    for c in e: show(c, depth + 1)\n"
        "sys.stdout.reconfigure(encoding='utf-8')\n"
        "show(ET.fromstring(data))\n";
    // Our text goes into the program as hex.
    static const char digits[] = "0123456789abcdef";
    const shared_string ours = root.to_text(true);
    std::string hex;
    for (const unsigned char c : view_of(ours)) hex += {digits[c >> 4], digits[c & 15]};
    const peer::result r = peer::run("python3 -", "data = bytes.fromhex('" + hex + "')\n" + program);
    ASSERT_TRUE(r.ok) << r.out;
    EXPECT_EQ(r.out,
              "pbx-config [('ready', 'true')] None\n"
              "  user [] None\n"
              "    name [] 'Ann & Bob <\"ops\"> it\\'s'\n"
              "    empty [] None\n"
              "    utf [] 'café'\n"
              "  count [] '3'\n");
}

TEST(xml_element, python_etree_output_reads_here) {
    // ElementTree writes children, attributes and escaped text; the text of
    // "all" is written with all five entities by the sax escape.
    const std::string program =
        "import xml.etree.ElementTree as ET\n"
        "from xml.sax.saxutils import escape\n"
        "root = ET.Element('settings', {'id': 'a&b', 'q': 'say \"hi\"'})\n"
        "ET.SubElement(root, 'item').text = '1 < 2 & 3 > 2'\n"
        "ET.SubElement(root, 'item').text = 'second'\n"
        "ET.SubElement(root, 'flag', {'on': 'true'})\n"
        "ET.SubElement(ET.SubElement(root, 'group'), 'item').text = 'inner'\n"
        "print(ET.tostring(root, encoding='unicode'))\n"
        "print('<all>' + escape('& < > \" \\'', {'\"': '&quot;', \"'\": '&apos;'}) + '</all>')\n";
    const peer::result r = peer::run("python3 -", program);
    ASSERT_TRUE(r.ok) << r.out;
    const std::string& out = r.out;
    const size_t nl = out.find('\n');
    ASSERT_NE(nl, std::string::npos) << out;
    const std::string first = out.substr(0, nl);
    const std::string second = out.substr(nl + 1, out.find('\n', nl + 1) - nl - 1);

    const xml_element root{shared_string(first.c_str())};
    EXPECT_EQ(view_of(root.name), "settings");
    EXPECT_EQ(view_of(root.attribute("id")), "a&b");
    EXPECT_EQ(view_of(root.attribute("q")), "say \"hi\"");
    shared_string item, group;
    root.child_text("item", item);
    root.child("group", group);
    EXPECT_EQ(view_of(item), "second");  // the last direct child of that name
    EXPECT_EQ(view_of(xml_element(group).decoded_text()), "inner");

    shared_string buffer = root.content;
    std::vector<std::string> names;
    while (!buffer.empty()) {
        const xml_element piece(xml_take_element(buffer));
        names.emplace_back(view_of(piece.name));
        if (names.size() == 1) {
            EXPECT_EQ(view_of(piece.decoded_text()), "1 < 2 & 3 > 2");
        }
        if (piece.name.equals("flag")) {
            EXPECT_EQ(view_of(piece.attribute("on")), "true");
        }
    }
    EXPECT_EQ(names, (texts{"item", "item", "flag", "group"}));

    const xml_element all{shared_string(second.c_str())};
    EXPECT_EQ(view_of(all.decoded_text()), "& < > \" '");
}

} // namespace xml_element_test_cpp
