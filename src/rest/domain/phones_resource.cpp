/*
 * Lists the phones of a domain, shows one phone with its password, and applies changes sent as
 * JSON. rest_domain_macs checks the rights, then either builds text from the macs table or hands
 * the body to change_phone, whose result becomes the answer "true" or "false". phone_members
 * writes the part that the list and the single phone share, after a first member from its caller.
 * Changed columns are set one by one and written with one write_row at the end.
 */
#include "rest/domain/phones_resource.h"

#include <string>

#include "accounts/account_accessors.h"
#include "accounts/neighbours.h"
#include "core/json_value.h"
#include "core/random.h"
#include "core/resultset.h"
#include "core/string_lists.h"
#include "db/schema.h"
#include "db/table.h"
#include "presence/reg_policy.h"
#include "rest/access.h"
#include "rest/domain/domain_json.h"
#include "rest/form_fields.h"
#include "rest/rest_common.h"
#include "web/http_request.h"

namespace pbx {

namespace {

struct phone_columns {
    shared_string adr{"adr"}, domain{"domain"}, user{"user"}, pass{"pass"}, templ{"templ"}, name{"name"};
    shared_string vendor{"vendor"}, model{"model"}, version{"version"}, rps{"rps"}, buttons{"buttons"};
};

const phone_columns& phone_col()
{
    static const phone_columns names;
    return names;
}

void phone_member_text(std::string& out, const char* name, const shared_string& value)
{
    out += ",\"";
    out += name;
    out += "\":";
    put_json_string(out, value);
}

// The members of a phone after its first, each with its leading comma.
void phone_members(std::string& out, int32_t phone)
{
    const phone_columns& n = phone_col();
    const table& macs = tables::macs;
    out += ",\"extensions\":[";
    bool first = true;
    // The user column holds account ids separated by spaces. An id without an account still takes
    // its place as an empty string: "12 15" with 15 gone gives two entries, the second one empty.
    for (const shared_string& entry : split_list(macs.get(phone, n.user), ' ')) {
        if (!first)
            out += ',';
        first = false;
        const int32_t account = entry.to_int();
        put_json_string(out, account > 0 && tables::users.exists(account) ? account_name(account) : shared_string());
    }
    out += ']';
    const int32_t templ = macs.get(phone, n.templ).to_int();
    phone_member_text(out, "template", templ > 0 ? tables::btmpl.get(templ, n.name) : shared_string());
    phone_member_text(out, "vendor", macs.get(phone, n.vendor));
    phone_member_text(out, "model", macs.get(phone, n.model));
    phone_member_text(out, "version", macs.get(phone, n.version));
    phone_member_text(out, "rps", macs.get(phone, n.rps));
    out += ",\"buttons\":";
    // The buttons themselves stay out; the flag just says whether the column holds something.
    out += macs.get(phone, n.buttons).empty() ? "false" : "true";
}

shared_string phone_list_json(int32_t domain)
{
    const phone_columns& n = phone_col();
    std::string out = "[";
    bool first = true;
    const resultset phones = tables::macs.list(n.domain, shared_string(domain));
    for (resultset::iterator it = phones.begin(); *it > 0; it.next()) {
        if (!first)
            out += ',';
        first = false;
        out += "{\"address\":";
        put_json_string(out, tables::macs.get(*it, n.adr));
        phone_members(out, *it);
        out += '}';
    }
    out += ']';
    return shared_string(out.data(), int(out.size()));
}

shared_string phone_json(int32_t phone)
{
    std::string out = "{\"password\":";
    // The answer carries the provisioning password and no rights are checked here, so a caller
    // must first make sure of a system administrator, as rest_domain_macs does.
    put_json_string(out, tables::macs.get(phone, phone_col().pass));
    phone_member_text(out, "address", tables::macs.get(phone, phone_col().adr));
    phone_members(out, phone);
    out += '}';
    return shared_string(out.data(), int(out.size()));
}

// The POST: "true" when the phone changed or went.
bool change_phone(http_request& c, int32_t domain, const shared_string& body)
{
    const phone_columns& n = phone_col();
    table& macs = tables::macs;
    const json_value request(body);
    if (request.type != json_object)
        return false;
    const auto mac = request.object.find(std::string_view("mac"));
    if (mac == request.object.end() || mac->second.type != json_string)
        return false;
    const int32_t phone = macs.find(n.adr, mac->second.string);
    if (phone <= 0)
        return false;
    // The phones of other tenants are a system administrator's matter.
    const int32_t phone_domain = macs.get(phone, n.domain).to_int();
    if (phone_domain != domain && !is_system_admin(c))
        return false;

    bool changed = false;
    const auto password = request.object.find(std::string_view("password"));
    // The JSON type decides: false removes the phone, true gives it a new random password, and a
    // string or a missing member leaves the password alone.
    if (password != request.object.end() && password->second.type == json_boolean) {
        if (!password->second.boolean) {
            // The index update takes the account list from the row, so it comes before remove.
            // phone_domain was read earlier and still serves the last call, when the row is gone.
            update_phone_account_index(phone, macs.get(phone, n.user), shared_string());
            macs.remove(phone);
            accounts_neighbours.rps_sync_mac_list(phone_domain, mac->second.string, false);
            return true;
        }
        macs.set(phone, n.pass, random_token(16), false, false);
        changed = true;
    }
    // The column name is also the member name. A string sent counts as a change even when it
    // equals the stored value, and an empty string is stored too.
    for (const shared_string* column : {&n.vendor, &n.model, &n.version, &n.rps}) {
        const auto member = request.object.find(view_of(*column));
        if (member != request.object.end() && member->second.type == json_string) {
            macs.set(phone, *column, member->second.string, false, false);
            changed = true;
        }
    }
    if (changed)
        macs.write_row(phone, false);
    return changed;
}

} // namespace

void rest_domain_macs(http_request& c, int32_t domain, const shared_string& method, const shared_string& body,
                      const shared_string& query)
{
    if (!is_domain_admin(c, domain)) {
        send_permission_denied(c);
        return;
    }
    if (method.equals("GET")) {
        shared_string adr;
        get_form_field(query, "adr", adr);
        // For a domain administrator "adr" is no error: the request falls through to the list of
        // the domain.
        if (!adr.empty() && is_system_admin(c)) {
            const int32_t phone = tables::macs.find(phone_col().adr, adr);
            if (phone > 0)
                answer_json(c, phone_json(phone));
            else
                send_not_found(c);
            return;
        }
        answer_json(c, phone_list_json(domain));
    } else if (method.equals("POST")) {
        // A malformed body, an unknown phone and a phone the caller may not change all end in
        // "false", without telling which it was.
        answer_json(c, shared_string(change_phone(c, domain, body) ? "true" : "false"));
    } else {
        send_unsupported_call(c, "REST: Unsupported call for domain admins");
    }
}

} // namespace pbx
