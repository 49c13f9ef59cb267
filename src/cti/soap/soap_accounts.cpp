#include "cti/soap/soap_accounts.h"

#include <map>

#include "accounts/account_accessors.h"
#include "accounts/account_creation.h"
#include "accounts/account_deletion.h"
#include "accounts/account_settings.h"
#include "accounts/audit_log.h"
#include "call/dialplan/decimal_amount.h"
#include "core/format_text.h"
#include "core/string_lists.h"
#include "cti/soap/soap_extensions.h"
#include "cti/soap/soap_request.h"
#include "db/schema.h"
#include "db/table.h"
#include "web/web_session.h"

namespace pbx {

namespace {

using accounts_parameters = std::map<shared_string, shared_string>;

const shared_string accounts_col_id("id");
const shared_string accounts_col_domain("domain");
const shared_string accounts_col_name("name");
const shared_string accounts_col_user("user");
const shared_string accounts_col_credit("credit");

// The table of a kind's own settings; null for a kind without one.
table* accounts_kind_table(const shared_string& kind)
{
    struct kind_row {
        const char* kind;
        table* rows;
    };
    static const kind_row kinds[] = {
        {"extensions", &tables::extensions}, {"acds", &tables::acds},
        {"hunts", &tables::hunts},           {"hoots", &tables::hoots},
        {"attendants", &tables::attendants}, {"callingcards", &tables::callingcards},
        {"srvflags", &tables::srvflags},     {"ivrnodes", &tables::ivrnodes},
        {"alerts", &tables::alerts},         {"conferences", &tables::conferences},
        {"orbits", &tables::orbits},
    };
    for (const kind_row& k : kinds)
        if (kind.equals(k.kind))
            return k.rows;
    return nullptr;
}

// The request of CreateAccount and ModifyAccount: Domain, Type and Name
// apart, every other child a parameter.
struct accounts_request {
    shared_string domain;
    shared_string type;
    shared_string name;
    accounts_parameters parameters;
};

accounts_request accounts_read(const shared_string& content, bool with_parameters)
{
    accounts_request r;
    for (const soap_element& e : soap_elements(content)) {
        const shared_string key = e.name.to_lower();
        if (key.empty())
            continue;
        if (key.equals("domain")) {
            r.domain = e.value();
        } else if (key.equals("type")) {
            r.type = e.value();
        } else if (key.equals("name")) {
            r.name = e.value();
        } else if (with_parameters) {
            r.parameters[key] = e.value();
            soap_log2(9, "Other parameter %s, %s", key, soap_audit_value(key, e.value()));
        }
    }
    return r;
}

// Writes the parameters: columns of the account first, then the kind's
// columns (an extension's through its settings, audited), the rest logged.
void accounts_apply(int32_t account, const shared_string& kind, int32_t kind_row,
                    const accounts_parameters& parameters, const char* audit_pattern)
{
    table* kind_rows = accounts_kind_table(kind);
    const bool extension = kind.equals("extensions");
    for (const auto& [key, value] : parameters) {
        if (tables::users.has_column(key)) {
            tables::users.set(account, key, value, true, true);
        } else if (kind_rows && kind_rows->has_column(key)) {
            if (extension) {
                web_session asking;
                soap_audit_session(asking);
                shared_string text;
                add_audit_log(account, asking,
                              format_text(text, audit_pattern, 2, format_arg_string(key),
                                          format_arg_string(soap_audit_value(key, value))));
                set_account_setting(account, key, value);
            } else {
                kind_rows->set(kind_row, key, value, true, true);
            }
        } else {
            soap_log1(5, "Unknown parameter %s", key);
        }
    }
}

shared_string accounts_index(const char* response, int32_t account)
{
    shared_string children;
    soap_append_element(children, "Index", shared_string(account));
    return soap_response(response, children);
}

// The alias row of exactly the name in the domain; 0 (logged) when the
// request, the domain or the name is unknown.
int32_t accounts_find_alias(const shared_string& content, const accounts_request& r)
{
    if (r.domain.empty() || r.type.empty() || r.name.empty()) {
        soap_log_invalid(content);
        return 0;
    }
    const int32_t domain = find_domain(r.domain);
    if (domain == 0) {
        soap_log1(5, "Wrong domain %s", r.domain);
        return 0;
    }
    const int32_t alias =
        tables::user_alias.find2(accounts_col_domain, shared_string(domain), accounts_col_name, r.name);
    if (alias <= 0)
        soap_log1(5, "Could not find user %s", r.name);
    return alias > 0 ? alias : 0;
}

// An amount as the request may write it: an optional "-", digits, and
// optionally "." and digits.
bool accounts_amount_form(const shared_string& text)
{
    const int length = text.length();
    int at = 0;
    if (at < length && text.at(at) == '-')
        ++at;
    const int first_digit = at;
    while (at < length && text.at(at) >= '0' && text.at(at) <= '9')
        ++at;
    if (at == first_digit)
        return false;
    if (at < length && text.at(at) == '.') {
        const int fraction = ++at;
        while (at < length && text.at(at) >= '0' && text.at(at) <= '9')
            ++at;
        if (at == fraction)
            return false;
    }
    return at == length;
}

// The stored credit plus the amount; false when the sum cannot be made.
bool accounts_credit_sum(const shared_string& credit, const shared_string& amount, shared_string& out)
{
    decimal_amount have, add, sum;
    if (!accounts_amount_form(amount) || !decimal_amount::parse(amount, add))
        return false;
    if (!credit.empty() && !decimal_amount::parse(credit, have))
        return false;
    if (!decimal_add(have, add, sum))
        return false;
    out = sum.to_string();
    return true;
}

// Registrations proper (without an event) among the rows.
template <typename rows_type>
int32_t accounts_count_registrations(const rows_type& rows)
{
    const shared_string event("event");
    int32_t count = 0;
    for (int32_t row : rows)
        if (tables::registrations.get(row, event).empty())
            ++count;
    return count;
}

} // namespace

shared_string soap_create_account(const shared_string& content)
{
    const accounts_request r = accounts_read(content, true);
    if (r.domain.empty() || r.type.empty() || r.name.empty()) {
        soap_log_invalid(content);
        return accounts_index("CreateAccountResponse", 0);
    }
    const int32_t domain = find_domain(r.domain);
    if (domain == 0) {
        soap_log1(5, "Wrong domain %s", r.domain);
        return accounts_index("CreateAccountResponse", 0);
    }
    const shared_string kind = r.type.to_lower();
    web_session creating;
    soap_creating_session(creating, domain);
    string_vector names;
    for (const shared_string& n : split_list(r.name, ' '))
        names.push_back(n);
    const int32_t account = create_user_json(creating, names, kind);
    if (account <= 0) {
        soap_log1(5, "User already exists %s", r.name);
        return accounts_index("CreateAccountResponse", 0);
    }
    if (table* kind_rows = accounts_kind_table(kind)) {
        const int32_t row = kind_rows->create(false);
        tables::users.set(account, accounts_col_id, shared_string(row), true, true);
        accounts_apply(account, kind, row, r.parameters, "SOAP: Create account value %s to %s");
    }
    return accounts_index("CreateAccountResponse", account);
}

shared_string soap_modify_account(const shared_string& content)
{
    const accounts_request r = accounts_read(content, true);
    const int32_t alias = accounts_find_alias(content, r);
    if (alias == 0)
        return accounts_index("ModifyAccountResponse", 0);
    const int32_t account = tables::user_alias.get(alias, accounts_col_user).to_int();
    const int32_t kind_row = account > 0 ? tables::users.get(account, accounts_col_id).to_int() : 0;
    const shared_string kind = r.type.to_lower();
    if (account == 0 || kind_row == 0)
        soap_log2(5, "Could not find %s account %s", kind, r.name);
    else
        accounts_apply(account, kind, kind_row, r.parameters, "SOAP: Modifz account value %s to %s");
    return accounts_index("ModifyAccountResponse", account);
}

shared_string soap_delete_account(const shared_string& content)
{
    const accounts_request r = accounts_read(content, false);
    const int32_t alias = accounts_find_alias(content, r);
    const int32_t account = alias > 0 ? tables::user_alias.get(alias, accounts_col_user).to_int() : 0;
    if (alias > 0 && account == 0)
        soap_log2(5, "Could not find %s account %s", r.type.to_lower(), r.name);
    if (account > 0)
        delete_account_aliases(account);
    return accounts_index("DeleteAccountResponse", account);
}

shared_string soap_add_credit(const shared_string& content)
{
    shared_string extension, domain_name, amount;
    for (const soap_element& e : soap_elements(content)) {
        if (e.is("Extension"))
            extension = e.value();
        else if (e.is("Domain"))
            domain_name = e.value();
        else if (e.is("Amount"))
            amount = e.value();
    }
    if (domain_name.empty() || amount.empty()) {
        soap_log_invalid(content);
        return soap_response("AddCreditResponse", soap_ok(false));
    }
    const int32_t domain = find_domain(domain_name);
    if (domain == 0) {
        soap_log1(5, "Wrong domain name (%s)", domain_name);
        return soap_response("AddCreditResponse", soap_ok(false));
    }
    table& target = extension.empty() ? tables::domains : tables::users;
    const int32_t row = extension.empty() ? domain : find_account(domain, extension);
    if (row == 0) {
        soap_log1(5, "User (%s) not found", extension);
        return soap_response("AddCreditResponse", soap_ok(false));
    }
    shared_string balance;
    if (!accounts_credit_sum(target.get(row, accounts_col_credit), amount, balance)) {
        soap_log_invalid(content);
        return soap_response("AddCreditResponse", soap_ok(false));
    }
    target.set(row, accounts_col_credit, balance, true, true);
    shared_string children = soap_ok(true);
    soap_append_element(children, "CreditBalance", balance);
    return soap_response("AddCreditResponse", children);
}

shared_string soap_count_registrations(const shared_string& content)
{
    shared_string user, domain_name;
    for (const soap_element& e : soap_elements(content)) {
        if (e.is("User"))
            user = e.value();
        else if (e.is("Domain"))
            domain_name = e.value();
    }
    shared_string children;
    bool counted = true;
    int32_t count = 0;
    if (domain_name.empty()) {
        count = accounts_count_registrations(tables::registrations.list_all());
    } else if (const int32_t domain = find_domain(domain_name); domain == 0) {
        counted = false;
    } else if (user.empty()) {
        count = accounts_count_registrations(tables::registrations.list(accounts_col_domain, shared_string(domain)));
    } else if (const int32_t account = find_account(domain, user); account == 0) {
        counted = false;
    } else {
        count = accounts_count_registrations(tables::registrations.list(shared_string("fuser"), shared_string(account)));
    }
    if (counted)
        soap_append_element(children, "Result", shared_string(count));
    return soap_response("CountRegistrationsResponse", children);
}

} // namespace pbx
