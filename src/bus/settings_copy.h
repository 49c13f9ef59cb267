#pragma once
// The server half's copy of the system settings, and the small messages of
// reset, trusted addresses and plug-and-play.
//
// The server half never reads the control half's settings store. It keeps
// its own copy of the 401 settings, all empty at start, filled and kept
// current by message 58 (field 85 the name, field 159 the value). The marker
// "finished" ends the start-up transfer; before it no change reaction runs,
// after it every change that alters a value runs its reaction once.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

struct address_port;

// ---- control half ----

// Posts message 58 for one setting. Wired as the settings store's
// post_setting: every changed setting, and at start all of them followed by
// "finished" with "true".
void post_setting(const shared_string& name, const shared_string& value);

// Message 3: adds the address to the IP access list for good (no expiry,
// a pending removal of the same entry cancelled), trusted, with the entry
// type and comment of the message: the whole address for port 0, only that
// address and port for another port. A message whose address is not of 4
// or 16 bytes, or whose port is outside 0..65535, is dropped.
void on_trusted_address(const shared_string& body);

// Message 83: a request from a source the IP access list trusts answered
// wrong credentials (the receive filter weighs only the requests of unlisted
// sources): it counts towards the source's blacklisting like a request of
// an unlisted one, under the party its From names, and the line
// "Wrong credentials from trusted %s for %s" (SIP level 5) names both. A
// message without an address of 4 or 16 bytes is dropped.
void on_auth_failure(const shared_string& body);

// Message 80: hands a phone's profile subscription to plug-and-play
// (pnp_detect_sip); missing fields are empty.
void on_pnp_request(const shared_string& body);

// ---- server half, holding srv_run_mutex ----

// The copy's text of setting index; empty outside 0..400. A caller that
// holds ctrl_run_mutex is reported ("Must not own"), and still answered.
// The reference holds until the setting changes (the next setting message).
const shared_string& srv_read_registry(int index);

// Whether "finished" has arrived.
bool srv_settings_complete();

// Empties the copy and clears the complete flag (the state at start).
void reset_server_settings();

// Message 58: stores one setting by name (any letter case; an unknown name
// is ignored) and, once complete, runs the reaction to a changed value.
void soap_setting(const shared_string& body);

// Message 48: ends every call and empties the registrations, mixing groups,
// pending transactions and trunks of the server half. The settings copy
// stays as it is.
void soap_reset(const shared_string& body);

// Message 3, asking the control half to trust an address: the port is
// written only when above 0, the comment only when not empty.
void post_trusted_address(const address_port& address, int type, const shared_string& comment);

// Message 83, wrong credentials from a trusted source: its address and
// port, the access list's type (access_udp, access_tcp), the request's
// blacklisting weight, the party its From names and the request's text.
void post_auth_failure(const address_port& address, int type, int weight, const shared_string& name,
                       const shared_string& packet);

// Message 80, a phone's profile subscription: its address as text, the
// plug-and-play device key, and the vendor, model and version parameters.
void post_pnp_request(const shared_string& address, const shared_string& device_key, const shared_string& vendor,
                      const shared_string& model, const shared_string& version);

} // namespace pbx
