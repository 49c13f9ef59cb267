#pragma once
// A data root with the schema, the domain "dom.example" with the extension
// 41 (web password "secret41"), the extension 42 and the IVR node 50, the
// web server's environment with the CSTA server wired, and CSTA connections
// on socket pairs whose far ends the tests read.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_fixture.h"
#include "core/logging.h"
#include "core/text_utils.h"
#include "cti/csta/csta_dispatch.h"
#include "cti/csta/csta_transport.h"
#include "apps/neighbours.h"
#include "call/neighbours.h"
#include "cti/csta/csta_events.h"
#include "cti/neighbours.h"
#include "cti/wire.h"
#include "presence/dialog_neighbours.h"
#include "support/server_queue.h"
#include "db/schema.h"
#include "support/seam_override.h"
#include "web/web_test_support.h"

namespace cti_test {

using namespace pbx;
using web_test::str;
using web_test::text;

// The frame of a message: 00 00, length, invoke id, xml.
inline std::string frame(const std::string& invoke, const std::string& xml)
{
    const size_t length = 4 + invoke.size() + xml.size();
    std::string out;
    out += '\0';
    out += '\0';
    out += char((length >> 8) & 0xFF);
    out += char(length & 0xFF);
    return out + invoke + xml;
}

// A request element with the declaration in front.
inline std::string request_xml(const std::string& name, const std::string& content = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<" + name +
           " xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\">" + content + "</" + name + ">";
}

// One frame the peer received: invoke id and XML.
struct received {
    std::string invoke;
    std::string xml;
    int length_field = 0;
};

// Cuts what arrived into frames; a rest that is not a whole frame is one
// more entry with length_field -1.
inline std::vector<received> frames_of(const std::string& bytes)
{
    std::vector<received> out;
    size_t at = 0;
    while (at + 8 <= bytes.size()) {
        const int length = (uint8_t(bytes[at + 2]) << 8) | uint8_t(bytes[at + 3]);
        if (length < 8 || at + size_t(length) > bytes.size())
            break;
        out.push_back(received{bytes.substr(at + 4, 4), bytes.substr(at + 8, size_t(length) - 8), length});
        at += size_t(length);
    }
    if (at < bytes.size())
        out.push_back(received{std::string(), bytes.substr(at), -1});
    return out;
}

inline std::string error_xml(const std::string& error)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
           "<CSTAErrorCode xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\">\r\n"
           "<operation>" +
           error + "</operation>\r\n</CSTAErrorCode>";
}

inline std::string golden(const std::string& name)
{
    std::ifstream in(std::string(PBX_SOURCE_DIR) + "/tests/cti/data/" + name, std::ios::binary);
    std::ostringstream text_of;
    text_of << in.rdbuf();
    return text_of.str();
}

// The text between <name> and </name>, empty when absent.
inline std::string element(const std::string& xml, const std::string& name)
{
    const size_t start = xml.find("<" + name + ">");
    const size_t end = xml.find("</" + name + ">");
    if (start == std::string::npos || end == std::string::npos)
        return std::string();
    return xml.substr(start + name.size() + 2, end - start - name.size() - 2);
}

inline std::string login_xml(const std::string& user, const std::string& password, const std::string& domain = "",
                             const std::string& duration = "")
{
    std::string info = "<userName>" + user + "</userName><password>" + password + "</password>";
    if (!domain.empty())
        info += "<domain>" + domain + "</domain>";
    std::string content = "<applicationInfo><applicationID>tester</applicationID><applicationSpecificInfo>"
                          "<sessionLoginInfo>" +
                          info + "<sessionCleanupDelay>60</sessionCleanupDelay></sessionLoginInfo>"
                                 "</applicationSpecificInfo></applicationInfo>"
                                 "<requestedProtocolVersions><protocolVersion>http://www.ecma-international.org/"
                                 "standards/ecma-323/csta/ed4</protocolVersion></requestedProtocolVersions>";
    if (!duration.empty())
        content += "<requestedSessionDuration>" + duration + "</requestedSessionDuration>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<StartApplicationSession "
           "xmlns=\"http://www.ecma-international.org/standards/ecma-354/appl_session\">" +
           content + "</StartApplicationSession>";
}

inline std::string monitor_xml(const std::string& device, const std::string& report = "")
{
    std::string content = "<monitorObject><deviceObject>" + device + "</deviceObject></monitorObject>";
    if (!report.empty())
        content += "<reportStatus>" + report + "</reportStatus>";
    return request_xml("MonitorStart", content);
}

// The stored global log messages of a category: text and extra text.
inline std::vector<std::pair<std::string, std::string>> log_messages(int category)
{
    std::vector<std::pair<std::string, std::string>> out;
    log_lock.lock("cti_test::log_messages", 1);
    for (const log_message& m : global_log.messages)
        if (m.category == category)
            out.emplace_back(std::string(view_of(m.text)), std::string(view_of(m.extra)));
    log_lock.unlock("cti_test::log_messages", 2);
    return out;
}

// The fake of the trusted-peer check: the entry "41@dom.example:127.0.0.0/8"
// unless trusted_entry names another user or domain.
inline std::string trusted_user = "41";
inline std::string trusted_domain = "dom.example";
inline bool trusted_peer(const shared_string& address, shared_string& domain, shared_string& user)
{
    if (!ip_in_network_list(address, shared_string("127.0.0.0/8")))
        return false;
    domain = text(trusted_domain);
    user = text(trusted_user);
    return true;
}

class cti_fixture : public accounts_test::account_fixture {
protected:
    void SetUp() override
    {
        account_fixture::SetUp();
        env.emplace();
        env->log->also(log_category_csta, 9);
        env->log->also(log_category_app, 9);
        csta_monitors.clear();
        define_csta_monitors();
        cti_neighbours = cti_neighbours_record{};
        trusted_user = "41";
        trusted_domain = "dom.example";
        wire_cti();
        web_test::settings[setting_web_timeout] = "60";
        domain = add_domain("dom.example");
        ext41 = add_account(domain, "extensions", "41", {{"web_pass", "secret41"}});
        ext42 = add_account(domain, "extensions", "42", {{"web_pass", "secret42"}});
        ivr50 = add_account(domain, "ivrnodes", "50");
        tables::domains.set(domain, "csta_username", "cstauser", false, false);
        tables::domains.set(domain, "csta_password", "cstapass", false, false);
        other_domain = add_domain("other.example");
        ext61 = add_account(other_domain, "extensions", "61", {{"web_pass", "secret61"}});
        csta_clear_call_sets();
        test_support::drain_server_queue<test_support::bus_message>();
    }

    void TearDown() override
    {
        test_support::drain_server_queue<test_support::bus_message>();
        csta_clear_call_sets();
        env.reset();
        peers.clear();
        csta_monitors.clear();
        account_fixture::TearDown();
    }

    // A new connection of the web server from that peer address.
    http_request& connect(const char* remote = "192.0.2.10")
    {
        http_request& c = create_connection();
        peers.emplace_back();
        peers.back().attach(c, remote);
        ends[c.id] = &peers.back();
        return c;
    }

    // Hands bytes to the connection as received input and gives what the
    // peer received meanwhile.
    std::string input(http_request& c, const std::string& bytes)
    {
        const int32_t id = c.id;
        c.on_input(text(bytes), 0);
        return ends[id]->read();
    }
    std::string read(int32_t id) { return ends[id]->read(); }
    // The hold of a failed login ends as its timer would end it; gives what
    // was sent then.
    std::string release_hold(http_request& c)
    {
        const int32_t id = c.id;
        if (!c.output_held)
            return std::string();
        callback_argument release = c.slowdown_timer.argument;
        c.slowdown_timer.clear();
        release.call();
        return ends[id]->read();
    }

    // One request, its answers cut into frames.
    std::vector<received> ask(http_request& c, const std::string& xml, const std::string& invoke = "0001")
    {
        return frames_of(input(c, frame(invoke, xml)));
    }

    // Logs in with the account 41 and gives the session id.
    std::string login(http_request& c, const std::string& duration = "")
    {
        const std::vector<received> answer = ask(c, login_xml("41@dom.example", "secret41", "", duration));
        return answer.size() == 1 ? element(answer[0].xml, "sessionID") : std::string();
    }

    // A call object of the domain (the fixture's when 0), owned by iu.
    int32_t add_call(const std::string& id, int32_t iu = 0, int32_t in_domain = 0)
    {
        const int32_t call = tables::cobjs.create(false);
        tables::cobjs.set(call, "id", text(id), false, false);
        tables::cobjs.set(call, "domain", shared_string(in_domain ? in_domain : domain), false, false);
        if (iu)
            tables::cobjs.set(call, "iu", shared_string(iu), false, false);
        return call;
    }
    // A leg of the call with its Call-ID, party, port and state.
    int32_t add_leg(int32_t call, const std::string& cid, int32_t ext, const std::string& port,
                    const std::string& state = "connected")
    {
        const int32_t leg = tables::legs.create(false);
        tables::legs.set(leg, "ref", shared_string(call), false, false);
        tables::legs.set(leg, "cid", text(cid), false, false);
        tables::legs.set(leg, "id", text(port), false, false);
        tables::legs.set(leg, "state", text(state), false, false);
        tables::legs.set(leg, "domain", tables::cobjs.get(call, "domain"), false, false);
        if (ext)
            tables::legs.set(leg, "ext", shared_string(ext), false, false);
        if (tables::cobjs.get(call, "leg").empty())
            tables::cobjs.set(call, "leg", shared_string(leg), false, false);
        return leg;
    }
    // Starts a monitor on the device and gives its id (0 when refused).
    int32_t monitor(http_request& c, const std::string& device)
    {
        const std::vector<received> answer = ask(c, monitor_xml(device));
        return answer.size() == 1 ? std::atoi(element(answer[0].xml, "monitorCrossRefID").c_str()) : 0;
    }
    // Logs in as the whole domain.
    void login_domain(http_request& c) { ask(c, login_xml("cstauser", "cstapass", "dom.example")); }
    // What the server half was sent since the last call.
    static std::vector<test_support::bus_message> drain()
    {
        return test_support::drain_server_queue<test_support::bus_message>();
    }

    std::optional<web_test::environment> env;
    std::deque<web_test::peer_end> peers;
    std::map<int32_t, web_test::peer_end*> ends;
    int32_t domain = 0;
    int32_t other_domain = 0;
    int32_t ext41 = 0;
    int32_t ext42 = 0;
    int32_t ivr50 = 0;
    int32_t ext61 = 0;

private:
    test_support::seam_override<cti_neighbours_record> saved_cti_{cti_neighbours};
    test_support::seam_override<dialog_state_services> saved_dialog_{dialog_neighbours};
    test_support::seam_override<call_object_services> saved_call_{call_neighbours};
    test_support::seam_override<call_application_services> saved_apps_{call_applications};
    test_support::seam_override<app_neighbours> saved_app_{apps_neighbours};
};

} // namespace cti_test
