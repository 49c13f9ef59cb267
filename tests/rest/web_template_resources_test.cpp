// The customised copies of web files at the system, domain and account
// levels: one file as a level sees it, the lists of copies with their
// "warn" flag, storing and deleting, what is reloaded, and the content tag
// of the web pages.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/neighbours.h"
#include "db/schema.h"
#include "domain_admin_fixture.h"
#include "prov/timezone/date_formats.h"
#include "rest/wire.h"
#include "web/web_pages.h"

namespace web_template_resources_test_cpp {

using namespace pbx;
using namespace rest_test;

// Each entry is one reload request as "<domain number> <name>", for example "0 a.js" for the
// system level. The list stands outside the fixture because the hook that fills it is a plain
// function pointer, so the lambda stored there cannot capture a fixture object.
std::vector<std::string> reloads;

// The fixture replaces process-wide state: the reload hook, the table of built-in pages and the
// version tag of the web pages. Each is saved before its first change and put back in TearDown, so
// a page that a test adds or rewrites does not reach the next test. The helpers below build
// request bodies and expected answers as plain text, and the tests compare whole bodies with them.
class web_template_resources : public domain_admin_fixture {
protected:
    void SetUp() override
    {
        domain_admin_fixture::SetUp();
        wire_rest();
        reloads.clear();
        saved_reload_ = db_neighbours.reload_web_file;
        // The hook only records the call, so a test sees which domain and file were to be reloaded
        // without the real reload running.
        db_neighbours.reload_web_file = [](int32_t d, const shared_string& name) {
            reloads.push_back(std::to_string(d) + " " + str(name));
        };
        // The whole map is copied, not just the entry changed below, because tests add further
        // names to it; putting the copy back also removes those.
        saved_pages_ = builtin_pages;
        saved_version_ = web_pages_version;
        builtin_pages[shared_string("x.xml")] = "<builtin/>";
        // A known starting tag; the tests look only at whether a call changes it, not at the new
        // value.
        web_pages_version = "1A2B3C";
        web_test::settings[setting_http_content] = "none";
    }
    void TearDown() override
    {
        builtin_pages = saved_pages_;
        web_pages_version = saved_version_;
        db_neighbours.reload_web_file = saved_reload_;
        domain_admin_fixture::TearDown();
    }

    // The text is joined without JSON escaping, so the arguments must hold no quotes or
    // backslashes. The order of the members matters too, because the result is compared with the
    // answer's body as a string.
    static std::string file_entry(const std::string& content, const std::string& comment,
                                  const std::string& original, const std::string& templ)
    {
        return "{\"content\":\"" + content + "\",\"comment\":\"" + comment + "\",\"original\":\"" + original +
               "\",\"template\":\"" + templ + "\"}";
    }
    // The content and comment go into the body unescaped, as in file_entry; the file's name
    // belongs in the query of the path.
    answer put(http_request& c, const std::string& path, const std::string& content, const std::string& comment)
    {
        return call(c, "PUT", path, "{\"content\":\"" + content + "\",\"comment\":\"" + comment + "\"}");
    }

    const std::string system_path = "/rest/system/webtempl";
    const std::string domain_path = "/rest/domain/pbx.test/webtempl";
    // Account 40 is alice's and account 42 is carol's; carol stores no copy, so her path shows
    // what an account inherits.
    const std::string user_path = "/rest/user/40@pbx.test/webtempl";
    const std::string user2_path = "/rest/user/42@pbx.test/webtempl";

private:
    void (*saved_reload_)(int32_t, const shared_string&) = nullptr;
    std::map<shared_string, shared_string> saved_pages_;
    shared_string saved_version_;
};

TEST_F(web_template_resources, a_file_is_the_nearest_copy_else_the_builtin_text)
{
    // A present but empty name asks for a file, not the list.
    EXPECT_EQ(call(system_admin(), "GET", system_path + "?name=").body, file_entry("", "", "", ""));
    // Without any copy the built-in text is both the content and the template, while comment and
    // original stay empty.
    EXPECT_EQ(call(system_admin(), "GET", system_path + "?name=x.xml").body,
              file_entry("<builtin/>", "", "", "<builtin/>"));

    // The stores go from the outer level to the inner one, and the expected originals depend on
    // that. The domain's copy records the built-in text although a system copy already exists, but
    // the account's copy records "dom", so it has to be stored after the domain's.
    EXPECT_EQ(put(system_admin(), system_path + "?name=x.xml", "sys", "by sys").body, "true");
    EXPECT_EQ(put(domain_admin(), domain_path + "?name=x.xml", "dom", "by dom").body, "true");
    EXPECT_EQ(put(user_of(alice), user_path + "?name=x.xml", "usr", "by alice").body, "true");
    // The checks after the loop refer to these rows by index, so a row added or moved here changes
    // what they expect.
    struct case_ {
        std::string path;
        std::string entry;
    } cases[] = {
        {system_path, file_entry("sys", "by sys", "<builtin/>", "<builtin/>")},
        {domain_path, file_entry("dom", "by dom", "<builtin/>", "<builtin/>")},
        // The account's copy remembers what the account saw when it was
        // first stored: the domain's copy.
        {user_path, file_entry("usr", "by alice", "dom", "<builtin/>")},
        // An account without its own copy inherits its domain's.
        {user2_path, file_entry("dom", "by dom", "<builtin/>", "<builtin/>")},
        {"/rest/domain/other.test/webtempl", file_entry("sys", "by sys", "<builtin/>", "<builtin/>")},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.path);
        // One administrator reads every path, so the differences between the answers come from the
        // path and not from who asks.
        const answer a = call(system_admin(), "GET", k.path + "?name=x.xml");
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.header("Content-Type"), "application/json");
        EXPECT_EQ(a.body, k.entry);
    }

    // Deleting an account's copy that it does not have leaves the domain's.
    EXPECT_EQ(call(user_of(carol), "DELETE", user2_path + "?name=x.xml").body, "false");
    EXPECT_EQ(call(user_of(carol), "GET", user2_path + "?name=x.xml").body, cases[3].entry);
    // Removing the levels one at a time lets carol's view fall back step by step: from "dom" to
    // "sys", and then to the built-in text.
    EXPECT_EQ(call(domain_admin(), "DELETE", domain_path + "?name=x.xml").body, "true");
    EXPECT_EQ(call(user_of(carol), "GET", user2_path + "?name=x.xml").body, cases[4].entry);
    EXPECT_EQ(call(system_admin(), "DELETE", system_path + "?name=x.xml").body, "true");
    EXPECT_EQ(call(system_admin(), "DELETE", system_path + "?name=x.xml").body, "false");
    EXPECT_EQ(call(user_of(carol), "GET", user2_path + "?name=x.xml").body,
              file_entry("<builtin/>", "", "", "<builtin/>"));
    // Alice's own copy outlives both outer copies, and its original is still "dom" although the
    // domain's copy is gone.
    EXPECT_EQ(call(user_of(alice), "GET", user_path + "?name=x.xml").body, cases[2].entry);
}

TEST_F(web_template_resources, lists_show_the_copies_of_a_level_with_names_and_warn)
{
    // The first store of y.xml records "old" as its original. Once the built-in text is "new" the
    // two differ, which is why the list expects "warn" to be true for it.
    builtin_pages[shared_string("y.xml")] = "old";
    put(system_admin(), system_path + "?name=y.xml", "s", "c1");
    put(system_admin(), domain_path + "?name=x.xml", "d", "c2");
    put(system_admin(), user_path + "?name=x.xml", "u", "c3");
    put(system_admin(), "/rest/domain/other.test/webtempl?name=z.xml", "o", "c4");
    // The built-in text changes after the first store; a later store keeps
    // the original of the first.
    builtin_pages[shared_string("y.xml")] = "new";
    // If this store took a fresh original, that would be "new", equal to the built-in text, and
    // "warn" would turn false.
    put(system_admin(), system_path + "?name=y.xml", "s2", "c1");

    // The filters of the system list take the numbers of the domain and the account, while the
    // rows show their names.
    const std::string d = std::to_string(domain);
    const std::string y = R"({"name":"y.xml","domain":"","user":"","comment":"c1","warn":true})";
    const std::string x_dom = R"({"name":"x.xml","domain":"pbx.test","user":"","comment":"c2","warn":false})";
    // The account's copy was first stored over the domain's copy, which
    // differs from the built-in text: "warn" where the lists judge by the
    // built-in text, not in the account's own list. z.xml has no built-in
    // text at all.
    const std::string x_usr = R"({"name":"x.xml","domain":"pbx.test","user":"40","comment":"c3","warn":true})";
    const std::string z = R"({"name":"z.xml","domain":"other.test","user":"","comment":"c4","warn":false})";
    // An absent user filter lists the domain's copy and those of its accounts; a present but empty
    // one keeps the domain's copy alone. The lists of a domain leave out the "domain" member, and
    // those of an account leave out "user" as well.
    struct case_ {
        std::string path;
        std::string body;
    } cases[] = {
        {system_path, "[" + y + "," + x_dom + "," + x_usr + "," + z + "]"},
        {system_path + "?domain=" + d, "[" + x_dom + "," + x_usr + "]"},
        {system_path + "?domain=" + d + "&user=", "[" + x_dom + "]"},
        {system_path + "?domain=" + d + "&user=" + std::to_string(alice), "[" + x_usr + "]"},
        {domain_path, R"([{"name":"x.xml","user":"","comment":"c2","warn":false},)"
                      R"({"name":"x.xml","user":"40","comment":"c3","warn":true}])"},
        {domain_path + "?user=" + std::to_string(alice), R"([{"name":"x.xml","user":"40","comment":"c3","warn":true}])"},
        {user_path, R"([{"name":"x.xml","comment":"c3","warn":false}])"},
        {user2_path, "[]"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.path);
        EXPECT_EQ(call(system_admin(), "GET", k.path).body, k.body);
    }
}

TEST_F(web_template_resources, stores_reload_and_move_the_content_tag_by_level)
{
    // The rows run in order on the same table, and later ones need what earlier ones left. The
    // domain's first DELETE answers "true" because its PUT came before, and the second answers
    // "false" because the copy is gone.
    struct case_ {
        std::string who;
        std::string method;
        std::string path;
        // System copies reload under domain number 0 and domain copies under the domain's own
        // number, while account copies cause no reload. Only the calls accepted at the system
        // level move the tag.
        std::string reload; // "" none
        bool tag_moves;
        std::string answer;
    } cases[] = {
        // A script of the system is the main administrator's to store.
        {"sysadmin", "PUT", system_path + "?name=a.js", "", false, ""},
        {"system", "PUT", system_path + "?name=a.js", "0 a.js", true, "true"},
        {"sysadmin", "DELETE", system_path + "?name=a.js", "", false, ""},
        {"system", "POST", system_path + "?name=a.js", "0 a.js", true, "true"},
        {"domain", "PUT", domain_path + "?name=a.js", std::to_string(domain) + " a.js", false, "true"},
        {"user", "POST", user_path + "?name=a.js", "", false, "true"},
        {"user", "DELETE", user_path + "?name=a.js", "", false, "true"},
        {"domain", "DELETE", domain_path + "?name=a.js", std::to_string(domain) + " a.js", false, "true"},
        {"domain", "DELETE", domain_path + "?name=a.js", "", false, "false"},
        {"system", "DELETE", system_path + "?name=a.js", "0 a.js", true, "true"},
        // Nothing removed, yet the tag moves.
        {"system", "DELETE", system_path + "?name=a.js", "", true, "false"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.method + " " + k.path);
        // Cleared for each row, so that an entry found afterwards comes from this call.
        reloads.clear();
        const std::string before = str(web_pages_version);
        http_request& c = k.who == "system"     ? main_admin()
                          : k.who == "sysadmin" ? system_admin()
                          : k.who == "domain"   ? domain_admin()
                                                : user_of(alice);
        const answer a = call(c, k.method.c_str(), k.path, R"({"content":"text"})");
        EXPECT_EQ(a.status, k.who == "sysadmin" ? 403 : 200);
        // A refused row is checked against "no_right", and its own answer column is not looked at.
        // A DELETE that removes nothing still has status 200 and says so with "false" in the body.
        EXPECT_EQ(a.status == 403 ? refusal(a) : a.body, a.status == 403 ? "no_right" : std::string(k.answer));
        EXPECT_EQ(reloads.empty() ? "" : reloads.front(), k.reload);
        EXPECT_EQ(str(web_pages_version) != before, k.tag_moves);
    }
}

TEST_F(web_template_resources, a_store_keeps_the_original_and_stamps_the_time)
{
    put(system_admin(), system_path + "?name=x.xml", "one", "first");
    builtin_pages[shared_string("x.xml")] = "<changed/>";
    // The expected stamp below is 1609459200 + 61, so it must come from the second store and not
    // from the first.
    advance(61);
    // Absent members store empty texts.
    EXPECT_EQ(call(system_admin(), "POST", system_path + "?name=x.xml", "{}").body, "true");
    // An empty domain and an empty user together select the system's copy of the name.
    const int32_t row = tables::webpages.find3("name", "x.xml", "domain", "", "user", "");
    ASSERT_GT(row, 0);
    EXPECT_EQ(str(tables::webpages.get(row, "original")), "<builtin/>");
    EXPECT_EQ(str(tables::webpages.get(row, "content")), "");
    EXPECT_EQ(str(tables::webpages.get(row, "comment")), "");
    EXPECT_EQ(str(tables::webpages.get(row, "timestamp")), str(format_gmt_month_date(1'609'459'261)));
    // The second store changed the existing row instead of adding another.
    EXPECT_EQ(tables::webpages.size(), 1);
}

TEST_F(web_template_resources, unsupported_calls_and_refusals)
{
    // Storing and deleting need a non-empty name, whereas a GET with an empty one is answered.
    // PATCH is refused even with a name.
    struct case_ {
        const char* method;
        std::string path;
    } cases[] = {
        {"PUT", system_path},
        {"POST", system_path + "?name="},
        {"DELETE", system_path + "?domain=1"},
        {"PUT", domain_path},
        {"DELETE", user_path + "?name="},
        {"PATCH", system_path + "?name=x.xml"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(std::string(k.method) + " " + k.path);
        // The log is emptied first, so the line found below was written by this call.
        env->log->clear();
        const answer a = call(system_admin(), k.method, k.path, R"({"content":"x"})");
        EXPECT_EQ(a.status, 404);
        EXPECT_EQ(refusal(a), refusal_for(a.status));
        EXPECT_TRUE(env->log->has("4 REST: Unsupported call for web templates")) << env->log->all();
    }
    // These paths and methods are supported, so the refusal is about rights: 403 here, not the 404
    // above. Neither kind of refusal may leave a row behind.
    EXPECT_EQ(call(domain_admin(), "GET", system_path).status, 403);
    EXPECT_EQ(put(other_admin(), domain_path + "?name=x.xml", "x", "").status, 403);
    EXPECT_EQ(put(user_of(carol), user_path + "?name=x.xml", "x", "").status, 403);
    EXPECT_EQ(tables::webpages.size(), 0);
}

TEST_F(web_template_resources, names_are_table_keys_never_paths)
{
    const std::filesystem::path cwd = std::filesystem::current_path();
    web_test::settings[setting_http_content] = "all";
    // Percent-decoded, the first three are "../../evil", "/tmp/evil" and "a/b". Used as paths they
    // would create the very files or directory that the end of the test looks for.
    const char* names[] = {"..%2F..%2Fevil", "%2Ftmp%2Fevil", "a%2Fb", "..", "%C3%A9t%C3%A9.xml"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        for (const std::string& path : {system_path, domain_path, user_path}) {
            EXPECT_EQ(put(system_admin(), path + "?name=" + name, "evil", "").body, "true");
            const answer got = call(system_admin(), "GET", path + "?name=" + name);
            // Only the start of the body is compared, because the members after the content can
            // differ between levels. Each copy is deleted before the next level is tried, so
            // "evil" cannot be inherited from an outer one.
            EXPECT_EQ(got.body.rfind("{\"content\":\"evil\"", 0), 0u) << got.body;
            EXPECT_EQ(call(system_admin(), "DELETE", path + "?name=" + name).body, "true");
        }
    }
    // 10 MB of content are stored as sent.
    const std::string big(10 * 1024 * 1024, 'a');
    EXPECT_EQ(put(system_admin(), system_path + "?name=big.txt", big, "").body, "true");
    const int32_t row = tables::webpages.find("name", "big.txt");
    ASSERT_GT(row, 0);
    EXPECT_EQ(tables::webpages.get(row, "content").length(), int(big.size()));
    // Removed directly from the table, so that the final count covers only what the calls above
    // left.
    tables::webpages.remove(row);
    EXPECT_FALSE(std::filesystem::exists(cwd.parent_path() / "evil"));
    EXPECT_FALSE(std::filesystem::exists(cwd.parent_path().parent_path() / "evil"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/evil"));
    EXPECT_FALSE(std::filesystem::exists(cwd / "a"));
    EXPECT_EQ(tables::webpages.size(), 0);
}

} // namespace web_template_resources_test_cpp
