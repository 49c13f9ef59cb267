// The desk phones of a domain: /rest/domain/<d>/macs, its list, one phone
// for a system administrator, and the changes of a POST.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "db/schema.h"
#include "domain_admin_fixture.h"

namespace domain_phones_test_cpp {

using namespace pbx;
using namespace rest_test;

// Counts the writes of one row file of "macs" while it lives: the file
// replaced under its name (written in place or moved there).
class row_write_counter {
public:
    explicit row_write_counter(int32_t row) : name_(std::to_string(row) + ".xml")
    {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        inotify_add_watch(fd_, str(tables::macs.directory).c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
    }
    ~row_write_counter() { close(fd_); }
    int writes()
    {
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (char* at = buffer; at < buffer + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(at);
                if (e->len > 0 && name_ == e->name)
                    ++count_;
                at += sizeof(inotify_event) + e->len;
            }
        }
        return count_;
    }

private:
    std::string name_;
    int fd_ = -1;
    int count_ = 0;
};

class domain_phones : public domain_admin_fixture {
protected:
    void SetUp() override
    {
        domain_admin_fixture::SetUp();
        templ = tables::btmpl.create(false);
        tables::btmpl.set(templ, "name", "Reception \"A\"", false, false);
        tables::btmpl.set(templ, "domain", shared_string(domain), true, false);
        deleted = add_account(domain, "extensions", "49");
        desk = add_phone(alice, "0004F2000001");
        tables::macs.set(desk, "domain", shared_string(domain), false, false);
        tables::macs.set(desk, "user", text(std::to_string(alice) + " " + std::to_string(deleted) + " " +
                                             std::to_string(carol)), false, false);
        update_phone_account_index(desk, text(std::to_string(alice)), tables::macs.get(desk, "user"));
        tables::macs.set(desk, "pass", "old-pass", false, false);
        tables::macs.set(desk, "templ", shared_string(templ), false, false);
        tables::macs.set(desk, "vendor", "Snom", false, false);
        tables::macs.set(desk, "model", "D785", false, false);
        tables::macs.set(desk, "version", "10.1", false, false);
        tables::macs.set(desk, "rps", "r", false, false);
        tables::macs.set(desk, "buttons", "{\"buttons\":[]}", true, false);
        bare = add_phone(carol, "0004F2000002");
        tables::macs.set(bare, "domain", shared_string(domain), true, false);
        foreign = add_phone(other_user, "0004F2000099");
        tables::macs.set(foreign, "domain", shared_string(other_domain), false, false);
        tables::macs.set(foreign, "pass", "their-pass", true, false);
        tables::users.remove(deleted);
        accounts_test::calls.clear();
    }
    std::string col(int32_t phone, const char* column) { return str(tables::macs.get(phone, column)); }
    std::vector<std::string> rps_calls()
    {
        std::vector<std::string> out;
        for (const std::string& line : accounts_test::calls)
            if (line.rfind("rps ", 0) == 0)
                out.push_back(line);
        return out;
    }

    int32_t templ = 0, deleted = 0, desk = 0, bare = 0, foreign = 0;
};

TEST_F(domain_phones, get_lists_the_domains_phones_and_shows_one_with_its_password_to_a_system_admin)
{
    const std::string desk_members =
        "\"address\":\"0004F2000001\",\"extensions\":[\"40\",\"\",\"42\"],\"template\":\"Reception \\\"A\\\"\","
        "\"vendor\":\"Snom\",\"model\":\"D785\",\"version\":\"10.1\",\"rps\":\"r\",\"buttons\":true";
    const std::string list = "[{" + desk_members +
                             "},{\"address\":\"0004F2000002\",\"extensions\":[\"42\"],\"template\":\"\",\"vendor\":\"\","
                             "\"model\":\"\",\"version\":\"\",\"rps\":\"\",\"buttons\":false}]";
    struct case_ {
        const char* what;
        bool system;
        const char* query;
        int status;
        std::string body;
    } const cases[] = {
        {"domain admin", false, "", 200, list},
        {"domain admin asking for one", false, "?adr=0004F2000001", 200, list},
        {"domain admin asking for a foreign one", false, "?adr=0004F2000099", 200, list},
        {"system admin", true, "", 200, list},
        {"system admin asking for one", true, "?adr=0004F2000001", 200, "{\"password\":\"old-pass\"," + desk_members + "}"},
        {"system admin asking for a foreign one", true, "?adr=0004F2000099", 200,
         "{\"password\":\"their-pass\",\"address\":\"0004F2000099\",\"extensions\":[\"40\"],\"template\":\"\","
         "\"vendor\":\"\",\"model\":\"\",\"version\":\"\",\"rps\":\"\",\"buttons\":false}"},
        {"system admin asking for none", true, "?adr=0004f2000001", 404, ""},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.what);
        env->log->clear();
        const answer a = call(k.system ? system_admin() : domain_admin(), "GET",
                              std::string("/rest/domain/pbx.test/macs") + k.query);
        EXPECT_EQ(a.status, k.status);
        EXPECT_EQ(k.status < 400 ? a.body : refusal(a), k.status < 400 ? std::string(k.body) : refusal_for(k.status));
        EXPECT_EQ(env->log->all().find("Unsupported"), std::string::npos);
    }
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/domain/pbx.test/macs").header("Content-Type"), "application/json");
}

TEST_F(domain_phones, post_changes_a_phone_and_writes_its_row_once)
{
    struct case_ {
        const char* what;
        const char* body;
        const char* answer;
        int writes;
        const char* model;
        const char* vendor;
        bool new_password;
    } const cases[] = {
        {"new password and model", "{\"mac\":\"0004F2000001\",\"password\":true,\"model\":\"D865\"}", "true", 1, "D865",
         "Snom", true},
        {"all four texts", "{\"mac\":\"0004F2000001\",\"vendor\":\"\",\"model\":\"M\",\"version\":\"2\",\"rps\":\"q\"}",
         "true", 1, "M", "", false},
        {"vendor a number", "{\"mac\":\"0004F2000001\",\"vendor\":7}", "false", 0, "D785", "Snom", false},
        {"password a string", "{\"mac\":\"0004F2000001\",\"password\":\"x\"}", "false", 0, "D785", "Snom", false},
        {"unknown phone", "{\"mac\":\"0004F2000003\",\"model\":\"M\"}", "false", 0, "D785", "Snom", false},
        {"mac a number", "{\"mac\":4,\"model\":\"M\"}", "false", 0, "D785", "Snom", false},
        {"not an object", "[\"0004F2000001\"]", "false", 0, "D785", "Snom", false},
        {"lower-case mac", "{\"mac\":\"0004f2000001\",\"model\":\"M\"}", "false", 0, "D785", "Snom", false},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.what);
        tables::macs.set(desk, "model", "D785", false, false);
        tables::macs.set(desk, "vendor", "Snom", false, false);
        tables::macs.set(desk, "pass", "old-pass", true, false);
        row_write_counter counter(desk);
        const answer a = call(domain_admin(), "POST", "/rest/domain/pbx.test/macs", k.body);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, k.answer);
        EXPECT_EQ(counter.writes(), k.writes);
        EXPECT_EQ(col(desk, "model"), k.model);
        EXPECT_EQ(col(desk, "vendor"), k.vendor);
        if (k.new_password) {
            EXPECT_TRUE(std::regex_match(col(desk, "pass"), std::regex("[0-9a-z]{16}"))) << col(desk, "pass");
        } else {
            EXPECT_EQ(col(desk, "pass"), "old-pass");
        }
    }
    EXPECT_TRUE(rps_calls().empty());
}

TEST_F(domain_phones, post_password_false_removes_the_phone_everywhere_and_tells_the_redirect_service)
{
    const answer a = call(domain_admin(), "POST", "/rest/domain/pbx.test/macs",
                          "{\"mac\":\"0004F2000001\",\"password\":false,\"vendor\":\"Other\"}");
    EXPECT_EQ(a.body, "true");
    EXPECT_FALSE(tables::macs.exists(desk));
    for (int32_t account : {alice, carol}) {
        resultset phones;
        get_account_phones(account, phones);
        EXPECT_EQ(*phones.find(desk), -1) << account;
    }
    EXPECT_EQ(rps_calls(), std::vector<std::string>{"rps " + std::to_string(domain) + " 0004F2000001 sub"});
}

// A domain administrator may not touch another tenant's phone; a system
// administrator may, and the redirect service hears of the phone's own
// domain.
TEST_F(domain_phones, post_for_a_phone_of_another_domain_needs_a_system_admin)
{
    const char* change = "{\"mac\":\"0004F2000099\",\"password\":true,\"model\":\"X\"}";
    EXPECT_EQ(call(domain_admin(), "POST", "/rest/domain/pbx.test/macs", change).body, "false");
    EXPECT_EQ(col(foreign, "pass"), "their-pass");
    EXPECT_EQ(col(foreign, "model"), "");
    EXPECT_EQ(call(domain_admin(), "POST", "/rest/domain/pbx.test/macs",
                   "{\"mac\":\"0004F2000099\",\"password\":false}").body,
              "false");
    EXPECT_TRUE(tables::macs.exists(foreign));
    EXPECT_TRUE(rps_calls().empty());

    EXPECT_EQ(call(system_admin(), "POST", "/rest/domain/pbx.test/macs", change).body, "true");
    EXPECT_EQ(col(foreign, "model"), "X");
    EXPECT_EQ(call(system_admin(), "POST", "/rest/domain/pbx.test/macs",
                   "{\"mac\":\"0004F2000099\",\"password\":false}").body,
              "true");
    EXPECT_FALSE(tables::macs.exists(foreign));
    EXPECT_EQ(rps_calls(), std::vector<std::string>{"rps " + std::to_string(other_domain) + " 0004F2000099 sub"});
}

TEST_F(domain_phones, strangers_get_403_and_other_methods_404)
{
    for (const char* method : {"GET", "POST", "DELETE"}) {
        SCOPED_TRACE(method);
        EXPECT_EQ(call(other_admin(), method, "/rest/domain/pbx.test/macs", "{\"mac\":\"0004F2000001\"}").status, 403);
        EXPECT_EQ(call(user_of(alice), method, "/rest/domain/pbx.test/macs").status, 403);
    }
    env->log->clear();
    const answer a = call(domain_admin(), "DELETE", "/rest/domain/pbx.test/macs");
    EXPECT_EQ(a.status, 404);
    EXPECT_TRUE(env->log->has("4 REST: Unsupported call for domain admins")) << env->log->all();
    EXPECT_TRUE(tables::macs.exists(desk));
}

} // namespace domain_phones_test_cpp
