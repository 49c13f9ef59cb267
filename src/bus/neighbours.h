#pragma once
// What the bus takes from subsystems built on top of it. Each has a
// documented default; the owner assigns its own at start-up and tests
// assign fakes.
#include <cstdint>
#include <utility>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

class call_port;

namespace plat {
struct broken_time;
}

// User name and password pairs, in order.
using credential_list = std::vector<std::pair<shared_string, shared_string>>;

// ---- services of other subsystems ----

struct message_bus_neighbours {
    // ---- server half: the call port table and the Call-ID map ----

    // Whether call port n (0..1023) is in use. Default: false (no port is).
    bool (*port_in_use)(int32_t port);
    // The port number of the first Call-ID map entry whose key is exactly
    // call_id, -1 when none. Default: -1.
    int32_t (*call_id_port)(const shared_string& call_id);
    // The port numbers of every Call-ID map entry, in map order. Default:
    // none.
    void (*call_id_ports)(std::vector<int32_t>& out);
    // Empties the Call-ID map. Default: nothing.
    void (*clear_call_id_map)();
    // call_port::erase_call_port: takes the port out of the table and the
    // Call-ID map and reports its end; ignores numbers of 1024 and above.
    // Default: nothing.
    void (*erase_call_port)(int32_t port);
    // call_port::hangup: ends the port's call with the reason text.
    // Default: nothing.
    void (*hangup)(int32_t port, const shared_string& reason);
    // Empties the mixing group map. Default: nothing.
    void (*clear_mix_groups)();
    // Whether the port is in use and sending RTP. Default: false.
    bool (*port_sending_rtp)(int32_t port);
    // call_port::preempt_for_cpu: ends the port's call because the media
    // thread is overloaded (meter in percent, the threshold of
    // performance_limit, the number of Call-ID map entries). Default:
    // nothing.
    void (*preempt_for_cpu)(int32_t port, int32_t meter_percent, int32_t threshold, int32_t calls);

    // ---- server half: media files, codecs, SIP texts ----

    // load_codec_setting: rebuilds the enabled codecs from the server copy
    // of "codec_preference". Default: nothing.
    void (*load_codec_setting)();
    // setup_multicast_ports: reopens the multicast RTP sockets from
    // "mcast_addresses" and "mcast_ttl". Default: nothing.
    void (*setup_multicast_ports)();
    // Marks the table of SIP texts for IP addresses as not loaded, so that
    // its next use reads "ip_replacement_list" again. Default: nothing.
    void (*reload_sip_ip_representations)();

    // ---- server half: registrar, transactions, trunks, plug-and-play ----

    // Empties the registrar's binding map and its map from transport,
    // address and port to registration keys. Default: nothing.
    void (*clear_registrations)();
    // Empties the map of pending SIP transactions. Default: nothing.
    void (*clear_pending_transactions)();
    // Empties the trunk map with the trunk registration's indexes (the
    // server reset). Default: nothing.
    void (*clear_trunks)();

    // ---- control half: other subsystems ----

    // recording_received: a recording or capture file that the server half
    // has finished. Default: nothing.
    void (*recording_received)(const shared_string& owner, const shared_string& file_name);
    // instant_message_answered: the MESSAGE with that Call-ID was answered.
    // Default: nothing.
    void (*instant_message_answered)(const shared_string& call_id);
    // pnp_detect_sip: (address text, device key, vendor, model, version) a
    // phone subscribed to its profile. Default: nothing.
    void (*pnp_detect_sip)(const shared_string& address, const shared_string& device_key,
                           const shared_string& vendor, const shared_string& model, const shared_string& version);
    // smtp_client::on_dns of the SMTP client whose server key is key: the
    // answer (as the resolver's cache holds it, empty when the name did not
    // resolve) to its question of type ("a", "aaaa", ...) for name. A key
    // without a client is dropped silently. Default: nothing.
    void (*smtp_on_dns)(const shared_string& key, const shared_string& type, const shared_string& name,
                        const shared_string& answer);

    // ---- control half: time zones ----

    // timezone_entry::get_localtime3: UTC seconds broken down in the named
    // zone (empty or unknown: GMT). Default: the UTC breakdown.
    bool (*get_localtime3)(uint32_t utc_seconds, const char* zone, plat::broken_time& out);
};

extern message_bus_neighbours bus_neighbours;

} // namespace pbx
