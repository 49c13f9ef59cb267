#pragma once
// Phones that showed up on the network: seen in a SIP plug-and-play
// request, a TFTP read request, an HTTP request of a phone not yet in
// "macs", or an overheard DHCP request. The model script names vendor,
// model and version; a new or changed entry is announced to the web
// clients. Everything runs under "ctrl_run_mutex"; the map has no lock of
// its own.

#include <cstdint>
#include <map>
#include <string>

#include "core/shared_string.h"
#include "core/timeout.h"

namespace pbx {

struct address_port;

struct detected_phone {
    shared_string mac;  // 6 bytes
    shared_string ip;   // 4 or 16 bytes
    shared_string hostname;
    shared_string vci;
    shared_string vendor, model, version;
    shared_string notify_url;
    bool sip_queried = false;
    bool notify_known = false;
    timeout expiry;     // removes the entry
    uint64_t order = 0; // creation order, for the size limit
};

// Entries made from SIP, TFTP and HTTP live this long without a new
// detection.
constexpr int32_t detected_phone_lifetime = 604800;
// At most this many phones are kept; a new one beyond drops the oldest.
constexpr size_t detected_phone_limit = 10000;

// Raw MAC (6 bytes) -> entry, ordered by the bytes.
extern std::map<std::string, detected_phone> detected_phones;

// A SIP plug-and-play request (source address text, MAC text, and the
// vendor, model and version of its Event header). May post the
// provisioning URL to the server half as message 79.
void pnp_detect_sip(const shared_string& address, const shared_string& mac, const shared_string& vendor,
                    const shared_string& model, const shared_string& version);
// A TFTP or FTP file request: the script's MAC, response (template text)
// and encoding come back in every case.
void pnp_detect_tftp(const shared_string& file_name, const shared_string& second, const address_port& peer,
                     shared_string& mac, shared_string& response, shared_string& encoding);
// An HTTP provisioning request of a phone without a "macs" row.
void pnp_detect_http(const shared_string& mac, const shared_string& user_agent, const address_port& peer);
// A datagram of the DHCP monitoring socket.
void pnp_detect_dhcp(const shared_string& datagram);
// Sends {"prov":"true"} to every WebSocket client.
void notify_provisioning();
// Timer callback: removes the entry of the MAC (raw bytes), then notifies.
void detected_phone_expire(const shared_string& mac);
// Whether a phone with the MAC (6 bytes) is listed.
bool is_detected_phone(const shared_string& mac);
// Forgets every entry (tests and shutdown).
void detected_phones_clear();

} // namespace pbx
