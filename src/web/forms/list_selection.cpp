/*
 * Turns a posted form into a list of rows or accounts and applies one change to each of them. The
 * lsel_ helpers do the selecting: they read ids or names from a field or from check-box names and
 * drop what does not parse, does not exist or belongs elsewhere. The form_ functions then work
 * through the result, so one bad entry never stops the rest. Ids come from the client, which is
 * why owner or domain columns are compared again before a row is changed in the lists that belong
 * to a domain or an account. list_action is a second way in, choosing a form_ function by list
 * kind and action word.
 */
#include "web/forms/list_selection.h"

#include <algorithm>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_deletion.h"
#include "accounts/account_phones.h"
#include "accounts/account_settings.h"
#include "accounts/audit_log.h"
#include "accounts/bulk_actions.h"
#include "accounts/domain_maintenance.h"
#include "accounts/domains.h"
#include "accounts/neighbours.h"
#include "call/neighbours.h"
#include "core/files.h"
#include "core/logging.h"
#include "core/string_lists.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "db/schema.h"
#include "db/upgrade.h"
#include "web/forms/neighbours.h"
#include "web/server_log.h"
#include "web/web_session.h"

namespace pbx {

namespace {

// An absent field and an empty one both give empty text. Where the difference matters, as for
// address-book rows and domains, the caller asks form.find itself.
shared_string lsel_field(const selection_form& form, const char* name)
{
    const auto it = form.find(shared_string(name));
    return it == form.end() ? shared_string() : it->second;
}

// The words of a field, empty words dropped.
std::vector<shared_string> lsel_words(const selection_form& form, const char* name)
{
    // Two blanks in a row, as in "40  41", must not produce a nameless entry; the result is "40"
    // and "41". Order and duplicates are kept.
    std::vector<shared_string> out;
    for (const shared_string& w : split_list(lsel_field(form, name), ' '))
        if (!w.empty())
            out.push_back(w);
    return out;
}

// The positive row ids of a field; other words select nothing.
std::vector<int32_t> lsel_ids(const selection_form& form, const char* name)
{
    // The text "12 0 -3 12" gives 12 and 12: zero and negative numbers are dropped, duplicates are
    // not. Loops that remove rows therefore test that the row still exists on every pass.
    std::vector<int32_t> out;
    for (const shared_string& w : lsel_words(form, name)) {
        const int32_t id = w.to_int();
        if (id > 0)
            out.push_back(id);
    }
    return out;
}

// The rows selected by check-box fields: the second "_"-separated part of
// the field name (leading and repeated "_" ignored) as a positive id.
std::vector<int32_t> lsel_checked(const selection_form& form)
{
    // Both "sel_17" and "_sel__17_x" select row 17, because empty parts are dropped before
    // counting and parts after the second are ignored. A name with a single part, such as "save",
    // selects nothing. Any field of this shape counts, so a new form field with a number as its
    // second part would select a row too.
    std::vector<int32_t> out;
    for (const auto& [name, value] : form) {
        (void)value;
        std::vector<shared_string> parts;
        for (const shared_string& p : split_list(name, '_'))
            if (!p.empty())
                parts.push_back(p);
        if (parts.size() < 2)
            continue;
        const int32_t id = parts[1].to_int();
        if (id > 0)
            out.push_back(id);
    }
    return out;
}

// The accounts of the names in "accounts" that find_account gives.
std::vector<int32_t> lsel_found_accounts(int32_t domain, const selection_form& form)
{
    // find_account answers 0 for a name it does not resolve, and such names are left out. The
    // callers can therefore use each id without testing it again.
    std::vector<int32_t> out;
    for (const shared_string& name : lsel_words(form, "accounts")) {
        const int32_t account = find_account(domain, name);
        if (account != 0)
            out.push_back(account);
    }
    return out;
}

// The accounts of the names in "accounts" by their "user_alias" rows,
// disabled accounts included.
std::vector<int32_t> lsel_alias_accounts(int32_t domain, const selection_form& form)
{
    // Names are looked up in lower case, so "Bob" finds the alias "bob" of this domain. Row 0
    // means that no alias matched, and a row whose "user" is not a positive number is skipped as
    // well. Two aliases of one account put that account into the list twice.
    std::vector<int32_t> out;
    table& aliases = tables::user_alias;
    const shared_string domain_text(domain);
    for (const shared_string& name : lsel_words(form, "accounts")) {
        const int32_t row =
            aliases.find2(shared_string("name"), name.to_lower(), shared_string("domain"), domain_text);
        const int32_t account = row == 0 ? 0 : aliases.get(row, shared_string("user")).to_int();
        if (account > 0)
            out.push_back(account);
    }
    return out;
}

// Narrows the selection to extensions, so that settings which only make sense for them are not
// written to other account types named in the same form.
std::vector<int32_t> lsel_extensions(int32_t domain, const selection_form& form)
{
    std::vector<int32_t> out;
    for (const int32_t account : lsel_found_accounts(domain, form))
        if (is_extension(account))
            out.push_back(account);
    return out;
}

// The column "dis" says whether a trunk is disabled, so enabling a trunk stores "false" and
// disabling it stores "true".
void lsel_set_trunks(int32_t domain, const selection_form& form, const char* dis)
{
    table& trunks = tables::trunks;
    for (const int32_t id : lsel_ids(form, "trunk")) {
        // The ids come from the form and may name a trunk of any domain, so the row's own domain
        // decides. For domain 3, a posted id whose trunk belongs to domain 4 is passed over.
        if (!trunks.exists(id) || trunks.get(id, shared_string("domain")).to_int() != domain)
            continue;
        trunks.set(id, shared_string("dis"), shared_string(dis), true, true);
    }
}

// The address-book rows the action may touch, in selection order.
std::vector<int32_t> lsel_adrbook_rows(const selection_form& form, const shared_string& domain, adrbook_scope scope)
{
    const table& book = tables::adrbook;
    // The presence of the field decides, not its content. A form with an empty "adrbook" selects
    // nothing and does not fall back to its check boxes.
    const bool listed = form.find(shared_string("adrbook")) != form.end();
    std::vector<int32_t> out;
    const shared_string own(scope.account);
    for (const int32_t id : listed ? lsel_ids(form, "adrbook") : lsel_checked(form)) {
        if (!book.exists(id) || !book.get(id, shared_string("domain")).equals(domain))
            continue;
        // A caller limited to their own entries needs a positive account. Without that test,
        // account 0 would be compared as the text "0" and could match rows carrying that value.
        if (!scope.whole_domain && (scope.account <= 0 || !book.get(id, shared_string("user")).equals(own)))
            continue;
        out.push_back(id);
    }
    return out;
}

// Shared by delete and reset, which differ only in the last step: remove drops the entry,
// otherwise it stays in the list with an empty "status".
void lsel_outbound_rows(const selection_form& form, int32_t account, bool remove)
{
    if (account == 0) {
        // The level is tested first, so the message is only built when level 5 is enabled for the
        // web server category.
        if (log_enabled(log_category_webserver, 5))
            webserver_log_global(5, shared_string(remove ? "Error: Trying to delete outbound, User not found"
                                                         : "Error: Trying to reset outbound, User not found"));
        return;
    }
    indexed_table& list = tables::outbounds;
    const shared_string own(account);
    for (const int32_t id : lsel_checked(form)) {
        if (!list.exists(id) || !list.get(id, shared_string("user")).equals(own))
            continue;
        if (remove) {
            list.remove(id);
        } else {
            list.set(id, shared_string("status"), shared_string(), false);
            list.write_row(id);
        }
    }
}

// Empties a column of every row of the table that holds the value in it.
void lsel_clear_references(table& t, const char* column, const shared_string& value)
{
    // References are stored as the id in text form. For audio file 12, every row with "12" in the
    // column gets an empty value instead, and rows with other values stay as they are.
    const shared_string name(column);
    for (const int32_t row : t.list(name, value))
        t.set(row, name, shared_string(), true, true);
}

// The field names accepted as log settings. Other fields posted with the form are kept out of the
// stored "log_level" text, so a new log category has to be added here before its value is saved.
constexpr const char* lsel_log_words[] = {
    "length", "general", "sip",  "media", "lync",   "app", "email", "webserver",    "webclient",  "register",
    "snmp",   "ldap",    "config", "trunk", "soap", "tftp", "dns",  "billing",      "tls",        "sip_register",
    "sip_subnot", "sip_dialog", "sip_other",
};

bool lsel_is_log_word(const shared_string& name)
{
    for (const char* w : lsel_log_words)
        if (name.equals(w))
            return true;
    return false;
}

} // namespace

// ---- accounts ----

void form_delete_selected(int32_t domain, const selection_form& form)
{
    // The complete selection is resolved to accounts before the first deletion, so removing
    // aliases cannot change how a later name of the same form is looked up.
    for (const int32_t account : lsel_alias_accounts(domain, form))
        delete_account_aliases(account);
}

void form_enable_selected(int32_t domain, const selection_form& form)
{
    // The lookup by alias matters most here: an account has to be found while it is still
    // disabled, or it could not be enabled from the list.
    for (const int32_t account : lsel_alias_accounts(domain, form))
        enable_user(account);
}

void form_disable_selected(int32_t domain, const selection_form& form)
{
    for (const int32_t account : lsel_alias_accounts(domain, form))
        disable_user(account);
}

void form_reboot_selected(int32_t domain, const selection_form& form)
{
    for (const int32_t account : lsel_found_accounts(domain, form))
        reboot_accounts(account);
}

void form_clear_reg(int32_t domain, const selection_form& form)
{
    // Registrations point to their account through "tuser", which holds the account id as text.
    for (const int32_t account : lsel_found_accounts(domain, form))
        delete_registrations_where(shared_string("tuser"), shared_string(account));
}

void form_remove_email(int32_t domain, const web_session& session, const selection_form& form)
{
    for (const int32_t account : lsel_extensions(domain, form)) {
        add_audit_log(account, session, shared_string("Remove email address"));
        set_account_setting(account, shared_string("email_address"), shared_string());
    }
}

// Empties the two cell-phone settings and then follows each push row of the account through its
// token: registrations whose "callid" equals the token are deleted, and the push row goes last,
// since it is the link to them.
void form_remove_cellphone(int32_t domain, const web_session& session, const selection_form& form)
{
    table& pushes = tables::fcmregs;
    table& registrations = tables::registrations;
    for (const int32_t account : lsel_extensions(domain, form)) {
        add_audit_log(account, session, shared_string("Remove cell phone"));
        set_account_setting(account, shared_string("cell_dis"), shared_string());
        set_account_setting(account, shared_string("cell_in"), shared_string());
        for (const int32_t push : pushes.list(shared_string("user"), shared_string(account))) {
            const shared_string token = pushes.get(push, shared_string("token"));
            // With an empty token the search would ask for registrations with an empty "callid",
            // which have no tie to this phone. The push row itself is removed all the same.
            if (!token.empty())
                for (const int32_t reg : registrations.list(shared_string("callid"), token))
                    delete_registration(reg);
            pushes.remove(push);
        }
    }
}

void form_remove_mac(int32_t domain, const web_session& session, const selection_form& form)
{
    for (const int32_t account : lsel_extensions(domain, form)) {
        add_audit_log(account, session, shared_string("Remove MAC"));
        // Passing an empty list replaces all phones of the account at once, so no loop over single
        // MAC addresses is needed.
        set_account_phones(account, account_domain(account), string_vector());
    }
}

void form_hide_accounts(int32_t domain, const selection_form& form, bool visible)
{
    table& users = tables::users;
    for (const int32_t account : lsel_found_accounts(domain, form))
        if (users.exists(account))
            users.set(account, shared_string("visible"), shared_string(visible ? "true" : "false"), true, true);
}

void form_set_extension_use(int32_t domain, const selection_form& form, const shared_string& use)
{
    for (const int32_t account : lsel_extensions(domain, form))
        set_account_setting(account, shared_string("euse"), use);
}

void form_delete_all_voicemail(int32_t domain, const selection_form& form)
{
    for (const int32_t account : lsel_extensions(domain, form)) {
        for (const int32_t message : tables::messages.list(shared_string("user"), shared_string(account)))
            accounts_neighbours.message_delete(message);
        // Runs once per extension after its last message has been deleted, so the indication
        // reflects the emptied mailbox. It also runs for an extension that had no messages.
        accounts_neighbours.mwi_update(account);
    }
}

// ---- trunks ----

void form_enable_trunks(int32_t domain, const selection_form& form) { lsel_set_trunks(domain, form, "false"); }
void form_disable_trunks(int32_t domain, const selection_form& form) { lsel_set_trunks(domain, form, "true"); }

// ---- address book ----

void form_delete_address(const selection_form& form, const shared_string& domain, adrbook_scope scope)
{
    // The declaration defaults the scope to the whole domain. A caller acting for a single user
    // has to pass a scope with whole_domain false and that user's account, here and in
    // form_list_add.
    for (const int32_t id : lsel_adrbook_rows(form, domain, scope))
        tables::adrbook.remove(id);
}

void form_list_add(const selection_form& form, const shared_string& domain, const shared_string& type,
                   adrbook_scope scope)
{
    for (const int32_t id : lsel_adrbook_rows(form, domain, scope))
        tables::adrbook.set(id, shared_string("type"), type, true, true);
}

// ---- one account's lists ----

void form_delete_voicemail(const selection_form& form, int32_t account)
{
    table& messages = tables::messages;
    // Each posted id is checked against this text. If message 12 belongs to account 40 and the
    // request acts for account 41, the message stays.
    const shared_string own(account);
    for (const int32_t id : lsel_ids(form, "delete"))
        if (messages.exists(id) && messages.get(id, shared_string("user")).equals(own))
            accounts_neighbours.message_delete(id);
    accounts_neighbours.mwi_update(account);
}

// Each recording passes three stages in order: it must exist in the domain, the caller must be
// entitled to it, and only then are the file and the row removed. A recording that fails a stage
// is left untouched and the loop goes on with the next id.
void form_delete_recordings(const selection_form& form, const shared_string& domain, int32_t account,
                            bool may_manage)
{
    indexed_table& recs = tables::recs;
    const shared_string own(account);
    for (const int32_t id : lsel_ids(form, "playfile")) {
        if (!recs.exists(id) || !recs.get(id, shared_string("d")).equals(domain))
            continue;
        if (!may_manage) {
            const shared_string a = recs.get(id, shared_string("a"));
            const bool party = recs.get(id, shared_string("e")).equals(own) || a.equals(own);
            // A party to the call needs no further right. For anybody else the permission is only
            // asked when the account is an extension, so other account types are refused without a
            // lookup.
            const bool allowed = party || (is_extension(account) &&
                                           call_control.check_permission(account, a.to_int(),
                                                                         shared_string("playrec"), 0));
            if (!allowed)
                continue;
        }
        // The path is read while the row still exists. The file is only removed if
        // deletable_recording_path accepts the path; the row goes either way, so a recording with
        // an empty or refused path still leaves the list.
        const shared_string file = recs.get(id, shared_string("f"));
        if (!file.empty() && deletable_recording_path(file))
            remove_file(file);
        recs.remove(id);
    }
}

void form_delete_outbound(const selection_form& form, int32_t account) { lsel_outbound_rows(form, account, true); }
void form_reset_outbound(const selection_form& form, int32_t account) { lsel_outbound_rows(form, account, false); }

void form_page_delete(int32_t account, int32_t message)
{
    table& messages = tables::messages;
    // Zero, a missing row and a message of another account all end here without a word. The row is
    // not deleted by this function: what follows only asks the hoot_stop hook to end the paging.
    if (message == 0 || !messages.exists(message) ||
        !messages.get(message, shared_string("user")).equals(shared_string(account)))
        return;
    // The hook may be unset, in which case nothing happens.
    if (web_forms.hoot_stop)
        web_forms.hoot_stop(account, message);
}

// ---- dial plans, domains, log levels, audio ----

void form_delete_dialplan(const selection_form& form, const shared_string& domain)
{
    table& plans = tables::dial_plan;
    for (const int32_t id : lsel_checked(form)) {
        if (!plans.exists(id) || !plans.get(id, shared_string("domain")).equals(domain))
            continue;
        // Entries refer to their plan by its row id in their column "id". They go before the plan,
        // so that none is left pointing at a plan that no longer exists.
        tables::dial_plan_entry.remove_where(shared_string("id"), shared_string(id));
        plans.remove(id);
    }
}

void form_delete_domains(const selection_form& form)
{
    // The field decides which table the ids refer to: 7 in "domains" is domain 7, while a ticked
    // "sel_7" is row 7 of the domain aliases. The return keeps the two meanings apart, also when
    // "domains" is present but empty.
    if (form.find(shared_string("domains")) != form.end()) {
        for (const int32_t id : lsel_ids(form, "domains"))
            if (tables::domains.exists(id))
                delete_domain(id);
        return;
    }
    for (const int32_t id : lsel_checked(form))
        if (tables::domain_alias.exists(id))
            delete_domain_alias(id);
}

void form_domain_log_level(const selection_form& form, const web_session& session)
{
    if (session.type != session_builtin_admin && session.type != session_system_admin &&
        session.type != session_domain_admin)
        return;
    // The domain comes from the session, not from the form, so a posted field cannot direct the
    // levels to another domain.
    const int32_t domain = session.get("domain").to_int();
    if (domain <= 0 || !tables::domains.exists(domain))
        return;
    // Fields become "name=value" pairs with a blank in front of each. Visiting media with 3 and
    // then sip with 7 builds " media=3 sip=7", which the trimming below turns into "media=3
    // sip=7".
    std::string text;
    for (const auto& [name, value] : form) {
        if (!lsel_is_log_word(name))
            continue;
        text += ' ';
        text.append(view_of(name));
        text += '=';
        text.append(view_of(value));
    }
    const size_t first = text.find_first_not_of(" \t\r\n");
    const size_t last = text.find_last_not_of(" \t\r\n");
    // When no field was accepted, the text is empty and first is npos, for which substr would
    // throw. The result is then an empty text, which replaces the levels stored before.
    const std::string trimmed = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    const shared_string levels(trimmed.data(), int(trimmed.size()));
    // The levels are stored in the domain's row and also handed to set_domain_log_levels. Both
    // calls have to get the same text, or the table and the levels set for the domain would
    // disagree.
    tables::domains.set(domain, shared_string("log_level"), levels, true, true);
    set_domain_log_levels(domain, levels);
}

void form_delete_moh(const selection_form& form)
{
    table& mohs = tables::mohs;
    for (const int32_t id : lsel_ids(form, "moh")) {
        if (!mohs.exists(id))
            continue;
        // Only a source of type "file" has something on disk: the value "a.wav" stands for
        // "audio_moh/a.wav". The row is removed even when the path is not accepted for deletion.
        if (mohs.get(id, shared_string("type")).equals("file")) {
            const shared_string path = shared_string::concat(shared_string("audio_moh/"), mohs.get(id, shared_string("file")));
            if (deletable_data_path(path))
                remove_file(path);
        }
        mohs.remove(id);
    }
}

void form_delete_audio(const selection_form& form)
{
    table& audio = tables::audiofiles;
    for (const int32_t id : lsel_ids(form, "audio")) {
        if (!audio.exists(id))
            continue;
        const shared_string name = audio.get(id, shared_string("name"));
        // The name serves directly as the path, without the directory that music on hold puts in
        // front.
        if (!name.empty() && deletable_data_path(name))
            remove_file(name);
        // Domains and users refer to an audio file by its id. Their columns are emptied before the
        // row is removed, so none keeps the id of a missing file. A new column that refers to
        // audio files needs its own line here.
        const shared_string ref(id);
        lsel_clear_references(tables::domains, "rb", ref);
        lsel_clear_references(tables::domains, "rbb", ref);
        lsel_clear_references(tables::users, "rf", ref);
        lsel_clear_references(tables::users, "rb", ref);
        audio.remove(id);
    }
}

// ---- plug and play ----

void set_pnp_open(int32_t account, int32_t minutes, const web_session& session)
{
    if (!is_extension(account))
        return;
    // Zero and negative values close the window by emptying "pnp_open", so no deadline in the past
    // is ever computed from them.
    if (minutes <= 0) {
        add_audit_log(account, session, shared_string("Stop plug and play"));
        set_account_setting(account, shared_string("pnp_open"), shared_string());
        return;
    }
    add_audit_log(account, session, shared_string("Open for plug and play"));
    // A window longer than a century is a century: the deadline stays
    // within the counter's range whatever number a request sends.
    constexpr int32_t longest_window = 100 * 366 * 24 * 60;
    // Thirty minutes add 30 * 60 = 1800 seconds' worth of counter ticks. The cast comes before the
    // multiplication because the longest window, 52,704,000 minutes, is 3,162,240,000 seconds,
    // more than 32 signed bits hold.
    const int64_t deadline = ticks_now() + int64_t(std::min(minutes, longest_window)) * 60 * counter_frequency;
    set_account_setting(account, shared_string("pnp_open"), hex_of_8_bytes(uint64_t(deadline)));
}

void set_pnp_open_unattended(int32_t account, int32_t minutes)
{
    // set_pnp_open needs a session for its audit line, and on this path nobody is logged in.
    const web_session fresh;
    set_pnp_open(account, minutes, fresh);
}

// ---- by list kind ----

void list_action(int32_t domain, const shared_string& kind, const shared_string& action, const selection_form& form)
{
    // At most one of the three flags is true. An unknown action leaves all of them false, so every
    // branch below falls through without effect.
    const bool del = action.equals("delete_selected");
    const bool enable = action.equals("enable_selected");
    const bool disable = action.equals("disable_selected");
    const shared_string domain_text(domain);
    if (kind.equals("accounts")) {
        if (del)
            form_delete_selected(domain, form);
        else if (enable)
            form_enable_selected(domain, form);
        else if (disable)
            form_disable_selected(domain, form);
    } else if (kind.equals("trunks")) {
        // There is no branch for delete, so "delete_selected" on trunks changes nothing.
        if (enable)
            form_enable_trunks(domain, form);
        else if (disable)
            form_disable_trunks(domain, form);
    } else if (kind.equals("adrbooks")) {
        // Enable and disable have a meaning of their own for address-book entries: they set the
        // type to "white" or "black". The scope is left at its default, so the action covers the
        // whole domain.
        if (del)
            form_delete_address(form, domain_text);
        else if (enable)
            form_list_add(form, domain_text, shared_string("white"));
        else if (disable)
            form_list_add(form, domain_text, shared_string("black"));
    } else if (kind.equals("dialplans") && del) {
        form_delete_dialplan(form, domain_text);
    }
}

} // namespace pbx
