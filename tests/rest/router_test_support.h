#pragma once
// The router's tests: the REST fixture's tables with an account of every
// further kind a scope names and an alias stored with capitals, requests
// handed straight to the router on the fixture's connection, the answer
// as its peer received it, the log lines the router wrote, and python3's
// json.loads as the judge of the JSON the router answers itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/logging.h"
#include "rest/router.h"
#include "rest_fixture.h"
#include "support/run_peer.h"

namespace rest_test {

// What the peer received for one request.
struct routed_answer {
    int status = 0;
    // Status line, header lines, empty line and body, as sent.
    std::string raw;
    std::string type;
    std::string body;
    // Answers sent.
    int count = 0;
};

// One stored log line with its extra text.
struct logged_message {
    int level = 0;
    std::string text;
    std::string extra;
};

class router : public rest_fixture {
protected:
    void SetUp() override
    {
        rest_fixture::SetUp();
        add_domain_alias(other_domain, "Mixed.Test");
        // The domain the web server's own look-up falls back to; the
        // router never does.
        localhost = accounts_test::account_fixture::add_domain("localhost");
        attendant = add_account(domain, "attendants", "att");
        ivrnode = add_account(domain, "ivrnodes", "ivr");
        hoot = add_account(domain, "hoots", "page");
        conference = add_account(domain, "conferences", "conf");
        hunt = add_account(domain, "hunts", "hunt");
    }
    void TearDown() override
    {
        log_delete_domain(domain);
        rest_fixture::TearDown();
    }

    // A connection of a session of the type whose user is alice of
    // pbx.test; a negative type: no session.
    http_request& as(int type)
    {
        if (type < 0)
            return no_session();
        return session_of_type(type, {{"id", std::to_string(alice)}, {"domain", std::to_string(domain)}});
    }

    // The request straight into the router, as the dispatcher hands it
    // over (host "h.test").
    routed_answer request(http_request& c, const char* method, const char* path, const char* query,
                          const std::string& body, const char* content_type)
    {
        rest_dispatch(c, shared_string(method), shared_string(path), text(body), shared_string(content_type),
                      shared_string("h.test"), shared_string(query));
        return last_answers();
    }

    // The answers sent since the connection was opened.
    routed_answer last_answers()
    {
        const std::vector<answer>& all = you.answers();
        routed_answer a;
        a.count = int(all.size());
        if (all.empty())
            return a;
        const answer& last = all.back();
        a.status = last.status;
        a.raw = last.status_line + "\r\n" + last.headers + "\r\n" + last.body;
        a.type = last.header("Content-Type");
        a.body = last.body;
        return a;
    }

    // The request read from the connection's input, as the main loop hands
    // it over.
    routed_answer exchange(http_request& c, const std::string& request_text)
    {
        c.on_input(text(request_text), ticks_now());
        return last_answers();
    }

    test_support::log_capture& log() { return *env->log; }

    // The router's request lines in the global log ("REST: " but not the
    // answers' "REST: Return"), with their extra texts.
    static std::vector<logged_message> request_lines()
    {
        std::vector<logged_message> out;
        log_lock.lock("request_lines", 1);
        for (const log_message& m : global_log.messages) {
            const std::string line = str(m.text);
            if (m.category == log_category_webserver && line.rfind("REST: ", 0) == 0 &&
                line.rfind("REST: Return ", 0) != 0)
                out.push_back(logged_message{m.level, line, str(m.extra)});
        }
        log_lock.unlock("request_lines", 2);
        return out;
    }
    // The domain's own log takes WEBSERVER lines up to level.
    void log_domain(int level)
    {
        log_domain_store(domain).max_count = 100;
        log_set_domain_level(domain, log_category_webserver, shared_string(level));
    }
    // The domain's log lines as "category level text", without the
    // answers' "REST: Return" lines.
    std::vector<std::string> domain_lines()
    {
        std::vector<std::string> out;
        log_lock.lock("domain_lines", 1);
        for (const log_message& m : log_domain_store(domain).messages)
            if (str(m.text).rfind("REST: Return ", 0) != 0)
                out.push_back(std::to_string(m.category) + " " + std::to_string(m.level) + " " + str(m.text));
        log_lock.unlock("domain_lines", 2);
        return out;
    }

    // The placeholders of a recorded call filled in.
    std::string expand(std::string call, const http_request& c) const
    {
        const std::pair<const char*, int32_t> names[] = {
            {"{d}", domain},      {"{d2}", other_domain}, {"{ext}", alice},   {"{acd}", queue},
            {"{att}", attendant}, {"{ivr}", ivrnode},     {"{page}", hoot},   {"{conf}", conference},
            {"{hunt}", hunt},     {"{conn}", c.id},       {"{lh}", localhost},
        };
        for (const auto& [name, value] : names)
            for (size_t at; (at = call.find(name)) != std::string::npos;)
                call.replace(at, std::string(name).size(), std::to_string(value));
        return call;
    }

    int32_t localhost = 0;
    int32_t attendant = 0;
    int32_t ivrnode = 0;
    int32_t hoot = 0;
    int32_t conference = 0;
    int32_t hunt = 0;
};

// python3's json.loads of the text: whether it parses.
inline bool python_json_ok(const std::string& json)
{
    return peer::run("python3 -c 'import json,sys; json.loads(sys.stdin.read())'", json).ok;
}

// python3's json.loads of a JSON string, written back as UTF-8; "<not a
// string>" when the text is not one.
inline std::string python_json_string(const std::string& json)
{
    const peer::result r = peer::run("python3 -c 'import json,sys; v = json.loads(sys.stdin.buffer.read()); "
                                     "sys.stdout.buffer.write(v.encode(\"utf-8\", \"surrogateescape\") "
                                     "if isinstance(v, str) else b\"<not a string>\")'",
                                     json);
    return r.ok ? r.out : "<json.loads failed>";
}

} // namespace rest_test
