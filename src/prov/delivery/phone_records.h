#pragma once
// Phone records and the provisioning history. A phone's request refreshes
// its "macs" row, yields the accounts it serves, keeps an open plug-and-play
// window open and lets the phone through the access list meanwhile. Every
// file produced for a phone is kept, masked, in a short history per account
// (memory only). Runs under "ctrl_run_mutex".

#include <cstdint>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

struct address_port;

// The accounts (extensions only, ordered by name) the phone with the MAC
// serves in a request to the domain from the address. Without the
// account-known flag only phones with an open window get accounts.
std::vector<int32_t> pnp_note_phone_request(int32_t domain, const shared_string& mac, const address_port& remote,
                                            bool account_known, const shared_string& user_agent);

// Start-up: closes every plug-and-play window ("pnp_open" emptied), since
// the counter they were measured in restarts with the host. Logs how many
// were open (GENERAL 5) when any was.
void pnp_close_all_windows();

// Records kept per account.
constexpr int pnp_history_length = 20;
// Produced files of this size or more are kept without content.
constexpr int pnp_history_content_limit = 1048576;

struct pnp_history_record {
    uint64_t time = 0;        // ms since 1970 UTC
    shared_string header;     // the request's header text
    shared_string ip;         // 4 or 16 address bytes
    shared_string filename;
    shared_string template_name;
    shared_string content;    // the masked copy
    shared_string encoding;
    shared_string transport;  // "http", "https" or "tftp"
    int32_t size = 0;
    int32_t id = 0;           // set by pnp_history_add
};

// Appends the record (its id taken from the process-wide counter).
void pnp_history_add(int32_t domain, int32_t account, pnp_history_record record);
// {"count":N,"history":[...]} of the account, oldest first.
shared_string get_provisioning_history_json(int32_t account);
// The record of the account with the id, null when none.
const pnp_history_record* find_provisioning_history_record(int32_t account, int32_t id);
// The MIME type of a kept file ("text/plain" when unknown).
shared_string get_generated_file(int32_t account, int32_t id);
// Forgets the account's history, its count included.
void pnp_history_reset(int32_t account);
inline void clear_provisioning_history(int32_t account) { pnp_history_reset(account); }
// The history of a deleted account, or of a whole deleted domain.
void pnp_history_erase_account(int32_t domain, int32_t account);
void pnp_history_erase_domain(int32_t domain);
// Forgets everything, the id counter included (tests).
void pnp_history_clear();

// Redirect-service sync through the script: phones added to (add) or
// taken from a domain, the whole system (after a "reset"), one domain, one
// account's phones.
void rps_sync_mac_list(int32_t domain, const shared_string& macs, bool add);
void rps_sync_system();
void rps_sync_domain(int32_t domain);
void rps_sync_user(int32_t domain, int32_t account);

} // namespace pbx
