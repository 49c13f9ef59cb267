/*
 * Checks the helpers that REST resources share for refusals, JSON output and the logging of
 * request bodies. The refusal tests send through the fixture's socket pair connection and read the
 * parsed answers back from it. The JSON tests let json_members append to a string owned by the
 * test and compare it directly or through Python's parser. The body test needs no connection and
 * compares returned texts only. The log of a domain is state shared between cases, so it is reset
 * before each one.
 */
#include "rest/rest_common.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "core/logging.h"
#include "rest_fixture.h"
#include "support/run_peer.h"

namespace rest_common_test_cpp {

using namespace pbx;
using namespace rest_test;

// Gives the tests access to a domain's own log, which lies outside the fixture's tables and
// environment.
class rest_common : public rest_fixture {
protected:
    void TearDown() override
    {
        // Done while "domain" still names this test's domain. A later domain with the same number
        // could otherwise find the levels and lines set here.
        log_delete_domain(domain);
        rest_fixture::TearDown();
    }

    // The texts of the lines in the domain's own log.
    std::vector<std::string> domain_lines(int32_t d)
    {
        std::vector<std::string> out;
        // The texts are copied out under the lock, so the result stays valid after it is released.
        // The lock has no guard object, so a return before the unlock would leave it held.
        log_lock.lock("rest_common_test", 1);
        // A line reads "5/4 text": category, level, text. The "+extra" mark makes an exact
        // comparison fail if a line carries extra data.
        for (const log_message& m : log_domain_store(d).messages)
            out.push_back(std::to_string(m.category) + "/" + std::to_string(m.level) + " " + str(m.text) +
                          (m.extra.empty() ? "" : " +extra"));
        log_lock.unlock("rest_common_test", 2);
        return out;
    }
};

// The line goes to the global log and to the domain's log, each where its
// own WEBSERVER level reaches 4; the answer is one 404 without content.
TEST_F(rest_common, unsupported_calls_are_logged_where_the_levels_allow_and_answered_404)
{
    const char* line = "REST: Unsupported call for domain admins";
    struct case_ {
        const char* what;
        int global_level;
        int domain_level;
        bool to_connections_domain; // else the domain passed (0: none)
        int32_t passed;
        bool global;
        bool in_domain;
    };
    // A level of 4 lets the line through and 3 holds it back, independently for each log.
    const case_ cases[] = {
        {"both logs", 4, 4, true, 0, true, true},
        {"global only", 4, 3, true, 0, true, false},
        {"domain only", 3, 4, true, 0, false, true},
        {"neither", 3, 3, true, 0, false, false},
        {"no domain passed", 4, 4, false, 0, true, false},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.what);
        // Builds the log capture anew, so the count below starts at zero for each case.
        env->log.emplace(log_category_webserver, k.global_level);
        log_store& store = log_domain_store(domain);
        store.max_count = 100;
        store.levels[log_category_webserver] = k.domain_level;
        // Each case logs the same text, so the stored lines and the remembered last text are both
        // reset, under the lock that guards the store.
        log_lock.lock("rest_common_test", 3);
        store.messages.clear();
        store.last_text = shared_string();
        log_lock.unlock("rest_common_test", 4);

        http_request& c = session_of_type(session_domain_admin, {{"domain", std::to_string(domain)}});
        ASSERT_EQ(c.domain, domain);
        // Without a third argument the line goes to the connection's own domain. Passing 0 keeps
        // it out of that log even though the connection has a domain.
        if (k.to_connections_domain)
            send_unsupported_call(c, line);
        else
            send_unsupported_call(c, line, k.passed);

        EXPECT_EQ(env->log->count(std::string("4 ") + line), k.global ? 1 : 0) << env->log->all();
        EXPECT_EQ(domain_lines(domain),
                  k.in_domain ? std::vector<std::string>{"5/4 " + std::string(line)} : std::vector<std::string>{});
        const answer a = you.only();
        EXPECT_EQ(a.status_line, "HTTP/1.1 404 Not Found");
        EXPECT_EQ(a.header("Content-Type"), "application/json");
        EXPECT_EQ(refusal(a), refusal_for(a.status));
    }
}

TEST_F(rest_common, permission_denied_in_both_flavours)
{
    // Without a session the refusal word is "not_logged_in", not the "no_right" a logged-in caller
    // gets.
    no_session();
    send_permission_denied(you.connection());
    send_plain_permission_denied(you.connection());
    const std::vector<answer>& all = you.answers();
    // Must stop the test on a mismatch, because both elements are indexed below.
    ASSERT_EQ(all.size(), 2u);
    // Outside the router no path is noted: the reason names none.
    const std::string body = R"({"error":"not_logged_in","reason":"Not logged in"})";
    const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    // The complete header block is compared, so the two flavours may differ in nothing but
    // Cache-Control.
    EXPECT_EQ(all[0].status_line + "\r\n" + all[0].headers,
              "HTTP/1.1 403 Permission Denied\r\nCache-Control: no-cache\r\nContent-Type: application/json\r\n" +
                  length);
    EXPECT_EQ(all[1].status_line + "\r\n" + all[1].headers,
              "HTTP/1.1 403 Permission Denied\r\nContent-Type: application/json\r\n" + length);
    EXPECT_EQ(all[0].body, body);
    EXPECT_EQ(all[1].body, body);
}

TEST_F(rest_common, json_members_in_call_order)
{
    // The writer produces only the object; the brackets and the comma between objects are the
    // caller's.
    shared_string out("[");
    json_members(out).text("a", "x").number("n", -5).boolean("t", true).boolean("f", false).raw("l", "[1,2]").close();
    out.append(",");
    json_members(out).close();
    out.append("]");
    EXPECT_EQ(str(out), R"([{"a":"x","n":-5,"t":true,"f":false,"l":[1,2]},{}])");
}

// Hostile texts, the number range and nested raw values read back through a
// real JSON parser.
TEST_F(rest_common, python_json_loads_written_members)
{
    // The explicit length keeps the bytes after the first NUL. It counts 18 characters and the
    // literal's final NUL, so that text ends in a NUL as well.
    const std::string hostile[] = {
        "quote \" backslash \\ slash /",
        std::string("nul \0 bell \x07 esc \x1b", 19),
        "line\r\nbreak\ttab",
        "caf\xC3\xA9 \xE2\x82\xAC",
    };
    shared_string out;
    json_members w(out);
    for (size_t i = 0; i < std::size(hostile); ++i)
        w.text(("s" + std::to_string(i)).c_str(), text(hostile[i]));
    w.number("min", INT64_MIN).number("max", INT64_MAX).number("zero", 0);
    // raw() inserts its value as it stands, so the inner object must be closed before it is passed
    // on.
    shared_string inner;
    json_members(inner).text("k\"ey", "v").close();
    w.raw("obj", inner).raw("list", "[true,null]");
    w.close();

    std::string expected;
    for (const std::string& h : hostile) {
        std::string hex;
        // The byte must be unsigned, or values from 0x80 could give a negative index. For example,
        // 0xC3 gives the digits 12 and 3, written "c3".
        for (unsigned char b : h) {
            const char* digits = "0123456789abcdef";
            hex += digits[b >> 4];
            hex += digits[b & 15];
        }
        expected += hex + "\n";
    }
    // This is Python's notation for the parsed values: single quotes around texts, True and None
    // for true and null.
    expected += std::to_string(INT64_MIN) + " " + std::to_string(INT64_MAX) + " 0\n{'k\"ey': 'v'} [True, None]\n";

    // The shell passes the program in single quotes, so it must contain none itself. Its range(4)
    // has to match the number of hostile texts.
    const peer::result r = peer::run("python3 -c '\n"
                                     "import json, sys\n"
                                     "d = json.loads(sys.stdin.buffer.read())\n"
                                     "for i in range(4):\n"
                                     "    print(d[\"s%d\" % i].encode(\"utf-8\").hex())\n"
                                     "print(d[\"min\"], d[\"max\"], d[\"zero\"])\n"
                                     "print(d[\"obj\"], d[\"list\"])\n"
                                     "'",
                                     str(out));
    ASSERT_TRUE(r.ok) << str(out);
    EXPECT_EQ(r.out, expected);
}

// Bodies of the resources that carry credentials, keys or session ids are
// not shown at all, however the path is spelt; others are masked.
TEST_F(rest_common, request_bodies_for_the_log)
{
    const std::string body = R"({"user":"u","password":"p"})";
    const std::string masked = R"({"user":"u","password":"********"})";
    struct case_ {
        const char* path;
        std::string logged;
    };
    // The path is compared segment by segment after decoding: doubled, trailing or missing slashes
    // do not matter, and %61 counts as "a". "sessions" is not "session", and "system" counts only
    // directly after "rest".
    const case_ cases[] = {
        {"/rest/system/session", "(redacted)"},
        {"/rest//system//certs/", "(redacted)"},
        {"rest/system/administrators/3", "(redacted)"},
        {"/rest/system/%61dministrators", "(redacted)"},
        {"/rest/system/log", masked},
        {"/rest/system", masked},
        {"/rest/domain/system/session", masked},
        {"/rest/system/sessions", masked},
    };
    for (const case_& k : cases)
        EXPECT_EQ(str(rest_body_for_log(shared_string(k.path), text(body))), k.logged) << k.path;
}

} // namespace rest_common_test_cpp
