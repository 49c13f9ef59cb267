#pragma once
// The contact sync over CardDAV with OAuth 2.0: one record per linked
// account, kept in memory in a process-wide map by account id. The user's
// authorization code is exchanged for tokens at the provider's token
// endpoint; the access token is refreshed before it runs out; the
// account's default address book is read in full once and then every 15
// minutes with a sync-collection report, and its contacts are written to
// the account's personal address book. Nothing is written back.
//
// The OAuth client id and secret come from the settings "cdav_clientid"
// and "cdav_clientsecret"; while either is empty no code is exchanged. The
// redirect URI (setting "cdav_redirect") must be one registered for that
// client: the provider no longer accepts the out-of-band default.
//
// Tokens, the client secret and the code are never logged: the two token
// requests go out with the log-body flag off and the Bearer header masked.
// Control half, under ctrl_run_mutex.
#include <cstdint>
#include <map>
#include <vector>

#include "core/shared_string.h"
#include "core/timeout.h"
#include "net/web_client.h"

namespace pbx {

// The provider's public endpoints. Tests point them at a local server.
extern shared_string carddav_principal_base; // principals collection
extern shared_string carddav_token_url;      // OAuth 2.0 token endpoint
constexpr const char* carddav_default_scope = "https://www.googleapis.com/auth/carddav";
constexpr const char* carddav_default_redirect = "urn:ietf:wg:oauth:2.0:oob";

// A contact known from the server, by its href.
struct carddav_contact {
    shared_string href;
    shared_string etag;
    shared_string first; // given name
    shared_string name;  // family name
    shared_string work;
    shared_string cell;
};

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
    // The contacts known from the server, by href.
    std::map<shared_string, carddav_contact> contacts;
};

// The records by account id, for the life of the process.
extern std::map<int32_t, carddav> carddav_records;

// The account's record, made when it has none.
carddav& carddav_get_or_create(int32_t account);
// The account's record; null when it has none.
carddav* carddav_find(int32_t account);
// Removes the account's record (its timers stop); nothing when none.
void carddav_remove(int32_t account);

// The collection URL of the record: principals, the e-mail (percent-encoded,
// "@" kept) and "/lists/default".
shared_string carddav_collection_url(const carddav& record);

// The requests. carddav_request_token exchanges the code for the
// account's record (which the caller made); carddav_sync_collection starts
// an incremental sync at once.
void carddav_request_token(int32_t domain, int32_t account, const shared_string& code);
void carddav_refresh_token(carddav& record);
void carddav_propfind(carddav& record);
void carddav_propfind_sync_token(carddav& record);
void carddav_multiget(carddav& record, const std::vector<shared_string>& hrefs);
void carddav_sync_collection(carddav& record);
void carddav_sync_collection(int32_t domain, int32_t account);

// The timers, each with the account id text.
void carddav_initial_timer(const shared_string& account);
void carddav_sync_timer(const shared_string& account);
void carddav_refresh_timer(const shared_string& account);

// The answers.
void carddav_token_answer(const shared_string& context, const shared_string& address,
                          const shared_string& upload_file, int status, const shared_string& body,
                          const header_list& headers);
void carddav_refresh_answer(const shared_string& context, const shared_string& address,
                            const shared_string& upload_file, int status, const shared_string& body,
                            const header_list& headers);
void carddav_initial_answer(const shared_string& context, const shared_string& address,
                            const shared_string& upload_file, int status, const shared_string& body,
                            const header_list& headers);
void carddav_contacts_answer(const shared_string& context, const shared_string& address,
                             const shared_string& upload_file, int status, const shared_string& body,
                             const header_list& headers);
void carddav_sync_token_answer(const shared_string& context, const shared_string& address,
                               const shared_string& upload_file, int status, const shared_string& body,
                               const header_list& headers);
void carddav_new_sync_token_answer(const shared_string& context, const shared_string& address,
                                   const shared_string& upload_file, int status, const shared_string& body,
                                   const header_list& headers);

// Reads a multistatus answer as XML, its elements known by namespace and
// local name whatever their prefixes and layout: stores the contacts of
// vCard 3.0 data, deletes the rows of stored contacts reported 404, takes
// the sync token, and returns the hrefs to fetch.
std::vector<shared_string> carddav_parse_multistatus(carddav& record, const shared_string& body);

} // namespace pbx
