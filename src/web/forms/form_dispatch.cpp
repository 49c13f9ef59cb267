/*
 * Carries out what a posted form asks for and then serves the page. post_file walks the table
 * form_rows from the top and runs the first row whose word is in the form and whose condition the
 * session meets; at most one action runs per request. An action is either a function defined here
 * or a slot of web_forms, which may be empty. Unless the action says that it has answered the
 * request itself, post_file goes on to serve a page. The same rights checks and form readers are
 * also offered to other code.
 */
#include "web/forms/form_dispatch.h"

#include <cstring>

#include "accounts/account_list.h"
#include "accounts/domain_maintenance.h"
#include "accounts/trunk_editing.h"
#include "core/memory_pool.h"
#include "core/settings_reader.h"
#include "db/schema.h"
#include "web/forms/neighbours.h"
#include "web/forms/plan_trunk_forms.h"
#include "web/http_request.h"
#include "web/server_log.h"
#include "web/web_session.h"

namespace pbx {

namespace {

// How a row finds its word in the form.
enum class presence : uint8_t {
    action, // form_has_action: the word or its ".x"
    field,  // form_has_field: the word only
};

// What must hold for a present word to run; a row whose condition fails is
// passed over.
// own_accounts is the account right of the rows that act on the session's
// own account only: the setting alone opens them to every session.
enum class condition : uint8_t { none, sysadmin, trunks, dial_plans, accounts, own_accounts };

// Who the action of a row without condition acts for. The row ends the
// testing as soon as its word is present; the action runs only when the
// check passes (a refusal is silent).
enum class inner_check : uint8_t {
    none,
    domain_admin,        // the session administers the request's domain
    domain_admin_trunks, // ... and may edit trunks
};

using own_action = void (*)(http_request& request);

// Exactly one of seam, answering and own is set. run_first_action relies on this: it takes
// answering without a test once the other two are null, so a row with none of them must not exist.
struct form_row {
    const char* word;
    presence test;
    condition when;
    form_action web_forms_neighbours::*seam = nullptr;
    answering_form_action web_forms_neighbours::*answering = nullptr;
    own_action own = nullptr;
    inner_check inner = inner_check::none;
};

// The type of the pointer picks the overload and so the member that is set, which keeps the table
// free of null columns.
constexpr form_row row(const char* word, presence test, condition when, form_action web_forms_neighbours::*seam,
                       inner_check inner = inner_check::none)
{
    return form_row{word, test, when, seam, nullptr, nullptr, inner};
}
// Takes no inner check: an action that answers by itself can be guarded by its condition only.
constexpr form_row row(const char* word, presence test, condition when,
                       answering_form_action web_forms_neighbours::*answering)
{
    return form_row{word, test, when, nullptr, answering, nullptr, inner_check::none};
}
constexpr form_row row(const char* word, presence test, condition when, own_action own,
                       inner_check inner = inner_check::none)
{
    return form_row{word, test, when, nullptr, nullptr, own, inner};
}

// ---- the actions carried out here ----

void sync_phones(http_request&)
{
    // An empty slot means that the word does nothing; it still ends the testing, and the page is
    // served as usual.
    if (web_forms.rps_sync_system)
        web_forms.rps_sync_system();
}

void save_moh(http_request& request)
{
    if (web_forms.savemoh)
        web_forms.savemoh(request);
    // The same call as in new_moh, made whether or not the slot is filled. It comes after the
    // saving, so the session's edit values are set anew only once the form has been handed over.
    moh_edit_values(request.get_session(), 0);
}

void new_moh(http_request& request) { moh_edit_values(request.get_session(), 0); }

void edit_moh(http_request& request)
{
    // The value of the field is the number to edit, which is why the table tests "editmoh" as a
    // field: the ".x" of an image button would carry a coordinate instead.
    moh_edit_values(request.get_session(), form_value(request.vars, "editmoh").to_int());
}

void dump_memory(http_request&) { memory_pool::dump(); }
void quick_dump_memory(http_request&) { memory_pool::quick_dump(); }

void add_trunk_from_form(http_request& request)
{
    web_session& session = request.get_session();
    add_trunk(session, request.vars);
    // A form without "trunk" still adds the trunk but skips the call for the form values.
    const shared_string trunk = form_value(request.vars, "trunk");
    if (!trunk.empty())
        trunk_form_values(session, trunk);
}

void start_activesync(http_request& request)
{
    // Names post_file because that is the entry point whose caller has to hold the mutex.
    must_own_ctrl_mutex("http_request::post_file");
    if (web_forms.activesync)
        web_forms.activesync(request);
}

// Lets a word take its place in the table without an action: when "write_file" is present, the
// words behind it are not looked at and only the page is served.
void no_effect(http_request&) {}

void save_dial_plan(http_request& request)
{
    // The row's condition has already granted the right to edit dial plans; the flag additionally
    // tells the saving whether a system administrator is asking.
    save_dialplan_form(request.get_session(), request.vars, request.session_is_system_admin());
}

void save_trunk(http_request& request)
{
    save_trunk_form(request.get_session(), request.vars, request.session_is_system_admin());
}

// Only a plan of the session's domain, or any plan for a system
// administrator, becomes the plan being edited.
void edit_dial_plan(http_request& request)
{
    const shared_string value = form_value(request.vars, "dialplanedit");
    const int32_t plan = value.to_int();
    // Checked before the domain is read, so that the comparison below is made with an existing
    // row. On either refusal the session keeps the plan it was editing before.
    if (plan <= 0 || !tables::dial_plan.exists(plan))
        return;
    if (!request.session_is_system_admin() &&
        tables::dial_plan.get(plan, shared_string("domain")).to_int() != request.domain)
        return;
    // Stores the text of the field, not the number parsed from it.
    request.get_session().set("dialplan", value);
}

// ---- the table, in the order of testing ----

using W = web_forms_neighbours;
// Short names that keep each row of the table on one line.
constexpr presence A = presence::action;
constexpr presence F = presence::field;
constexpr condition none = condition::none;
constexpr condition sysadmin = condition::sysadmin;

// The order decides when a form holds several words. With "save" and "addacc" both present, a
// system administrator gets only "save"; for any other session that row's condition fails and
// "addacc" runs. Moving a row therefore changes which action wins.
const form_row form_rows[] = {
    row("save", A, sysadmin, &W::save),
    row("savetar", A, sysadmin, &W::savetar),
    row("savepnp", A, sysadmin, &W::savepnp),
    row("syncmacs", A, sysadmin, sync_phones),
    row("importcert", A, sysadmin, &W::importcert),
    row("savemoh", A, sysadmin, save_moh),
    row("newmoh", A, sysadmin, new_moh),
    row("editmoh", F, sysadmin, edit_moh),
    row("saveaudio", A, sysadmin, &W::saveaudio),
    row("restart", A, sysadmin, &W::restart),
    row("upload", A, sysadmin, &W::upload),
    row("dump", A, sysadmin, dump_memory),
    row("quickdump", A, sysadmin, quick_dump_memory),
    row("templates", A, none, &W::templates),
    row("translation", A, none, &W::translation),
    row("adddialplan", A, condition::dial_plans, &W::adddialplan),
    row("addtrunk", A, condition::trunks, add_trunk_from_form),
    row("addconf", A, none, &W::addconf),
    row("searchadrbook", A, none, &W::searchadrbook),
    row("activesync", A, none, start_activesync),
    row("loadadrbook", A, none, &W::loadadrbook),
    row("clear_wavcache", A, sysadmin, &W::clear_wavcache),
    row("clear_callport", A, sysadmin, &W::clear_callport),
    row("write_file", A, none, no_effect),
    row("deletecert", A, sysadmin, &W::deletecert),
    row("editaccount", A, none, &W::editaccount),
    row("addacc", A, none, &W::addacc),
    row("editdomain", A, none, &W::editdomain, inner_check::domain_admin),
    row("savedial", A, condition::dial_plans, save_dial_plan),
    row("savetrunk", A, none, save_trunk, inner_check::domain_admin_trunks),
    row("addreg", A, none, &W::addreg),
    row("sendim", A, none, &W::sendim),
    row("clearlog", F, sysadmin, &W::clearlog),
    row("clearreg", F, none, &W::clearreg),
    row("welcome", F, none, &W::welcome),
    row("testemail", F, sysadmin, &W::testemail),
    row("checksync", F, none, &W::checksync),
    row("trunkreg", F, none, &W::trunkreg),
    row("adrbookdel", F, none, &W::adrbookdel),
    row("domaindel", F, sysadmin, &W::domaindel),
    row("gotodomain", F, sysadmin, &W::gotodomain),
    row("domainedit", F, sysadmin, &W::domainedit),
    row("dialplanedit", F, condition::dial_plans, edit_dial_plan),
    row("dialplandel", F, condition::dial_plans, &W::dialplandel),
    row("dialentrydel", F, condition::dial_plans, &W::dialentrydel),
    row("send_cdr", F, none, &W::send_cdr),
    // Present, "sq" ends the testing: none of the words behind it counts.
    row("sq", F, none, &W::sq),
    row("msgdel", F, none, &W::msgdel),
    row("pagedel", F, none, &W::pagedel),
    row("delete_conf", F, none, &W::delete_conf),
    row("sched_conf", F, none, &W::sched_conf),
    row("load_conf", F, none, &W::load_conf),
    // Who may end which call is the action's own rule.
    row("delete_call", F, none, &W::delete_call),
    row("delete_selected", A, condition::accounts, &W::delete_selected),
    row("reboot_selected", A, condition::accounts, &W::reboot_selected),
    row("disable_selected", A, condition::accounts, &W::disable_selected),
    row("enable_selected", A, condition::accounts, &W::enable_selected),
    row("disable_trunks", A, condition::trunks, &W::disable_trunks),
    row("enable_trunks", A, condition::trunks, &W::enable_trunks),
    row("delete_address", A, none, &W::delete_address),
    row("white_list", A, none, &W::white_list),
    row("black_list", A, none, &W::black_list),
    row("clear_reg", A, none, &W::clear_reg, inner_check::domain_admin),
    row("remove_cellphone", A, none, &W::remove_cellphone, inner_check::domain_admin),
    row("remove_email", A, none, &W::remove_email, inner_check::domain_admin),
    row("remove_mac", A, none, &W::remove_mac, inner_check::domain_admin),
    row("delete_voicemail", A, none, &W::delete_voicemail),
    row("delete_recording", A, condition::own_accounts, &W::delete_recording),
    row("delete_outbound", A, condition::own_accounts, &W::delete_outbound),
    row("reset_outbound", A, condition::own_accounts, &W::reset_outbound),
    row("edit_texts", A, sysadmin, &W::edit_texts),
    row("delete_dialplan", A, condition::accounts, &W::delete_dialplan),
    row("delete_domain", A, sysadmin, &W::delete_domain),
    row("domain_log_level", A, none, &W::domain_log_level),
    row("deletemoh", A, sysadmin, &W::deletemoh),
    row("deleteaudio", A, sysadmin, &W::deleteaudio),
    row("acc_action", F, condition::accounts, &W::acc_action),
    row("addob", A, none, &W::addob),
    row("setloc", A, none, &W::setloc),
};
// Has to be changed together with the table, so that a row lost or added by accident stops the
// build.
static_assert(sizeof form_rows / sizeof form_rows[0] == 79);

// Only the exact text "false" forbids; an empty setting or any other text allows.
bool setting_allows(int setting) { return !ctrl_read_registry(setting).equals("false"); }

// The edit rights: system administrators always; a domain administrator of
// the request's domain unless the setting is exactly "false".
bool may_edit(http_request& request, int setting)
{
    if (!request.has_session())
        return false;
    const web_session& s = request.get_session();
    // System administrators return here, so neither the domain of the request nor the setting can
    // take the right from them.
    if (s.type == session_builtin_admin || s.type == session_system_admin)
        return true;
    return s.type == session_domain_admin && session_administers_domain(request) && setting_allows(setting);
}

bool condition_holds(http_request& request, condition when)
{
    switch (when) {
    case condition::none:
        return true;
    case condition::sysadmin:
        return request.session_is_system_admin();
    case condition::trunks:
        return may_edit_trunks(request);
    case condition::dial_plans:
        return may_edit_dial_plans(request);
    case condition::accounts:
        return may_edit_accounts(request);
    case condition::own_accounts:
        // Unlike the accounts case this asks for no administrator: with an empty setting a plain
        // user's session passes here but fails may_edit_accounts. With "false" only system
        // administrators are left.
        return setting_allows(setting_ac_dom_admin) || request.session_is_system_admin();
    }
    // A value without a case above refuses, so a new condition stays closed until it is handled
    // here.
    return false;
}

// Asked only after the row has been chosen, so a refusal does not let a later row run, whereas a
// failed condition does.
bool inner_check_passes(http_request& request, inner_check inner)
{
    switch (inner) {
    case inner_check::none:
        return true;
    case inner_check::domain_admin:
        return session_administers_domain(request);
    case inner_check::domain_admin_trunks:
        return session_administers_domain(request) && may_edit_trunks(request);
    }
    return false;
}

bool present(const form_map& form, const form_row& r)
{
    return r.test == presence::action ? form_has_action(form, r.word) : form_has_field(form, r.word);
}

// Runs the first row that applies; true when its action answered.
bool run_first_action(http_request& request)
{
    for (const form_row& r : form_rows) {
        // The word is tested first, so settings and session rights are read only for words that
        // the form really holds.
        if (!present(request.vars, r) || !condition_holds(request, r.when))
            continue;
        // False means that nothing was answered: post_file serves the page as if no action had
        // been asked for.
        if (!inner_check_passes(request, r.inner))
            return false;
        if (r.own) {
            r.own(request);
        } else if (r.seam) {
            // The slot is read at the time of the request and may be empty; the row counts as run
            // all the same.
            if (form_action action = web_forms.*r.seam)
                action(request);
        } else if (answering_form_action action = web_forms.*r.answering) {
            // The only way to return true. Actions of the other two kinds return nothing and
            // always leave the page to post_file.
            return action(request);
        }
        return false;
    }
    return false;
}

} // namespace

// A missing field and an empty one both read as the empty text, so callers cannot tell them apart.
shared_string form_value(const form_map& form, const char* name)
{
    auto it = form.find(shared_string(name));
    return it == form.end() ? shared_string() : it->second;
}

// A word sent with an empty value counts as absent: "sq=" does not end the testing, "sq=1" does.
bool form_has_field(const form_map& form, const char* word) { return !form_value(form, word).empty(); }

// Browsers send a clicked image button as "name.x" and "name.y" with the coordinates of the click,
// so "save.x=12" counts as "save".
bool form_has_action(const form_map& form, const char* word)
{
    if (form_has_field(form, word))
        return true;
    const size_t n = std::strlen(word);
    char name[64];
    // The three bytes are ".x" and the terminating zero, so words of up to 61 characters fit. A
    // longer word is found only under its plain name.
    if (n + 3 > sizeof name)
        return false;
    std::memcpy(name, word, n);
    std::memcpy(name + n, ".x", 3);
    return form_has_field(form, name);
}

bool session_administers_domain(http_request& request)
{
    if (!request.has_session())
        return false;
    const web_session& s = request.get_session();
    if (s.type == session_builtin_admin || s.type == session_system_admin)
        return true;
    // The test for a positive domain is needed because a session whose "domain" reads as 0 would
    // otherwise match a request with domain 0.
    return s.type == session_domain_admin && request.domain > 0 && s.get("domain").to_int() == request.domain;
}

// The three rights differ only in the setting that can withdraw them from domain administrators.
// The one for accounts also governs the own_accounts rows.
bool may_edit_trunks(http_request& request) { return may_edit(request, setting_trunk_dom_admin); }
bool may_edit_dial_plans(http_request& request) { return may_edit(request, setting_dp_dom_admin); }
bool may_edit_accounts(http_request& request) { return may_edit(request, setting_ac_dom_admin); }

// Looks at the words alone, not at rights or session. A form with "restart" gives true for
// everyone, though run_first_action passes that row over unless a system administrator sent it.
bool form_names_action(const form_map& form)
{
    for (const form_row& r : form_rows)
        if (present(form, r))
            return true;
    return false;
}

void post_file(http_request& request, const shared_string& page)
{
    // Without a session no action runs at all. When the action has answered, serving a page as
    // well would answer the request twice.
    if (request.has_session() && run_first_action(request))
        return;
    // Read after the action, so a "reg_link" that the action has just set in the session already
    // decides the page. A page named by the caller takes precedence.
    const shared_string path = page.empty() ? request.get_session().get("reg_link") : page;
    request.serve_file(path, shared_string(), 0, 0);
}

} // namespace pbx
