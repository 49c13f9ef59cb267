// Template expansion: the scanner's rules for brace groups, conditional
// sections, every directive, header capture, the include guard, and the
// plain placeholder substitution.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/mutex.h"
#include "core/run_mutexes.h"
#include "core/url_encode.h"
#include "mail/neighbours.h"
#include "mail/templates/template_expansion.h"
#include "mail_fixture.h"
#include "support/log_capture.h"
#include "support/seam_override.h"
#include "web/forms/dictionary.h"
#include "web/web_pages.h"

namespace template_expansion_test_cpp {

using namespace pbx;
using namespace mail_test;

namespace {

// Feeds small templates to expand_template and compares the text that comes out, mostly from
// tables of input and expected output. The fixture holds the variables and the header list, and
// both are passed to each expansion: captured headers pile up in the list and a directive can
// change the variables, so tests clear them between rows where it matters. Pages for includes go
// into the global page store and texts into the global dictionary, and TearDown removes them
// again. The last test covers substitute_variables, the simpler placeholder form, and needs no
// fixture.
class template_expansion : public mail_fixture {
protected:
    void SetUp() override
    {
        mail_fixture::SetUp();
        // Held during the whole test body. TearDown releases it before the base tear-down, the
        // reverse of the order here.
        ctrl_run_mutex.lock("template test", 1);
    }

    void TearDown() override
    {
        // The page store and the dictionary outlive the test, so what it added would be seen by
        // the tests that follow.
        for (const std::string& name : files_)
            builtin_pages.erase(ss(name));
        dict_clear();
        ctrl_run_mutex.unlock("template test", 1);
        mail_fixture::TearDown();
    }

    // A file of the web page store, for includes.
    void file(const std::string& name, const std::string& content)
    {
        // Replaces a page already stored under this name, and TearDown erases it without putting
        // the old one back. Use names that no real page has.
        builtin_pages[ss(name)] = ss(content);
        files_.push_back(name);
    }

    // The page name matters in two ways: it selects the dictionary section ("t.htm" reads section
    // "t"), and it counts as already open for the include guard. The header list is not cleared
    // here.
    std::string expand(const std::string& text, const std::string& page = "t.htm")
    {
        return str(expand_template(ss(text), 0, vars, ss(page), headers));
    }

    void var(const std::string& name, const std::string& value) { vars[ss(name)] = ss(value); }

    // Input and output: the click-to-dial directive adds image names to the "images" variable.
    template_variables vars;
    mail_header_list headers;

private:
    std::vector<std::string> files_;
};

struct case_ {
    const char* text;
    const char* expected;
};

} // namespace

TEST_F(template_expansion, scanner_rules)
{
    var("x", "v");
    // The word "ssi" is matched in any case and may follow blanks, while the command after it must
    // be in lower case. An unknown command gives nothing, but a brace group that is no directive,
    // such as "{color:red}", stays as text.
    const case_ cases[] = {
        {" \t\r\n plain text \r\n\t ", "plain text"},
        {"{  SSI variable x}", "v"},
        {"a{SsI variable x}b", "avb"},
        // The command itself is case-sensitive.
        {"a{ssi Variable x}b", "ab"},
        {"a{ssi}b", "ab"},
        {"p {color:red} q", "p {color:red} q"},
        {"a{ssi variable x} {b and more", "av {b and more"},
        {"{unclosed", "{unclosed"},
        // The first brace is not closed before the directive's own "}".
        {"a{b {ssi variable x} c", "a{b {ssi variable x} c"},
        {"a}b", "a}b"},
        // "lng" without a dictionary text gives nothing.
        {"a{lng key}b", "ab"},
    };
    for (const case_& k : cases)
        EXPECT_EQ(expand(k.text), k.expected) << k.text;
}

TEST_F(template_expansion, sections)
{
    // With a value the section is shown if the variable equals it. Without one it is shown if the
    // variable exists and is empty, so an absent variable hides both forms.
    const char* section = "a{ssi start x 1}in{ssi stop x 1}out";
    const char* empty_section = "a{ssi start x}in{ssi stop x}out";
    // Nested row with x=1: "start x 2" fails and raises the skip counter to 1, the inner pair
    // holds and leaves it alone, "stop x 2" fails and lowers it to 0, so just "yes" is output. In
    // the row with a lone stop the counter leaves zero in the other direction and never returns,
    // which silences the rest.
    struct section_case {
        const char* text;
        const char* x; // null: absent
        const char* expected;
    } cases[] = {
        {section, "1", "ainout"},
        {section, "2", "aout"},
        {section, nullptr, "aout"},
        {empty_section, "", "ainout"},
        {empty_section, "1", "aout"},
        {empty_section, nullptr, "aout"},
        // Nested sections: the inner stop lowers what its start raised.
        {"{ssi start x 2}{ssi start x 1}no{ssi stop x 1}{ssi variable x}{ssi stop x 2}yes", "1", "yes"},
        // A failing stop without its start: nothing more is output.
        {"a{ssi stop x 1}b{ssi variable x}{ssi start x 2}c", "2", "a"},
        // Literal groups and "lng" are skipped too.
        {"{ssi start x 1}{a}{lng k}{ssi stop x 1}z", "2", "z"},
    };
    for (const section_case& k : cases) {
        vars.clear();
        if (k.x)
            var("x", k.x);
        EXPECT_EQ(expand(k.text), k.expected) << k.text << " x=" << (k.x ? k.x : "(absent)");
    }
}

TEST_F(template_expansion, an_include_has_its_own_skip_counter)
{
    // The unmatched stop silences the rest of the included page, so "j" is lost. The outer page
    // has its own counter and still outputs "b".
    file("inc.htm", "i{ssi stop nothing 1}j");
    EXPECT_EQ(expand("a{ssi file inc.htm}b"), "aib");
    // A skipped include is not read at all.
    EXPECT_EQ(expand("a{ssi start absent}{ssi file inc.htm}{ssi stop absent}b"), "ab");
}

TEST_F(template_expansion, directives)
{
    // The outer blanks are trimmed on inclusion. The "p" goes into the header X-Part instead of
    // the text, which leaves "[A&B <x>|]", and the varh after the include reads it back, ignoring
    // case.
    file("part.htm", "  [{ssi variable name}|{ssi header X-Part}p{ssi header}]  ");
    // The dictionary is addressed by page name without ".htm", key and language. This text exists
    // in "de" alone, the next one in "en" alone.
    dict_set(shared_string("t"), shared_string("hello"), shared_string("de"), shared_string("Hallo {name}"));
    dict_set(shared_string("part"), shared_string("hello"), shared_string("en"), shared_string("Hi"));
    var("lang", "de");
    var("name", "A&B <x>");
    var("status", "BUSY");
    var("empty", "");
    // In the enum rows BUSY matches "busy" regardless of case, and the "+" in "In+use" becomes a
    // blank. "=None" matches a variable that is there but empty; an absent one gives nothing even
    // then.
    const case_ cases[] = {
        // Dictionary texts: "li" as it is, "lng" with the variables.
        {"{ssi li hello}", "Hallo {name}"},
        {"{lng  hello }", "Hallo A&B <x>"},
        // The include sees the same variables and header list.
        {"<{ssi file part.htm}>{ssi varh x-part}", "<[A&B <x>|]>p"},
        {"{ssi file missing.htm}.", "."},
        {"{ssi variable name}", "A&B <x>"},
        {"{ssi htmvar name}", "A&#38;B &#60;x&#62;"},
        {"[{ssi variable absent}{ssi htmvar absent}]", "[]"},
        {"{ssi enum status idle=Idle busy=In+use}", "In use"},
        {"{ssi enum status idle=Idle}", ""},
        {"{ssi enum empty x=X =None}", "None"},
        {"{ssi enum status =None}", ""},
        {"{ssi enum absent =None}", ""},
        {"{ssi c2dcode name}", ""},
        {"{ssi oem login}|{ssi oem web}|{ssi oem help}|{ssi oem banner}|{ssi oem faxbanner}|{ssi oem vmbanner}",
         "L|W|H|B|F|V"},
        {"{ssi oem other}.", "."},
        {"{ssi unknown x}.", "."},
    };
    set(226, "L");
    set(228, "W");
    set(229, "H");
    set(233, "B");
    set(234, "F");
    set(235, "V");
    set(227, "(c) {0} us");
    for (const case_& k : cases) {
        // Captures add to the list, so the X-Part of one row would otherwise still be there for
        // varh in a later one.
        headers.clear();
        EXPECT_EQ(expand(k.text), k.expected) << k.text;
    }
    // The copyright text with {0} as the year of this build's date.
    EXPECT_EQ(str(template_build_year()), std::string(__DATE__).substr(7));
    // __DATE__ has the form "Mmm dd yyyy", so substr(7) leaves the four digits of the year.
    EXPECT_EQ(expand("{ssi oem copyright}"), "(c) " + std::string(__DATE__).substr(7) + " us");
    // An empty "lang" is passed on as it is: the dictionary reads it as "en".
    var("lang", "");
    // The page name selects the section "part", the one with an English text for this key.
    EXPECT_EQ(expand("{ssi li hello}", "part.htm"), "Hi");
}

TEST_F(template_expansion, header_capture)
{
    var("name", "Ann");
    // Text between the two header directives goes to the header, with its variables expanded, and
    // is missing from the output.
    EXPECT_EQ(expand("{ssi header Subject}Hello {ssi variable name}{ssi header}Body"), "Body");
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(str(headers[0].first), "Subject");
    EXPECT_EQ(str(headers[0].second), "Hello Ann");

    // The same name again while current changes nothing; later, a second
    // pair of that name; varh gives every value in list order.
    headers.clear();
    // The first A collects "1" and, as the repeated start changes nothing, "2" as well. After the
    // close "x" is output, a new A collects "3", and varh joins "12" and "3" behind the blank.
    EXPECT_EQ(expand("{ssi header A}1{ssi header A}2{ssi header}x{ssi header A}3{ssi header} {ssi varh a}"),
              "x 123");
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(str(headers[0].second), "12");
    EXPECT_EQ(str(headers[1].second), "3");
}

TEST_F(template_expansion, click_to_dial_links)
{
    // Replaces the function that builds the link with one of fixed host, so the expected text
    // depends on just the account and the number.
    test_support::seam_override url(mail_neighbours.click_to_dial_url,
                                    [](int32_t account, const shared_string& number) {
                                        std::string u = "https://pbx.test:8443/remote_call.htm?user=" +
                                                        std::to_string(account) + "&dest=" + str(url_encode(number));
                                        return ss(u);
                                    });
    const int32_t account = tables::users.create(false);
    tables::users.set(account, "type", "extensions", false, false);
    const int32_t row = tables::extensions.create(false);
    // This name and the next hold quotes, angle brackets and an ampersand. They must appear
    // percent-encoded in the address book link, or they would break out of the href attribute.
    tables::extensions.set(row, "first_name", "Jo\"><script>", false, false);
    tables::extensions.set(row, "display_name", "O'Neil & Co", false, false);
    tables::users.set(account, "id", shared_string(row), false, false);
    const int32_t alias = tables::user_alias.create(false);
    tables::user_alias.set(alias, "name", "41", false, false);
    tables::users.set(account, "alias", shared_string(alias), false, false);

    // The number "+1 2" becomes "%2b1+2": the plus is escaped because a bare one stands for the
    // blank.
    const std::string link = "https://pbx.test:8443/remote_call.htm?user=" + std::to_string(account) + "&dest=%2b1+2";
    struct c2d_case {
        const char* text;
        const char* user;   // null: absent
        const char* images; // null: absent before
        std::string expected;
        const char* images_after;
    } cases[] = {
        {"{ssi c2d n}", nullptr, nullptr, "", nullptr},
        {"{ssi c2d n}", "0", nullptr, "", nullptr},
        {"{ssi c2d n}", "", nullptr, "<a href=\"" + link + "\">+1 2</a>", nullptr},
        {"{ssi c2d n call.png}", "", "logo.png", "<a href=\"" + link + "\"><img src=\"cid:call.png\"></a>",
         "logo.png call.png"},
        {"{ssi c2d n call.png book.png}", "", nullptr,
         "<a href=\"" + link + "\"><img src=\"cid:call.png\"></a><a href=\"https://pbx.test:8443/usr_adrbook.htm?"
         "first=Jo%22%3e%3cscript%3e&last=O%27Neil+%26+Co&number=41&speed=&cmc=&addadrbook=Create\">"
         "<img src=\"cid:book.png\"></a>",
         "call.png book.png"},
        {"{ssi c2dcode n}", "", nullptr, "+1 2", nullptr},
    };
    for (const c2d_case& k : cases) {
        vars.clear();
        var("n", "+1 2");
        // An empty string in the table stands for the account created above, whose id is known
        // only at run time. "0" is passed on as it is and gives no link.
        if (k.user)
            var("user", std::string(k.user).empty() ? std::to_string(account) : k.user);
        if (k.images)
            var("images", k.images);
        EXPECT_EQ(expand(k.text), k.expected) << k.text;
        // Looked up after the expansion, which appends the picture names: "logo.png" becomes
        // "logo.png call.png", and an absent variable is created. A directive without pictures
        // must not create it.
        const auto images = vars.find(shared_string("images"));
        if (k.images_after) {
            ASSERT_NE(images, vars.end()) << k.text;
            EXPECT_EQ(str(images->second), k.images_after) << k.text;
        } else if (!k.images) {
            EXPECT_EQ(images, vars.end()) << k.text;
        }
    }
}

TEST_F(template_expansion, includes_of_themselves_end)
{
    test_support::log_capture log(log_category_email, 4);
    file("self.htm", "s{ssi file self.htm}");
    file("a.htm", "a{ssi file b.htm}");
    file("b.htm", "b{ssi file a.htm}");
    // The first include is expanded and the one inside it refused, so each page on the way appears
    // once. A refused include leaves no text, and the expansion goes on.
    EXPECT_EQ(expand("{ssi file self.htm}"), "s");
    EXPECT_EQ(expand("{ssi file a.htm}"), "ab");
    // A template that includes itself by its own page name.
    EXPECT_EQ(expand("x{ssi file t.htm}", "t.htm"), "x");
    EXPECT_EQ(log.count("4 Template include of self.htm refused: nested too deep or recursive"), 1) << log.all();

    // A chain of distinct files stops at the depth bound.
    for (int i = 1; i <= 12; ++i)
        file("c" + std::to_string(i) + ".htm", std::to_string(i % 10) + "{ssi file c" + std::to_string(i + 1) + ".htm}");
    // The pages c1 to c8 are expanded and the include of c9 is refused, which gives "0" and then
    // the digits 1 to 8. The limit is checked as well, so a change of it shows up here by name.
    EXPECT_EQ(expand("0{ssi file c1.htm}"), "012345678");
    EXPECT_EQ(template_include_depth_limit, 8);
}

TEST(substitute_variables, placeholders)
{
    template_variables vars;
    vars[shared_string("x")] = shared_string("X");
    vars[shared_string("e")] = shared_string();
    // The default after the slash is for a variable that exists but is empty. An unknown name
    // leaves the whole group as it stands, default included. In "{ //e//def/more }" the extra
    // slashes are passed over and what follows the default is dropped. Of nested braces the
    // innermost group is replaced.
    const case_ cases[] = {
        {"a{x}b", "aXb"},
        {"{ x \t}", "X"},
        {"{x/def}", "X"},
        {"{e/def}", "def"},
        {"{e}.", "."},
        {"{ //e//def/more }", "def"},
        {"{absent/def} { absent }", "{absent/def} { absent }"},
        {"{{x}", "{X"},
        {"{a{x}}", "{aX}"},
        {"tail {x", "tail {x"},
        {"no braces", "no braces"},
        {"", ""},
    };
    for (const case_& k : cases)
        EXPECT_EQ(str(substitute_variables(ss(k.text), vars)), k.expected) << k.text;

    // The list form: the first pair of a name counts.
    const std::vector<std::pair<shared_string, shared_string>> list = {
        {shared_string("n"), shared_string("1")}, {shared_string("n"), shared_string("2")}};
    // "n" is in the list twice and gives "1", the first value. "m" is not in it, so its group
    // stays.
    EXPECT_EQ(str(substitute_variables(shared_string("<{n}>{m}"), list)), "<1>{m}");
}

} // namespace template_expansion_test_cpp
