#pragma once
// WebSocket clients on the registrar's control fixture: domain
// "example.com" with extensions 12 and 40, connections of kind 6 in the
// connection table on one end of a socket pair, the frames they were sent,
// the SIP texts the gateway posted to the server half, and the later
// subsystems the commands call replaced by recorders.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bus/catalogue.h"
#include "bus/sip_packets.h"
#include "sip/sip_send.h"
#include "call/neighbours.h"
#include "presence/control_fixture.h"
#include "presence/dialog_state.h"
#include "presence/web_connections.h"
#include "support/dialog_states.h"
#include "support/seam_override.h"
#include "web/wrtc_call.h"
#include "web/ws_commands.h"
#include "web/ws_neighbours.h"
#include "web_test_support.h"

namespace wrtc_test {

using presence_test::posted;
using accounts_test::calls;
using accounts_test::record;
using accounts_test::ss;
using accounts_test::str;

// The server frames in the bytes (unmasked, short or 16-bit lengths).
inline std::vector<std::string> frames_of(const std::string& bytes)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at + 2 <= bytes.size()) {
        size_t n = uint8_t(bytes[at + 1]) & 0x7f;
        size_t head = 2;
        if (n == 126) {
            n = (size_t(uint8_t(bytes[at + 2])) << 8) | uint8_t(bytes[at + 3]);
            head = 4;
        } else if (n == 127) {
            n = 0;
            for (int i = 0; i < 8; ++i)
                n = (n << 8) | uint8_t(bytes[at + 2 + size_t(i)]);
            head = 10;
        }
        out.push_back(bytes.substr(at + head, n));
        at += head + n;
    }
    return out;
}

// Replaces the n lower-case letters or digits after each marker, when
// they are followed by end, with the replacement.
inline std::string mask_after(std::string text, const std::string& marker, size_t n, const std::string& end,
                              const std::string& replacement)
{
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        const size_t from = at + marker.size();
        if (text.compare(from + n, end.size(), end) != 0)
            continue;
        bool token = from + n <= text.size();
        for (size_t i = from; token && i < from + n; ++i)
            token = (text[i] >= 'a' && text[i] <= 'z') || (text[i] >= '0' && text[i] <= '9');
        if (token)
            text.replace(from, n, replacement);
    }
    return text;
}

// Replaces each random Via branch by "BRANCH".
inline std::string mask_branches(const std::string& text)
{
    return mask_after(text, "branch=z9hG4bK-", 10, ";", "BRANCH");
}

// The branch token of the first Via.
inline std::string branch_of(const std::string& text)
{
    const size_t at = text.find("branch=z9hG4bK-");
    return at == std::string::npos ? std::string() : text.substr(at + 15, 10);
}

class wrtc_fixture : public presence_test::control_fixture {
protected:
    void SetUp() override
    {
        control_fixture::SetUp();
        // The presence pushes reach these connections as wire_web lets them.
        presence_test::use_web_connections();
        env_.emplace();
        sip_log_.emplace(pbx::log_category_sip, 9);
        pbx::fcm_calls.clear();
        install_fakes();
    }

    void TearDown() override
    {
        pbx::fcm_calls.clear();
        // Calls the commands dialled leave busy-lamp states behind.
        pbx::clear_dialog_states();
        peers_.clear();
        sip_log_.reset();
        env_.reset();
        control_fixture::TearDown();
    }

    static void install_fakes()
    {
        using pbx::shared_string;
        pbx::ws_command_neighbours& w = pbx::ws_neighbours;
        w.domain_state_json = [](int32_t account) {
            record("domain_state " + std::to_string(account));
            return ss("{\"action\":\"domain-state\"}");
        };
        // What the client's make-call and blind transfer start.
        pbx::call_control.click_to_dial2 = [](const shared_string&, int32_t account, const shared_string& source,
                                              const shared_string& destination, const shared_string&) {
            record("click_to_dial2 " + std::to_string(account) + " " + str(source) + " " + str(destination));
        };
        w.hang_up_call_from_web = [](int32_t call) { record("hang_up_from_web " + std::to_string(call)); };
        pbx::call_control.crm_login = [](const shared_string& key, bool, int32_t, int32_t, const shared_string&,
                                         const shared_string&, const shared_string&, const shared_string& subject,
                                         const shared_string&, const shared_string& direction, const shared_string&,
                                         const shared_string&, bool, const shared_string& type) {
            record("crm " + str(key) + " " + str(subject) + " " + str(direction) + " " + str(type));
        };
        // The dialog states the calls post to the server half, among the
        // lines, as the hang-ups they are here.
        calls.keep_dialog_states([](const test_support::dialog_state& d) {
            return "hangup " + std::to_string(d.code) + " " + d.reason;
        });
        // Nothing an earlier test left queued is taken for this one's.
        test_support::take_dialog_states();
    }

    // A WebSocket connection of the account in the table, from the address.
    pbx::http_request& open(int32_t account, int32_t domain, const char* ip = "192.0.2.10", int port = 40000)
    {
        pbx::http_request& c = pbx::create_connection();
        c.kind = pbx::connection_websocket;
        c.account = account;
        c.domain = domain;
        peers_.emplace_back(std::make_unique<web_test::peer_end>());
        peers_.back()->attach(c, ip, port);
        peer_of_[c.id] = peers_.back().get();
        return c;
    }

    // Gives the connection a session of the access type.
    static void login(pbx::http_request& c, int32_t type, int32_t account = 0)
    {
        const std::string id = "s" + std::to_string(c.id);
        pbx::web_session& s = pbx::session_map[ss(id)];
        s.type = type;
        if (account)
            s.set("id", pbx::shared_string(account));
        s.set("login_name", ss("user" + std::to_string(account)));
        s.set("ip", ss("192.0.2.10"));
        c.session_id = ss(id);
    }

    static void send(pbx::http_request& c, const std::string& json) { pbx::process_websocket_command(c, ss(json)); }

    // The frames the connection has sent since the last call.
    std::vector<std::string> frames(const pbx::http_request& c) { return frames_of(peer_of_.at(c.id)->read()); }

    // The SIP texts posted to the server half since the last call (message
    // 38), and the other messages in others.
    std::vector<std::string> texts(std::vector<posted>* others = nullptr)
    {
        std::vector<std::string> out;
        for (const posted& m : drain()) {
            if (m.type == pbx::to_server::receive_packet) {
                out.push_back(m.get(pbx::tag_packet_text));
                last_connection_ = m.get(pbx::tag_packet_connection);
                last_transport_ = m.get(pbx::tag_packet_transport);
            } else if (others) {
                others->push_back(m);
            }
        }
        return out;
    }

    bool sip_logged(const std::string& line) const { return sip_log_->has(line); }
    bool web_logged(const std::string& line) const { return env_->log->has(line); }
    std::string all_logs() const { return sip_log_->all() + env_->log->all(); }

    // A call object of the domain with a main leg of the account (and more
    // legs of the accounts given).
    int32_t add_call(int32_t domain, const std::vector<int32_t>& accounts, const std::string& from = "")
    {
        const int32_t call = pbx::tables::cobjs.create(false);
        pbx::tables::cobjs.set(call, "domain", pbx::shared_string(domain), false, false);
        pbx::tables::cobjs.set(call, "from", ss(from), false, false);
        for (int32_t a : accounts) {
            const int32_t leg = pbx::tables::legs.create(false);
            pbx::tables::legs.set(leg, "ref", pbx::shared_string(call), false, false);
            pbx::tables::legs.set(leg, "ext", a ? pbx::shared_string(a) : pbx::shared_string(), false, false);
            pbx::tables::legs.set(leg, "cid", ss("cid-" + std::to_string(leg)), false, false);
            pbx::tables::legs.set(leg, "id", pbx::shared_string(3000 + leg), false, false);
            if (pbx::tables::cobjs.get(call, "leg").empty())
                pbx::tables::cobjs.set(call, "leg", pbx::shared_string(leg), false, false);
        }
        return call;
    }

    std::string last_connection_, last_transport_;

private:
    std::optional<web_test::environment> env_;
    std::optional<test_support::log_capture> sip_log_;
    std::vector<std::unique_ptr<web_test::peer_end>> peers_;
    std::map<int32_t, web_test::peer_end*> peer_of_;
    test_support::seam_override<pbx::ws_command_neighbours> saved_ws_{pbx::ws_neighbours};
    test_support::seam_override<pbx::call_control_services> saved_call_control_{pbx::call_control};
    test_support::seam_override<pbx::call_object_services> saved_call_{pbx::call_neighbours};
};

} // namespace wrtc_test
