#pragma once
// The IP access list: for the source of every SIP packet, TCP connection and
// HTTP request, whether it is trusted, blocked or not listed. Manual entries
// are permanent prefixes (one per row of the table "accesslist"); timed
// entries per traffic type (1 udp, 2 tcp, 3 http) trust or block one address
// or one address and port for a while.
//
// The control half makes every change; the server half's receive filter
// reads the lists concurrently. The lists have a reader/writer lock of their
// own, held for each operation; it is taken before timeout_lock, never after.
//
// The failure accounting counts failed authentications per source and
// blacklists a source whose weights reach the limit. It is used by the
// control half only.
#include <cstddef>
#include <cstdint>

#include "core/shared_string.h"
#include "net/address.h"

namespace pbx {

struct access_key {
    uint8_t address[16] = {};
    uint16_t port = 0;
    // Significant bits: 48 or 144 for an address with its port, 32 or 128
    // for a whole address, n for a prefix.
    uint16_t bits = 0;

    bool is_ipv4() const { return bits < 64; }
    bool operator==(const access_key& other) const;
    bool operator<(const access_key& other) const;
};

access_key address_bits(const address_port& address);
access_key address_prefix(const access_key& key, int n);

// Traffic types of the timed lists.
constexpr int access_udp = 1;
constexpr int access_tcp = 2;
constexpr int access_http = 3;

// +1 trusted, -1 blocked, 0 not listed.
int access_list_check(const address_port& address, int type);
void access_list_add_temporary(const address_port& address, int bits, bool allow, int type, int duration,
                               const shared_string& comment);
void access_list_add_manual(const address_port& address, int bits, bool allow, int32_t row_id);
// Type 0: the manual entry of key; 1..3: the timed entry of key.
void access_list_remove(const access_key& key, int type);
// The expiry of a timed entry of type 1..3: text is the entry's key as the
// 20 bytes of its timer.
void access_list_expire(const shared_string& text, int type);
// The whole list as a JSON array.
shared_string access_list_json();
// Removes every entry (start-up and tests).
void access_list_clear();

// Reports a failed authentication or refused request of a source: now is the
// tick time, kind a short text naming what failed ("SIP", "HTTP",
// "accept"...), packet the received text, name what the source tried to
// log in as (an account, a login name; empty when it named nobody).
// Failures count per source address on every transport (UDP apart from the
// TCP kinds, types 2 and 3): a sender that takes a new source port for
// every attempt adds up all the same. Reports of kind "accept" (a
// connection accepted from an unlisted source, not a failure) count only
// within one blacklist_period, so that a burst of connections is blocked
// and a client that reconnects now and then never is; all other weights add
// up until the source is blocked, listed or forgiven, whatever other
// sources do meanwhile.
void access_list_report_failure(int64_t now, const address_port& address, int weight, int type,
                                const shared_string& kind, const shared_string& packet,
                                const shared_string& name = shared_string());
// A source proved that it is name (a login or registration that passed):
// the failures it reported under that name are forgiven, with those that
// named nobody and its accepted connections, never the failures under
// another name. So many phones behind one address that each log in with
// their own password never add up, while guesses at other accounts from
// an address with one account of its own still reach the limit. Trusting
// an address in the lists forgives nothing by itself; blocking or listing
// it manually clears its counts.
void access_list_report_success(const address_port& address, int type, const shared_string& name);
// Blocks the source for blacklist_expires seconds, logs it and notifies the
// administrators. A trust of its own address and port for a while (a
// registration's) is dropped first; a source trusted otherwise (manually,
// without an expiry as a trunk's provider, as a whole address) stays.
void access_list_blacklist(int64_t now, const address_port& address, int type, const shared_string& description,
                           const shared_string& comment);

// Failure records kept at most; over it the oldest records leave together
// with their log entries. The log keeps at most four entries per record.
// 0: no cap.
extern std::size_t failure_record_cap;
std::size_t failure_record_count();
std::size_t failure_log_count();
// The weight summed for a source so far, its accepted connections of the
// current period included (0 when there is no record).
int32_t failure_weight(const address_port& address, int type);
void failure_records_clear();

// The event-type setting of the administrator notice.
constexpr int setting_email_blacklist_ip = 56;

} // namespace pbx
