/*
 * Reads and changes the settings of one account through a single JSON object. The handler finds
 * the account, checks the caller's rights and resolves the account into its users row and the row
 * in the table of its type; reading merges the columns of both. A change first checks all members
 * and then applies them one by one, with "alias" and an extension's "mac" going to functions of
 * their own. The two rows are written after the last member, followed by the updates a service
 * flag needs. Changes to names and phones, and to an extension's other settings, leave a line in
 * the audit log.
 */
#include "rest/domain/account_settings_resource.h"

#include <set>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_phones.h"
#include "accounts/account_settings.h"
#include "accounts/audit_log.h"
#include "accounts/domains.h"
#include "accounts/neighbours.h"
#include "apps/acd/acd.h"
#include "call/neighbours.h"
#include "core/format_text.h"
#include "core/json_value.h"
#include "core/resultset.h"
#include "core/string_lists.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "db/neighbours.h"
#include "db/row_file.h"
#include "db/schema.h"
#include "db/table.h"
#include "db/table_registry.h"
#include "presence/dialog_state.h"
#include "presence/reg_policy.h"
#include "rest/access.h"
#include "rest/domain/domain_json.h"
#include "rest/neighbours.h"
#include "rest/rest_common.h"
#include "web/forms/account_policy.h"
#include "web/forms/account_save.h"
#include "web/http_request.h"

namespace pbx {

namespace {

// The map's key is a view of the caller's characters, not a copy, so name must be a string literal
// or live as long as the program. References to map entries stay valid when others are added, so
// the result may be kept.
const shared_string& column_name(const char* name)
{
    // A handful of fixed names, each made once.
    static std::map<std::string_view, shared_string> made;
    auto it = made.find(name);
    if (it == made.end())
        it = made.emplace(name, shared_string(name)).first;
    return it->second;
}

const shared_string& c_(const char* name) { return column_name(name); }

bool in_set(const resultset& set, int32_t id) { return set.find(id) != set.end(); }

// The text of a JSON member: strings as they are, anything else empty.
shared_string string_of(const json_value& v) { return v.type == json_string ? v.string : shared_string(); }

// The account may be 0 when nothing was found. Administrators pass even then, and the handler
// deals with the 0; anyone else is refused here, before the account's type is looked at.
bool may_use(http_request& c, int32_t domain, int32_t account)
{
    if (is_domain_admin(c, domain))
        return true;
    if (account == 0 || !is_acd(account) || c.account <= 0)
        return false;
    // Being manager of the group is not enough: the manager's own account must be in the same
    // domain as the group.
    return acd_is_manager(c.account, account) && account_domain(c.account) == account_domain(account);
}

// The account's rows: its type table and the row in it.
struct account_rows {
    int32_t account;
    shared_string type;
    // The table named by the account's type. It is a reference, so writes through it change the
    // live table.
    table& typed;
    int32_t row;
    bool extension() const { return type.equals("extensions"); }
    bool service_flag() const { return type.equals("srvflags"); }
};

// The "type" column of users doubles as the name of the table that holds the account's other
// settings, and the "id" column is the row there.
account_rows rows_of(int32_t account)
{
    const shared_string type = tables::users.get(account, c_("type"));
    return account_rows{account, type, find_table(type), tables::users.get(account, c_("id")).to_int()};
}

// Appends the columns to an object already begun. The flag first is shared between calls, so that
// the second table's columns continue the comma sequence of the first. Encrypted columns are
// dropped entirely when secrets are hidden, not masked.
void put_columns(std::string& out, const row_values& values, const table& t, bool show_secrets, bool& first,
                 const std::set<std::string_view>& left_out)
{
    for (const auto& [name, value] : values) {
        if (left_out.count(view_of(name)) || (!show_secrets && t.is_encrypted(name)))
            continue;
        put_json_name(out, view_of(name), first);
        put_json_string(out, value);
    }
}

void get_account_settings(http_request& c, int32_t domain, const account_rows& a)
{
    // Both conditions are needed: the system setting must be on and the caller must be a system
    // administrator. A domain administrator does not see the secret columns even while the setting
    // is on.
    const bool show_secrets =
        read_setting_value(setting_rest_show_passwords).equals("true") && is_system_admin(c);
    std::string out = "{";
    bool first = true;
    row_values values;
    a.typed.get_row(a.row, values);
    put_columns(out, values, a.typed, show_secrets, first, {});
    tables::users.get_row(a.account, values);
    // "domain", "type" and "id" are bookkeeping of the users row and are held back. "alias" holds
    // just the row number of the primary name there, so it is left out and added below as an array
    // of names.
    put_columns(out, values, tables::users, show_secrets, first, {"alias", "domain", "type", "id"});

    const int32_t primary = tables::users.get(a.account, c_("alias")).to_int();
    std::string names = "[";
    bool first_name = true;
    auto add_name = [&](int32_t row) {
        if (!first_name)
            names += ',';
        first_name = false;
        put_json_string(names, tables::user_alias.get(row, c_("name")));
    };
    const resultset rows = tables::user_alias.list(c_("user"), shared_string(a.account));
    // The primary name leads the array and the loop below skips it, so it is not listed twice. If
    // the primary points to a row that is not among the account's own names, it is left out.
    if (primary > 0 && in_set(rows, primary))
        add_name(primary);
    for (resultset::iterator it = rows.begin(); *it > 0; it.next())
        if (*it != primary)
            add_name(*it);
    names += ']';
    put_json_name(out, "alias", first);
    out += names;

    // These members are worked out, not copied from a column: an extension gets its phones as one
    // text separated by blanks, a service flag gets the current time in its own time zone.
    if (a.extension()) {
        resultset phones;
        get_account_phones(a.account, phones);
        string_list macs;
        for (resultset::iterator it = phones.begin(); *it > 0; it.next())
            macs.push_back(tables::macs.get(*it, c_("adr")));
        put_json_name(out, "mac", first);
        put_json_string(out, join_list(macs, ' '));
    } else if (a.service_flag()) {
        const shared_string zone = call_neighbours.get_account_timezone_in_domain(domain, a.account);
        put_json_name(out, "time", first);
        put_json_string(out, accounts_neighbours.format_local_time_numeric(time_ms::now().seconds(), zone));
    }
    out += '}';
    answer_json(c, out);
}

// ---- the names of an account ----

void change_aliases(http_request& c, int32_t domain, int32_t account, const json_value& list)
{
    table& aliases = tables::user_alias;
    const shared_string domain_text(domain), account_text(account);
    const resultset own = aliases.list(c_("user"), account_text);
    auto lookup = [&](const shared_string& name) {
        // A name with a leading "+" is searched across all domains, while any other name has to be
        // unique only within its own domain.
        return name.data()[0] == '+' ? aliases.find(c_("name"), name)
                                     : aliases.find2(c_("name"), name, c_("domain"), domain_text);
    };

    std::vector<shared_string> accepted;
    std::vector<int32_t> found;
    static const shared_string blanks(" \t\r\n");
    for (const json_value& element : list.array) {
        // Names are trimmed and put in lower case before the comparison, so " Bob" and "bob" count
        // as one name.
        const shared_string name = string_of(element).trim_set(blanks).to_lower();
        if (name.empty())
            continue;
        bool again = false;
        for (const shared_string& seen : accepted)
            again = again || seen.equals(name);
        if (again)
            continue;
        const int32_t row = lookup(name);
        if (row != 0 && !in_set(own, row))
            continue; // another account's name
        accepted.push_back(name);
        found.push_back(row);
    }
    // With no usable name left nothing is changed, so an empty list cannot strip the account of
    // all its names.
    if (accepted.empty())
        return;

    string_set plus_before;
    // The snapshot must be taken before names are created or removed, because it is compared with
    // the state afterwards.
    domain_global_numbers(domain, plus_before);
    bool changed = false;
    std::set<int32_t> kept;
    int32_t candidate = 0;
    for (size_t i = 0; i < accepted.size(); ++i) {
        int32_t row = found[i];
        if (row == 0) {
            const shared_string& name = accepted[i];
            // A name counts as "did" if it starts with "+" or has more than five characters:
            // "40123" becomes "acc" and "401234" becomes "did".
            const bool global = name.data()[0] == '+' || name.length() > 5;
            row = aliases.create(false);
            aliases.set(row, c_("domain"), domain_text, false, false);
            aliases.set(row, c_("name"), name, false, false);
            aliases.set(row, c_("display"), name, false, false);
            aliases.set(row, c_("type"), shared_string(global ? "did" : "acc"), false, false);
            aliases.set(row, c_("user"), account_text, true, false);
            changed = true;
        }
        if (i == 0)
            candidate = row;
        // New rows are kept as well as reused ones; what the account had before and is not in this
        // set is removed next.
        kept.insert(row);
    }
    for (resultset::iterator it = own.begin(); *it > 0; it.next()) {
        if (!kept.count(*it)) {
            aliases.remove(*it);
            changed = true;
        }
    }
    // The primary name changes only if its row is gone, and then the first accepted name takes
    // over. Posting the same names in another order therefore leaves the primary as it was. This
    // has to follow the removals, or the old row would still exist.
    if (!aliases.exists(tables::users.get(account, c_("alias")).to_int())) {
        tables::users.set(account, c_("alias"), shared_string(candidate), true, false);
        changed = true;
    }
    string_set plus_after;
    domain_global_numbers(domain, plus_after);
    // Trunks are set up again only when the domain's global numbers differ, so adding or removing
    // a short internal name does not disturb them.
    if (maps_differ(plus_before, plus_after)) {
        reinit_domain_trunks(domain);
        changed = true;
    }
    if (!changed)
        return;
    string_list names(accepted.begin(), accepted.end());
    shared_string text;
    format_text(text, "Change alias: %s", 1, format_arg_string(join_list(names, ' ')));
    add_audit_log(account, c.get_session(), text);
}

// ---- one other member ----

void audit_change(http_request& c, int32_t account, const shared_string& name, const shared_string& shown)
{
    shared_string text;
    format_text(text, "Change %s: %s", 2, format_arg_string(name), format_arg_string(shown));
    add_audit_log(account, c.get_session(), text);
}

const shared_string& hidden_value()
{
    static const shared_string stars("********");
    return stars;
}

void change_member(http_request& c, int32_t domain, const account_rows& a, const shared_string& name,
                   const shared_string& value)
{
    const bool extension = a.extension();
    // A column of the type's table takes precedence over one of the same name in users.
    // "dial_plan" of an extension is the exception and is stored in the users row.
    if (a.typed.column_index(name) >= 0 && !(extension && name.equals("dial_plan"))) {
        if (!extension) {
            a.typed.set(a.row, name, value, true, false);
            return;
        }
        // Compared before the write, since afterwards the old value is gone.
        const bool changed = !get_account_setting(a.account, name).equals(value);
        // A refused value (a password the history holds) is not stored and
        // not reported as changed.
        const bool stored = set_account_setting(a.account, name, value);
        if (changed && stored)
            audit_change(c, a.account, name, tables::extensions.is_encrypted(name) ? hidden_value() : value);
        if ((name.equals("counterpath") || name.equals("zoiper")) && rest_hooks.jsEmitCallback)
            rest_hooks.jsEmitCallback(name, a.account, domain, value);
        return;
    }
    // These columns tie the account to its domain and its rows, or are not to be switched through
    // this path, so posting them has no effect. Names that neither table knows are ignored in the
    // same way.
    static const std::set<std::string_view> never_written = {"domain", "type", "id", "disabled", "user"};
    table& users = tables::users;
    if (users.column_index(name) < 0 || never_written.count(view_of(name)))
        return;
    // The log entry is made before the write because it depends on the old value; encrypted
    // columns appear there as asterisks.
    if (extension && !users.get(a.account, name).equals(value))
        audit_change(c, a.account, name, users.is_encrypted(name) ? hidden_value() : value);
    users.set(a.account, name, value, true, false);
    // Some columns feed data kept elsewhere, which is told of the new value once it is in the
    // table.
    if (extension && name.equals("ani")) {
        accounts_neighbours.jsEaniChange(domain, a.account, value, false);
    } else if (name.equals("sani")) {
        if (db_neighbours.sms_number_map_rebuild)
            db_neighbours.sms_number_map_rebuild();
    }
}

void change_phones(http_request& c, int32_t domain, int32_t account, const shared_string& value)
{
    // Splitting into a set removes duplicates, so "a b a" names two phones. If set_account_phones
    // returns false, no log entry is made.
    const string_set macs = split_set(value, ' ');
    const string_vector list(macs.begin(), macs.end());
    if (!set_account_phones(account, domain, list))
        return;
    shared_string text;
    format_text(text, "Change MAC: %s", 1, format_arg_string(join_set(macs, ' ')));
    add_audit_log(account, c.get_session(), text);
}

void post_account_settings(http_request& c, int32_t domain, const account_rows& a, const shared_string& body)
{
    const json_value request(body);
    bool state_posted = false;
    if (request.type == json_object) {
        // Nothing is written when a value points at something of another
        // domain, or is longer than an account takes.
        for (const auto& [name, value] : request.object) {
            // This loop must run to its end before the next one starts; checking and writing in
            // one pass would leave the earlier members stored when a later one is refused.
            if (!account_reference_allowed(domain, a.account, name, string_of(value))) {
                send_permission_denied(c);
                return;
            }
            if (account_text_too_long(name, string_of(value))) {
                send_too_long(c, name);
                return;
            }
        }
        for (const auto& [name, value] : request.object) {
            if (name.equals("state"))
                state_posted = true;
            if (name.equals("alias"))
                change_aliases(c, domain, a.account, value);
            else if (name.equals("mac") && a.extension())
                change_phones(c, domain, a.account, string_of(value));
            else
                change_member(c, domain, a, name, string_of(value));
        }
        // The members above set single columns; the rows are written here once for the whole
        // request. The type's row is written only if it exists.
        tables::users.write_row(a.account, false);
        if (a.row > 0 && a.typed.exists(a.row))
            a.typed.write_row(a.row, false);
        // The hook and the dialog state come after the rows, so they work with the posted values.
        // The dialog state is recalculated only if "state" was among the members.
        if (a.service_flag()) {
            if (rest_hooks.service_flag_update)
                rest_hooks.service_flag_update(time_ms::now().value, a.account);
            if (state_posted)
                calculate_dialog_state(a.account);
        }
    }
    answer_json(c, shared_string("{}"));
}

} // namespace

void rest_domain_user_settings(http_request& c, int32_t domain, const shared_string& method,
                               const shared_string& body, const shared_string& x)
{
    // A missing or unknown account gives 0. May_use then refuses everyone but administrators, who
    // get the unsupported-call answer below instead.
    const int32_t account = x.empty() ? 0 : find_account(domain, x);
    if (!may_use(c, domain, account)) {
        send_permission_denied(c);
        return;
    }
    const bool get = method.equals("GET");
    if (account == 0 || !(get || method.equals("POST") || method.equals("PUT"))) {
        send_unsupported_call(c, "REST: Unsupported call for domain settings");
        return;
    }
    const account_rows a = rows_of(account);
    if (get)
        get_account_settings(c, domain, a);
    else
        post_account_settings(c, domain, a, body);
}

} // namespace pbx
