#pragma once
// The bus's neighbours replaced by recording fakes for one test: every call
// of a hook is written as one line of text ("hangup 5 bye"), in call order.
// The fake server half has a port table (the ports in use), a Call-ID map
// and a trunk map; the fixture empties both queues and the settings copy.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "db/neighbours.h"
#include "net/neighbours.h"
#include "bus/settings_copy.h"
#include "bus/tlv.h"
#include "bus/wire_bus.h"
#include "core/shared_string.h"
#include "core/text_of.h"
#include "core/timeout.h"
#include "support/seam_override.h"
#include "support/server_queue.h"

namespace bus_test {

using pbx::shared_string;

// The recorded calls.
inline std::vector<std::string> calls;

// The fake server half.
inline std::set<int> ports_in_use;
inline std::multimap<std::string, int> call_id_map;
inline std::set<std::string> trunks; // the keys
inline std::set<int> mix_groups;

inline void record(const std::string& line) { calls.push_back(line); }
inline std::string t(const shared_string& s) { return text_of(s); }
inline shared_string s(const std::string& text) { return shared_string(text.data(), int(text.size())); }

inline void install_fakes()
{
    using namespace pbx;
    calls.clear();
    ports_in_use.clear();
    call_id_map.clear();
    trunks.clear();
    mix_groups.clear();
    bus_handlers = {};
    register_server_inline_handlers();
    register_control_inline_handlers();
    message_bus_neighbours& n = bus_neighbours;
    n.port_in_use = [](int32_t p) { return ports_in_use.count(p) > 0; };
    n.call_id_port = [](const shared_string& id) {
        auto it = call_id_map.find(t(id));
        return it == call_id_map.end() ? -1 : it->second;
    };
    n.call_id_ports = [](std::vector<int32_t>& out) {
        out.clear();
        for (const auto& [id, port] : call_id_map)
            out.push_back(port);
    };
    n.clear_call_id_map = [] {
        record("clear_call_id_map");
        call_id_map.clear();
    };
    n.erase_call_port = [](int32_t p) {
        record("erase_call_port " + std::to_string(p));
        ports_in_use.erase(p);
    };
    n.hangup = [](int32_t p, const shared_string& r) { record("hangup " + std::to_string(p) + " " + t(r)); };
    n.clear_mix_groups = [] {
        record("clear_mix_groups");
        mix_groups.clear();
    };
    n.load_codec_setting = [] { record("load_codec_setting"); };
    n.setup_multicast_ports = [] { record("setup_multicast_ports"); };
    n.reload_sip_ip_representations = [] { record("reload_sip_ip_representations"); };
    n.clear_registrations = [] { record("clear_registrations"); };
    n.clear_pending_transactions = [] { record("clear_pending_transactions"); };
    n.clear_trunks = [] {
        record("clear_trunks");
        trunks.clear();
    };
    n.recording_received = [](const shared_string& o, const shared_string& f) {
        record("recording_received " + t(o) + " " + t(f));
    };
    n.instant_message_answered = [](const shared_string& id) { record("instant_message_answered " + t(id)); };
    n.pnp_detect_sip = [](const shared_string& a, const shared_string& k, const shared_string& v,
                          const shared_string& m, const shared_string& r) {
        record("pnp_detect_sip " + t(a) + "|" + t(k) + "|" + t(v) + "|" + t(m) + "|" + t(r));
    };
}

// One message of a queue: its type and its fields in order.
using decoded = test_support::bus_message;

// Every message waiting in the queue, in posting order.
inline std::vector<decoded> queued(pbx::bus_queue& queue)
{
    std::vector<decoded> out;
    for (const shared_string& entry : pbx::bus_queue_entries(queue)) {
        shared_string rest = entry;
        int type = 0;
        shared_string body;
        while (pbx::tlv_read(rest, type, body)) {
            decoded d;
            d.type = type;
            pbx::tlv_each(body, [&](int tag, const shared_string& v) { d.fields.emplace_back(tag, t(v)); });
            out.push_back(std::move(d));
        }
    }
    return out;
}

// Runs every timer of the queue that is due now (the drains among them).
inline void run_timers(pbx::timeout_queue& q)
{
    int64_t now = 0;
    uint32_t id = 0;
    while (q.delay(now, id) == 0)
        q.next();
}

// Every seam wire_bus() assigns, put back as it was when this goes.
class wired_scope {
public:
    wired_scope()
        : bus_(pbx::bus_neighbours), srv_(pbx::bus_handlers.to_server), ctrl_(pbx::bus_handlers.to_control), net_(pbx::net_neighbours),
          db_(pbx::db_neighbours)
    {
    }
    ~wired_scope()
    {
        pbx::bus_neighbours = bus_;
        pbx::bus_handlers.to_server = srv_;
        pbx::bus_handlers.to_control = ctrl_;
        pbx::net_neighbours = net_;
        pbx::db_neighbours = db_;
    }
    wired_scope(const wired_scope&) = delete;
    wired_scope& operator=(const wired_scope&) = delete;

private:
    pbx::message_bus_neighbours bus_;
    std::array<pbx::bus_handler, 256> srv_;
    std::array<pbx::bus_handler, 256> ctrl_;
    pbx::network_neighbours net_;
    pbx::database_neighbours db_;
};

// Fakes in, queues and settings copy empty; the neighbours come back after.
class fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_srv_ = pbx::bus_handlers.to_server;
        saved_ctrl_ = pbx::bus_handlers.to_control;
        empty_queues();
        pbx::reset_server_settings();
    }
    void TearDown() override
    {
        empty_queues();
        pbx::bus_handlers.to_server = saved_srv_;
        pbx::bus_handlers.to_control = saved_ctrl_;
        pbx::reset_server_settings();
    }
    // Drains both queues into fresh fakes (no family handlers), which it
    // leaves installed.
    static void empty_queues()
    {
        install_fakes();
        pbx::pbxsrv_flush();
        run_timers(pbx::srv_timer_queue);
        run_timers(pbx::ctrl_timer_queue);
        // Entries posted without a flush wait in the list: a drain takes them.
        pbx::pbxsrv_soap();
        pbx::telmond_soap();
        install_fakes();
    }

private:
    test_support::seam_override<pbx::message_bus_neighbours> saved_{pbx::bus_neighbours};
    std::array<pbx::bus_handler, 256> saved_srv_{};
    std::array<pbx::bus_handler, 256> saved_ctrl_{};
};

} // namespace bus_test
