#pragma once
// The contact-sync record: the state of one account's synchronisation of
// its personal address book with the outside contacts service over CardDAV
// with OAuth 2.0, kept in a process-wide map by account id. The account
// settings resource creates and removes records; the sync code fills them
// (tokens, sync state, timers, contacts). Control half, under
// ctrl_run_mutex. The record holds OAuth tokens and the client secret:
// nothing logs them.
#include <cstdint>
#include <map>

#include "core/shared_string.h"
#include "core/timeout.h"

namespace pbx {

// The principal collection of the contacts service's CardDAV endpoint.
constexpr const char* carddav_principal_url = "https://www.googleapis.com/carddav/v1/principals";

class carddav {
public:
    // Every text empty but principal_url, the timers idle, no contacts.
    carddav();
    // Cancels the three timers.
    ~carddav();
    carddav(const carddav&) = delete;
    carddav& operator=(const carddav&) = delete;

    shared_string domain;        // the account's domain id, decimal
    shared_string account;       // the account id, decimal; the timers find the record by it
    shared_string access_token;  // sent as "Authorization: Bearer <token>"
    shared_string refresh_token;
    shared_string lifetime;      // seconds, decimal ("expires_in")
    shared_string token_type;
    shared_string principal_url;
    shared_string email;         // the account's "carddav_email"
    shared_string sync_token;    // emptied when a new access token arrives
    shared_string collection_tag;
    shared_string display_name;
    shared_string scope;
    shared_string client_id;
    shared_string client_secret;
    shared_string redirect;
    timeout initial_timer;       // the first synchronisation
    timeout sync_timer;          // the periodic synchronisation
    timeout refresh_timer;       // renews the access token before it expires
    // Per-contact state of the sync code, keyed by the contact's href.
    std::map<shared_string, shared_string> contacts;
};

// The records by account id, for the life of the process.
extern std::map<int32_t, carddav> carddav_records;

// The account's record, made when it has none.
carddav& carddav_get_or_create(int32_t account);
// The account's record; null when it has none.
carddav* carddav_find(int32_t account);
// Removes the account's record (its timers stop); nothing when none.
void carddav_remove(int32_t account);

} // namespace pbx
