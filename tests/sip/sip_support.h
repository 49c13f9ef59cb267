#pragma once
// Helpers of the SIP message tests: texts, the server half's copy of the
// settings, the elements of a bus-encoded packet, and the call port captures
// posted to the server half.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bus/catalogue.h"
#include "bus/settings_copy.h"
#include "bus/sip_packets.h"
#include "bus/tlv.h"
#include "core/encoding.h"
#include "core/text_utils.h"
#include "net/address.h"
#include "support/server_queue.h"

namespace sip_test {

inline std::string str(const pbx::shared_string& s) { return std::string(pbx::view_of(s)); }
inline pbx::shared_string ss(const std::string& s) { return pbx::shared_string(s.data(), int(s.size())); }

// Stores one value in the server half's copy, as message 58 does.
inline void server_setting(const char* name, const std::string& value)
{
    pbx::tlv_builder b;
    b.add(85, pbx::shared_string(name));
    b.add(159, ss(value));
    pbx::soap_setting(b.body());
}

// The server half's copy at start: empty, the initial transfer not ended.
struct server_settings_scope {
    server_settings_scope() { pbx::reset_server_settings(); }
    ~server_settings_scope() { pbx::reset_server_settings(); }
};

using element = std::pair<int, std::string>;

inline std::vector<element> elements_of(const pbx::shared_string& packet)
{
    std::vector<element> out;
    pbx::tlv_each(packet, [&](int tag, const pbx::shared_string& v) { out.emplace_back(tag, str(v)); });
    return out;
}

// The control half's settings as a test sets them: index -> value, read
// through control_setting (assign it as the settings reader).
inline std::map<int, std::string> control_settings;

inline pbx::shared_string control_setting(int index)
{
    const auto it = control_settings.find(index);
    return it == control_settings.end() ? pbx::shared_string() : ss(it->second);
}

// An address and port from the address's text.
inline pbx::address_port ap(const char* address, int port)
{
    return pbx::address_port(pbx::ip_text_to_bytes(address), port);
}

// A call port's copy of a sent packet (bus message 0).
struct captured_packet {
    int port = -1;
    std::string packet;
};

// The captures posted to the server half since the last call; the server
// queue is emptied without running its commands.
inline std::vector<captured_packet> taken_captures()
{
    struct queued {
        int type = 0;
        std::vector<std::pair<int, std::string>> fields;
    };
    std::vector<captured_packet> out;
    for (const queued& m : test_support::drain_server_queue<queued>()) {
        if (m.type != pbx::to_server::capture_packet)
            continue;
        captured_packet c;
        for (const auto& [tag, value] : m.fields) {
            if (tag == pbx::tag_packet_port)
                c.port = std::stoi(value);
            else if (tag == pbx::tag_packet_text)
                c.packet = value;
        }
        out.push_back(c);
    }
    return out;
}

} // namespace sip_test
