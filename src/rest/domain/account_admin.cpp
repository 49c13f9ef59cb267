/*
 * Serves the account administration requests of one domain. Each handler first checks the caller's
 * rights, then branches on the HTTP method and answers in JSON. Account creation is checked
 * against the domain's limits before a hook saves the form, and list actions have their selection
 * cut down to the domain's own rows before a hook acts on it. The hooks in rest_hooks do the
 * saving and the list work, while this code prepares their input and reports the result. Status
 * and settings requests read the tables and settings anew each time.
 */
#include "rest/domain/account_admin.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_deletion.h"
#include "accounts/account_list.h"
#include "accounts/domain_maintenance.h"
#include "accounts/password_rules.h"
#include "core/format_text.h"
#include "core/json_value.h"
#include "core/logging.h"
#include "core/resultset.h"
#include "core/string_lists.h"
#include "core/text_utils.h"
#include "db/row_writer.h"
#include "db/schema.h"
#include "db/table.h"
#include "db/upgrade.h"
#include "rest/access.h"
#include "rest/domain/domain_json.h"
#include "rest/neighbours.h"
#include "rest/rest_common.h"
#include "web/forms/csv_text.h"
#include "web/http_request.h"
#include "web/server_log.h"

namespace pbx {

namespace {

constexpr int setting_allow_empty_passwords_index = 121;

// The account kinds with a limit column of "domains".
struct kind_limit {
    std::string_view kind;
    const char* column;
};
constexpr kind_limit kind_limits[] = {
    {"attendants", "max_attendants"}, {"callingcards", "max_callingcards"}, {"hunts", "max_hunts"},
    {"hoots", "max_hoots"},           {"srvflags", "max_srvflags"},         {"ivrnodes", "max_ivrnodes"},
    {"alerts", "max_alerts"},         {"acds", "max_acds"},                 {"conferences", "max_conferences"},
    {"colines", "max_colines"},
};

// Null means that the kind has no limit. The limit check passes true to include extensions; the
// status count passes false, so a plain "extensions" count shows no limit and only
// "extensions-full" is set against max_extensions.
const char* limit_column(std::string_view kind, bool with_extensions)
{
    if (with_extensions && kind == "extensions")
        return "max_extensions";
    for (const kind_limit& k : kind_limits)
        if (k.kind == kind)
            return k.column;
    return nullptr;
}

void answer_empty_object(http_request& c) { answer_json(c, shared_string("{}")); }

// ---- addacc ----

// The accounts the request creates, per type: one extension, whatever
// number of "/"-separated names it gets; one per blank-separated word of
// other types (each word the "/"-separated names of one account); and for
// a CSV import one per line with a type and an alias.
std::map<shared_string, int32_t> accounts_created(const account_form& f)
{
    std::map<shared_string, int32_t> out;
    if (f.type.equals("extensions")) {
        // "101/alice/bob" is one extension with three names and counts as 1; a text without names
        // counts as 0.
        out[f.type] = split_list(f.account_ext, '/').empty() ? 0 : 1;
    } else if (!f.type.empty() && !f.type.equals("modify")) {
        // "600 601/support" gives two words and so two accounts. The type "modify" creates
        // nothing, so its map stays empty and no limit is checked.
        out[f.type] = int32_t(split_list(f.account, ' ').size());
    } else if (f.type.empty() && !f.csv.empty()) {
        const char separator = detect_csv_separator(f.csv);
        shared_string text = f.csv, line, field;
        // Takes the header line off the text, so that the loop further down sees only account
        // lines.
        split_lines(line, text);
        static const shared_string blanks(" \t\r\n");
        // -1 marks a column that the header lacks. Without both columns no line is counted, and
        // the map stays empty.
        int type_at = -1, alias_at = -1;
        for (int i = 0; !line.empty(); ++i) {
            split_csv_line(field, line, separator);
            const shared_string name = field.trim_set(blanks);
            if (name.equals("type"))
                type_at = i;
            else if (name.equals("alias"))
                alias_at = i;
        }
        while (!text.empty() && type_at >= 0 && alias_at >= 0) {
            split_lines(line, text);
            shared_string type, alias;
            for (int i = 0; !line.empty(); ++i) {
                split_csv_line(field, line, separator);
                if (i == type_at)
                    type = field;
                else if (i == alias_at)
                    alias = field;
            }
            // A line counts once however many words its alias holds, and ++ starts a type not seen
            // before at 0. Lines lacking a type or an alias are passed over.
            if (!type.empty() && !split_list(alias, ' ').empty())
                ++out[type];
        }
    }
    return out;
}

// The kind of account whose limit in the domain the request would pass;
// empty when the limits allow what it creates.
shared_string limit_reached(int32_t domain, const account_form& f)
{
    // Compares the accounts already in the domain plus the new ones with the limit, type by type,
    // and returns the first type that would go over. With a limit of 10 and 9 present, adding one
    // gives 10 and passes, while adding two gives 11 and is refused.
    static const shared_string type_column("type"), domain_column("domain");
    for (const auto& [type, added] : accounts_created(f)) {
        const char* column = limit_column(view_of(type), true);
        if (!column)
            continue;
        const shared_string limit = tables::domains.get(domain, shared_string(column));
        // An empty limit means unlimited, whereas "0" allows no account of the type at all.
        if (limit.empty())
            continue;
        // Held in 64 bits so that adding the new accounts cannot overflow before the comparison.
        const int64_t present = tables::users.count2(type_column, type, domain_column, shared_string(domain));
        // At least one account is what the form is for.
        if (present + (added > 0 ? added : 1) > int64_t(limit.to_int()))
            return type;
    }
    return shared_string();
}

// What the creation did: "{}" when nothing was refused, as callers of the
// resource have always read a success; a refused account as 409 (a name
// in use) or 400 (a name or kind that is not valid) with its answer word,
// the text that named it and the accounts made before it
// ({"created":[names],"error":word,"account":text}).
void answer_account_outcome(http_request& c, const account_save_outcome& outcome)
{
    if (outcome.refusal.empty()) {
        answer_empty_object(c);
        return;
    }
    shared_string body("{\"created\":[");
    for (size_t i = 0; i < outcome.created.size(); ++i) {
        shared_string name;
        // Only the first name goes without a leading comma, which keeps the array valid for one
        // name or many.
        body.append(format_text(name, i ? ",%j" : "%j", 1, format_arg_string(outcome.created[i])));
    }
    body.append("]");
    if (outcome.refusal.empty()) {
        body.append("}");
        answer_json(c, body);
        return;
    }
    shared_string refusal;
    body.append(format_text(refusal, ",\"error\":%j,\"account\":%j}", 2, format_arg_string(outcome.refusal),
                            format_arg_string(outcome.refused)));
    // Only the word "user_exists" answers 409; every other refusal answers 400.
    const bool taken = outcome.refusal.equals("user_exists");
    c.send_rest_response(taken ? 409 : 400, shared_string(taken ? "Conflict" : "Bad Request"),
                         shared_string("application/json"), body);
}

// Copies the request body into the form. A password or web password that is missing or empty is
// replaced by a random one, so the form never leaves here with either of them empty.
account_form read_form(const shared_string& body)
{
    const json_value v(body);
    account_form f;
    f.account_ext = v.get_string("account_ext");
    f.account = v.get_string("account");
    f.type = v.get_string("type");
    f.first_name = v.get_string("first_name");
    f.last_name = v.get_string("last_name");
    f.position = v.get_string("position");
    f.department = v.get_string("department");
    f.building = v.get_string("building");
    f.password = v.get_string("password");
    f.web_pass = v.get_string("web_pass");
    f.mb_pin = v.get_string("mb_pin");
    f.cell = v.get_string("cell");
    f.email = v.get_string("email");
    f.mac = v.get_string("mac");
    f.vendor = v.get_string("vendor");
    f.model = v.get_string("model");
    f.dialplan = v.get_string("dialplan");
    f.location = v.get_string("location");
    f.csv = v.get_string("csv");
    f.csv1 = v.get_string("csv1");
    if (f.password.empty())
        f.password = random_password();
    if (f.web_pass.empty()) {
        // Draws again until the web password differs from the account password. A web password
        // given by the caller is kept as it is, even when both are equal.
        do
            f.web_pass = random_password();
        while (f.web_pass.equals(f.password));
    }
    return f;
}

} // namespace

void rest_domain_addacc(http_request& c, int32_t domain, const shared_string& method, const shared_string& body,
                        const shared_string& x)
{
    // System administrators are tested first because the setting does not bind them. A domain
    // administrator is stopped only by the exact value "false"; an empty or other value lets the
    // request through.
    const bool allowed = is_system_admin(c) || (is_domain_admin(c, domain) &&
                                                 !read_setting_value(setting_ac_dom_admin).equals("false"));
    if (!allowed) {
        send_permission_denied(c);
        return;
    }
    if (method.equals("GET")) {
        answer_empty_object(c);
    } else if (method.equals("POST") || method.equals("PUT")) {
        c.domain = domain;
        const account_form form = read_form(body);
        // Checked for the whole request before anything is saved, so a request over a limit
        // creates none of its accounts, not even those that would still fit.
        const shared_string full = limit_reached(domain, form);
        if (!full.empty()) {
            // The refusal stays 403 "Permission Denied", as callers read it.
            shared_string reason;
            format_text(reason, "The domain's limit of %s is reached", 1, format_arg_string(full));
            send_refusal(c, 403, "Permission Denied", "limit_reached", reason);
            return;
        }
        // With no hook installed nothing is saved, and a default outcome is answered instead.
        const account_save_outcome outcome =
            rest_hooks.save_account ? rest_hooks.save_account(c, domain, form) : account_save_outcome{};
        answer_account_outcome(c, outcome);
    } else if (method.equals("DELETE")) {
        // The name is looked up together with the domain. An empty name gives 0, which deletes
        // nothing and answers "false".
        const int32_t account = x.empty() ? 0 : find_account(domain, x);
        if (account > 0) {
            // The rows the deletion changes reach the disk with one flush,
            // before the answer.
            row_batch batch;
            delete_user(account);
        }
        answer_json(c, shared_string(account > 0 ? "true" : "false"));
    } else {
        send_not_found(c);
    }
}

// ---- status ----

namespace {

// An optionally signed decimal integer.
bool is_integer_text(const shared_string& text)
{
    std::string_view v = view_of(text);
    if (!v.empty() && (v[0] == '-' || v[0] == '+'))
        v.remove_prefix(1);
    // Catches the empty text and also a lone sign, which is empty once the sign is removed. "-5"
    // passes; "+" and "1.5" do not.
    if (v.empty())
        return false;
    for (const char ch : v)
        if (ch < '0' || ch > '9')
            return false;
    return true;
}

} // namespace

// Builds the count object for one dashboard word. The word is either "registrations", "total", an
// account kind such as "acds", or a kind and a use joined by "-", such as "extensions-full". For
// "acds" with a limit of 10, two accounts without a department and three in Sales, the result is
// {"acds":2,"limit":10,"department":{"Sales":3}}.
shared_string domain_status_json(int32_t domain, const shared_string& what)
{
    const shared_string domain_text(domain);
    static const shared_string domain_column("domain"), type_column("type"), id_column("id"),
        department_column("department"), euse_column("euse");
    std::string out = "{";
    // Answered before any account is read, because this count does not come from the "users" rows
    // and has no departments.
    if (what.equals("registrations")) {
        out += "\"registrations\":" + std::to_string(count_domain_registrations(domain)) + ",\"limit\":false}";
        return shared_string(out.data(), int(out.size()));
    }
    resultset accounts;
    shared_string suffix, limit;
    // "total" takes accounts of every type. It leaves suffix and limit empty, so nothing is
    // filtered out and the limit is written as false.
    if (what.equals("total")) {
        accounts = find_users(domain_column, domain_text);
    } else {
        const shared_string kind = what.field(0, '-');
        suffix = what.field(1, '-');
        accounts = search_users(domain_column, domain_text, type_column, kind);
        // A plain kind uses its own limit column and "-full" uses max_extensions. Any other suffix
        // has no column, so its limit is written as false.
        const char* column = suffix.empty() ? limit_column(view_of(what), false)
                             : suffix.equals("full") ? "max_extensions"
                                                     : nullptr;
        if (column)
            limit = tables::domains.get(domain, shared_string(column));
    }
    std::map<shared_string, int32_t> counts;
    for (resultset::iterator it = accounts.begin(); *it > 0; it.next()) {
        // The use is the "euse" column of the extension row that the account's "id" points to, and
        // it is empty for other account types. "full" keeps accounts whose use is empty; any other
        // suffix keeps those whose use equals it exactly.
        if (!suffix.empty()) {
            const bool extension = tables::users.get(*it, type_column).equals("extensions");
            const shared_string use =
                extension ? tables::extensions.get(tables::users.get(*it, id_column).to_int(), euse_column)
                          : shared_string();
            if (!(suffix.equals("full") ? use.empty() : use.equals(suffix)))
                continue;
        }
        ++counts[tables::users.get(*it, department_column)];
    }
    // Looked up with find, so that a domain where every account has a department gets 0 without an
    // empty entry being added to the map.
    const auto none = counts.find(shared_string());
    put_json_string(out, what);
    out += ':' + std::to_string(none == counts.end() ? 0 : none->second);
    out += ",\"limit\":";
    // An empty limit, or one that is not an integer, becomes false instead of being copied into
    // the JSON as a bare word.
    out += is_integer_text(limit) ? std::string(view_of(limit)) : std::string("false");
    out += ",\"department\":{";
    bool first = true;
    for (const auto& [department, count] : counts) {
        // Accounts without a department were already written above as the value of the requested
        // word, so they are left out here.
        if (department.empty())
            continue;
        put_json_name(out, view_of(department), first);
        out += std::to_string(count);
    }
    out += "}}";
    return shared_string(out.data(), int(out.size()));
}

void rest_domain_status(http_request& c, int32_t domain, const shared_string& method, const shared_string&,
                        const shared_string& x)
{
    if (!is_domain_admin(c, domain)) {
        send_permission_denied(c);
        return;
    }
    if (method.equals("GET"))
        answer_json(c, domain_status_json(domain, x));
    else if (method.equals("POST") || method.equals("PUT"))
        answer_empty_object(c);
    else
        send_unsupported_call(c, "REST: Unsupported call for domain userlist");
}

// ---- domain_action ----

namespace {

// Whether the row of the table belongs to the domain (a global row, with an
// empty domain, only for system administrators).
bool row_of_domain(const table& rows, int32_t row, int32_t domain, bool system_admin)
{
    // Ids that are zero, negative or no longer in the table are rejected before the row's "domain"
    // is read.
    if (row <= 0 || !rows.exists(row))
        return false;
    const shared_string owner = rows.get(row, shared_string("domain"));
    return owner.empty() ? system_admin : owner.to_int() == domain;
}

// The words of the selection that name rows of the domain, joined by
// blanks.
shared_string rows_in_domain(const table& rows, const shared_string& selected, int32_t domain, bool system_admin)
{
    string_list kept;
    // Words that fail a test are dropped silently. If row 9 belongs to another domain, "4 x 9"
    // becomes "4", and a selection with no valid word becomes an empty text.
    for (const shared_string& word : split_list(selected, ' '))
        if (word.is_number() && row_of_domain(rows, word.to_int(), domain, system_admin))
            kept.push_back(word);
    return join_list(kept, ' ');
}

// The account names of the selection that are names in the domain.
shared_string accounts_in_domain(const shared_string& selected, int32_t domain)
{
    static const shared_string name_column("name"), domain_column("domain");
    const shared_string domain_text(domain);
    string_list kept;
    // The lookup uses the lower-case name, but the word is kept as the caller wrote it.
    for (const shared_string& word : split_list(selected, ' '))
        if (tables::user_alias.find2(name_column, word.to_lower(), domain_column, domain_text) > 0)
            kept.push_back(word);
    return join_list(kept, ' ');
}

void log_no_action(http_request& c)
{
    if (server_log_on(log_category_webserver, c.domain, 4))
        server_log(log_category_webserver, c.domain, 4, shared_string("REST: domain action. No action found."));
}

} // namespace

// Reads type, action and selection from the body, narrows the selection to the domain, and passes
// it to one of two hooks. The answer is "{}" whether or not a hook acted, so a caller cannot tell
// from it what was changed.
void rest_domain_domain_action(http_request& c, int32_t domain, const shared_string& method,
                               const shared_string& body)
{
    if (!is_domain_admin(c, domain)) {
        send_permission_denied(c);
        return;
    }
    if (method.equals("GET")) {
        answer_empty_object(c);
        return;
    }
    if (!method.equals("POST") && !method.equals("PUT")) {
        send_unsupported_call(c, "REST: Unsupported call for domain action");
        return;
    }
    const json_value v(body);
    const shared_string type = v.get_string("type");
    const shared_string action = v.get_string("action");
    const shared_string selected = v.get_string("selected");
    if (action.empty()) {
        log_no_action(c);
        answer_empty_object(c);
        return;
    }
    // Decides whether global rows, those with an empty "domain", stay in the selection; a domain
    // administrator's selection loses them.
    const bool system_admin = is_system_admin(c);
    std::map<shared_string, shared_string> selection;
    shared_string accounts;
    if (type.equals("accounts")) {
        accounts = accounts_in_domain(selected, domain);
        selection[shared_string("accounts")] = accounts;
    } else if (type.equals("trunks")) {
        selection[shared_string("trunk")] = rows_in_domain(tables::trunks, selected, domain, system_admin);
    } else if (type.equals("adrbooks")) {
        selection[shared_string("adrbook")] = rows_in_domain(tables::adrbook, selected, domain, system_admin);
    } else if (type.equals("dialplans")) {
        // Dial plans get one entry per row, so "3 7" becomes dialplan_3 with "3" and dialplan_7
        // with "7". The other types put their whole list under a single key.
        for (const shared_string& id : split_list(rows_in_domain(tables::dial_plan, selected, domain, system_admin), ' '))
            selection[shared_string::concat(shared_string("dialplan_"), id)] = id;
    }
    // These three actions go to the list hook for any type. An unknown type arrives there with an
    // empty selection.
    if (action.equals("delete_selected") || action.equals("enable_selected") || action.equals("disable_selected")) {
        if (rest_hooks.list_action)
            rest_hooks.list_action(domain, type, action, selection);
    } else if (type.equals("accounts") && rest_hooks.account_bulk_action) {
        // Any other action is passed on only for accounts, with the names already limited to the
        // domain; for the other types it does nothing.
        rest_hooks.account_bulk_action(c, domain, action, accounts);
    }
    answer_empty_object(c);
}

// ---- system_setting ----

void rest_domain_system_setting(http_request& c, int32_t domain, const shared_string& method,
                                const shared_string& x)
{
    if (!is_domain_admin(c, domain)) {
        send_permission_denied(c);
        return;
    }
    if (method.equals("GET")) {
        // Only these two names lead to a setting. Any other name gives -1 and is answered with
        // "{}", so no other setting can be read through this resource.
        const int index = x.equals("password_policy")         ? setting_password_policy
                          : x.equals("allow_empty_passwords") ? setting_allow_empty_passwords_index
                                                              : -1;
        if (index < 0) {
            answer_empty_object(c);
            return;
        }
        std::string out = "{";
        bool first = true;
        put_json_name(out, view_of(x), first);
        // The value is sent as a JSON string whatever it holds, so a setting of true arrives as
        // "true" in quotes.
        put_json_string(out, read_setting_value(index));
        out += '}';
        answer_json(c, out);
    } else if (method.equals("POST") || method.equals("PUT")) {
        // Writes are accepted but change nothing; the body is not even passed to this handler.
        answer_empty_object(c);
    } else {
        send_unsupported_call(c, "REST: Unsupported call for domain userlist");
    }
}

} // namespace pbx
