/*
 * Carries out the requests that make and delete paging accounts and that add dial plans with an
 * entry. Each operation first gathers the request elements and refuses incomplete input; the two
 * that create then resolve the domain, and rows are written only after these checks. The remaining
 * settings travel in a map keyed by lower-case element name, which is also the name of the column
 * they are written to. Refusals are logged and answered in the normal response element, with index
 * 0 or a false Ok, so the client gets an envelope either way.
 */
#include "cti/soap/soap_paging.h"

#include <map>

#include "accounts/account_accessors.h"
#include "accounts/account_creation.h"
#include "accounts/account_deletion.h"
#include "core/string_lists.h"
#include "cti/soap/soap_extensions.h"
#include "cti/soap/soap_request.h"
#include "db/schema.h"
#include "db/table.h"
#include "web/web_session.h"

namespace pbx {

namespace {

using paging_parameters = std::map<shared_string, shared_string>;

// In a dial plan entry this column holds the number of its plan, and in a paging account the
// number of its row in hoots.
const shared_string paging_col_id("id");
const shared_string paging_col_domain("domain");
const shared_string paging_col_name("name");

// A parameter element: kept by its lower-case name and logged.
void take_parameter(paging_parameters& parameters, const shared_string& name, const shared_string& value)
{
    // A repeated element is logged each time, but only its last value stays in the map.
    parameters[name] = value;
    soap_log2(9, "Other parameter %s, %s", name, soap_audit_value(name, value));
}

// Serves as the failure answer too: paging_index(0) gives "<Index>0</Index>", meaning that nothing
// was made.
shared_string paging_index(int32_t index)
{
    shared_string out;
    soap_append_element(out, "Index", shared_string(index));
    return out;
}

// A new entry of the plan with the parameters in byte order of their names.
void add_entry(int32_t plan, int32_t domain, const paging_parameters& parameters)
{
    table& entries = tables::dial_plan_entry;
    const int32_t entry = entries.create(false);
    // Ties the entry to its plan. soap_create_dialplan lists entries by this column when it looks
    // for an existing pattern.
    entries.set(entry, paging_col_id, shared_string(plan), true, true);
    for (const auto& [name, value] : parameters) {
        // A name without a column is logged and passed over; the rest of the entry is still
        // written.
        if (entries.column_index(name) == -1) {
            soap_log1(5, "Unknown parameter %s", name);
        } else if (name.equals("trunk")) {
            // The request gives the trunk by name, the entry stores its row number. The search
            // includes the domain, so a trunk of the same name in another domain does not match.
            const int32_t trunk =
                tables::trunks.find2(paging_col_domain, shared_string(domain), paging_col_name, value);
            // The signs "-", "+" and "*" are considered only when no trunk of the domain bears
            // that name, and are stored as text. For any other unknown name the entry is kept with
            // its trunk column unset.
            if (trunk > 0)
                entries.set(entry, name, shared_string(trunk), true, true);
            else if (value.equals("-") || value.equals("+") || value.equals("*"))
                entries.set(entry, name, value, true, true);
            else
                soap_log1(5, "Could not find the trunk %s. Dialplan will not be setup right", value);
        } else {
            entries.set(entry, name, value, true, true);
        }
    }
}

} // namespace

shared_string soap_create_paging(const shared_string& content)
{
    shared_string names_text, domain_text;
    paging_parameters parameters;
    for (const soap_element& e : soap_elements(content)) {
        const shared_string name = e.name.to_lower();
        if (name.empty())
            continue;
        // Name and domain stay out of the parameters, so the loop at the end does not write them
        // as columns.
        if (name.equals("name"))
            names_text = e.value();
        else if (name.equals("domain"))
            domain_text = e.value();
        else
            take_parameter(parameters, name, e.value());
    }
    // An element that is present but empty counts as missing here, whereas soap_delete_paging asks
    // only whether the element was there.
    if (names_text.empty() || domain_text.empty()) {
        soap_log_invalid(content);
        return soap_response("CreatePagingResponse", paging_index(0));
    }
    const int32_t domain = find_domain(domain_text);
    if (domain <= 0) {
        soap_log1(5, "Wrong domain %s", domain_text);
        return soap_response("CreatePagingResponse", paging_index(0));
    }
    // The operation receives no session of its own, but create_user_json wants one, so a local
    // session is prepared for the domain.
    web_session creating;
    soap_creating_session(creating, domain);
    string_vector names;
    // A name text of "600 lobby" gives one account with the two names "600" and "lobby", not two
    // accounts.
    for (const shared_string& n : split_list(names_text, ' '))
        names.push_back(n);
    const int32_t account = create_user_json(creating, names, shared_string("hoots"));
    // Stops before the hoots row is made, so a refused account leaves no row behind that nothing
    // refers to.
    if (account <= 0) {
        soap_log1(5, "Paging already exists %s", names_text);
        return soap_response("CreatePagingResponse", paging_index(0));
    }
    // A paging group is two rows: the account in users and its settings in hoots. The account's id
    // column leads from the first to the second.
    const int32_t row = tables::hoots.create(false);
    tables::users.set(account, paging_col_id, shared_string(row), true, true);
    // The users table is asked first, so a setting whose name is a column in both tables is
    // written to the account alone.
    for (const auto& [name, value] : parameters) {
        if (tables::users.column_index(name) != -1)
            tables::users.set(account, name, value, true, true);
        else if (tables::hoots.column_index(name) != -1)
            tables::hoots.set(row, name, value, true, true);
        else
            soap_log1(5, "Unknown parameter %s", name);
    }
    // The index is that of the account, not of the hoots row.
    return soap_response("CreatePagingResponse", paging_index(account));
}

shared_string soap_delete_paging(const shared_string& content)
{
    shared_string name, domain;
    bool has_name = false, has_domain = false;
    for (const soap_element& e : soap_elements(content)) {
        if (e.is("Name")) {
            name = e.value();
            has_name = true;
        } else if (e.is("Domain")) {
            domain = e.value();
            has_domain = true;
        }
    }
    if (!has_name || !has_domain) {
        soap_log_invalid(content);
        return soap_response("DeletePagingResponse", soap_ok(false));
    }
    shared_string address = name;
    address.append("@");
    address.append(domain);
    const int32_t account = find_account_by_address(address);
    // The type check keeps this request from deleting an account of another kind that has the same
    // address. The type is read only when an account was found.
    const bool found = account > 0 && tables::users.get(account, shared_string("type")).equals("hoots");
    if (found)
        delete_user(account);
    else
        soap_log(5, shared_string("User does not exist"), name);
    // Ok tells whether a paging account was found; no result is taken from delete_user.
    return soap_response("DeletePagingResponse", soap_ok(found));
}

shared_string soap_create_dialplan(const shared_string& content)
{
    shared_string plan_name, domain_text;
    paging_parameters parameters;
    for (const soap_element& e : soap_elements(content)) {
        const shared_string name = e.name.to_lower();
        if (name.equals("name")) {
            plan_name = e.value();
        } else if (name.equals("domain")) {
            domain_text = e.value();
        } else if (name.equals("entry")) {
            // Every Entry element fills the same map, so one request adds at most one entry, and a
            // column given twice keeps its last value.
            for (const soap_element& c : soap_elements(e.content)) {
                const shared_string column = c.name.to_lower();
                if (!column.empty())
                    take_parameter(parameters, column, c.value());
            }
        }
    }
    if (plan_name.empty() || domain_text.empty()) {
        soap_log_invalid(content);
        return soap_response("CreateDialplanResponse", paging_index(0));
    }
    const int32_t domain = find_domain(domain_text);
    if (domain <= 0) {
        soap_log1(5, "Wrong domain %s", domain_text);
        return soap_response("CreateDialplanResponse", paging_index(0));
    }
    table& plans = tables::dial_plan;
    const shared_string domain_id(domain);
    int32_t plan = plans.find2(paging_col_domain, domain_id, paging_col_name, plan_name);
    // Stays 0 when the plan already exists, which is how the answer tells a new plan from an
    // extended one.
    int32_t made = 0;
    if (plan <= 0) {
        plan = made = plans.create(false);
        plans.set(plan, paging_col_name, plan_name, true, true);
        plans.set(plan, paging_col_domain, domain_id, true, true);
        // A new plan has no entries yet, so no pattern has to be compared. Without parameters the
        // plan is made empty.
        if (!parameters.empty())
            add_entry(plan, domain, parameters);
    } else if (!parameters.empty()) {
        // When the request names no pattern, an empty text is compared in its place.
        auto it = parameters.find(shared_string("pattern"));
        const shared_string pattern = it == parameters.end() ? shared_string() : it->second;
        bool exists = false;
        // Only entries of this plan are compared, and as plain text, so another plan may hold the
        // same pattern.
        for (int32_t entry : tables::dial_plan_entry.list(paging_col_id, shared_string(plan)))
            if (tables::dial_plan_entry.get(entry, shared_string("pattern")).equals(pattern))
                exists = true;
        if (exists)
            soap_log1(5, "dialplan pattern already exists %s", pattern);
        else
            add_entry(plan, domain, parameters);
    }
    return soap_response("CreateDialplanResponse", paging_index(made));
}

} // namespace pbx
