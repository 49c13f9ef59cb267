// The main administrator's script console: who may post a script (never
// without a password, never from a foreign page), and what the answer says
// of a script that compiles and runs, fails to compile or throws, in the
// shared script context.
#include <gtest/gtest.h>

#include <string>

#include "core/logging.h"
#include "domain_admin_fixture.h"
#include "rest/resources/neighbours.h"
#include "rest/wire.h"
#include "script/script_host.h"
#include "script/script_loader.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace script_resource_test_cpp {

using namespace pbx;
using namespace rest_test;

// Drives /rest/system/script through the fixture's call() with sessions of different rights. SetUp
// loads the built-in scripts and puts the real runner into rest_resources_hooks, so a posted
// script is really executed unless a test replaces that hook afterwards.
class script_resource : public domain_admin_fixture {
protected:
    void SetUp() override
    {
        domain_admin_fixture::SetUp();
        wire_rest();
        load_builtin_scripts();
        rest_resources_hooks.run_posted_script = run_posted_script;
    }

    http_request& main_admin() { return session_of_type(session_builtin_admin); }
    answer post(http_request& c, const std::string& script) { return call(c, "POST", "/rest/system/script", script); }

    // Initialised when the fixture is constructed, so it sees the hooks before SetUp assigns the
    // runner.
    test_support::seam_override<rest_resources_neighbours> saved_{rest_resources_hooks};
};

TEST_F(script_resource, scripts_run_in_one_shared_context)
{
    test_support::log_capture log(log_category_script, 9);
    // The rows depend on their order, because each script sees what earlier ones left behind. Row
    // one sets 41 and row two raises it to 42. The row with the syntax error never reaches its
    // increment and the throwing row changes nothing, so the last row still finds 42.
    struct case_ {
        const char* script;
        const char* body;
    } cases[] = {
        {"var rest_console_seen = 41;", "true"},
        {"if (rest_console_seen !== 41) throw new Error('lost'); rest_console_seen++;", "true"},
        {"", "true"},
        {"rest_console_seen++ +;", "false"},
        {"throw new Error('on purpose');", "false"},
        {"if (rest_console_seen !== 42) throw new Error('changed');", "true"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.script);
        const answer a = post(main_admin(), k.script);
        // A script that fails to compile or throws still gets 200; only the body tells success
        // from failure.
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.header("Content-Type"), "text/plain");
        EXPECT_EQ(a.body, k.body);
    }
    bool compile_line = false;
    // rfind with position 0 is a prefix test, so the engine's own wording after "SyntaxError" may
    // vary.
    for (const std::string& line : log.lines())
        compile_line = compile_line || line.rfind("1 Compilation failed: SyntaxError", 0) == 0;
    EXPECT_TRUE(compile_line) << ::testing::PrintToString(log.lines());
}

TEST_F(script_resource, only_the_main_administrator_with_a_password_from_the_own_origin)
{
    int runs = 0;
    // A lambda without captures cannot reach the local runs, but it can use a static pointer. The
    // pointer is set in a separate statement because a static initialiser runs only once per
    // process.
    static int* counter = nullptr;
    counter = &runs;
    rest_resources_hooks.run_posted_script = [](const shared_string&) {
        ++*counter;
        return true;
    };
    // Against the host pbx.test, the origin matches regardless of case, but another scheme, an
    // added port or the literal "null" is refused. A missing origin is accepted.
    struct case_ {
        const char* who;
        const char* origin; // "" none
        bool pw_set;
        int status;
    } cases[] = {
        {"main", "", true, 200},
        {"basic main", "", true, 200},
        {"main", "http://pbx.test", true, 200},
        {"main", "HTTP://PBX.TEST", true, 200},
        {"main", "http://evil.example", true, 403},
        {"main", "https://pbx.test", true, 403},
        {"main", "http://pbx.test:8080", true, 403},
        {"main", "null", true, 403},
        {"main", "", false, 403},
        {"basic main", "", false, 403},
        {"system", "", true, 403},
        {"domain", "", true, 403},
        {"basic sysadm", "", true, 403},
        {"none", "", true, 403},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(std::string(k.who) + " origin=" + k.origin + (k.pw_set ? "" : " no password"));
        // The setting holds the MD5 digest of the password; an empty one means that none is set,
        // which must block even the main administrator.
        web_test::settings[setting_pw_pass] = k.pw_set ? str(md5_hex(shared_string(admin_password))) : "";
        const std::string who = k.who;
        http_request& c = who == "main"           ? main_admin()
                          : who == "basic main"   ? basic(std::string("admin:") + admin_password)
                          : who == "system"       ? system_admin()
                          : who == "domain"       ? domain_admin()
                          : who == "basic sysadm" ? basic("sysadm:sys-pw")
                                                  : no_session();
        c.headers.append("Host: pbx.test\r\n");
        // The origin goes into both the raw header text and the request's origin field; an empty
        // string leaves both untouched.
        if (*k.origin) {
            c.headers.append(text(std::string("Origin: ") + k.origin + "\r\n"));
            c.origin = k.origin;
        }
        // The counter runs on across the cases, so the difference shows whether this post alone
        // ran the script: 1 for a 200, 0 for a refusal.
        const int before = runs;
        const answer a = post(c, "1;");
        EXPECT_EQ(a.status, k.status);
        EXPECT_EQ(runs - before, k.status == 200 ? 1 : 0);
        if (k.status == 403) {
            EXPECT_EQ(a.status_line.substr(a.status_line.find(' ') + 1), "403 Permission denied");
            // Only the request without a login gets "not_logged_in"; a main administrator refused
            // for his origin or missing password gets "no_right", like the lesser administrators.
            EXPECT_EQ(refusal(a), who == "none" ? "not_logged_in" : "no_right") << who;
        }
    }
}

TEST_F(script_resource, other_methods_and_the_default_without_scripting)
{
    env->log->clear();
    const answer get = call(main_admin(), "GET", "/rest/system/script");
    EXPECT_EQ(get.status, 404);
    EXPECT_TRUE(env->log->has("4 REST: Unsupported call for script")) << env->log->all();

    // With a null hook the post must still answer "false" and log exactly one line.
    rest_resources_hooks.run_posted_script = nullptr;
    test_support::log_capture log(log_category_script, 9);
    EXPECT_EQ(post(main_admin(), "1;").body, "false");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"1 Compilation failed: scripting not available"});
}

} // namespace script_resource_test_cpp
