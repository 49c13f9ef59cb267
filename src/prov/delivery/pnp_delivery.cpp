#include "prov/delivery/pnp_delivery.h"

#include <string_view>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "core/domain_log.h"
#include "core/encoding.h"
#include "core/files.h"
#include "core/format_text.h"
#include "core/random.h"
#include "core/regex.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "core/url_encode.h"
#include "crypto/hmac.h"
#include "db/schema.h"
#include "db/table_query.h"
#include "db/tar.h"
#include "net/address.h"
#include "plat/file_system.h"
#include "presence/reg_policy.h"
#include "prov/delivery/phone_records.h"
#include "prov/rules/pnp_rules.h"
#include "prov/template/template_engine.h"
#include "prov/timezone/date_formats.h"
#include "web/web_pages.h"

namespace pbx {

namespace {

constexpr int setting_tftp_log_delivery = 102;
constexpr int setting_timezone_delivery = 242;
// Modification time of the member of a picture archive (2009-12-22 UTC).
constexpr int64_t delivery_tar_mtime = 1261440000;
// Characters of the device password made for a phone that proved an
// account's credentials in its URL.
constexpr int delivery_device_pass_length = 16;

bool delivery_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

const pnp_rule_set* delivery_rule_set(int32_t domain)
{
    auto set = pnp_rule_sets.find(domain);
    if (set == pnp_rule_sets.end())
        set = pnp_rule_sets.find(0);
    return set == pnp_rule_sets.end() ? nullptr : &set->second;
}

shared_string delivery_attribute(const std::map<shared_string, shared_string>& attributes, const char* name)
{
    auto it = attributes.find(shared_string(name));
    return it == attributes.end() ? shared_string() : it->second;
}

// The phone's address: the raw bytes, or a text the web server put there.
shared_string delivery_address_bytes(const shared_string& ip)
{
    return is_ip_text(ip) ? ip_text_to_bytes(ip) : ip;
}

void delivery_log(int domain, int level, const char* format, const shared_string& a,
                  const shared_string& b = shared_string(), const shared_string& c = shared_string())
{
    log_global_and_domain(domain, log_category_prov, level, [&] {
        shared_string line;
        return format_text(line, format, 3, format_arg_string(a), format_arg_string(b), format_arg_string(c));
    });
}

// The account of the domain whose web password the pair proves; 0 when
// none. An empty stored password never matches.
int32_t delivery_check_web_pass(int32_t domain, const shared_string& name, const shared_string& password)
{
    if (name.empty())
        return 0;
    const int32_t account = find_account(domain, name);
    if (account <= 0)
        return 0;
    const shared_string stored = get_account_setting(account, "web_pass");
    return !stored.empty() && ct_equals(stored, password) ? account : 0;
}

// Credentials that the phone put in the URL, or else in a Basic header,
// prove an account's web password: the account becomes "curr_user" (and a
// device row is made for the MAC of URL credentials). Credentials that prove
// nobody, an unknown name and a wrong password alike, leave the name tried
// in "credentials_refused", and the request is refused as a failed login:
// rendered anyway, the file would tell a right guess from a wrong one.
void delivery_uri_credentials(int32_t domain, const shared_string& mac, const pnp_file_definition& rule,
                              std::map<shared_string, shared_string>& attributes)
{
    auto user = attributes.find(rule.uri_username);
    auto pass = attributes.find(rule.uri_password);
    if (user != attributes.end() && pass != attributes.end()) {
        const shared_string name = form_decode(user->second);
        const int32_t account = delivery_check_web_pass(domain, name, form_decode(pass->second));
        if (account <= 0) {
            attributes[shared_string("credentials_refused")] = name.empty() ? shared_string("?") : name;
            return;
        }
        attributes[shared_string("curr_user")] = shared_string(account);
        table& macs = tables::macs;
        if (macs.find("adr", mac) > 0)
            return;
        const int32_t row = macs.create(false);
        if (row <= 0)
            return;
        macs.set(row, "adr", mac, false, false);
        macs.set(row, "pass", random_token(delivery_device_pass_length), false, false);
        macs.set(row, "user", shared_string(account), false, false);
        macs.set(row, "domain", shared_string(domain), true, false);
        update_phone_account_index(row, shared_string(), shared_string(account));
        return;
    }
    const shared_string authorization = delivery_attribute(attributes, "authorization");
    if (!authorization.field(0, ' ').to_lower().equals("basic"))
        return;
    const shared_string decoded = base64_decode(authorization.field(1, ' '));
    const int colon = decoded.find(":");
    if (colon <= 0) {
        attributes[shared_string("credentials_refused")] = shared_string("?");
        return;
    }
    const shared_string name = decoded.left(colon);
    const shared_string password = decoded.substr_from(colon + 1);
    const int32_t account = delivery_check_web_pass(domain, name, password);
    if (account > 0) {
        attributes[shared_string("curr_user")] = shared_string(account);
        return;
    }
    // A phone's own credentials (its MAC and device password) are checked
    // where the rule asks for authentication.
    const int32_t device = tables::macs.find("adr", name.to_upper());
    const shared_string device_pass = device > 0 ? tables::macs.get(device, "pass") : shared_string();
    if (device_pass.empty() || !ct_equals(device_pass, password))
        attributes[shared_string("credentials_refused")] = name;
}

// "generated/<domain>/<account>/": the copy and a history line, each
// account of the list.
void delivery_write_copies(const shared_string& content, const shared_string& template_name,
                           const std::vector<int32_t>& accounts,
                           const std::map<shared_string, shared_string>& attributes)
{
    if (content.length() >= pnp_copy_limit) {
        log_global_and_domain(0, log_category_prov, 5, [&] {
            shared_string line;
            return format_text(line, "Did not write file %s because size %d is too big:", 2,
                               format_arg_string(template_name), format_arg_int(content.length()));
        });
        return;
    }
    if (accounts.empty()) {
        delivery_log(0, 7, "File %s was rendered without a user", template_name);
        return;
    }
    const shared_string filename = delivery_attribute(attributes, "filename");
    const shared_string copy_name = filename.empty() ? template_name : filename;
    for (int32_t account : accounts) {
        const shared_string domain = domain_name(account_domain(account));
        const shared_string user = account_name(account);
        if (!is_safe_file_name(copy_name) || !is_safe_file_name(domain) || !is_safe_file_name(user)) {
            delivery_log(0, 5, "Did not write file %s for %s@%s: unsafe name", copy_name, user, domain);
            continue;
        }
        shared_string folder;
        format_text(folder, "generated/%s/%s/", 2, format_arg_string(domain), format_arg_string(user));
        const std::string folder_path(folder.data(), size_t(folder.length()));
        plat::make_directories(folder_path.c_str(), 0750);
        save_file(content, shared_string::concat(folder, copy_name));
        const shared_string history = shared_string::concat(folder, "history.txt");
        if (file_size(history) >= uint32_t(pnp_history_file_limit))
            continue;
        const shared_string stamp = format_local_time_numeric(
            uint32_t(time_ms::now().value / 1000), ctrl_read_registry(setting_timezone_delivery));
        shared_string line;
        format_text(line, "%s-%s-%s %s: %s %s %s\r\n", 7, format_arg_string(stamp.field(0, ' ')),
                    format_arg_string(stamp.field(1, ' ')), format_arg_string(stamp.field(2, ' ')),
                    format_arg_string(stamp.field(3, ' ')),
                    format_arg_string(ip_to_string(delivery_address_bytes(delivery_attribute(attributes, "ip")), true)),
                    format_arg_string(template_name), format_arg_string(filename));
        append_file(line, history);
    }
}

} // namespace

shared_string extract_mac_address(const shared_string& text, char separator)
{
    char digits[12];
    int count = 0;
    bool too_long = false;
    for (int i = 0; i <= text.length(); ++i) {
        const char c = i < text.length() ? text.at(i) : '\0';
        if (i < text.length() && delivery_hex(c)) {
            if (count < 12)
                digits[count] = c;
            else
                too_long = true;
            ++count;
            continue;
        }
        if (i < text.length() && separator != 0 && c == separator)
            continue;
        if (count == 12 && !too_long)
            return shared_string(digits, 12).to_upper();
        count = 0;
        too_long = false;
    }
    return shared_string();
}

shared_string pnp_mac_from_text(const shared_string& text)
{
    char digits[12];
    int count = 0;
    for (int i = 0; i < text.length() && count < 12; ++i) {
        const char c = text.at(i);
        if (c == '-' || c == ':')
            continue;
        if (!delivery_hex(c))
            return shared_string();
        digits[count++] = c;
    }
    return count == 12 ? shared_string(digits, 12).to_upper() : shared_string();
}

shared_string text_before_nul(const shared_string& text)
{
    for (int i = 0; i < text.length(); ++i)
        if (text.at(i) == '\0')
            return text.left(i);
    return shared_string();
}

bool is_safe_file_name(const shared_string& name)
{
    const shared_string trimmed = name.trim_set(" \t\r\n");
    if (trimmed.empty() || !trimmed.field(1, ':').empty())
        return false;
    const char first = trimmed.at(0);
    if (first == '.' || first == '/' || first == '\\')
        return false;
    return trimmed.find("..") < 0;
}

shared_string pnp_mask_secret_spans(const shared_string& content, const std::map<int32_t, int32_t>& spans)
{
    shared_string text = content;
    for (const auto& [position, length] : spans) {
        if (length < 0)
            continue;
        shared_string out;
        if (position > 0)
            out.append(position >= text.length() ? text : text.left(position));
        out.append(shared_string('*', length));
        const int64_t behind = int64_t(position) + length;
        if (behind < text.length())
            out.append(text.substr_from(int(behind < 0 ? 0 : behind)));
        text = out;
    }
    return text;
}

shared_string pnp_mask_header(const shared_string& header)
{
    std::string out;
    const std::string_view whole(header.data(), size_t(header.length()));
    size_t from = 0;
    while (from < whole.size()) {
        size_t end = whole.find('\n', from);
        end = end == std::string_view::npos ? whole.size() : end + 1;
        std::string_view line = whole.substr(from, end - from);
        const size_t colon = line.find(':');
        std::string name(line.substr(0, colon == std::string_view::npos ? 0 : colon));
        for (char& c : name)
            c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
        if (colon != std::string_view::npos && (name == "authorization" || name == "proxy-authorization")) {
            size_t keep = line.size();
            while (keep > 0 && (line[keep - 1] == '\r' || line[keep - 1] == '\n'))
                --keep;
            out.append(line.substr(0, colon + 1));
            out.append(" ****");
            out.append(line.substr(keep));
        } else {
            out.append(line);
        }
        from = end;
    }
    return shared_string(out.data(), int(out.size()));
}

shared_string pnp_mask_query_value(const shared_string& text, const shared_string& name)
{
    if (name.empty())
        return text;
    const std::string_view whole(text.data(), size_t(text.length()));
    const std::string key = std::string(name.data(), size_t(name.length())) + "=";
    std::string out;
    size_t from = 0;
    for (size_t at = whole.find(key); at != std::string_view::npos; at = whole.find(key, from)) {
        const bool starts = at == 0 || whole[at - 1] == '?' || whole[at - 1] == '&';
        size_t end = at + key.size();
        out.append(whole.substr(from, end - from));
        from = end;
        if (!starts)
            continue;
        while (end < whole.size() && whole[end] != '&' && whole[end] != ' ' && whole[end] != '\r' &&
               whole[end] != '\n')
            ++end;
        if (end > from)
            out.append("****");
        from = end;
    }
    out.append(whole.substr(from));
    return shared_string(out.data(), int(out.size()));
}

bool pnp_extract_mac(int32_t domain, const shared_string& file_name, const shared_string& transport,
                     const shared_string& user_agent, shared_string& template_name, bool& auth_required,
                     shared_string& mac, shared_string& captured, bool& digest,
                     std::map<shared_string, shared_string>& attributes)
{
    // A "curr_user" that came in (an administrator's request) stays only
    // when it names an account of this domain.
    auto current = attributes.find(shared_string("curr_user"));
    if (current != attributes.end()) {
        const int32_t account = current->second.to_int();
        if (account <= 0 || account_domain(account) != domain || account_name(account).empty())
            attributes.erase(current);
    }

    auto set = pnp_rule_sets.find(domain);
    if (set == pnp_rule_sets.end())
        set = pnp_rule_sets.find(0);
    if (set == pnp_rule_sets.end())
        return false;
    for (const auto& [name, rule] : set->second) {
        for (const auto& [pattern, mac_position] : rule.patterns) {
            shared_string caught;
            if (!pnp_pattern_match(file_name, pattern, caught))
                continue;
            if (!rule.user_agent.empty() && regex_search(user_agent, rule.user_agent).empty())
                continue;
            auth_required = !rule.anonymous;
            const bool allowed = (rule.tftp && transport.equals("tftp")) ||
                                 (rule.http && transport.equals("http")) ||
                                 (rule.https && transport.equals("https"));
            if (!allowed)
                return false;
            captured = caught;
            mac = shared_string();
            if (rule.uamac != 0) {
                for (char separator : {'\0', ':', '-'}) {
                    mac = extract_mac_address(user_agent, separator);
                    if (mac.length() == 12)
                        break;
                }
            }
            if (!mac.empty() && !rule.uri_username.empty() && !rule.uri_password.empty())
                delivery_uri_credentials(domain, mac, rule, attributes);
            digest = rule.digest;
            if (mac.empty() && mac_position >= 0)
                mac = pnp_mac_from_text(file_name.substr_from(mac_position));
            delivery_log(domain, 8, "PnP: Extracted MAC %s for file %s", mac, file_name);
            template_name = name;
            return true;
        }
    }
    return false;
}

shared_string pnp_tar_image(int32_t domain, int32_t account, const shared_string& entry,
                            const pnp_file_definition& rule, std::map<shared_string, shared_string>& attributes)
{
    const shared_string domain_text = domain > 0 ? shared_string(domain) : shared_string();
    int32_t row = account > 0 ? find_image(tables::images, domain_text, shared_string(account), rule.category,
                                           rule.resolution)
                              : 0;
    if (row <= 0 && domain > 0)
        row = find_image(tables::images, domain_text, shared_string(), rule.category, rule.resolution);
    if (row <= 0)
        row = find_image(tables::images, shared_string(), shared_string(), rule.category, rule.resolution);
    if (row <= 0)
        return shared_string();
    attributes[shared_string("content-type")] = shared_string("application/tar");
    tar_writer writer(delivery_tar_mtime, 0);
    writer.add_file(entry, tables::images.get(row, "content"));
    std::vector<shared_string> chunks;
    writer.finish(chunks);
    shared_string out;
    for (const shared_string& chunk : chunks)
        out.append(chunk);
    return out;
}

shared_string pnp_deliver_file(int32_t domain, std::vector<int32_t>& accounts, const shared_string& template_name,
                               std::map<shared_string, shared_string>& attributes)
{
    const pnp_rule_set* set = delivery_rule_set(domain);
    if (!set)
        return shared_string();
    auto found = set->find(template_name);
    if (found == set->end())
        return shared_string();
    const pnp_file_definition& rule = found->second;

    int32_t account = 0;
    int32_t render_domain = 0;
    auto use_first_account = [&] {
        account = accounts.front();
        render_domain = account_domain(account);
        delivery_log(render_domain, 8, "PnP: Using the credentials of %s@%s for file %s", account_name(account),
                     domain_name(render_domain), template_name);
    };
    if (!accounts.empty())
        use_first_account();

    shared_string content;
    pnp_secret_spans spans;
    if (!rule.log) {
        if (rule.encoding.equals("tar")) {
            content = pnp_tar_image(render_domain, account, template_name, rule, attributes);
        } else if (rule.encoding.equals("image")) {
            if (rule.anonymous && accounts.empty()) {
                const int32_t phone = tables::macs.find("adr", delivery_attribute(attributes, "mac"));
                const int32_t first = phone > 0 ? tables::macs.get(phone, "user").field(0, ' ').to_int() : 0;
                if (first > 0) {
                    accounts.push_back(first);
                    use_first_account();
                }
            }
            const shared_string domain_text = render_domain > 0 ? shared_string(render_domain) : shared_string();
            int32_t row = account > 0 ? find_image(tables::images, domain_text, shared_string(account),
                                                   rule.category, rule.resolution)
                                      : 0;
            if (row <= 0 && render_domain > 0)
                row = find_image(tables::images, domain_text, shared_string(), rule.category, rule.resolution);
            if (row <= 0)
                row = find_image(tables::images, shared_string(), shared_string(), rule.category, rule.resolution);
            if (row > 0) {
                content = tables::images.get(row, "content");
                attributes[shared_string("content-type")] = shared_string("image/jpeg");
            }
        } else {
            shared_string modified;
            web_pages::page_source source;
            const shared_string text =
                web_pages::get_administrators_file(template_name, modified, render_domain, account, source);
            const pnp_text_owner owner =
                source == web_pages::page_source::domain_copy ? pnp_text_owner::domain : pnp_text_owner::system;
            if (rule.encoding.equals("binary")) {
                attributes[shared_string("content-type")] = shared_string("application/octet-stream");
                content = text;
            } else {
                attributes[shared_string("content-type")] =
                    shared_string(rule.encoding.equals("xml") ? "text/xml" : "text/plain");
                if (!text.empty())
                    content = filter_configuration_file(render_domain, text, template_name, rule.encoding, accounts,
                                                        attributes, spans, owner);
            }
        }
    }

    const shared_string masked = rule.log ? delivery_attribute(attributes, "body")
                                          : pnp_mask_secret_spans(content, spans);
    if (ctrl_read_registry(setting_tftp_log_delivery).equals("true"))
        delivery_write_copies(pnp_mask_secret_spans(content, spans), template_name, accounts, attributes);

    log_global_and_domain(render_domain, log_category_prov, 5, [&] {
        shared_string line;
        return format_text(line, "Generated file %s with size %d", 2, format_arg_string(template_name),
                           format_arg_int(content.length()));
    });

    if (!masked.empty()) {
        const bool over_http = delivery_attribute(attributes, "http").equals("true");
        const char* transport =
            over_http ? (delivery_attribute(attributes, "https").equals("true") ? "https" : "http") : "tftp";
        for (int32_t id : accounts) {
            pnp_history_record record;
            record.time = time_ms::now().value;
            record.header = pnp_mask_query_value(pnp_mask_header(delivery_attribute(attributes, "header")), rule.uri_password);
            record.ip = delivery_address_bytes(delivery_attribute(attributes, "ip"));
            record.filename = delivery_attribute(attributes, "filename");
            record.template_name = template_name;
            if (masked.length() < pnp_history_content_limit)
                record.content = masked;
            record.encoding = rule.encoding;
            record.transport = shared_string(transport);
            record.size = masked.length();
            pnp_history_add(account_domain(id), id, record);
        }
    }
    return content;
}

} // namespace pbx
