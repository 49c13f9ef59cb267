#pragma once
// SIP packet logging. Every packet sent or received can be written whole
// into the global log and into the log of its domain, category PACKETS at
// level 5 with the packet as the extra text; the category levels do not
// gate these lines, only the settings and filters below do.
//
// Global log: "log_sip_register", "log_sip_subnot", "log_sip_dialog" and
// "log_sip_other" select their packets unless they hold exactly "false";
// packets to or from an address of "log_sip_watchlist" are always logged
// (the port plays no part). Domain logs: the domain's SIP log filter, read
// from its "log_level" text ("regs=true subnot=true dialog=true
// other=true watchlist=a+b", names with case, the watch list form-encoded).
//
// Sent packets are logged on the control half (log_sip_packet), received
// ones on the server half (sip_message::trace_rx, trace_received). SRTP
// master keys (the material behind "inline:") are starred out in the
// logged copy; the packet sent and the call's capture keep them.
#include <cstdint>
#include <set>

#include "core/shared_string.h"
#include "net/address.h"

namespace pbx {

struct sip_log_filter {
    bool regs = false;
    bool subnot = false;
    bool dialog = false;
    bool other = false;
    // Address bytes (4 or 16) whose packets are always logged.
    std::set<shared_string> watchlist;

    // The filter of a domain's log-level text: entries "name=value" at
    // blanks; the four flags are set by exactly "true"; "watchlist" entries
    // add their addresses; other names are skipped.
    static sip_log_filter parse(const shared_string& text);
    // REGISTER by regs; INVITE, CANCEL and every packet of a call port
    // (0..1023) by dialog; SUBSCRIBE and NOTIFY by subnot; the rest by
    // other. When that flag is off, whether the address is watched.
    bool matches(const shared_string& method, const address_port& address, int32_t call_port) const;
};

// The text with the key material behind every "inline:" (up to '|' or the
// end of the line) replaced by asterisks; the text itself when it holds no
// key.
shared_string mask_srtp_keys(const shared_string& text);

// ---- control half, under ctrl_run_mutex ----

// Whether the address is on the watch list ("log_sip_watchlist", read
// afresh at each call).
bool in_sip_watchlist(const address_port& address);

// Logs a packet (wire text) of a domain (0: none) and a call port
// reference (0..1023, else none) with the CSeq method and the direction
// ("Tx"): "SIP <direction> <remote>:". A packet of a call port also goes to
// that port's capture. A keep-alive (blanks, CR and LF only) does nothing.
void log_sip_packet(int32_t domain, int32_t call_port, const shared_string& text, const shared_string& method,
                    const char* direction, const address_port& local, const address_port& remote);

// Logs the INVITE of a new call into its domain's log ("SIP Rx <source>:")
// when the domain's filter selects it.
void log_domain_invite(int32_t domain, int32_t call_port, const address_port& source, const shared_string& text);

// Forgets the cached filter of a domain, so that its next packet reads
// the domain's log-level text again (a new text was applied).
void erase_sip_log_filter(int32_t domain);

// ---- server half, under srv_run_mutex ----

// The same watch-list test on the server half's copy of the setting.
bool srv_in_sip_watchlist(const address_port& address);

// Message 75: the domain's filter parsed from its log-level text; an empty
// text removes the domain's filter.
void srv_set_sip_log_filter(int32_t domain, const shared_string& text);

// Both filter caches emptied (tests).
void reset_sip_log_filters();

} // namespace pbx
