// The web page store: the order of its sources, the web directories and
// what keeps names from the tables and requests inside them, deletion of
// modified copies, byte-order marks, help links.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include "page_fixture.h"

namespace web_pages_test_cpp {

using namespace pbx;
using namespace web_test;

namespace {

class web_pages_test : public page_fixture {
protected:
    // Wraps get_file() in standard strings. A domain or user of 0 asks for no particular one, and
    // the modification stamp is handed out only when the caller passes a place for it.
    std::string get(const std::string& name, int32_t in_domain = 0, int32_t user = 0, std::string* stamp = nullptr)
    {
        shared_string modified;
        const shared_string content = web_pages::get_file(text(name), modified, in_domain, user);
        if (stamp)
            *stamp = str(modified);
        return str(content);
    }
};

TEST_F(web_pages_test, sources_answer_from_the_most_specific_down)
{
    // Needed for the directory case, since the web directories are read only when this setting
    // allows it.
    settings[setting_http_content] = "all";
    builtin_pages[shared_string("p.htm")] = "built-in";
    write_text_file("pbxwebai/p.htm", "directory");
    // Each row has its own date, so the stamp shows that content and time come from the same
    // source.
    const int32_t system_row = add_page("p.htm", "system", 0, 0, "Jan, 02 2023 10:00:00 GMT");
    const int32_t domain_row = add_page("p.htm", "domain", domain, 0, "Jan, 03 2023 10:00:00 GMT");
    const int32_t user_row = add_page("p.htm", "user", domain, alice, "Jan, 04 2023 10:00:00 GMT");
    // Another account's copy is never seen.
    add_page("p.htm", "bob's", domain, bob);

    struct case_ {
        int32_t remove_after; // the row that answered, removed before the next case
        const char* content;
        const char* stamp;
        const char* log;
    } cases[] = {
        {user_row, "user", "Jan, 04 2023 10:00:00 GMT", "9 Load modified file p.htm for user 40"},
        {domain_row, "domain", "Jan, 03 2023 10:00:00 GMT", "9 Load modified file p.htm from domain"},
        {system_row, "system", "Jan, 02 2023 10:00:00 GMT", "9 Load modified file p.htm"},
        {0, "directory", nullptr, "9 Load file p.htm from the admin directory"},
    };
    // The same request is repeated while the source that answered is taken away, so each round
    // falls to the next one: user, domain, system, directory.
    for (const case_& k : cases) {
        env->log->clear();
        std::string stamp;
        EXPECT_EQ(get("p.htm", domain, alice, &stamp), k.content);
        // The directory file was written just now, so its stamp is not known beforehand and is not
        // compared.
        if (k.stamp) {
            EXPECT_EQ(stamp, k.stamp);
        }
        // The whole log is compared, so a source that was tried without success must not leave a
        // line.
        EXPECT_EQ(env->log->lines(), std::vector<std::string>{k.log}) << k.content;
        if (k.remove_after)
            tables::webpages.remove(k.remove_after);
    }
    std::filesystem::remove("pbxwebai/p.htm");
    std::string stamp;
    EXPECT_EQ(get("p.htm", domain, alice, &stamp), "built-in");
    // Built-in files have no time of their own here and carry this fixed stamp.
    EXPECT_EQ(stamp, "Aug, 18 2020 10:48:26 GMT");
    builtin_pages.clear();
    EXPECT_EQ(get("p.htm", domain, alice, &stamp), "");
    EXPECT_EQ(stamp, "");
}

TEST_F(web_pages_test, the_content_setting_chooses_the_directory_paths_in_order)
{
    // domain folder "pbx.test", alias folder "40", name "f.js"
    struct case_ {
        // With "all", every folder is tried at one depth before the next, shallower depth: domain
        // and alias, then domain, then the plain name. So email/pbx.test/40/f.js wins over
        // pbxwebai/pbx.test/f.js, although pbxwebai comes first among folders. "none" and the
        // empty value read no directory.
        const char* mode;
        std::vector<const char*> files; // each file holds its own path
        const char* expected;
    } cases[] = {
        {"none", {"pbxwebai/f.js", "pbxwebai/pbx.test/40/f.js"}, ""},
        {"", {"pbxwebai/f.js"}, ""},
        {"all", {"email/pbx.test/40/f.js", "pbxwebai/pbx.test/f.js", "pbxwebai/f.js"}, "email/pbx.test/40/f.js"},
        {"all", {"js/pbx.test/40/f.js", "email/pbx.test/40/f.js"}, "js/pbx.test/40/f.js"},
        {"all", {"pnp/pbx.test/f.js", "pbxwebai/f.js"}, "pnp/pbx.test/f.js"},
        {"all", {"pbxaui/f.js", "pnp/f.js", "email/f.js"}, "pbxaui/f.js"},
        // An empty file counts as absent.
        {"all", {"pbxwebai/pbx.test/40/f.js=", "pbxaui/pbx.test/40/f.js"}, "pbxaui/pbx.test/40/f.js"},
        // Any other value: the plain name only.
        {"plain", {"pbxwebai/pbx.test/40/f.js", "pbxwebai/pbx.test/f.js", "js/f.js"}, "js/f.js"},
    };
    const char* const folders[] = {"pbxwebai", "pbxaui", "pnp", "js", "email"};
    for (const case_& k : cases) {
        // Files of the previous case would otherwise answer for this one.
        for (const char* folder : folders)
            std::filesystem::remove_all(folder);
        for (std::string file : k.files) {
            // A trailing equals sign in the table marks a file to be created empty; it is cut off
            // before the name is used.
            const bool empty = file.back() == '=';
            if (empty)
                file.pop_back();
            write_text_file(file, empty ? "" : file);
        }
        settings[setting_http_content] = k.mode;
        EXPECT_EQ(get("f.js", domain, alice), k.expected) << k.mode << " " << k.files[0];
    }
}

TEST_F(web_pages_test, names_from_tables_and_requests_never_leave_the_directories)
{
    settings[setting_http_content] = "all";
    write_text_file("outside/x.htm", "outside");
    write_text_file("x.htm", "working directory");
    write_text_file("pbxwebai/x.htm", "inside");

    // A domain name and an alias that climb out of the folder.
    tables::domains.set(domain, "name", "../outside", false, false);
    // Used as a folder, the domain name would lead from pbxwebai to outside/x.htm. The path is
    // passed over and the plain name in pbxwebai answers.
    EXPECT_EQ(get("x.htm", domain, alice), "inside");
    const int32_t alias = tables::users.get(alice, "alias").to_int();
    tables::domains.set(domain, "name", "pbx.test", false, false);
    // Two steps up from pbxwebai/pbx.test would reach the x.htm in the working directory, whose
    // content differs from the expected one.
    tables::user_alias.set(alias, "name", "../..", false, false);
    EXPECT_EQ(get("x.htm", domain, alice), "inside");

    // Even with a file-name test that passes everything, the join refuses
    // climbing and absolute names.
    web_dispatch.is_safe_file_name = [](const shared_string&) { return true; };
    tables::domains.set(domain, "name", "..", false, false);
    EXPECT_EQ(get("x.htm", domain, 0), "inside");
    // The last name begins with an ordinary folder and climbs out only further on, so looking at
    // the start of a name is not enough.
    for (const char* name : {"../x.htm", "../outside/x.htm", "/etc/hostname", "a/../../x.htm"})
        EXPECT_EQ(get(name), "") << name;
    // The length of 10 keeps the zero byte and the ending behind it. A path cut at the zero byte
    // would name x.htm, which exists and would return "inside".
    const std::string with_nul("x.htm\0.png", 10);
    EXPECT_EQ(get(with_nul), "");

    // Unsafe names still match rows and built-in files.
    web_dispatch.is_safe_file_name = safe_name_rule;
    // Rows are matched by comparing names and open no file, so a name with dots in it is harmless
    // here.
    add_page("../odd.htm", "row");
    EXPECT_EQ(get("../odd.htm"), "row");
}

TEST_F(web_pages_test, directory_files_carry_their_modification_time)
{
    settings[setting_http_content] = "all";
    write_text_file("pbxaui/t.css", "body{}");
    const utimbuf times{1597747706, 1597747706}; // 2020-08-18 10:48:26 UTC
    ASSERT_EQ(utime("pbxaui/t.css", &times), 0);
    std::string stamp;
    EXPECT_EQ(get("t.css", 0, 0, &stamp), "body{}");
    EXPECT_EQ(stamp, "Aug, 18 2020 10:48:26 GMT");

    // With the formatter replaced, the stamp is the bare number of seconds. It equals the time set
    // by utime(), so the file's time reaches the formatter unshifted.
    web_dispatch.format_gmt_month_date = [](uint32_t seconds) { return shared_string(int32_t(seconds)); };
    get("t.css", 0, 0, &stamp);
    EXPECT_EQ(stamp, "1597747706");
}

TEST_F(web_pages_test, byte_order_marks_are_dropped_by_get_file_only)
{
    const std::string bom = "\xEF\xBB\xBF";
    builtin_pages[shared_string("b.txt")] = text(bom + "text");
    add_page("r.txt", bom + "row");
    shared_string modified;
    EXPECT_EQ(get("b.txt"), "text");
    // get_file2() hands out the stored bytes with the mark, while get_file() and
    // get_default_file() both drop it.
    EXPECT_EQ(str(web_pages::get_file2(shared_string("b.txt"), modified)), bom + "text");
    EXPECT_EQ(get("r.txt"), "row");
    EXPECT_EQ(str(web_pages::get_default_file(shared_string("b.txt"), 0)), "text");
}

TEST_F(web_pages_test, delete_removes_the_most_specific_copy_that_exists)
{
    struct case_ {
        // 1 stands for the test domain and 0 for none. In user, 1 is alice, 2 is bob and 0 nobody;
        // they are turned into row ids below.
        int32_t in_domain;
        int32_t user;
        std::vector<const char*> left; // contents of the rows that stay
    } cases[] = {
        {1, 1, {"system", "domain"}},  // the user's copy
        {1, 2, {"system", "user"}},    // no copy of bob: the domain's
        {1, 0, {"system", "user"}},    // the domain's
        {0, 0, {"domain", "user"}},    // the system-wide one
        {0, 1, {"domain", "user"}},    // no domain: the system-wide one
    };
    for (const case_& k : cases) {
        tables::webpages.clear();
        add_page("d.htm", "system");
        add_page("d.htm", "domain", domain);
        add_page("d.htm", "user", domain, alice);
        add_page("other.htm", "other", domain, alice);
        const int32_t user = k.user == 1 ? alice : k.user == 2 ? bob : 0;
        // One call removes one row at most: with alice's copy present the domain's and the
        // system's stay, so the next request falls back to the domain's.
        web_pages::delete_file(shared_string("d.htm"), k.in_domain ? domain : 0, user);
        std::vector<std::string> left;
        for (int32_t id = tables::webpages.first(); id; id = tables::webpages.next(id))
            if (tables::webpages.get(id, "name").equals("d.htm"))
                left.push_back(str(tables::webpages.get(id, "content")));
        EXPECT_EQ(left, std::vector<std::string>(k.left.begin(), k.left.end())) << k.in_domain << " " << k.user;
        // Four rows were added and one removed. As two copies of d.htm are left, the third row
        // must be other.htm.
        EXPECT_EQ(tables::webpages.size(), 3);
    }
}

TEST_F(web_pages_test, default_files_ignore_users_and_say_when_there_is_none)
{
    builtin_pages[shared_string("g.htm")] = "built-in";
    // Only alice's copy exists at first, and the built-in file still answers. The system row and
    // then the domain row are added afterwards, each taking over from the one before.
    add_page("g.htm", "user", domain, alice);
    EXPECT_EQ(str(web_pages::get_default_file(shared_string("g.htm"), domain)), "built-in");
    add_page("g.htm", "system");
    EXPECT_EQ(str(web_pages::get_default_file(shared_string("g.htm"), domain)), "system");
    add_page("g.htm", "domain", domain);
    EXPECT_EQ(str(web_pages::get_default_file(shared_string("g.htm"), domain)), "domain");
    // Without a domain the domain's row is passed over, although it is still there.
    EXPECT_EQ(str(web_pages::get_default_file(shared_string("g.htm"), 0)), "system");

    EXPECT_EQ(str(web_pages::get_default_file(shared_string("none.htm"), domain)), "");
    EXPECT_TRUE(env->log->has("5 Web Server: Default file none.htm not found")) << env->log->all();
}

TEST_F(web_pages_test, help_links_come_with_the_base_of_their_language)
{
    // Each line splits at its first colon, so the colon in https: stays in the value. Blanks
    // around both parts are dropped and both line endings are accepted. A path line sets a base
    // address, for one language if a second word names it, otherwise as the default.
    add_page("helplinks.txt", "# comment\r\n\r\n"
                              "  path : https://help.example/en/  \r\n"
                              "path: https://hilfe.example/de/ de\n"
                              "Welcome.HTM : start/login \n"
                              "\tusers.htm:accounts/users\n"
                              ":no key\n");
    struct case_ {
        const char* page;
        const char* language;
        const char* link;
    } cases[] = {
        {"welcome.htm", "en", "https://help.example/en/start/login"},
        {"WELCOME.htm", "de", "https://hilfe.example/de/start/login"},
        {"users.htm", "fr", "https://help.example/en/accounts/users"},
        {"missing.htm", "de", ""},
    };
    for (const case_& k : cases)
        EXPECT_EQ(str(get_help_link(text(k.page), text(k.language), true)), k.link) << k.page;
    EXPECT_EQ(str(get_help_link(shared_string("users.htm"), shared_string("en"), false)), "accounts/users");
    // Only welcome.htm and users.htm count as links; the comment, the blank line, the path lines
    // and the line without a key do not.
    EXPECT_EQ(help_links.size(), 2u);

    // The setting replaces the base for a language that has its own too: "de" no longer leads to
    // hilfe.example.
    settings[setting_app_doc] = "https://own.example/doc/";
    EXPECT_EQ(str(get_help_link(shared_string("welcome.htm"), shared_string("de"), true)),
              "https://own.example/doc/start/login");
}

// A value that lacks a final separator gets one in its own style. A backslash in the value decides
// for a backslash, even when a slash comes later, as in mixed\a/b.
TEST(web_pages, directory_options_get_their_separator)
{
    struct case_ {
        const char* value;
        const char* expected;
    } cases[] = {
        {"/srv/admin", "/srv/admin/"},     {"/srv/admin/", "/srv/admin/"}, {"C:\\web\\admin", "C:\\web\\admin\\"},
        {"mixed\\a/b", "mixed\\a/b\\"},    {"ends\\", "ends\\"},           {"", "kept/"},
    };
    for (const case_& k : cases) {
        // The starting value shows that an empty option leaves the directory as it was.
        shared_string directory("kept/");
        set_web_directory(directory, shared_string(k.value));
        EXPECT_EQ(str(directory), k.expected) << k.value;
    }
}

} // namespace

} // namespace web_pages_test_cpp
