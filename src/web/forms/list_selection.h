#pragma once
// Actions on the ticked rows of the web interface's lists: accounts,
// trunks, address-book entries, dial plans, domains, music on hold, audio
// files, voicemail, recordings and outbound call lists, and the window in
// which an extension's phones may fetch their configuration unasked
// (plug and play).
//
// A selection is the value of one form field split at blanks (empty words
// ignored), or, where noted, the check-box fields: every field whose name,
// split at "_", has a second part reading as a positive integer selects
// that row ("sel_17" selects row 17; its value is not looked at). Names
// without an account, ids of missing rows and rows of another domain are
// skipped silently; the rest of the selection is still processed.
//
// Main thread, under "ctrl_run_mutex". The form dispatcher checks the
// caller's rights before it calls the actions; the REST callers check
// their own.
#include <cstdint>
#include <map>

#include "core/shared_string.h"

namespace pbx {

struct web_session;
class http_request;

using selection_form = std::map<shared_string, shared_string>;

// ---- accounts, by name in the field "accounts" ----

// Delete, enable and disable look the name up in "user_alias", so that they
// reach disabled accounts too; delete removes every name of the account
// and with the last one the account.
void form_delete_selected(int32_t domain, const selection_form& form);
void form_enable_selected(int32_t domain, const selection_form& form);
void form_disable_selected(int32_t domain, const selection_form& form);
// The phones of each enabled account are asked to reboot.
void form_reboot_selected(int32_t domain, const selection_form& form);
// Every registration of each account is removed.
void form_clear_reg(int32_t domain, const selection_form& form);
// For extensions: the e-mail address, the cell-phone settings with the push
// registrations, or every phone of the account (each with an audit line).
void form_remove_email(int32_t domain, const web_session& session, const selection_form& form);
void form_remove_cellphone(int32_t domain, const web_session& session, const selection_form& form);
void form_remove_mac(int32_t domain, const web_session& session, const selection_form& form);
// "users"."visible" := "true" or "false".
void form_hide_accounts(int32_t domain, const selection_form& form, bool visible);
// The extensions' setting "euse" ("hotel", "class" or empty).
void form_set_extension_use(int32_t domain, const selection_form& form, const shared_string& use);
// Every voicemail message of each extension, then its waiting indication.
void form_delete_all_voicemail(int32_t domain, const selection_form& form);

// ---- trunks, by row id in the field "trunk" ----

// Only trunks whose "domain" is the domain; a global trunk of another
// domain is left alone.
void form_enable_trunks(int32_t domain, const selection_form& form);
void form_disable_trunks(int32_t domain, const selection_form& form);

// ---- address book: the ids of the field "adrbook", else the check boxes ----

// Who an address-book action acts for. An administrator of the domain
// reaches every entry of it; anybody else only the entries whose "user" is
// their own account (not a colleague's, not the shared book).
struct adrbook_scope {
    bool whole_domain = true;
    int32_t account = 0;
};
void form_delete_address(const selection_form& form, const shared_string& domain, adrbook_scope scope = {});
// Sets "type" ("white" or "black") of the entries.
void form_list_add(const selection_form& form, const shared_string& domain, const shared_string& type,
                   adrbook_scope scope = {});

// ---- lists of one account ----

// The messages of the field "delete" that belong to the account; the
// waiting indication is updated once afterwards, also when none was.
void form_delete_voicemail(const selection_form& form, int32_t account);
// The recordings of the field "playfile" of the domain. Without may_manage
// only those where the account is the "e" or "a" party, or holds "playrec"
// towards the "a" party.
void form_delete_recordings(const selection_form& form, const shared_string& domain, int32_t account,
                            bool may_manage);
// The entries of the account's outbound call list ticked in the check
// boxes: removed, or their "status" emptied. Account 0 changes nothing and
// is logged.
void form_delete_outbound(const selection_form& form, int32_t account);
void form_reset_outbound(const selection_form& form, int32_t account);
// Stops the paging the account runs for its message, if it is the
// account's.
void form_page_delete(int32_t account, int32_t message);

// ---- dial plans, domains, log levels, audio ----

// The ticked dial plans of the domain, with their entries.
void form_delete_dialplan(const selection_form& form, const shared_string& domain);
// The domains of the field "domains", else the ticked domain names.
void form_delete_domains(const selection_form& form);
// The log levels posted for the session's domain, for administrators only.
void form_domain_log_level(const selection_form& form, const web_session& session);
// Music-on-hold sources of the field "moh" (a file source with its file).
void form_delete_moh(const selection_form& form);
// Audio files of the field "audio", with the ring-back and ring-file
// references to them.
void form_delete_audio(const selection_form& form);

// ---- plug and play ----

// For an extension: minutes above 0 open the window until the counter
// reading now + minutes (stored as hex_of_8_bytes in "pnp_open"); 0 or less
// close it. Other account types are left alone.
void set_pnp_open(int32_t account, int32_t minutes, const web_session& session);
// The same with a fresh web session, for the registration handling.
void set_pnp_open_unattended(int32_t account, int32_t minutes);

// One of the account, trunk, address-book and dial-plan actions by the
// list kind ("accounts", "trunks", "adrbooks", "dialplans") and the action
// ("delete_selected", "enable_selected", "disable_selected"); every other
// pair does nothing.
void list_action(int32_t domain, const shared_string& kind, const shared_string& action, const selection_form& form);

} // namespace pbx
