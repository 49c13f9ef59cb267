// Page templates: the directives, escaping of session variables, edit-mode
// markup, includes that reach themselves, placeholders whose values hold
// placeholders, the call-list and address-book loops, keypad digits.
#include <gtest/gtest.h>

#include "accounts/account_fixture.h"
#include "accounts/account_settings.h"
#include "page_fixture.h"
#include "support/run_peer.h"

namespace page_template_test_cpp {

using namespace pbx;
using namespace web_test;

namespace {

// Seeds the dictionary that the tests' templates read. A text is keyed by page name without its
// extension, then the entry: "{lng hello}" expanded as page.htm reads "page/hello" and gives "Hi",
// while the same directive inside inc.htm reads "inc/hello" and gives "Included".
class page_template : public page_fixture {
protected:
    void SetUp() override
    {
        // The base set-up runs first, so the dictionary assigned below is the one the tests see.
        page_fixture::SetUp();
        dictionary = {
            {"page/hello", "Hi"},
            {"page/json", "say \"hi\"\\"},
            {"page/greet", "Hello {name}"},
            {"page/bad", "Bad }{name}"},
            {"page/plain", "<b>raw</b>"},
            {"page/title", "Title"},
            {"inc/hello", "Included"},
            {"page/call", "{name}|{number}|{time};"},
            {"page/entry", "{first_name}|{last_name}|{name}|{number}|{display};"},
        };
    }
};

TEST_F(page_template, directives_expand_and_the_rest_is_copied)
{
    http_request& c = connection();
    // The session has no "editmode", so texts come out bare, without the edit markup that a later
    // test expects.
    web_session& s = bind_session(c, "sess-1", session_user, alice);
    add_page("inc.htm", "<i>{lng hello}</i>");
    // The plain and $ forms escape the inserted value for HTML ("A&B" gives "A&amp;B"), the * form
    // escapes with backslashes for a script string. An inserted value is not scanned again: a name
    // of "{name}" ends as "Hello {name}". A closing brace ahead of the opening one leaves the text
    // as it stands.
    struct case_ {
        const char* name; // session variable "name"
        const char* content;
        const char* expected;
    } cases[] = {
        {"", "a{b[c", "a{b[c"},
        {"", "x{lng hello}y", "xHiy"},
        {"", "{lng  hello }", "Hi"},
        {"", "{lng *json}", "say \\\"hi\\\"\\\\"},
        {"A&B", "{lng greet}", "Hello A&amp;B"},
        {"<i>", "{lng $greet}", "Hello &lt;i&gt;"},
        {"\"q\"", "{lng *greet}", "Hello \\\"q\\\""},
        {"{name}", "{lng greet}", "Hello {name}"},
        {"x", "{lng bad}", "Bad }{name}"},
        {"", "[[plain]]", "<b>raw</b>"},
        {"", "[[missing]]", ""},
        {"", "[[ #version ]]", "1a2b3c"},
        {"", "v[[#domain name]]", "vpbx.test"},
        {"", "[[#file inc.htm]].", "<i>Included</i>."},
        {"", "[[#file none.htm]].", "."},
        {"", "{lng}[x]", "[x]"},
        // Unclosed: the rest once, as it stands.
        {"", "ab{lng x", "ab{lng x"},
        {"", "{lng hello}ab[[x", "Hiab[[x"},
        {"", "a{loop start adrbook x", "a{loop start adrbook x"},
        {"", "a{loop start adrbook}x", "a{loop start adrbook}x"},
        {"", "a{loop start adrbook}x{loop end ", "a{loop start adrbook}x{loop end "},
    };
    for (const case_& k : cases) {
        // Set for each row, also when empty, so that no row sees the name of the row before it.
        s.set("name", shared_string(k.name));
        EXPECT_EQ(expand(c, k.content), k.expected) << k.content;
    }
    // The "[[missing]]" row must leave no trace here, as entries are collected in edit mode only.
    EXPECT_TRUE(c.page_collect.empty());
}

TEST_F(page_template, a_refused_request_expands_nothing_more)
{
    http_request& c = connection();
    // With the status already at 403 even the literal "text" ahead of the directive is dropped,
    // not just the directive's result.
    c.status = 403;
    EXPECT_EQ(expand(c, "text{lng hello}"), "");
}

TEST_F(page_template, edit_mode_marks_entries_and_collects_them)
{
    http_request& c = connection();
    web_session& s = bind_session(c, "sess-1", session_system_admin, 0);
    s.set("editmode", "true");
    s.set("name", "N");

    // The element's id is "lng-" and the entry's name. The link hands jedit the same id and the
    // page's file, so the two must stay in step.
    EXPECT_EQ(expand(c, "{lng hello}"),
              "<b style=\"font-weight:normal;\" id=\"lng-hello\">Hi</b> <a href=\"javascript:void(0)\" "
              "style=\"font-size:xx-small; vertical-align:top; color:grey;\" "
              "onclick=\"jedit('lng-hello', 'page.htm');\">Edit</a>");
    // The $ and * forms get no tags, just the entry's name in parentheses. "other#title" reads
    // entry title of page other, which the dictionary lacks: its text is empty but its name still
    // shows.
    EXPECT_EQ(expand(c, "{lng $title}|{lng $other#title}|{lng *greet}"), "Title (title)| (other#title)|Hello N (greet)");
    // The session gathers one JSON object per $ or * directive, in order of expansion and each
    // with a trailing comma. "other#title" is split into id and file, and the plain "{lng hello}"
    // expanded earlier is not among them.
    EXPECT_EQ(str(s.get("quoteditems")), "{\"id\":\"title\",\"text\":\"Title\",\"file\":\"page\"},"
                                         "{\"id\":\"title\",\"text\":\"\",\"file\":\"other\"},"
                                         "{\"id\":\"greet\",\"text\":\"Hello N\",\"file\":\"page\"}");
    // In edit mode a missing entry shows its name in brackets, where the same directive gives
    // nothing outside it.
    EXPECT_EQ(expand(c, "[[missing]][[plain]]"), "[missing]<b>raw</b>");
    // One pair of file and entry for each of the two [[...]] directives, found or not. The size is
    // asserted because front() on an empty container is undefined.
    ASSERT_EQ(c.page_collect.size(), 2u);
    EXPECT_EQ(str(c.page_collect.front().first), "page.htm");
    EXPECT_EQ(str(c.page_collect.front().second), "missing");
}

// The page path comes from the request: in the markup it must stay one
// script string inside one attribute value, as a browser's parser reads it.
TEST_F(page_template, python_html_parser_reads_the_edit_markup_of_a_hostile_path)
{
    http_request& c = connection();
    web_session& s = bind_session(c, "sess-1", session_system_admin, 0);
    s.set("editmode", "true");
    // Holds both kinds of quote, an ampersand that begins an entity, and angle brackets, so that
    // it could end the script string, the attribute or the tag.
    const std::string path = "x');alert(1);('\" onmouseover=\"alert(2)&amp;<b>.htm";
    const std::string markup = expand(c, "{lng hello}", path);
    // The script prints start tags with their attributes and ignores the text between them, so an
    // attribute or tag that broke out of the path would add a line. It stands in single quotes for
    // the shell and therefore must not contain one itself.
    const peer::result parsed = peer::run(
        "python3 -c '\n"
        "import sys\n"
        "from html.parser import HTMLParser\n"
        "class P(HTMLParser):\n"
        "    def handle_starttag(self, tag, attrs):\n"
        "        for name, value in attrs:\n"
        "            print(tag, name, value)\n"
        "P().feed(sys.stdin.read())\n'",
        markup);
    ASSERT_TRUE(parsed.ok);
    // The parser decodes entities in attribute values, so "&amp;" left in the path would print as
    // "&". It prints as "\x26amp;", which shows that the ampersand was escaped for the script too.
    EXPECT_EQ(parsed.out, "b style font-weight:normal;\n"
                          "b id lng-hello\n"
                          "a href javascript:void(0)\n"
                          "a style font-size:xx-small; vertical-align:top; color:grey;\n"
                          "a onclick jedit('lng-hello', "
                          "'x\\x27);alert(1);(\\x27\\x22 onmouseover=\\x22alert(2)\\x26amp;\\x3cb\\x3e.htm');\n");
}

TEST_F(page_template, includes_that_reach_themselves_end)
{
    http_request& c = connection();
    add_page("self.htm", "x[[#file self.htm]]");
    // The content passed in counts as the first level and gives the first x, so the number of x
    // equals the depth limit, not the limit plus one.
    EXPECT_EQ(expand(c, "x[[#file self.htm]]", "self.htm"), std::string(template_depth_limit, 'x'));
    EXPECT_EQ(env->log->count("3 Template: include of self.htm not expanded (too deep or too many)"), 1);

    // Ten includes of itself on each level would never end by depth alone.
    std::string ten;
    for (int i = 0; i < 10; ++i)
        ten += "[[#file fan.htm]]";
    // Each expansion of fan.htm writes one y, and the outer content has none, so the y's count the
    // includes carried out. Unlimited, they would grow tenfold a level: 10, 100, 1000.
    add_page("fan.htm", "y" + ten);
    const std::string out = expand(c, ten, "fan.htm");
    EXPECT_EQ(out, std::string(template_include_limit, 'y'));
}

TEST_F(page_template, unknown_loops_are_logged_and_give_nothing)
{
    http_request& c = connection();
    // Expanded before a session is bound. The result is not looked at, but a log line from it
    // would break the exact comparison at the end.
    expand(c, "{loop start missed}x{loop end}");
    bind_session(c, "sess-1", session_user, alice);
    // The loop's body is dropped and the text on both sides stays. The log names just the first
    // word, "foo", not its argument.
    EXPECT_EQ(expand(c, "a{loop start foo bar}x{loop end}b"), "ab");
    EXPECT_EQ(env->log->lines(), std::vector<std::string>{"3 Unknown loop type foo"});
}

TEST_F(page_template, call_list_loops_give_the_newest_25_records_of_their_kind)
{
    accounts_test::local_now.hour = 9;
    http_request& c = connection();
    indexed_table& cdre = tables::cdre;
    auto add_record = [&](int32_t account, const char* kind, const std::string& from) {
        const int32_t id = cdre.create(false);
        cdre.set(id, "u", shared_string(account), false);
        cdre.set(id, "ct", kind, false);
        cdre.set(id, "f", text(from), false);
        // The same time in each record, so newest first can only follow the order of creation.
        cdre.set(id, "s", "1700000000.000", true);
        return id;
    };
    for (int i = 0; i < 30; ++i)
        add_record(alice, "m", "\"Caller " + std::to_string(i) + "\" <sip:" + std::to_string(100 + i) + "@pbx.test>");
    add_record(alice, "d", "<tel:+4930123>");
    add_record(bob, "m", "<sip:999@pbx.test>");

    // Without a session nothing is read.
    EXPECT_EQ(expand(c, "{loop start missed}{lng call}{loop end}"), "");

    bind_session(c, "sess-1", session_user, alice);
    // "{loop end x}" closes the loop as "{loop end}" does, and the brackets show that the text
    // around it is kept.
    const std::string missed = expand(c, "[{loop start missed}{lng call}{loop end x}]");
    std::string expected = "[";
    // Of the records 0 to 29 the newest 25 are 29 down to 5; 0 to 4 fall off. Bob's 999 must not
    // appear.
    for (int i = 29; i >= 5; --i)
        expected += "Caller " + std::to_string(i) + "|" + std::to_string(100 + i) + "|" +
                    str(format_time_by_domain(shared_string("1700000000.000"), shared_string("Zone/Test"),
                                              shared_string("en"))) +
                    ";";
    EXPECT_EQ(missed, expected + "]");
    EXPECT_EQ(expand(c, "{loop start dialed}{lng call}{loop end}"),
              "+4930123|+4930123|" + str(format_time_by_domain(shared_string("1700000000.000"),
                                                                 shared_string("Zone/Test"), shared_string("en"))) +
                  ";");
    EXPECT_EQ(expand(c, "{loop start received}{lng call}{loop end}"), "");
    // The loop's variables stay after it.
    EXPECT_EQ(str(c.get_session().get("number")), "+4930123");
}

TEST_F(page_template, address_book_loops_match_keypad_digits_within_their_limit)
{
    http_request& c = connection();
    table& book = tables::adrbook;
    auto add_entry = [&](int32_t user, const char* first, const char* name, const char* number) {
        const int32_t id = book.create(false);
        book.set(id, "domain", shared_string(domain), false, false);
        // An entry without a user belongs to the whole domain, one with a user to that user's own
        // book.
        if (user)
            book.set(id, "user", shared_string(user), false, false);
        book.set(id, "first", first, false, false);
        book.set(id, "name", name, false, false);
        book.set(id, "number", number, false, false);
        // Differs from the number, so the output shows which field was used: 201 is followed by
        // d201, while extension 42 shows 42 twice.
        book.set(id, "display_number", text(std::string("d") + number), false, false);
    };
    add_entry(0, "Jan", "Smith", "201");  // first name "Ja": 52
    add_entry(0, "Ann", "Lang", "202");   // name "La": 52
    add_entry(0, "J", "Ng", "203");       // too short for two digits
    add_entry(0, "Jane", "Doe", "");      // no number
    add_entry(alice, "Kay", "Lamb", "301"); // personal: "Ka" 52
    add_entry(bob, "Jax", "Other", "401"); // bob's book
    add_account(domain, "extensions", "42", {{"first_name", "Karl"}, {"display_name", "Kent"}});

    web_session& s = bind_session(c, "sess-1", session_user, alice);
    s.last_parameters[shared_string("match")] = "52";
    const char* body = "{lng entry}";
    // The result is sorted by name, but the limit counts before the sort: "adrbook 1" on the
    // domain's book gives Jan Smith, stored first, although Ann Lang leads the full list. A
    // negative limit gives nothing. With "include_local" at "false" extension 42 drops out.
    struct case_ {
        const char* loop_head;
        const char* pref;          // the extension's "adrbook_pref"
        const char* include_local; // the extension's "include_local"
        const char* expected;
    } cases[] = {
        {"adrbook", "", "", "Karl|Kent|Karl Kent|42|42;Kay|Lamb|Kay Lamb|301|d301;Ann|Lang|Ann Lang|202|d202;"
                            "Jan|Smith|Jan Smith|201|d201;"},
        {"adrbook 2", "", "", "Karl|Kent|Karl Kent|42|42;Kay|Lamb|Kay Lamb|301|d301;"},
        {"adrbook", "domain", "false", "Ann|Lang|Ann Lang|202|d202;Jan|Smith|Jan Smith|201|d201;"},
        {"adrbook 1", "domain", "false", "Jan|Smith|Jan Smith|201|d201;"},
        {"adrbook", "personal", "false", "Kay|Lamb|Kay Lamb|301|d301;"},
        {"adrbook -1", "", "", ""},
    };
    const int32_t extension = tables::users.get(alice, "id").to_int();
    for (const case_& k : cases) {
        // Both settings are written for each row, so none is left over from the row before.
        tables::extensions.set(extension, "adrbook_pref", k.pref, false, false);
        tables::extensions.set(extension, "include_local", k.include_local, false, false);
        EXPECT_EQ(expand(c, std::string("{loop start ") + k.loop_head + "}" + body + "{loop end}"), k.expected)
            << k.loop_head << " " << k.pref;
    }

    // Empty digits match every entry with a number; the domain's preference
    // applies when the extension has none.
    tables::extensions.set(extension, "adrbook_pref", "", false, false);
    // The extensions still appear below, since the last row left "include_local" empty. The
    // domain's own entries, Ann and Jan, drop out.
    tables::domains.set(domain, "adrbook_pref", "personal", false, false);
    s.last_parameters.clear();
    EXPECT_EQ(expand(c, "{loop start adrbook}{lng entry}{loop end}"),
              "Alice|Adams|Alice Adams|40|40;Bob|Baker|Bob Baker|41|41;Karl|Kent|Karl Kent|42|42;"
              "Kay|Lamb|Kay Lamb|301|d301;");

    // Not an extension: nothing.
    const int32_t hunt = add_account(domain, "hunts", "50");
    s.set("id", shared_string(hunt));
    EXPECT_EQ(expand(c, "{loop start adrbook}{lng entry}{loop end}"), "");
}

TEST(page_template_keypad, letters_map_to_keypad_digits)
{
    // One digit per byte: B, o, b give 2, 6, 2, and anything but a letter gives 0, digits
    // included, so "Bob-1" is 26200. The two bytes of a UTF-8 letter give two zeros. "@", "[", "`"
    // and "{" are the direct neighbours of the letter ranges.
    struct case_ {
        const char* text;
        const char* digits;
    } cases[] = {
        {"Bob-1", "26200"}, {"Quinn", "78466"}, {"Zoe", "963"},  {"abcdefghijklmnopqrstuvwxyz", "22233344455566677778889999"},
        {"@[`{\x7f", "00000"}, {"\xc3\xa4 9", "0000"}, {"", ""},
    };
    for (const case_& k : cases)
        EXPECT_EQ(str(keypad_digits(shared_string(k.text))), k.digits) << k.text;
}

} // namespace

} // namespace page_template_test_cpp
