#include "cti/soap/soap_domains.h"

#include <map>

#include "accounts/account_accessors.h"
#include "accounts/account_deletion.h"
#include "accounts/domains.h"
#include "accounts/trunk_editing.h"
#include "call/dialplan/colines.h"
#include "core/string_lists.h"
#include "cti/soap/soap_extensions.h"
#include "cti/soap/soap_request.h"
#include "db/schema.h"
#include "db/table.h"
#include "web/web_session.h"

namespace pbx {

namespace {

const shared_string domains_col_name("name");
const shared_string domains_col_domain("domain");
const shared_string domains_col_trunk("trunk");
const shared_string domains_col_id("id");

shared_string domains_index(int32_t index)
{
    shared_string out;
    soap_append_element(out, "Index", shared_string(index));
    return out;
}

} // namespace

shared_string soap_create_domain(const shared_string& content)
{
    shared_string name, aliases;
    std::map<shared_string, shared_string> parameters;
    for (const soap_element& e : soap_elements(content)) {
        const shared_string key = e.name.to_lower();
        if (key.empty())
            continue;
        if (key.equals("name")) {
            name = e.value();
        } else if (key.equals("alias")) {
            aliases = e.value();
        } else {
            parameters[key] = e.value();
            soap_log2(9, "Other parameter %s, %s", key, soap_audit_value(key, e.value()));
        }
    }
    int32_t index = 0;
    if (name.empty()) {
        soap_log_invalid(content);
    } else {
        string_vector names{name};
        for (const shared_string& alias : split_list(aliases, ' '))
            names.push_back(alias);
        if (create_domain(names).equals("ok")) {
            index = find_domain(name);
            for (const auto& [key, value] : parameters) {
                if (tables::domains.has_column(key))
                    tables::domains.set(index, key, value, true, true);
                else
                    soap_log1(5, "Unknown parameter %s", key);
            }
        } else {
            soap_log1(5, "domain %s creation failed", name);
        }
    }
    return soap_response("CreateDomainResponse", domains_index(index));
}

shared_string soap_delete_domain(const shared_string& content)
{
    shared_string name, alias;
    for (const soap_element& e : soap_elements(content)) {
        if (e.is("Name"))
            name = e.value();
        else if (e.is("alias"))
            alias = e.value();
    }
    int32_t index = 0;
    if (name.empty()) {
        soap_log_invalid(content);
    } else {
        const int32_t row = tables::domain_alias.find(domains_col_name, name);
        index = row > 0 ? tables::domain_alias.get(row, domains_col_domain).to_int() : 0;
        if (index > 0) {
            if (alias.equals("true")) {
                delete_domain_alias(row);
            } else {
                // The last name takes the domain with it.
                for (int32_t each : tables::domain_alias.list(domains_col_domain, shared_string(index)))
                    delete_domain_alias(each);
            }
        }
    }
    return soap_response("DeleteDomainResponse", domains_index(index));
}

shared_string soap_create_trunk(const shared_string& content)
{
    shared_string name, domain_name;
    form_fields parameters;
    for (const soap_element& e : soap_elements(content)) {
        const shared_string key = e.name.to_lower();
        if (key.empty())
            continue;
        const shared_string value = e.value();
        parameters[key] = value;
        soap_log2(9, "trunk parameter %s, %s", key, soap_audit_value(key, value));
        if (key.equals("name"))
            name = value;
        else if (key.equals("domain"))
            domain_name = value;
    }
    shared_string children;
    int32_t trunk = 0;
    if (name.empty() || domain_name.empty()) {
        children.append(soap_ok(false));
        soap_log_invalid(content);
    } else if (const int32_t domain = find_domain(domain_name); domain == 0) {
        children.append(soap_ok(false));
        soap_log1(5, "Wrong domain name (%s)", domain_name);
    } else {
        web_session creating;
        creating.type = session_builtin_admin;
        creating.set("domain", shared_string(domain));
        trunk = create_trunk(creating, parameters);
        if (trunk == 0)
            soap_log(5, shared_string("There was a problem in creating the trunk"));
    }
    children.append(domains_index(trunk));
    return soap_response("CreateTrunkResponse", children);
}

shared_string soap_delete_trunk(const shared_string& content, web_session& session)
{
    shared_string name, domain_name;
    for (const soap_element& e : soap_elements(content)) {
        if (e.is("Name"))
            name = e.value();
        else if (e.is("Domain"))
            domain_name = e.value();
    }
    bool removed = false;
    if (name.empty() || domain_name.empty()) {
        soap_log_invalid(content);
        return soap_response("DeleteTrunkResponse", soap_ok(false));
    }
    const int32_t domain = find_domain(domain_name);
    if (domain == 0) {
        soap_log1(5, "Wrong domain name (%s)", domain_name);
        return soap_response("DeleteTrunkResponse", soap_ok(false));
    }
    for (int32_t trunk : tables::trunks.list(domains_col_domain, shared_string(domain))) {
        if (!tables::trunks.get(trunk, domains_col_name).equals(name))
            continue;
        update_colines(trunk, shared_string(), shared_string(), session);
        tables::dial_plan_entry.remove_where(domains_col_trunk, shared_string(trunk));
        tables::trunks.remove(trunk);
        for (int32_t alias : tables::user_alias.list(domains_col_trunk, shared_string(trunk)))
            delete_alias(alias);
        removed = true;
    }
    if (!removed)
        soap_log2(5, "trunk(%s) does not exists in domain (%s)", name, domain_name);
    return soap_response("DeleteTrunkResponse", soap_ok(removed));
}

shared_string soap_delete_dialplan(const shared_string& content)
{
    shared_string name, domain_name;
    for (const soap_element& e : soap_elements(content)) {
        if (e.is("Name"))
            name = e.value();
        else if (e.is("Domain"))
            domain_name = e.value();
    }
    if (name.empty() || domain_name.empty()) {
        soap_log_invalid(content);
        return soap_response("DeleteDialplanResponse", soap_ok(false));
    }
    const int32_t domain = find_domain(domain_name);
    if (domain == 0) {
        soap_log1(5, "Wrong domain %s", domain_name);
        return soap_response("DeleteDialplanResponse", soap_ok(false));
    }
    shared_string children;
    for (int32_t plan : tables::dial_plan.list(domains_col_domain, shared_string(domain))) {
        if (!tables::dial_plan.get(plan, domains_col_name).equals(name))
            continue;
        tables::dial_plan_entry.remove_where(domains_col_id, shared_string(plan));
        tables::dial_plan.remove(plan);
        children.append(soap_ok(true));
    }
    if (children.empty()) {
        soap_log1(5, "dialplan(%s) does not exists", name);
        children.append(soap_ok(false));
    }
    return soap_response("DeleteDialplanResponse", children);
}

} // namespace pbx
