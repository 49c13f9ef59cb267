#pragma once
// The registrar's control side on a fresh data root: one domain
// "example.com" with extensions 12 ("12") and 40 ("40"), the accounts'
// later subsystems and the presence seams replaced by recorders (one line
// per call in accounts_test::calls), and the messages the control half
// posts to the server half readable as decoded elements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_fixture.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "bus/registration_msgs.h"
#include "bus/tlv.h"
#include "core/text_of.h"
#include "core/time_ms.h"
#include "db/settings_store.h"
#include "net/access_list.h"
#include "support/seam_override.h"
#include "support/server_queue.h"
#include "presence/mac_registrations.h"
#include "presence/neighbours.h"
#include "presence/reg_control.h"
#include "presence/reg_policy.h"
#include "presence/registration_history.h"

namespace presence_test {

using accounts_test::calls;
using accounts_test::id;
using accounts_test::record;
using accounts_test::ss;
using accounts_test::str;

// One message posted to the server half.
struct posted {
    int type = 0;
    std::vector<std::pair<int, std::string>> fields;

    std::string get(int tag) const
    {
        for (const auto& f : fields)
            if (f.first == tag)
                return f.second;
        return "";
    }
    std::vector<int> tags() const
    {
        std::vector<int> out;
        for (const auto& f : fields)
            out.push_back(f.first);
        return out;
    }
};

inline std::vector<std::string> detected_macs; // 6-byte MACs as 12 upper-case hex digits
inline bool websocket_connection = false;

inline void install_presence_recorders()
{
    using pbx::shared_string;
    pbx::presence_services& p = pbx::presence_neighbours;
    p.is_connection_of_kind6 = [](const shared_string&) { return websocket_connection; };
    p.set_pnp_open = [](int32_t account, int32_t minutes) {
        record("pnp_open " + std::to_string(account) + " " + std::to_string(minutes));
    };
    p.is_detected_phone = [](const shared_string& mac) {
        const std::string hex = str(pbx::hex_encode(mac, true));
        for (const std::string& m : detected_macs)
            if (m == hex)
                return true;
        return false;
    };
}

class control_fixture : public accounts_test::account_fixture {
protected:
    void SetUp() override
    {
        account_fixture::SetUp();
        detected_macs.clear();
        websocket_connection = false;
        install_presence_recorders();
        pbx::clear_phone_account_index();
        pbx::clear_mac_registrations();
        pbx::registration_history.clear();
        pbx::access_list_clear();
        pbx::failure_records_clear();
        drain();
        domain_ = add_domain("example.com");
        a12_ = add_account(domain_, "extensions", "12", {{"password", "pw12"}});
        a40_ = add_account(domain_, "extensions", "40", {{"password", "pw40"}});
        calls.clear();
    }

    void TearDown() override
    {
        drain();
        pbx::clear_mac_registrations();
        pbx::clear_phone_account_index();
        pbx::registration_history.clear();
        pbx::access_list_clear();
        pbx::failure_records_clear();
        account_fixture::TearDown();
    }

    // Takes the messages posted to the server half since the last call.
    static std::vector<posted> drain()
    {
        return test_support::drain_server_queue<posted>();
    }

    // The answer (message 44) to one request: "code reason expiry".
    static std::string answer_of(const std::vector<posted>& messages)
    {
        std::string out;
        for (const posted& m : messages)
            if (m.type == 44)
                out += (out.empty() ? "" : "; ") + m.get(26) + " " + m.get(51) + " " + m.get(50);
        return out;
    }

    static pbx::register_request request(const std::string& from_user, const std::string& to_user,
                                         const std::string& expires = "3600", const std::string& event = "")
    {
        pbx::register_request r;
        r.call_id = ss("call-" + from_user + "-" + to_user + "-" + event);
        r.cseq = 7;
        r.from = ss("<sip:" + from_user + ">;tag=f1");
        r.to = ss("<sip:" + to_user + ">");
        r.transport = "udp";
        r.connection = "udp:1";
        r.expires = ss(expires);
        r.contact = ss("<sip:" + from_user.substr(0, from_user.find('@')) + "@192.0.2.7:5062>");
        r.event = ss(event);
        r.user_agent = "phone/1.0";
        r.source = pbx::address_port(pbx::shared_string("\xc0\x00\x02\x07", 4), 5062);
        return r;
    }

    // Decides the request and returns its answer.
    static std::string decide(const pbx::register_request& r)
    {
        pbx::registration_request(r);
        return answer_of(drain());
    }

    static void set(int index, const char* value) { pbx::ctrl_write_setting(index, pbx::shared_string(value)); }

    static std::string reg(int32_t row, const char* column) { return str(pbx::tables::registrations.get(row, column)); }

    static bool called(const std::string& line)
    {
        for (const std::string& c : calls)
            if (c == line)
                return true;
        return false;
    }

    static bool called_with_prefix(const std::string& prefix)
    {
        for (const std::string& c : calls)
            if (c.rfind(prefix, 0) == 0)
                return true;
        return false;
    }

    static std::string all_calls()
    {
        std::string out;
        for (const std::string& c : calls)
            out += c + "\n";
        return out;
    }

    test_support::seam_override<pbx::presence_services> saved_presence_{pbx::presence_neighbours};
    int32_t domain_ = 0;
    int32_t a12_ = 0;
    int32_t a40_ = 0;
};

} // namespace presence_test
