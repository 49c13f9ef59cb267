#include "cti/soap/soap_extensions.h"

#include <map>

#include "accounts/account_accessors.h"
#include "accounts/account_creation.h"
#include "accounts/account_deletion.h"
#include "accounts/account_settings.h"
#include "accounts/audit_log.h"
#include "accounts/bulk_actions.h"
#include "accounts/neighbours.h"
#include "call/dialplan/decimal_amount.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/string_lists.h"
#include "core/text_escape.h"
#include "cti/soap/envelope.h"
#include "cti/soap/soap_request.h"
#include "db/schema.h"
#include "db/table.h"
#include "web/web_session.h"

namespace pbx {

namespace {

const shared_string ext_col_id("id");
const shared_string ext_col_type("type");
const shared_string ext_type_extensions("extensions");

void audit_line(int32_t account, const char* pattern, const shared_string& name, const shared_string& value)
{
    web_session asking;
    soap_audit_session(asking);
    shared_string text;
    add_audit_log(account, asking,
                  format_text(text, pattern, 2, format_arg_string(name),
                              format_arg_string(soap_audit_value(name, value))));
}

// A setting that names a row of the account's domain by its name: the row
// id goes into the account's column, a miss is logged.
void set_named_row(int32_t account, table& rows, const char* column, const shared_string& value,
                   const char* miss_pattern)
{
    const int32_t domain = account_domain(account);
    const int32_t row =
        rows.find2(shared_string("name"), value, shared_string("domain"), shared_string(domain));
    if (row > 0)
        tables::users.set(account, shared_string(column), shared_string(row), true, true);
    else
        soap_log2(4, miss_pattern, value, domain_name(domain));
}

// The account's credit plus the amount; false when either does not read as
// an amount or the sum does not fit.
bool add_credit(int32_t account, const shared_string& amount)
{
    const shared_string credit_column("credit");
    decimal_amount have, add, sum;
    if (!decimal_amount::parse(tables::users.get(account, credit_column), have) ||
        !decimal_amount::parse(amount, add) || !decimal_add(have, add, sum))
        return false;
    tables::users.set(account, credit_column, sum.to_string(), true, true);
    return true;
}

struct address_request {
    shared_string extension;
    shared_string domain;
    bool has_extension = false;
    bool has_domain = false;
};
address_request read_address(const shared_string& content)
{
    address_request r;
    for (const soap_element& e : soap_elements(content)) {
        if (e.is("Extension")) {
            r.extension = e.value();
            r.has_extension = true;
        } else if (e.is("Domain")) {
            r.domain = e.value();
            r.has_domain = true;
        }
    }
    return r;
}

} // namespace

shared_string soap_audit_value(const shared_string& column, const shared_string& value)
{
    return soap_is_secret_name(column) ? shared_string("********") : value;
}

void soap_audit_session(web_session& out)
{
    out = web_session();
    out.type = session_none;
}

void soap_creating_session(web_session& out, int32_t domain)
{
    out = web_session();
    out.type = session_builtin_admin;
    out.set("domain", shared_string(domain));
    out.set("ip", shared_string("soap"));
}

shared_string soap_set_extension_parameter(const shared_string& content)
{
    shared_string extension, parameter, value;
    for (const soap_element& e : soap_elements(content)) {
        if (e.is("Extension"))
            extension = e.value();
        else if (e.is("Parameter"))
            parameter = e.value();
        else if (e.is("Value"))
            value = e.value();
    }
    const int32_t account = find_account_by_address(extension);
    shared_string children;
    if (account <= 0 || !is_extension(account)) {
        children = soap_ok(false);
    } else if (parameter.equals("dial_plan")) {
        set_named_row(account, tables::dial_plan, "dial_plan", value,
                      "SetExtensionParameterRequest: Dial plan %s not found in domain %s");
    } else if (parameter.equals("location")) {
        set_named_row(account, tables::locations, "location", value,
                      "SetExtensionParameterRequest: Location %s not found in domain %s");
    } else if (parameter.left(10).equals("check-sync")) {
        if (log_enabled(log_category_general, 1))
            log_add_message_global(0, shared_string("Anybody still set check-sync?"), shared_string(),
                                   log_category_general, 1);
    } else if (parameter.equals("add-credit")) {
        children = soap_ok(add_credit(account, value));
    } else if (tables::extensions.column_index(parameter) != -1) {
        audit_line(account, "SOAP: Set %s to %s", parameter, value);
        // A refused write (a password the history holds) is no success.
        children = soap_ok(set_account_setting(account, parameter, value));
    } else if (tables::users.column_index(parameter) != -1) {
        tables::users.set(account, parameter, value, true, true);
        children = soap_ok(true);
    } else {
        soap_log1(5, "Unknown parameter %s", parameter);
        children = soap_ok(false);
    }
    return soap_response("SetExtensionParameterResponse", children);
}

shared_string soap_reset_extension_parameter(const shared_string& content, const web_session& session)
{
    shared_string extension;
    bool keep = true;
    for (const soap_element& e : soap_elements(content)) {
        if (e.is("Extension"))
            extension = e.value();
        else if (e.is("KeepPassword"))
            keep = e.value().equals_nocase(shared_string("true"));
    }
    const int32_t account = find_account_by_address(extension);
    const bool found = account > 0 && tables::users.get(account, ext_col_type).equals(ext_type_extensions);
    if (found) {
        web_session asking;
        soap_audit_session(asking);
        add_audit_log(account, asking, shared_string("SOAP: Reset extension"));
        set_account_setting(account, shared_string("vm_indicator"), shared_string("0/0 (0/0)"));
        if (accounts_neighbours.mwi_notify_account)
            accounts_neighbours.mwi_notify_account(account, 0);
        reboot_accounts(account);
        reset_extension(account, session, keep);
    }
    return soap_response("SetExtensionParameterResponse", soap_ok(found));
}

shared_string soap_get_registrations(const shared_string& content)
{
    const address_request r = read_address(content);
    if (r.extension.empty() || r.domain.empty()) {
        soap_log_invalid(content);
        return soap_response("GetRegResponse", soap_ok(false));
    }
    const int32_t domain = find_domain(r.domain);
    if (domain <= 0) {
        soap_log1(5, "Wrong domain name (%s)", r.domain);
        return soap_response("GetRegResponse", soap_ok(false));
    }
    const int32_t account = find_account(domain, r.extension);
    if (account <= 0) {
        soap_log1(5, "User (%s) not found", r.extension);
        return soap_response("GetRegResponse", soap_ok(false));
    }
    table& registrations = tables::registrations;
    shared_string children;
    // The texts come from phones: every one is escaped.
    for (int32_t row : registrations.list(shared_string("fuser"), shared_string(account))) {
        const shared_string event = registrations.get(row, shared_string("event"));
        children.append("<Registration>");
        soap_append_element(children, "Type", event.empty() ? shared_string("REGISTER") : xml_escape(event));
        const int32_t target = registrations.get(row, shared_string("tuser")).to_int();
        if (target != 0)
            soap_append_element(children, "Target", xml_escape(account_name(target)));
        soap_append_element(children, "Contact", xml_escape(registrations.get(row, shared_string("contact"))));
        soap_append_element(children, "Device", xml_escape(registrations.get(row, shared_string("user_agent"))));
        children.append("</Registration>");
    }
    return soap_response("GetRegResponse", children);
}

shared_string soap_get_registration_count(const shared_string& content)
{
    const address_request r = read_address(content);
    if (r.domain.empty()) {
        soap_log_invalid(content);
        return soap_response("GetRegCountResponse", soap_ok(false));
    }
    const int32_t domain = find_domain(r.domain);
    if (domain <= 0) {
        soap_log1(5, "Wrong domain name (%s)", r.domain);
        return soap_response("GetRegCountResponse", soap_ok(false));
    }
    const int32_t count = tables::registrations
                              .list2(shared_string("domain"), shared_string(domain), shared_string("event"),
                                     shared_string())
                              .size();
    shared_string children;
    soap_append_element(children, "RegistrationCount", shared_string(count));
    return soap_response("GetRegCountResponse", children);
}

shared_string soap_create_extension(const shared_string& content)
{
    shared_string names_text, domain_text;
    std::map<shared_string, shared_string> parameters;
    for (const soap_element& e : soap_elements(content)) {
        const shared_string name = e.name.to_lower();
        if (name.empty())
            continue;
        if (name.equals("extension"))
            names_text = e.value();
        else if (name.equals("domain"))
            domain_text = e.value();
        else
            parameters[name] = e.value();
    }
    shared_string children;
    if (names_text.empty() || domain_text.empty()) {
        soap_log_invalid(content);
        soap_append_element(children, "Index", shared_string("0"));
        return soap_response("CreateExtensionResponse", children);
    }
    const int32_t domain = find_domain(domain_text);
    if (domain <= 0) {
        soap_log1(5, "Wrong domain %s", domain_text);
        soap_append_element(children, "Index", shared_string("0"));
        return soap_response("CreateExtensionResponse", children);
    }
    web_session creating;
    soap_creating_session(creating, domain);
    string_vector names;
    for (const shared_string& n : split_list(names_text, ' '))
        names.push_back(n);
    const int32_t account = create_user_json(creating, names, ext_type_extensions);
    if (account <= 0) {
        soap_log1(5, "User already exists %s", names_text);
        soap_append_element(children, "Index", shared_string("0"));
        return soap_response("CreateExtensionResponse", children);
    }
    const int32_t row = tables::extensions.create(false);
    tables::users.set(account, ext_col_id, shared_string(row), true, true);
    for (const auto& [name, value] : parameters) {
        if (tables::users.column_index(name) != -1) {
            tables::users.set(account, name, value, true, true);
        } else if (tables::extensions.column_index(name) != -1) {
            audit_line(account, "SOAP: Create extension value %s to %s", name, value);
            set_account_setting(account, name, value);
        } else {
            soap_log1(5, "Unknown parameter %s", name);
        }
    }
    soap_append_element(children, "Index", shared_string(account));
    return soap_response("CreateExtensionResponse", children);
}

shared_string soap_delete_extension(const shared_string& content)
{
    const address_request r = read_address(content);
    if (!r.has_extension || !r.has_domain) {
        soap_log_invalid(content);
        return soap_response("DeleteExtensionResponse", soap_ok(false));
    }
    shared_string address = r.extension;
    address.append("@");
    address.append(r.domain);
    const int32_t account = find_account_by_address(address);
    const bool found = account > 0 && tables::users.get(account, ext_col_type).equals(ext_type_extensions);
    if (found)
        delete_user(account);
    else
        soap_log(5, shared_string("User does not exist"), r.extension);
    return soap_response("DeleteExtensionResponse", soap_ok(found));
}

} // namespace pbx
