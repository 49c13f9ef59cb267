#include "web/forms/plan_trunk_forms.h"

#include <string>

#include "accounts/trunk_editing.h"
#include "db/schema.h"
#include "db/table.h"
#include "web/forms/csv_text.h"
#include "web/server_log.h"
#include "web/web_session.h"

namespace pbx {

namespace {

using form_map = std::map<shared_string, shared_string>;

shared_string field_of(const form_map& form, const std::string& name)
{
    const auto it = form.find(shared_string(name.data(), int(name.size())));
    return it == form.end() ? shared_string() : it->second;
}

bool has_field(const form_map& form, const std::string& name)
{
    return form.find(shared_string(name.data(), int(name.size()))) != form.end();
}

void plan_trunk_forms_refuse(const shared_string& session_domain, const char* line)
{
    const int domain = session_domain.to_int();
    if (webserver_log_on(domain, 2))
        webserver_log(domain, 2, shared_string(line));
}

constexpr const char* other_domain_plan = "Could not save dial plan because it affects another domain";
constexpr const char* inconsistent_entry = "Received inconsistent input for dial plan, not writing it";

bool is_special_trunk(const shared_string& trunk)
{
    return trunk.equals("-") || trunk.equals("+") || trunk.equals("*");
}

// A trunk that the session's domain may route over: its own, or a global one.
bool trunk_usable(int32_t trunk, const shared_string& session_domain)
{
    const table& trunks = tables::trunks;
    if (trunk <= 0 || !trunks.exists(trunk))
        return false;
    return trunks.get(trunk, shared_string("domain")).equals(session_domain) ||
           trunks.get(trunk, shared_string("global")).equals("true");
}

// The trunk of that name the domain may use, its own before a global one;
// 0 when there is none.
int32_t usable_trunk_named(const shared_string& name, const shared_string& session_domain)
{
    const table& trunks = tables::trunks;
    int32_t global = 0;
    for (const int32_t id : trunks.list(shared_string("name"), name)) {
        if (trunks.get(id, shared_string("domain")).equals(session_domain))
            return id;
        if (global == 0 && trunks.get(id, shared_string("global")).equals("true"))
            global = id;
    }
    return global;
}

void import_entries(const shared_string& csv, const shared_string& plan, const shared_string& session_domain)
{
    table& entries = tables::dial_plan_entry;
    entries.remove_where(shared_string("id"), plan);
    shared_string text = csv;
    shared_string line;
    while (!text.empty()) {
        split_lines(line, text);
        shared_string f[7];
        for (shared_string& field : f)
            split_csv_line(field, line, ';');
        shared_string trunk;
        if (is_special_trunk(f[1]))
            trunk = f[1];
        else
            trunk = shared_string(usable_trunk_named(f[1], session_domain));
        if (trunk.equals("0") || f[1].empty() || f[0].empty() || f[3].empty())
            continue;
        const int32_t row = entries.create(false);
        entries.set(row, shared_string("id"), plan, false, false);
        entries.set(row, shared_string("preference"), f[0], false, false);
        entries.set(row, shared_string("trunk"), trunk, false, false);
        entries.set(row, shared_string("cmc"), f[2], false, false);
        entries.set(row, shared_string("sf"), account_in_domain(session_domain, f[5]), false, false);
        entries.set(row, shared_string("pattern"), f[3], false, false);
        entries.set(row, shared_string("dis"), f[6], false, false);
        entries.set(row, shared_string("replacement"), f[4], true, false);
    }
}

void save_entry_fields(const form_map& form, const shared_string& plan, const shared_string& session_domain)
{
    table& entries = tables::dial_plan_entry;
    for (int n = 0;; ++n) {
        const std::string number = std::to_string(n);
        if (!has_field(form, "dpz" + number))
            break;
        const shared_string cmc = has_field(form, "dpe" + number)   ? shared_string("c")
                                  : has_field(form, "dpf" + number) ? shared_string("p")
                                                                    : shared_string();
        const shared_string sf = account_in_domain(session_domain, field_of(form, "dpg" + number));
        const int32_t id = field_of(form, "dpz" + number).to_int();
        const bool accepted =
            id == 0 || (entries.exists(id) && entries.get(id, shared_string("id")).equals(plan));
        if (!accepted) {
            plan_trunk_forms_refuse(session_domain, inconsistent_entry);
            continue;
        }
        const shared_string preference = field_of(form, "dpa" + number);
        const shared_string trunk = field_of(form, "dpb" + number);
        const shared_string pattern = field_of(form, "dpc" + number);
        if (trunk.empty() || preference.empty() || pattern.empty()) {
            if (id != 0)
                entries.remove(id);
            continue;
        }
        if (!is_special_trunk(trunk) && !trunk_usable(trunk.to_int(), session_domain)) {
            plan_trunk_forms_refuse(session_domain, inconsistent_entry);
            continue;
        }
        int32_t row = id;
        if (row == 0) {
            row = entries.create(false);
            entries.set(row, shared_string("id"), plan, false, false);
        }
        entries.set(row, shared_string("preference"), preference, false, false);
        entries.set(row, shared_string("trunk"), trunk, false, false);
        entries.set(row, shared_string("pattern"), pattern, false, false);
        entries.set(row, shared_string("replacement"), field_of(form, "dpd" + number), false, false);
        entries.set(row, shared_string("cmc"), cmc, false, false);
        entries.set(row, shared_string("dis"), field_of(form, "dph" + number), false, false);
        entries.set(row, shared_string("sf"), sf, true, false);
    }
}

} // namespace

shared_string account_in_domain(const shared_string& domain, const shared_string& account)
{
    const int32_t id = account.to_int();
    if (id == 0 || !tables::users.get(id, shared_string("domain")).equals(domain))
        return shared_string();
    return account;
}

void save_dialplan_form(web_session& session, const form_map& form, bool system_admin)
{
    table& plans = tables::dial_plan;
    const shared_string session_domain = session.get("domain");
    int32_t plan = field_of(form, "dialplan").to_int();
    if (plan == 0)
        plan = session.get("dialplan").to_int();
    if (plan == 0) {
        if (webserver_log_on(0, 2))
            webserver_log(0, 2,
                          shared_string("Could not save dial plan because some issue in the session. Please try it later..."));
        return;
    }
    if (!plans.get(plan, shared_string("domain")).equals(session_domain)) {
        plan_trunk_forms_refuse(session_domain, other_domain_plan);
        return;
    }
    const shared_string name = field_of(form, "name");
    if (!name.empty())
        plans.set(plan, shared_string("name"), name, true, false);
    const shared_string global = field_of(form, "global");
    if (!global.empty() && system_admin)
        plans.set(plan, shared_string("global"), global, true, false);

    // The entries belong to the plan the session edits, which must be of
    // the session's domain as well.
    const shared_string entries_plan = session.get("dialplan");
    if (entries_plan.empty())
        return;
    if (!plans.get(entries_plan.to_int(), shared_string("domain")).equals(session_domain)) {
        plan_trunk_forms_refuse(session_domain, other_domain_plan);
        return;
    }
    const shared_string csv = field_of(form, "csv");
    if (!csv.empty())
        import_entries(csv, entries_plan, session_domain);
    else
        save_entry_fields(form, entries_plan, session_domain);
}

void save_trunk_form(web_session& session, const form_map& form, bool)
{
    const shared_string session_domain = session.get("domain");
    const int32_t trunk = field_of(form, "trunk").to_int();
    if (trunk <= 0 || !tables::trunks.exists(trunk) ||
        !tables::trunks.get(trunk, shared_string("domain")).equals(session_domain)) {
        plan_trunk_forms_refuse(session_domain, "Could not save trunk because it affects another domain");
        return;
    }
    // An empty text would drop the trunk's CO-lines along with nothing else.
    const shared_string text = field_of(form, "text");
    if (!text.empty())
        apply_trunk_settings(trunk, text, session);
}

} // namespace pbx
