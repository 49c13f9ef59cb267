#pragma once
// The REST tests' ground, shared by every REST test:
//
// - the real tables in a temporary data root with two domains, each with a
//   second alias, an extension, an agent group with a manager and an
//   agent, one system-administrator and one domain-administrator row of
//   "admins", and the main administrator's password set;
// - the web server's environment (sessions, connection table and its hooks
//   start clean), settings as the test sets them over the catalogue's
//   defaults, the REST API's hooks saved and given small fakes for the
//   agent groups;
// - a connection on one end of a socket pair whose answers are read back
//   parsed (status line, header block, body) and counted;
// - requests without a session, with a session of an access type, or with
//   Basic credentials;
// - the time fixed through the clock hooks, moved only by advance(), which
//   also runs the timers that fall due.
//
// Later tests add rows to these tables through the helpers of the account
// fixture (add_domain, add_account) rather than building a fixture of
// their own.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_fixture.h"
#include "accounts/account_settings.h"
#include "core/clock_source.h"
#include "core/encoding.h"
#include "core/json_value.h"
#include "core/string_lists.h"
#include "core/time_ms.h"
#include "core/timeout.h"
#include "crypto/hash.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "rest/neighbours.h"
#include "support/seam_override.h"
#include "web/connection_table.h"
#include "web/http_request.h"
#include "web/web_logins.h"
#include "web/web_session.h"
#include "web/web_test_support.h"

namespace rest_test {

using namespace pbx;
using web_test::str;
using web_test::text;

// ---- fixed time ----

// The clocks every REST test sees: 2021-01-01 00:00:00 UTC and a counter
// reading far from 0, moved by rest_fixture::advance.
inline uint64_t wall_now_ms = 1'609'459'200'000;
inline int64_t ticks = int64_t(1) << 40;
inline uint64_t fixed_wall_clock() { return wall_now_ms; }
inline int64_t fixed_tick_counter() { return ticks; }

// ---- settings ----

// The settings a test sets (web_test::settings), else the values of the
// data root's settings: the catalogue's defaults.
inline shared_string read_setting(int index)
{
    auto it = web_test::settings.find(index);
    return it == web_test::settings.end() ? settings_store_read(index) : text(it->second);
}

// ---- agent groups ----

// Makes the account a manager of every agent group (its "acd_manager"
// setting).
inline void make_manager(int32_t account)
{
    set_account_setting(account, shared_string("acd_manager"), shared_string("true"));
}

// ---- answers ----

// One answer as the client read it.
struct answer {
    int status = 0;
    std::string status_line; // without its CR LF
    std::string headers;     // the header lines, each with its CR LF
    std::string body;

    std::string header(const char* name) const
    {
        return web_test::header(text(status_line + "\r\n" + headers), name);
    }
};

// The word of a refusal's body ({"error":<word>,"reason":<text>}, typed
// application/json); for any other answer "not a refusal: " and the body,
// so that a mismatch shows what came.
inline std::string refusal(const answer& a)
{
    const json_value v{shared_string(a.body.c_str(), int(a.body.size()))};
    const shared_string word = v.get_string("error");
    if (v.type != json_object || word.empty() || a.header("Content-Type") != "application/json" ||
        v.get_string("reason").empty())
        return "not a refusal: " + a.body;
    return str(word);
}

// The refusal word of a status, for a caller who is logged in.
inline std::string refusal_for(int status)
{
    return status == 403 ? "no_right" : status == 404 ? "not_found" : status == 400 ? "malformed_json" : "?";
}

// Splits what a connection sent into answers by their Content-Length.
inline std::vector<answer> parse_answers(const std::string& sent)
{
    std::vector<answer> out;
    size_t at = 0;
    while (at < sent.size()) {
        const size_t head_end = sent.find("\r\n\r\n", at);
        if (head_end == std::string::npos)
            break;
        answer a;
        const size_t line_end = sent.find("\r\n", at);
        a.status_line = sent.substr(at, line_end - at);
        a.headers = sent.substr(line_end + 2, head_end + 2 - (line_end + 2));
        const size_t blank = a.status_line.find(' ');
        a.status = blank == std::string::npos ? 0 : std::atoi(a.status_line.c_str() + blank + 1);
        const std::string length = a.header("Content-Length");
        const size_t n = length.empty() ? sent.size() - (head_end + 4) : size_t(std::stoul(length));
        a.body = sent.substr(head_end + 4, n);
        at = head_end + 4 + n;
        out.push_back(a);
    }
    return out;
}

// A connection of the connection table on a socket pair: what it sends is
// read back as answers.
class client {
public:
    // A new connection from remote (an IPv4 or IPv6 text) with the request
    // line "GET /rest HTTP/1.1" and nothing else.
    http_request& open(const char* remote = "192.0.2.10")
    {
        close();
        http_request& c = create_connection();
        id_ = c.id;
        in6_addr a6{};
        const bool v6 = inet_pton(AF_INET6, remote, &a6) == 1;
        peer_.attach(c, v6 ? "198.51.100.1" : remote);
        if (v6 && c.socket.record)
            c.socket.record->remote = address_port(shared_string(reinterpret_cast<const char*>(&a6), 16), 40000);
        c.version = "HTTP/1.1";
        c.headers = "GET /rest HTTP/1.1\r\n";
        sent_.clear();
        answers_.clear();
        return c;
    }
    void close()
    {
        if (id_ && find_connection(id_))
            delete_connection(id_);
        id_ = 0;
    }
    http_request& connection() { return *find_connection(id_); }

    // Every answer sent since open, in order. An answer held back (a failed
    // login's) is released first, as its timer would release it.
    const std::vector<answer>& answers()
    {
        if (id_ && find_connection(id_) && connection().output_held) {
            callback_argument release = connection().slowdown_timer.argument;
            connection().slowdown_timer.clear();
            release.call();
        }
        sent_ += peer_.read();
        answers_ = parse_answers(sent_);
        return answers_;
    }
    int count() { return int(answers().size()); }
    // The only answer; a failed expectation when there are more or none.
    answer only()
    {
        const std::vector<answer>& all = answers();
        EXPECT_EQ(all.size(), 1u) << sent_;
        return all.empty() ? answer() : all.back();
    }

private:
    web_test::peer_end peer_;
    int32_t id_ = 0;
    std::string sent_;
    std::vector<answer> answers_;
};

// ---- the fixture ----

class rest_fixture : public accounts_test::account_fixture {
protected:
    void SetUp() override
    {
        account_fixture::SetUp();
        env.emplace();
        ctrl_read_registry = read_setting;
        wall_now_ms = 1'609'459'200'000;
        ticks = int64_t(1) << 40;

        web_test::settings[setting_pw_pass] = str(md5_hex(shared_string(admin_password)));

        domain = add_domain("pbx.test");
        add_domain_alias(domain, "pbx.example");
        other_domain = add_domain("other.test");
        add_domain_alias(other_domain, "other.example");

        alice = add_account(domain, "extensions", "40", {{"web_pass", "alice-pw"}});
        carol = add_account(domain, "extensions", "42", {{"web_pass", "carol-pw"}});
        queue = add_account(domain, "acds", "80", {{"all_agents", "40"}});
        make_manager(carol);
        other_user = add_account(other_domain, "extensions", "40", {{"web_pass", "other-pw"}});

        system_admin_row = add_admin("sysadm", 0, "sys-pw");
        domain_admin_row = add_admin("domadm", domain, "dom-pw");
    }

    void TearDown() override
    {
        you.close();
        env.reset();
        account_fixture::TearDown();
    }

    static void add_domain_alias(int32_t in_domain, const char* name)
    {
        const int32_t alias = tables::domain_alias.create(false);
        tables::domain_alias.set(alias, "domain", shared_string(in_domain), false, false);
        tables::domain_alias.set(alias, "name", name, true, false);
    }

    // An "admins" row: a system administrator for domain 0, else an
    // administrator of that domain.
    static int32_t add_admin(const char* name, int32_t of_domain, const char* password, const char* adr = "")
    {
        table& admins = tables::admins;
        const int32_t row = admins.create(false);
        admins.set(row, "name", name, false, false);
        admins.set(row, "domain", of_domain ? shared_string(of_domain) : shared_string(), false, false);
        admins.set(row, "password", password, false, false);
        admins.set(row, "adr", adr, true, false);
        return row;
    }

    // ---- requests ----

    // A new connection from remote, without a session and without
    // credentials.
    http_request& no_session(const char* remote = "192.0.2.10") { return you.open(remote); }

    // A new connection from remote bound to a new session of the access type
    // (session_builtin_admin ... session_none) with the variables; "id" and
    // "domain" reach the connection's account and domain as the web server
    // copies them.
    http_request& session_of_type(int32_t type, const std::map<std::string, std::string>& vars = {},
                                  const char* remote = "192.0.2.10")
    {
        http_request& c = you.open(remote);
        const shared_string id = text("session" + std::to_string(++sessions_made) + "aaaaaaaaaaaaa");
        web_session& s = find_or_create_session(id);
        s.type = type;
        for (const auto& [name, value] : vars)
            s.set(text(name), text(value));
        c.set_session(id);
        return c;
    }

    // A new connection from remote with "Authorization: Basic" and the
    // Base64 of user_and_password ("user:password"), on top of the session
    // the caller gives (none by default).
    http_request& basic(const std::string& user_and_password, const char* remote = "192.0.2.10")
    {
        http_request& c = you.open(remote);
        with_basic(c, user_and_password);
        return c;
    }
    static void with_basic(http_request& c, const std::string& user_and_password)
    {
        c.headers.append(text("Authorization: Basic " + str(base64_encode(text(user_and_password), 0)) + "\r\n"));
    }

    // ---- time ----

    // Moves both clocks by seconds and runs the control timers and the
    // fixture's own timers that are then due.
    void advance(int32_t seconds)
    {
        wall_now_ms += uint64_t(seconds) * 1000u;
        ticks += ticks_from_seconds(seconds);
        while (ctrl_timer_queue.next_if_due(ticks) || timers.next_if_due(ticks)) {
        }
    }

    static constexpr const char* admin_password = "admin-pw";

    std::optional<web_test::environment> env;
    client you;
    // Timers of the code under test that takes a queue of its own.
    timeout_queue timers;
    int sessions_made = 0;

    int32_t domain = 0;
    int32_t other_domain = 0;
    int32_t alice = 0;       // extension "40" of pbx.test, web password "alice-pw", agent of queue
    int32_t carol = 0;       // extension "42" of pbx.test, web password "carol-pw", manager of queue
    int32_t queue = 0;       // agent group "80" of pbx.test
    int32_t other_user = 0;  // extension "40" of other.test
    int32_t system_admin_row = 0; // "sysadm" / "sys-pw"
    int32_t domain_admin_row = 0; // "domadm" / "dom-pw" of pbx.test

private:
    test_support::seam_override<rest_neighbours> saved_rest_{rest_hooks};
    test_support::seam_override<wall_clock_source> saved_wall_{wall_clock, fixed_wall_clock};
    test_support::seam_override<tick_counter_source> saved_ticks_{tick_counter, fixed_tick_counter};
};

} // namespace rest_test
