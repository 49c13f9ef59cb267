#pragma once
// A data root with the schema and a domain with accounts, the web server's
// environment, the dispatcher wired, and every handler it hands requests to
// (and the form action "templates") replaced by a recorder: each call appends one line ("name arg ...") to
// web_calls. Recorders that answer send a short text naming themselves, so
// that a test sees which handler answered. The pages that requests end at
// are in the page store, each as the copy of every domain, the test
// domain's copy and alice's own copy, and each copy names itself ("serve
// NAME for every domain", "... for the domain", "... for alice"), so that
// a test sees which page was served as whom.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "accounts/account_fixture.h"
#include "accounts/neighbours.h"
#include "core/string_lists.h"
#include "db/schema.h"
#include "support/seam_override.h"
#include "web/forms/neighbours.h"
#include "web/request_dispatch.h"
#include "web/web_session.h"
#include "web/websocket.h"
#include "web/wire.h"
#include "page_rows.h"
#include "web_test_support.h"

namespace web_test {

inline std::vector<std::string> web_calls;
inline void call(const std::string& line) { web_calls.push_back(line); }

// The text of a map of request variables: "a=1 b=2".
inline std::string vars_text(const std::map<shared_string, shared_string>& vars)
{
    std::string out;
    for (const auto& [name, value] : vars)
        out += (out.empty() ? "" : " ") + str(name) + "=" + str(value);
    return out;
}

// Form fields "a=1&b=2" without decoding: enough for the tests' queries.
inline void split_form(const shared_string& text, std::map<shared_string, shared_string>& vars)
{
    for (const shared_string& item : split_list(text, '&')) {
        const int eq = item.find("=");
        if (eq < 0)
            vars[item] = shared_string();
        else
            vars[item.left(eq)] = item.substr_from(eq + 1);
    }
}

inline void answer_named(http_request& c, const std::string& name)
{
    c.send_response(200, shared_string("Ok"), shared_string("text/plain"), text(name));
}

inline void install_dispatch_recorders()
{
    web_dispatch_neighbours& d = web_dispatch;
    d.rest_dispatch = [](http_request& c, const shared_string& method, const shared_string& path,
                         const shared_string& body, const shared_string& type, const shared_string& host,
                         const shared_string& query) {
        call("rest " + str(method) + " " + str(path) + " [" + str(body) + "] [" + str(type) + "] " + str(host) +
             " [" + str(query) + "]");
        answer_named(c, "rest");
    };
    d.get_form_fields2 = [](const shared_string& query, const char* n1, shared_string& v1, const char* n2,
                            shared_string& v2) {
        std::map<shared_string, shared_string> vars;
        split_form(query, vars);
        v1 = vars[shared_string(n1)];
        v2 = vars[shared_string(n2)];
    };
    d.jsAcmeChallenge = [](const shared_string& target) {
        call("acme " + str(target));
        return shared_string("key-authorization");
    };
    d.jsReceiveSms = [](const shared_string& method, const shared_string& path, const shared_string& body) {
        call("sms " + str(method) + " " + str(path) + " [" + str(body) + "]");
    };
    d.soap_process_request = [](web_session& s, const shared_string& body, const shared_string& only, int& status,
                                shared_string& reason, shared_string& answer) {
        call("soap type=" + std::to_string(s.type) + " domain=" + str(s.get("domain")) +
             (only.empty() ? "" : " only=" + str(only)) + " [" + str(body) + "]");
        status = 200;
        reason = "Ok";
        answer = "<soap/>";
    };
    d.json_request = [](http_request&, int access, const shared_string& body, int& status, shared_string& reason,
                        shared_string& answer) {
        call("json access=" + std::to_string(access) + " [" + str(body) + "]");
        status = 200;
        reason = "Ok";
        answer = "{}";
    };
    d.match_pnp_request = [](const shared_string& host, const shared_string& path, const shared_string& ua,
                             shared_string& file) {
        if (!path.equals("cfg000000000001.xml") && !path.equals("phone.cfg"))
            return false;
        call("pnp " + str(host) + " " + str(path) + " " + str(ua));
        file = path;
        return true;
    };
    d.is_safe_file_name = [](const shared_string& name) {
        return name.find("..") < 0 && name.at(0) != '.' && name.at(0) != '/';
    };
    d.is_tftp_user_agent = [](const shared_string& word) { return word.equals("phonemaker"); };
    // The recording commands look for the account's connected call.
    d.connected_leg_of_extension = [](int32_t account) {
        call("connected leg " + std::to_string(account));
        return 0;
    };
    // Every provisioning file is one the provisioning code knows, and it
    // renders "provision".
    d.pnp_extract_mac = [](int32_t, const shared_string& file, const shared_string&, const shared_string&,
                           shared_string&, bool&, shared_string&, shared_string&, bool&,
                           std::map<shared_string, shared_string>& vars) {
        call("provision " + str(file) + " " + vars_text(vars));
        return true;
    };
    d.pnp_deliver_file = [](int32_t, const std::vector<int32_t>&, const shared_string&,
                            std::map<shared_string, shared_string>&) { return shared_string("provision"); };
    // The form handling of a page shows the form it was given through the
    // action word "templates" (open to every session); then it serves the
    // page.
    web_forms.templates = [](http_request& c) { call("form templates " + vars_text(c.vars)); };
}

// Stores content as the page name, the copy of the domain (0: of every
// domain) and of the user in it (0: of the whole domain), in place of an
// earlier copy of that scope.
inline int32_t store_page(const std::string& name, const std::string& content, int32_t in_domain = 0,
                          int32_t user = 0, const std::string& stamp = "")
{
    table& pages = tables::webpages;
    const shared_string page = text(name);
    const shared_string scope = in_domain ? shared_string(in_domain) : shared_string();
    int32_t row = user ? pages.find2("name", page, "user", shared_string(user))
                       : pages.find3("name", page, "domain", scope, "user", shared_string());
    if (row == 0)
        row = pages.create(false);
    write_page_row(row, name, content, in_domain, user, stamp);
    return row;
}

// The pages the tests' requests end at.
inline const char* const served_pages[] = {
    "welcome.htm",        "usr_index.htm",   "fcmlogin.htm", "reg_status.htm", "usr_callbutton.htm",
    "remote_call.htm",    "playpage.wav",    "message.wav",  "makecall.js",    "robots.txt",
    "cfg000000000001.xml", "a",
};

// The stored page an answer carries ("serve NAME for WHOM"), empty when it
// carries none.
inline std::string served_page(const std::string& answer)
{
    const size_t body = answer.find("\r\n\r\n");
    if (body == std::string::npos || answer.compare(body + 4, 6, "serve ") != 0)
        return std::string();
    return answer.substr(body + 4);
}

// What the handlers were asked, then the stored page that answered.
inline std::vector<std::string> calls_and_page(const std::string& answer)
{
    std::vector<std::string> out = web_calls;
    const std::string page = served_page(answer);
    if (!page.empty())
        out.push_back(page);
    return out;
}

class dispatch_fixture : public accounts_test::account_fixture {
protected:
    void SetUp() override
    {
        account_fixture::SetUp();
        env.emplace();
        wire_web();
        install_dispatch_recorders();
        web_calls.clear();
        saved_ping_ = websocket_ping_ms;
        saved_close_ = websocket_close_ms;
        domain = add_domain("pbx.test");
        alice = add_account(domain, "extensions", "40", {{"web_pass", "alice-pw"}});
        bob = add_account(domain, "extensions", "41", {});
        pbx::tables::domains.set(domain, "prov_pass", "prov-secret", true, false);
        for (const char* name : served_pages) {
            store_page(name, "serve " + std::string(name) + " for every domain");
            store_page(name, "serve " + std::string(name) + " for the domain", domain);
            store_page(name, "serve " + std::string(name) + " for alice", domain, alice);
        }
    }
    void TearDown() override
    {
        log_delete_domain(domain);
        websocket_ping_ms = saved_ping_;
        websocket_close_ms = saved_close_;
        env.reset();
        account_fixture::TearDown();
    }

    // A stored session of the type for the account (0: none) in the test's
    // domain.
    web_session& session(const char* id, int type, int32_t account = 0)
    {
        web_session& s = find_or_create_session(shared_string(id));
        s.type = type;
        s.set("domain", shared_string(domain));
        if (account)
            s.set("id", shared_string(account));
        return s;
    }

    // A connection in the table on a socket pair (peer 192.0.2.10 unless
    // given).
    http_request& connection(const char* remote = "192.0.2.10")
    {
        http_request& c = create_connection();
        peer.attach(c, remote);
        return c;
    }

    // The request through the connection's input, as the main loop hands
    // it on; returns what was sent.
    std::string exchange(http_request& c, const std::string& request)
    {
        const int32_t id = c.id;
        c.on_input(text(request), ticks_now());
        // A held answer (a redirect) is released at once.
        if (find_connection(id) == &c && c.output_held) {
            callback_argument release = c.slowdown_timer.argument;
            c.slowdown_timer.clear();
            release.call();
        }
        return peer.read();
    }

    // The domain's own log takes WEBSERVER lines up to level.
    void log_domain(int level)
    {
        log_domain_store(domain).max_count = 100;
        log_set_domain_level(domain, log_category_webserver, shared_string(level));
    }
    // The domain's log lines as "category level text".
    std::vector<std::string> domain_lines()
    {
        std::vector<std::string> out;
        log_lock.lock("domain_lines", 1);
        for (const log_message& m : log_domain_store(domain).messages)
            out.push_back(std::to_string(m.category) + " " + std::to_string(m.level) + " " + str(m.text));
        log_lock.unlock("domain_lines", 2);
        return out;
    }

    std::optional<environment> env;
    peer_end peer;
    int32_t domain = 0;
    int32_t alice = 0;
    int32_t bob = 0;

private:
    int32_t saved_ping_ = 0;
    int32_t saved_close_ = 0;
    test_support::seam_override<web_forms_neighbours> saved_web_forms_{web_forms};
};

} // namespace web_test
