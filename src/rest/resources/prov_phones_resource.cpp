#include "rest/resources/prov_phones_resource.h"

#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/neighbours.h"
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/json_value.h"
#include "core/random.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "db/table.h"
#include "net/address.h"
#include "presence/mac_registrations.h"
#include "presence/reg_policy.h"
#include "prov/delivery/phone_detection.h"
#include "rest/access.h"
#include "rest/rest_common.h"
#include "web/forms/list_selection.h"
#include "web/http_request.h"

namespace pbx {

namespace {

void pph_answer(http_request& c, const shared_string& body)
{
    c.send_rest_response(200, "Ok", "application/json", body);
}

void pph_list(http_request& c)
{
    shared_string out("[");
    for (const auto& [key, entry] : detected_phones) {
        const detected_phone& phone = entry;
        if (phone.vendor.empty())
            continue;
        const shared_string mac = hex_encode(phone.mac, true);
        shared_string assigned;
        const int32_t row = tables::macs.find("adr", mac);
        if (row > 0) {
            for (const shared_string& id : split_words(tables::macs.get(row, "user"), ' ')) {
                shared_string address;
                format_text(address, "%s%j", 2, format_arg_text(assigned.empty() ? "" : ","),
                            format_arg_string(account_address(id.to_int())));
                assigned.append(address);
            }
        }
        // Vendor, model and version come from the phones themselves:
        // escaped like every other text.
        shared_string element;
        format_text(element,
                    "%s{\"vendor\":%j,\"model\":%j,\"version\":%j,\"mac\":%j,\"ip\":%j,\"hostname\":%j,\"vci\":%j,"
                    "\"assigned\":[%s],\"provisional\":%j}",
                    10, format_arg_text(out.length() > 1 ? "," : ""), format_arg_string(phone.vendor),
                    format_arg_string(phone.model), format_arg_string(phone.version), format_arg_string(mac),
                    format_arg_string(phone.ip.empty() ? phone.ip : ip_to_string(phone.ip, true)),
                    format_arg_string(phone.hostname), format_arg_string(phone.vci), format_arg_string(assigned),
                    format_arg_bool(mac_registrations.count(mac) > 0));
        out.append(element);
    }
    out.append("]");
    pph_answer(c, out);
}

// The 12 upper-case hex digits of a MAC text with or without ":" and "-";
// empty when it is no MAC address.
shared_string pph_mac(const shared_string& text)
{
    std::string digits;
    for (const char ch : view_of(text)) {
        if (ch == ':' || ch == '-')
            continue;
        const bool hex = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
        if (!hex || digits.size() == 12)
            return shared_string();
        digits.push_back(ch >= 'a' ? char(ch - 'a' + 'A') : ch);
    }
    return digits.size() == 12 ? shared_string(digits.data(), int(digits.size())) : shared_string();
}

// The domain of a name by its own alias only; 0 when none has it.
int32_t pph_domain(const shared_string& name)
{
    if (name.empty())
        return 0;
    const int32_t alias = tables::domain_alias.find("name", name.to_lower());
    const int32_t domain = alias > 0 ? tables::domain_alias.get(alias, "domain").to_int() : 0;
    return domain > 0 && tables::domains.exists(domain) ? domain : 0;
}

void pph_assign(http_request& c, const json_value& request)
{
    const shared_string sent = request.get_string("mac");
    const shared_string mac = pph_mac(sent);
    const int32_t domain = pph_domain(request.get_string("domain"));
    const int32_t account = domain > 0 ? find_account(domain, request.get_string("extension")) : 0;
    if (mac.empty() || account <= 0)
        return;

    table& macs = tables::macs;
    shared_string pass;
    for (int32_t row = macs.find("adr", mac); row > 0; row = macs.find("adr", mac)) {
        const shared_string old_pass = macs.get(row, "pass");
        if (!old_pass.empty())
            pass = old_pass;
        update_phone_account_index(row, macs.get(row, "user"), shared_string());
        macs.remove(row);
    }
    if (pass.empty())
        pass = random_token(16);
    const int32_t row = macs.create(false);
    macs.set(row, "adr", mac, false, false);
    macs.set(row, "pass", pass, false, false);
    macs.set(row, "macpin", request.get_string("pin"), false, false);
    macs.set(row, "user", shared_string(account), false, false);
    macs.set(row, "domain", shared_string(domain), false, false);
    macs.set(row, "vendor", request.get_string("vendor"), false, false);
    macs.set(row, "model", request.get_string("model"), false, false);
    macs.set(row, "version", request.get_string("version"), true, true);
    update_phone_account_index(row, shared_string(), shared_string(account));

    const int32_t minutes = ctrl_read_registry(setting_pnp_duration).to_int();
    set_pnp_open(account, minutes < 1 ? 10 : minutes, c.get_session());
    if (accounts_neighbours.rps_sync_mac_list)
        accounts_neighbours.rps_sync_mac_list(domain, mac, true);

    auto waiting = mac_registrations.find(sent);
    if (waiting == mac_registrations.end())
        waiting = mac_registrations.find(mac);
    if (waiting != mac_registrations.end())
        send_check_sync(waiting->second);
}

} // namespace

void rest_system_prov_phones(http_request& c, const shared_string& method, const shared_string& body)
{
    if (!is_system_admin(c)) {
        send_permission_denied(c);
        return;
    }
    if (method.equals("GET")) {
        pph_list(c);
    } else if (method.equals("POST") || method.equals("PUT")) {
        pph_assign(c, json_value(body));
        pph_answer(c, "true");
    } else {
        send_unsupported_call(c, "REST: Unsupported call for domain admins");
    }
}

} // namespace pbx
