#pragma once
// Services that the account user settings resource and the script console
// take from subsystems built after them: the scripts (OAuth codes,
// locations, posted scripts) and the contact and
// calendar synchronisation (CardDAV tokens and syncs, the ActiveSync
// clients). A null member means its documented default; the owner assigns
// its own function in its wire function and tests assign fakes.
#include <cstdint>
#include <utility>
#include <vector>

#include "core/shared_string.h"
#include "web/forms/neighbours.h" // activesync_login

namespace pbx {

// The ten fields of an account's location, in the order of the
// "locations" columns; a field not given is empty.
struct user_location_fields {
    shared_string name, comment, street, apartment, city, state, zip, country, latitude, longitude;
};

struct rest_resources_neighbours {
    // ---- scripts ----

    // jsEmitOAuthCode (event, user, domain, authorization data): emits the
    // event ("zoho-oauth-code", "google-oauth-code", "google-calendar-code")
    // with {"user", "domain", "authdata"} to the scripts. Default: nothing
    // is emitted.
    void (*jsEmitOAuthCode)(const shared_string& event, int32_t account, int32_t domain,
                            const shared_string& authdata);
    // store_location (domain, account, fields): links the account to a
    // matching or new row of "locations". Default: the location is not
    // stored; "User settings: location of account %d not stored" is logged
    // at WEBSERVER 5.
    void (*store_location)(int32_t domain, int32_t account, const user_location_fields& fields);
    // run_posted_script (text): compiles and runs an administrator's script
    // in the shared script context; true when it compiled and ran without
    // an error. Default: nothing runs, "Compilation failed: scripting not
    // available" is logged at SCRIPT 1 and the answer is false.
    bool (*run_posted_script)(const shared_string& text);
    // jsSyncEani (): hands every domain's and extension's emergency caller
    // number to the scripts again (/rest/system/location?sync=1). Default:
    // nothing is handed over.
    void (*jsSyncEani)();
    // jsGetAcdInfo (connection id, account, domain, query): calls the
    // scripts' system.getAcdInfo with {"id","user","domain","data"} when it
    // is a function; the script answers the connection later. Default:
    // there is no script, nothing is called and nothing is answered.
    void (*jsGetAcdInfo)(int32_t connection, int32_t account, int32_t domain, const shared_string& query);

    // ---- contact and calendar synchronisation ----

    // carddav_request_token (domain, account, authorization code): the
    // account's contact-sync record asks the contacts service for tokens.
    // Default: nothing is started.
    void (*carddav_request_token)(int32_t domain, int32_t account, const shared_string& code);
    // carddav_sync_collection (domain, account): starts a synchronisation
    // of the account's contacts. Default: nothing is started.
    void (*carddav_sync_collection)(int32_t domain, int32_t account);
    // activesync_is_valid (key "domain:account"): whether the ActiveSync
    // client stored under the key (activesync_map_get) is valid. Default:
    // false.
    bool (*activesync_is_valid)(const shared_string& key);
    // activesync_start (key, copy, login): starts a copy of the client
    // stored under the key (copy true) or a newly constructed client
    // (activesync::start). Default: nothing is started.
    void (*activesync_start)(const shared_string& key, bool copy, const activesync_login& login);

    // ---- messaging ----

    // sms_numbers (out): every SMS number (normalised for its domain) with
    // the id of its account, in the byte order of the numbers. Default: no
    // numbers.
    void (*sms_numbers)(std::vector<std::pair<shared_string, int32_t>>& out);

    // ---- software update ----

    // swupdate_start (url): marks the update initiated and not finished,
    // then starts a run with the update list at url. Default: nothing runs
    // and the progress stays as it is.
    void (*swupdate_start)(const shared_string& url);
    // swupdate_status_json (): the progress as {"total","done","initiated",
    // "finished","success"}. Default: zeros and false.
    shared_string (*swupdate_status_json)();
};

extern rest_resources_neighbours rest_resources_hooks;

} // namespace pbx
