#pragma once
// The server half as the send path sees it, for one test: srv_run_mutex
// held, the server settings copy empty, the pending packet table, the
// dialog keys and the resolver's cache empty (a hosts file of our own, no
// DNS server socket open, so a cache miss sends nothing), recording fakes
// for the call ports, trunks and the transaction layer, and the messages
// posted to the control half readable. At the end every record made during
// the test must have been destroyed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "bus/settings_copy.h"
#include "bus/tlv.h"
#include "core/encoding.h"
#include "core/neighbours.h"
#include "core/timeout.h"
#include "net/dns_resolver.h"
#include "net/ip_utils.h"
#include "sip/dialog_keys.h"
#include "sip/neighbours.h"
#include "sip/next_hop.h"
#include "sip/packet_sending.h"
#include "sip/pending_packets.h"
#include "sip/sip_message.h"
#include "sip_support.h"
#include "support/seam_override.h"

namespace sip_test {

// One message posted to the control half: its type and fields in order.
struct posted_message {
    int type = 0;
    std::vector<std::pair<int, std::string>> fields;

    bool has(int tag) const
    {
        for (const auto& f : fields)
            if (f.first == tag)
                return true;
        return false;
    }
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
    // Field 73 read back as wire text lines (start line and header lines of
    // the bus-encoded packet).
    std::vector<std::string> packet_lines() const
    {
        std::vector<std::string> out;
        for (const element& e : elements_of(ss(get(73))))
            if (e.first == 54 || e.first == 61 || e.first == 59) {
                std::string line = e.second;
                while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
                    line.pop_back();
                out.push_back(line);
            }
        return out;
    }
    std::string via() const
    {
        for (const std::string& line : packet_lines())
            if (line.rfind("Via: ", 0) == 0 || line.rfind("v: ", 0) == 0)
                return line.substr(line.find(' ') + 1);
        return "";
    }
    std::string start_line() const
    {
        const auto lines = packet_lines();
        return lines.empty() ? "" : lines.front();
    }
    std::string header(const std::string& name) const
    {
        for (const std::string& line : packet_lines())
            if (line.rfind(name + ": ", 0) == 0)
                return line.substr(name.size() + 2);
        return "";
    }
};

// The call ports, trunks and transaction layer the fakes answer for.
struct fake_world {
    std::map<int, pbx::sip_port_info> ports;
    std::map<std::string, int> trunk_ports;
    std::vector<std::string> calls;
    std::vector<pbx::sip_message> backward;
};
inline fake_world* world = nullptr;

inline std::string text(const pbx::shared_string& s) { return str(s); }


class send_fixture : public ::testing::Test {
protected:
    fake_world w;

    void SetUp() override
    {
        saved_v4_ = pbx::ipv4_enabled.load();
        saved_v6_ = pbx::ipv6_enabled.load();
        pbx::ipv4_enabled = true;
        pbx::ipv6_enabled = true;
        world = &w;
        pbx::neighbours.destroy_pending_packet = pbx::destroy_sip_pending_packet;
        install_fakes();
        drain_out_queue();
        char dir[] = "/tmp/pbx_send_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        hosts_ = dir_ + "/hosts";
        std::ofstream(hosts_) << "";
        saved_hosts_ = pbx::dns_hosts_path;
        pbx::dns_hosts_path = pbx::shared_string(hosts_.c_str());
        pbx::the_dns_resolver.clear_cache();
        pbx::the_dns_resolver.clear_requests();
        // A server is known, so the resolver never reads resolv.conf; its
        // sockets are closed, so nothing is sent.
        pbx::the_dns_resolver.current_dns_server = pbx::ip_text_to_bytes("127.0.0.1");
        pbx::srv_run_mutex.lock("send_fixture", 1);
        pbx::reset_server_settings();
        pbx::dialog_ids.clear();
        pbx::reset_pending_sweep_counter();
        made_ = pbx::sip_pending_packets_made;
        destroyed_ = pbx::sip_pending_packets_destroyed;
    }

    void TearDown() override
    {
        // Awaited answers hold references: give them up as the resolver does.
        finish_dns_waits();
        pbx::clear_pending_packets();
        pbx::reset_server_settings();
        pbx::dialog_ids.clear();
        pbx::srv_run_mutex.unlock("send_fixture", 2);
        EXPECT_EQ(pbx::sip_pending_packets_made - made_, pbx::sip_pending_packets_destroyed - destroyed_)
            << "pending packets made and destroyed differ";
        drain_out_queue();
        pbx::the_dns_resolver.clear_cache();
        pbx::the_dns_resolver.clear_requests();
        pbx::dns_hosts_path = saved_hosts_;
        unlink(hosts_.c_str());
        rmdir(dir_.c_str());
        pbx::ipv4_enabled = saved_v4_;
        pbx::ipv6_enabled = saved_v6_;
        world = nullptr;
    }

    // Every message posted to the control half since the last call.
    std::vector<posted_message> take_posted()
    {
        std::vector<posted_message> out;
        for (const pbx::shared_string& entry : pbx::bus_queue_entries(pbx::out_queue)) {
            pbx::shared_string rest = entry;
            int type = 0;
            pbx::shared_string body;
            while (pbx::tlv_read(rest, type, body)) {
                posted_message m;
                m.type = type;
                pbx::tlv_each(body, [&](int tag, const pbx::shared_string& v) { m.fields.emplace_back(tag, str(v)); });
                out.push_back(std::move(m));
            }
        }
        pbx::srv_run_mutex.unlock("send_fixture", 3);
        drain_out_queue();
        pbx::srv_run_mutex.lock("send_fixture", 4);
        return out;
    }

    // The awaited DNS queries ("A host", "SRV name", ...), in key order.
    static std::vector<std::string> dns_waits()
    {
        std::vector<std::string> out;
        for (const auto& [key, id] : pbx::the_dns_resolver.pending_by_key)
            out.push_back(str(key));
        return out;
    }

    // Answers the awaited query of name and type from the cache as the
    // resolver does: the answer is cached, then the waiting callbacks run.
    static void answer_dns(const std::string& name, int type, const std::string& answer)
    {
        pbx::the_dns_resolver.add_cache(ss(name), ss(answer), 300, type);
        const pbx::shared_string key = pbx::dns_key(pbx::dns_canonical_name(ss(name)), type);
        auto it = pbx::the_dns_resolver.pending_by_key.find(key);
        if (it != pbx::the_dns_resolver.pending_by_key.end())
            pbx::the_dns_resolver.call_and_delete(it->second);
    }

    // Every awaited query given up (an empty answer), until none is left.
    static void finish_dns_waits()
    {
        for (int guard = 0; guard < 1000 && !pbx::the_dns_resolver.pending_by_key.empty(); ++guard) {
            auto it = pbx::the_dns_resolver.pending_by_key.begin();
            const int id = it->second;
            pbx::dns_request& r = pbx::the_dns_resolver.pending_by_id[id];
            pbx::the_dns_resolver.add_cache(r.name, pbx::shared_string(), 10, r.type);
            pbx::the_dns_resolver.call_and_delete(id);
        }
    }

    // A request of a dialog, as a call port hands it over.
    static pbx::sip_message request(const char* method, const char* uri, const char* call_id = "call-1@pbx")
    {
        pbx::sip_message m = pbx::sip_message::make_request(
            method, pbx::name_addr::from_text("\"Alice\" <sip:201@pbx.example>;tag=from-1"),
            pbx::name_addr::from_text("<sip:300@example.net>"), call_id, pbx::shared_string());
        m.request_uri() = pbx::sip_uri::from_text(uri);
        return m;
    }

    // A received request (with a top Via) for responses to be made to.
    static pbx::sip_message received(const std::string& via, const char* method = "INVITE")
    {
        std::string text = std::string(method) + " sip:201@pbx.example SIP/2.0\r\n"
                           "Via: " + via + "\r\n"
                           "From: <sip:300@example.net>;tag=peer-1\r\n"
                           "To: <sip:201@pbx.example>\r\n"
                           "Call-ID: in-1@example.net\r\n"
                           "CSeq: 7 " + method + "\r\n"
                           "Content-Length: 0\r\n\r\n";
        return pbx::sip_message::from_text(ss(text));
    }

    static void drain_out_queue()
    {
        const auto saved = pbx::bus_handlers.to_control;
        pbx::bus_handlers.to_control = {};
        pbx::telmond_soap();
        pbx::bus_handlers.to_control = saved;
    }

private:
    static void install_fakes()
    {
        pbx::sip_core_neighbours& n = pbx::sip_neighbours;
        n.call_port_info = [](int32_t port, pbx::sip_port_info& out) {
            auto it = world->ports.find(port);
            if (it == world->ports.end())
                return false;
            out = it->second;
            return true;
        };
        n.allocate_ports = [](int32_t port) {
            world->calls.push_back("allocate_ports " + std::to_string(port));
            auto it = world->ports.find(port);
            if (it != world->ports.end() && it->second.rtp_port == 0)
                it->second.rtp_port = 40000 + port * 2;
        };
        n.travel_backward = [](pbx::sip_message& response) { world->backward.push_back(response); };
        n.trunk_sip_port = [](const pbx::shared_string& name) {
            auto it = world->trunk_ports.find(str(name));
            return it == world->trunk_ports.end() ? 0 : it->second;
        };
        n.add_to_trusted = [](const pbx::shared_string& trunk, int32_t transport, const pbx::shared_string& address,
                               int32_t) {
            world->calls.push_back("trusted " + str(trunk) + " " + std::to_string(transport) + " " +
                                   str(pbx::ip_to_string(address, false)));
        };
        n.add_to_inbound = [](const pbx::shared_string& trunk, const pbx::shared_string& pattern) {
            world->calls.push_back("inbound " + str(trunk) + " " + str(pattern));
        };
        n.finish_trusted_address = [](const pbx::shared_string& trunk) {
            world->calls.push_back("finish " + str(trunk));
        };
    }

    test_support::seam_override<pbx::sip_core_neighbours> saved_sip_{pbx::sip_neighbours};
    test_support::seam_override<decltype(pbx::neighbours.destroy_pending_packet)> saved_destroy_{
        pbx::neighbours.destroy_pending_packet};
    bool saved_v4_ = true;
    bool saved_v6_ = true;
    std::string dir_;
    std::string hosts_;
    pbx::shared_string saved_hosts_;
    int64_t made_ = 0;
    int64_t destroyed_ = 0;
};

} // namespace sip_test
