#include "prov/template/named_values.h"

#include <string>
#include <string_view>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "core/run_mutexes.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "crypto/certificate_record.h"
#include "crypto/certificate_store.h"
#include "db/schema.h"
#include "db/settings_catalogue.h"
#include "db/settings_store.h"
#include "net/address.h"
#include "prov/rules/pnp_rules.h"

namespace pbx {

namespace {

// The settings a template may read by name.
constexpr const char* readable_settings[] = {
    "provision_https",   "tls_rc4",           "tftp_write",        "backup_server",
    "app_banner_def",    "app_banner_fax",    "app_banner_vm",     "app_bgimages",
    "max_ring_duration", "max_call_duration", "max_rec_duration",  "password_policy",
};

// The system's own root authority, in lower case.
constexpr std::string_view own_root = "zantro root ca";

const shared_string* find_attribute(const std::map<shared_string, shared_string>& attributes, const char* key)
{
    auto it = attributes.find(shared_string(key));
    return it == attributes.end() ? nullptr : &it->second;
}

shared_string true_false(bool value) { return shared_string(value ? "true" : "false"); }

shared_string literal(const shared_string& name)
{
    const std::string_view inner = view_of(name).substr(1, size_t(name.length() - 2));
    std::string out;
    for (size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] == '\\' && i + 1 < inner.size())
            ++i;
        out += inner[i];
    }
    return shared_string(out.data(), int(out.size()));
}

// The "macs" row of the request's MAC, 0 when it names no phone.
int32_t phone_of(const std::map<shared_string, shared_string>& attributes)
{
    const shared_string* mac = find_attribute(attributes, "mac");
    if (!mac || mac->empty() || mac->equals("000000000000"))
        return 0;
    const int32_t row = tables::macs.find("adr", *mac);
    return row > 0 ? row : 0;
}

bool names_contain(const certificate_record& record, const shared_string& host)
{
    for (const shared_string& n : record.names)
        if (n.to_lower().equals(host))
            return true;
    return false;
}

shared_string has_cert(const std::map<shared_string, shared_string>& attributes)
{
    const shared_string* host = find_attribute(attributes, "host");
    if (!host)
        return true_false(false);
    const shared_string lower = host->to_lower();
    certificate_record record;
    certificate_store_find(record, "domain", lower, false);
    return true_false(names_contain(record, lower));
}

shared_string valid_certificate(int32_t domain)
{
    certificate_record record;
    certificate_store_find(record, "domain", domain_name(domain), false);
    shared_string root;
    shared_string der;
    find_chain_root(root, record.chain, der);
    return true_false(!root.empty() && view_of(root.to_lower()) != own_root);
}

shared_string readable_setting(const shared_string& name, bool& encrypted)
{
    for (const char* setting : readable_settings) {
        if (!equals_nocase(view_of(name), setting))
            continue;
        const int index = ctrl_find_setting(shared_string(setting));
        if (index == setting_not_found)
            return shared_string();
        encrypted = ctrl_is_encrypted_setting(index);
        return ctrl_read_registry(index);
    }
    return shared_string();
}

bool is_readable_setting(const shared_string& name)
{
    for (const char* setting : readable_settings)
        if (equals_nocase(view_of(name), setting))
            return true;
    return false;
}

// The first "images" row of the category and resolution that passes the
// test, 0 when none.
template <class Test>
int32_t first_image(const shared_string& category, const shared_string& resolution, Test test)
{
    table& images = tables::images;
    for (int32_t row = images.first(); row > 0; row = images.next(row))
        if (images.get(row, "category").equals(category) && images.get(row, "resolution").equals(resolution) &&
            test(row))
            return row;
    return 0;
}

shared_string background_image(int32_t domain, int32_t account, const shared_string& name)
{
    const string_vector fields = split(name, ':');
    if (fields.size() < 3)
        return shared_string();
    const shared_string& category = fields[1];
    const shared_string& resolution = fields[2];
    table& images = tables::images;
    int32_t row = 0;
    if (account != 0) {
        const shared_string user(account);
        row = first_image(category, resolution, [&](int32_t r) { return images.get(r, "user").equals(user); });
    }
    if (row == 0) {
        const shared_string key(domain);
        row = first_image(category, resolution, [&](int32_t r) { return images.get(r, "domain").equals(key); });
    }
    if (row == 0)
        row = first_image(category, resolution, [&](int32_t r) { return images.get(r, "domain").empty(); });
    if (row == 0)
        return shared_string();
    const shared_string version = images.get(row, "version");
    return version.empty() ? shared_string("0") : version;
}

} // namespace

int32_t find_pnp_parm(int32_t domain, int32_t account, const shared_string& name)
{
    table& parms = tables::pnp_parms;
    if (account != 0) {
        const int32_t row = parms.find2("name", name, "user", shared_string(account));
        if (row > 0)
            return row;
    }
    if (domain != 0) {
        const int32_t row = parms.find2("name", name, "domain", shared_string(domain));
        if (row > 0)
            return row;
    }
    const int32_t row = parms.find2("name", name, "domain", shared_string());
    return row > 0 ? row : 0;
}

bool pnp_pairing_open(int32_t phone)
{
    const int64_t now = ticks_now();
    for (const shared_string& id : split_words(tables::macs.get(phone, "user"), ' ')) {
        const int32_t account = id.to_int();
        if (!is_extension(account))
            continue;
        const shared_string deadline = get_account_setting(account, "pnp_open");
        if (!deadline.empty() && counter_seconds_until(deadline, now) >= 0)
            return true;
    }
    return false;
}

shared_string provision_certificate(int32_t domain, int32_t account,
                                    const std::map<shared_string, shared_string>& attributes,
                                    const shared_string& name)
{
    bool encrypted = false;
    return provision_certificate(domain, account, attributes, name, encrypted);
}

shared_string provision_certificate(int32_t domain, int32_t account,
                                    const std::map<shared_string, shared_string>& attributes,
                                    const shared_string& name, bool& encrypted)
{
    ctrl_run_mutex.must_own("provision_certificate", 1);
    encrypted = false;
    const std::string_view n = view_of(name);
    if (n.size() >= 2 && n.front() == '"' && n.back() == '"')
        return literal(name);
    auto attribute = attributes.find(name);
    if (attribute != attributes.end())
        return n == "ip" ? ip_to_string(attribute->second, true) : attribute->second;
    auto parameter = pnp_parameter_definitions.find(name);
    if (parameter != pnp_parameter_definitions.end()) {
        const int32_t row = find_pnp_parm(domain, account, name);
        return row > 0 ? tables::pnp_parms.get(row, "value") : parameter->second.value;
    }
    if (n == "provision_has_cert")
        return has_cert(attributes);
    if (n == "active")
        return true_false(account != 0);
    if (n == "version")
        return shared_string("66.0");
    if (n == "provisional")
        return true_false(phone_of(attributes) == 0);
    if (n == "pairing") {
        const int32_t phone = phone_of(attributes);
        return true_false(phone != 0 && pnp_pairing_open(phone));
    }
    if (n == "valid_certificate")
        return valid_certificate(domain);
    if (is_readable_setting(name))
        return readable_setting(name, encrypted);
    if (n.starts_with("bgimage:"))
        return background_image(domain, account, name);
    if (is_extension(account) && tables::extensions.has_column(name)) {
        const shared_string value = get_account_setting(account, name);
        encrypted = tables::extensions.is_encrypted(name) ||
                    (tables::users.has_column(name) && tables::users.is_encrypted(name));
        const shared_string* ip = find_attribute(attributes, "ip");
        if (n == "syslog" && ip) {
            if (value.equals("true"))
                accounts_neighbours.syslog_add_source(account, *ip);
            else
                accounts_neighbours.syslog_remove_source(account, *ip);
        }
        return value;
    }
    if (account != 0 && tables::users.has_column(name)) {
        encrypted = tables::users.is_encrypted(name);
        return tables::users.get(account, name);
    }
    return shared_string();
}

} // namespace pbx
