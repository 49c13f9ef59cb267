#include "prov/template/account_words.h"

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/number_forms.h"
#include "call/dialplan/number_display.h"
#include "core/random.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "crypto/hash.h"
#include "db/schema.h"
#include "presence/live_contacts.h"
#include "prov/buttons/phone_buttons.h"
#include "prov/template/template_engine.h"

namespace pbx {

namespace {

constexpr int setting_pnp_machash = 194;

int32_t domain_of(const pnp_render& r) { return account_domain(r.account); }

shared_string account_words_attribute(const pnp_render& r, const char* name)
{
    auto it = r.attributes->find(shared_string(name));
    return it == r.attributes->end() ? shared_string() : it->second;
}

shared_string setting_of(const pnp_render& r, const char* name)
{
    return get_account_setting(r.account, shared_string(name));
}

shared_string domain_value(const pnp_render& r, const char* column)
{
    return tables::domains.get(domain_of(r), shared_string(column));
}

void account(pnp_render& r, const string_vector& args)
{
    if (r.account == 0)
        return;
    const shared_string name = account_name(r.account);
    const shared_string form = pnp_argument(args, 1);
    if (form.equals("display"))
        r.encoded(format_phone_number(domain_of(r), name));
    else if (form.equals("local"))
        r.encoded(global_to_local_number(domain_of(r), name));
    else
        r.encoded(name);
}

void id(pnp_render& r, const string_vector&)
{
    if (r.account != 0)
        r.encoded(shared_string(r.account));
}

void domain(pnp_render& r, const string_vector&)
{
    if (r.account != 0)
        r.encoded(domain_name(domain_of(r)));
}

void domain_alias(pnp_render& r, const string_vector&)
{
    if (r.account == 0)
        return;
    const int32_t d = domain_of(r);
    const shared_string name = domain_name(d);
    table& aliases = tables::domain_alias;
    const resultset rows = aliases.list("domain", shared_string(d));
    for (resultset::iterator it = rows.begin(); *it > 0; it.next()) {
        const shared_string alias = aliases.get(*it, "name");
        if (!alias.equals(name)) {
            r.encoded(alias);
            return;
        }
    }
    r.encoded(name);
}

void display_name(pnp_render& r, const string_vector&)
{
    if (r.account == 0)
        return;
    const int32_t desk = find_hot_desk_extension(domain_of(r), account_name(r.account));
    r.encoded(account_display_name(desk != 0 ? desk : r.account));
}

void mwicallback(pnp_render& r, const string_vector&)
{
    if (r.account != 0)
        r.encoded(shared_string::concat(domain_value(r, "mb_prefix"), account_name(r.account)));
}

void parameter(pnp_render& r, const char* column)
{
    if (r.account != 0)
        r.encoded(tables::users.get(r.account, shared_string(column)));
}
void parameter1(pnp_render& r, const string_vector&) { parameter(r, "param1"); }
void parameter2(pnp_render& r, const string_vector&) { parameter(r, "param2"); }
void parameter3(pnp_render& r, const string_vector&) { parameter(r, "param3"); }

void lines(pnp_render& r, const string_vector&)
{
    if (r.account == 0)
        return;
    int32_t count = 0;
    count_private_buttons(r.account, account_words_attribute(r, "mac"), count);
    r.encoded(shared_string(count));
}

void secret_setting(pnp_render& r, const char* name)
{
    if (r.account != 0)
        r.secret(setting_of(r, name));
}
void password(pnp_render& r, const string_vector&) { secret_setting(r, "password"); }
void web_pass(pnp_render& r, const string_vector&) { secret_setting(r, "web_pass"); }
void pin(pnp_render& r, const string_vector&) { secret_setting(r, "mb_pin"); }

void webhash(pnp_render& r, const string_vector&)
{
    if (r.account == 0)
        return;
    shared_string text = account_name(r.account);
    text.append(":");
    text.append(setting_of(r, "web_pass"));
    r.secret(md5_hex(text));
}

// Made on first use, so that the phone and the directory share it.
void ldap_pass(pnp_render& r, const string_vector&)
{
    if (r.account == 0)
        return;
    shared_string value = setting_of(r, "ldap_pass");
    if (value.empty() || !is_utf8(value)) {
        value = random_token(16);
        set_account_setting(r.account, "ldap_pass", value);
    }
    r.secret(value);
}

void admin_user(pnp_render& r, const string_vector&)
{
    if (r.account != 0)
        r.encoded(domain_value(r, "prov_user"));
}
void admin_pass(pnp_render& r, const string_vector&)
{
    if (r.account != 0)
        r.secret(domain_value(r, "prov_pass"));
}
void admin_pin(pnp_render& r, const string_vector&)
{
    if (r.account != 0)
        r.secret(domain_value(r, "prov_pin"));
}

// The phone's own password; an open plug-and-play window of the account is
// moved to SECONDS (default "pnp_machash") from now.
void mac_hash(pnp_render& r, const string_vector& args)
{
    if (r.account == 0)
        return;
    const int32_t phone = tables::macs.find("adr", account_words_attribute(r, "mac").to_upper());
    if (phone <= 0)
        return;
    r.secret(tables::macs.get(phone, "pass"));
    if (setting_of(r, "pnp_open").empty())
        return;
    const int32_t seconds =
        args.size() > 1 ? args[1].to_int() : ctrl_read_registry(setting_pnp_machash).to_int();
    const int64_t deadline = ticks_now() + ticks_from_seconds(seconds);
    set_account_setting(r.account, "pnp_open", hex_of_8_bytes(uint64_t(deadline)));
}

} // namespace

void register_account_words()
{
    static constexpr struct {
        const char* word;
        pnp_word_handler handler;
    } words[] = {
        {"account", account},
        {"id", id},
        {"domain", domain},
        {"domain-alias", domain_alias},
        {"display-name", display_name},
        {"mwicallback", mwicallback},
        {"parameter1", parameter1},
        {"parameter2", parameter2},
        {"parameter3", parameter3},
        {"lines", lines},
        {"password", password},
        {"sip-pass", password},
        {"web-pass", web_pass},
        {"webhash", webhash},
        {"ldap-pass", ldap_pass},
        {"pin", pin},
        {"admin-user", admin_user},
        {"admin-pass", admin_pass},
        {"admin-pin", admin_pin},
        {"mac-hash", mac_hash},
    };
    for (const auto& w : words)
        pnp_register_word(w.word, w.handler);
}

} // namespace pbx
