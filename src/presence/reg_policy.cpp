#include "presence/reg_policy.h"

#include <map>
#include <utility>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/password_rules.h"
#include "bus/registration_msgs.h"
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/string_lists.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "db/schema.h"
#include "presence/mac_registrations.h"
#include "presence/neighbours.h"
#include "presence/reg_control.h"

namespace pbx {

namespace {

struct reg_policy_names_type {
    shared_string type{"type"}, extensions{"extensions"}, auth_adr{"auth_adr"}, password{"password"},
        web_pass{"web_pass"}, adr{"adr"}, pass{"pass"}, tuser{"tuser"}, callid{"callid"}, rest{"rest:"};
};

const reg_policy_names_type& reg_policy_names()
{
    static const reg_policy_names_type n;
    return n;
}

// Account id -> its phones ("macs" rows). Never destroyed.
std::map<int32_t, resultset>& account_phones_index = *new std::map<int32_t, resultset>;

void send_known(const shared_string& call_id, shared_string addresses, shared_string realm,
                credential_list credentials, int32_t domain, bool no_challenge)
{
    register_policy policy;
    policy.allowed = true;
    policy.allowed_addresses = std::move(addresses);
    policy.realm = std::move(realm);
    policy.credentials = std::move(credentials);
    policy.domain = domain;
    policy.no_challenge = no_challenge;
    post_register_policy(call_id, policy);
}

// The credentials of account_credentials from the account's two passwords.
void add_account_credentials(int32_t account, const shared_string& user, const shared_string& password,
                             const shared_string& web_pass, credential_list& out)
{
    const reg_policy_names_type& n = reg_policy_names();
    resultset phones;
    get_account_phones(account, phones);
    out.reserve(out.size() + size_t(phones.size()) + 2);
    out.emplace_back(user, password);
    if (!web_pass.empty() && password_strength(web_pass))
        out.emplace_back(user, web_pass);
    for (resultset::iterator it = phones.begin(); *it >= 0; it.next())
        out.emplace_back(tables::macs.get(*it, n.adr), tables::macs.get(*it, n.pass));
}

} // namespace

void allow_web_client_registration(const register_authorize_request& request)
{
    const reg_policy_names_type& n = reg_policy_names();
    // The request of the same REGISTER finds this answer again.
    const named_account& from = named_account_of(request.from);
    const shared_string& host = from.host;
    const int32_t domain = from.domain;
    const shared_string& name = from.name;
    const int32_t account = from.account;

    // A registration through the web connection of the logged-in account
    // itself needs no further authentication.
    const shared_string& socket = request.connection;
    if (socket.length() > n.rest.length() && socket.left(n.rest.length()).equals(n.rest)) {
        const int32_t connection = socket.substr_from(n.rest.length()).to_int();
        if (account != 0 && presence_neighbours.web_connection_account(connection) == account) {
            if (log_enabled(log_category_app, 8) || log_domain_enabled(domain, log_category_app, 8)) {
                shared_string text;
                format_text(text, "Allow registration without further authentication for %s", 1,
                            format_arg_string(account_address(account)));
                if (log_enabled(log_category_app, 8))
                    log_add_message_global(domain, text, shared_string(), log_category_app, 8);
                if (log_domain_enabled(domain, log_category_app, 8))
                    log_add_message_domain(domain, text, shared_string(), log_category_app, 8);
            }
            send_known(request.call_id, shared_string(), shared_string(), {}, domain, true);
            return;
        }
    }

    if (account != 0) {
        shared_string addresses, realm;
        credential_list credentials;
        if (tables::users.get_equals(account, n.type, n.extensions)) {
            // The three settings from one look-up of the account's rows.
            shared_string values[3];
            read_account_settings(account, {&n.auth_adr, &n.password, &n.web_pass}, values);
            addresses = std::move(values[0]);
            realm = host;
            add_account_credentials(account, name, values[1], values[2], credentials);
        }
        send_known(request.call_id, std::move(addresses), std::move(realm), std::move(credentials), domain, false);
        return;
    }

    // A detected phone registering with its MAC address.
    const shared_string mac = mac_of_user_name(name);
    if (!mac.empty() && presence_neighbours.is_detected_phone(hex_decode(mac))) {
        send_known(request.call_id, shared_string(), host, {}, 0, true);
        return;
    }
    post_register_policy(request.call_id, register_policy{});
}

void account_credentials(int32_t account, const shared_string& user, credential_list& out)
{
    const reg_policy_names_type& n = reg_policy_names();
    shared_string values[2];
    read_account_settings(account, {&n.password, &n.web_pass}, values);
    add_account_credentials(account, user, values[0], values[1], out);
}

void push_registration_credentials(int32_t account)
{
    const reg_policy_names_type& n = reg_policy_names();
    const int64_t now = ticks_now();
    table& t = tables::registrations;
    const resultset rows = t.list(n.tuser, shared_string(account));
    for (resultset::iterator it = rows.begin(); *it >= 0; it.next()) {
        if (!registration_is_alive(*it, now))
            continue;
        credential_list credentials;
        account_credentials(account, account_name(account), credentials);
        post_set_password(t.get(*it, n.callid), credentials);
    }
}

void get_account_phones(int32_t account, resultset& out)
{
    auto it = account_phones_index.find(account);
    if (it != account_phones_index.end())
        out = it->second;
}

resultset phones_of_account(int32_t account)
{
    resultset out;
    get_account_phones(account, out);
    return out;
}

void update_phone_account_index(int32_t phone, const shared_string& before, const shared_string& after)
{
    for (const shared_string& text : split_set(before, ' ')) {
        auto it = account_phones_index.find(text.to_int());
        if (it == account_phones_index.end())
            continue;
        it->second.erase(phone);
        if (it->second.empty())
            account_phones_index.erase(it);
    }
    for (const shared_string& text : split_set(after, ' '))
        account_phones_index[text.to_int()].insert(phone);
}

void clear_phone_account_index() { account_phones_index.clear(); }

} // namespace pbx
