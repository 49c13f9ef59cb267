#pragma once
// Registrations of detected phones by MAC address: a desk phone that
// plug-and-play detection knows but that has no account yet may register
// with its MAC address as user name. It is accepted without an account,
// without authentication and without a "registrations" row, so that it can
// be told to re-read its configuration (a check-sync NOTIFY) once it has
// been provisioned. The entries live in a map of their own and go away
// shortly after the phone stops refreshing.
//
// The key is the 12 hex digits in upper case: "macs"."adr" stores them so,
// and a phone may register in either case.
//
// Control half, under ctrl_run_mutex; timers on ctrl_timer_queue.
#include <cstdint>
#include <map>

#include "core/shared_string.h"
#include "core/timeout.h"

namespace pbx {

struct register_request_record;

struct mac_registration {
    shared_string user_agent;
    shared_string call_id;
    // Source address as text (IPv6 in brackets).
    shared_string address;
    timeout expiry_timer;
};

extern std::map<shared_string, mac_registration>& mac_registrations;

// The 12 hex digits of name in upper case when name is a MAC address as
// phones register with it (exactly 12 hex digits, no "+"); empty otherwise.
shared_string mac_of_user_name(const shared_string& name);

// The REGISTER branch for a From that names no account; false when the
// request is no registration of a detected phone (the caller refuses it).
// Answers it otherwise.
bool accept_mac_registration(const register_request_record& request, const shared_string& user_name);

// The refresh branch: every entry with the Call-ID is re-armed and, when
// its phone still waits, told to check-sync. False when none has it.
bool refresh_mac_registration(const shared_string& call_id);

// Asks the phone to re-read its configuration (a NOTIFY on its Call-ID).
void send_check_sync(const mac_registration& entry);

// Timer callback: erases the entry of the MAC.
void mac_registration_expired(const shared_string& mac);

// Empties the map (tests).
void clear_mac_registrations();

} // namespace pbx
