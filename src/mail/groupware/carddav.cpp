#include "mail/groupware/carddav.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "accounts/account_settings.h"
#include "accounts/address_book.h"
#include "bus/queues.h"
#include "core/json_value.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "core/text_escape.h"
#include "core/time_ms.h"
#include "core/url_encode.h"
#include "core/xml_element.h"
#include "db/schema.h"

namespace pbx {

shared_string carddav_principal_base = "https://www.googleapis.com/carddav/v1/principals";
shared_string carddav_token_url = "https://accounts.google.com/o/oauth2/token";
std::map<int32_t, carddav> carddav_records;

carddav::carddav() : principal_url(carddav_principal_base) {}

carddav::~carddav()
{
    initial_timer.clear();
    sync_timer.clear();
    refresh_timer.clear();
}

carddav& carddav_get_or_create(int32_t account)
{
    return carddav_records.try_emplace(account).first->second;
}

carddav* carddav_find(int32_t account)
{
    const auto it = carddav_records.find(account);
    return it == carddav_records.end() ? nullptr : &it->second;
}

void carddav_remove(int32_t account)
{
    carddav_records.erase(account);
}

namespace {

constexpr int cd_setting_scope = 302;
constexpr int cd_setting_clientid = 303;
constexpr int cd_setting_clientsecret = 304;
constexpr int cd_setting_redirect = 305;
constexpr int32_t cd_sync_seconds = 900;
constexpr int32_t cd_initial_seconds = 5;

std::string cd_str(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }
shared_string cd_text(std::string_view s) { return shared_string(s.data(), int(s.size())); }

// A failure goes to the system log with the record's domain and to the
// domain's log, each when its WEBCLIENT level is 5 or more.
void cd_log(int domain, const std::string& line)
{
    if (log_enabled(log_category_webclient, 5))
        log_add_message_global(domain, cd_text(line), shared_string(), log_category_webclient, 5);
    if (domain > 0 && log_domain_enabled(domain, log_category_webclient, 5))
        log_add_message_domain(domain, cd_text(line), shared_string(), log_category_webclient, 5);
}

void cd_log_system(int level, const std::string& line)
{
    if (log_enabled(log_category_webclient, level))
        log_add_message_global(0, cd_text(line), shared_string(), log_category_webclient, level);
}

// The e-mail in the collection path: unreserved bytes and "@" as they are.
std::string cd_path_email(const shared_string& email)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : cd_str(email)) {
        const unsigned char u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || c == '@') {
            out += c;
        } else {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 15];
        }
    }
    return out;
}

// The path of the principals URL, without its leading "/".
std::string cd_principal_path(const carddav& record)
{
    shared_string scheme, address, path;
    split_url(record.principal_url, scheme, address, path);
    std::string p = cd_str(path);
    return p.empty() || p[0] != '/' ? p : p.substr(1);
}

void cd_send(carddav& record, const shared_string& url, const char* method, const shared_string& body,
             const header_list& headers, webclient_callback answer, int tries, int log_body)
{
    shared_string scheme, address, path;
    split_url(url, scheme, address, path);
    webclient_request(record.domain.to_int(), record.account, scheme, address, path, shared_string(method), body,
                      headers, answer, 15000, 15000, tries, 1, log_body);
}

void cd_dav_request(carddav& record, const char* method, bool propfind, const std::string& body,
                    webclient_callback answer, int tries)
{
    header_list headers;
    headers.add("Content-type", propfind ? "application/xml; charset=utf-8" : "text/xml; charset=utf-8", 0);
    headers.add("Depth", "1", 0);
    headers.add("Authorization", cd_text("Bearer " + cd_str(record.access_token)), 1);
    cd_send(record, carddav_collection_url(record), method, cd_text(body), headers, answer, tries, 1);
}

void cd_token_request(carddav& record, const std::string& body, webclient_callback answer)
{
    header_list headers;
    headers.add("Content-type", "application/x-www-form-urlencoded", 0);
    // The body holds the client secret and the code or refresh token.
    cd_send(record, carddav_token_url, "POST", cd_text(body), headers, answer, 3, 0);
}

std::string cd_form(const shared_string& value) { return cd_str(url_encode(value)); }

void cd_arm(timeout& timer, int32_t seconds, void (*function)(const shared_string&), const shared_string& account)
{
    timer.callback(ctrl_timer_queue, ticks_from_seconds(seconds), callback_argument(function, account));
}

// Refresh ten seconds before the token runs out; 60 s for short or unknown
// lifetimes.
void cd_arm_refresh(carddav& record, int32_t lifetime)
{
    cd_arm(record.refresh_timer, lifetime > 10 ? lifetime - 10 : 60, carddav_refresh_timer, record.account);
}

// The record of an answer: logs the "code" line, then the missing record or
// a failure; null when the answer goes no further.
carddav* cd_answer_record(const shared_string& context, int status, const char* step, const char* failure)
{
    if (log_enabled(log_category_webclient, 9))
        cd_log_system(9, std::string("Carddav: ") + step + ": code=" + std::to_string(status));
    carddav* record = carddav_find(context.to_int());
    if (!record) {
        cd_log_system(5, std::string("Carddav: ") + step + ": No carddav object found.");
        return nullptr;
    }
    if (status < 200 || status > 299) {
        cd_log(record->domain.to_int(), std::string("Carddav: ") + failure + " Error code = " + std::to_string(status));
        return nullptr;
    }
    return record;
}

// The tokens of a token answer; the lifetime in seconds (0 when missing).
int32_t cd_read_tokens(carddav& record, const shared_string& body, bool with_refresh_token)
{
    const json_value answer(body);
    record.access_token = answer.get_string("access_token");
    if (with_refresh_token)
        record.refresh_token = answer.get_string("refresh_token");
    int32_t lifetime = 0;
    if (answer.type == json_object) {
        const auto it = answer.object.find(std::string_view("expires_in"));
        if (it != answer.object.end() && it->second.type == json_number && it->second.number > -2e9 &&
            it->second.number < 2e9)
            lifetime = int32_t(it->second.number);
    }
    record.lifetime = shared_string(lifetime);
    return lifetime;
}

shared_string cd_vcard_value(const std::string& vcard, const std::string& name)
{
    size_t at = 0;
    while (at < vcard.size()) {
        size_t end = vcard.find('\n', at);
        if (end == std::string::npos)
            end = vcard.size();
        std::string line = vcard.substr(at, end - at);
        at = end + 1;
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon != name.size())
            continue;
        bool same = true;
        for (size_t k = 0; k < colon && same; ++k)
            same = std::tolower(static_cast<unsigned char>(line[k])) == std::tolower(static_cast<unsigned char>(name[k]));
        if (!same)
            continue;
        std::string value = line.substr(colon + 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t'))
            value.pop_back();
        size_t lead = 0;
        while (lead < value.size() && (value[lead] == ' ' || value[lead] == '\t'))
            ++lead;
        return cd_text(value.substr(lead));
    }
    return {};
}

// Field n of the vCard value, empty fields kept.
std::string cd_n_field(const std::string& value, int n)
{
    size_t at = 0;
    for (int k = 0; k < n; ++k) {
        at = value.find(';', at);
        if (at == std::string::npos)
            return {};
        ++at;
    }
    const size_t end = value.find(';', at);
    return value.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// ---- reading a multistatus answer (RFC 4918, 6352, 6578) ----

constexpr std::string_view cd_dav = "DAV:";
constexpr std::string_view cd_carddav = "urn:ietf:params:xml:ns:carddav";

// The namespace declarations in scope: prefix (empty for the default
// namespace) -> namespace name.
using cd_namespaces = std::map<std::string, std::string>;

// The declarations of the element added to those of its parent.
cd_namespaces cd_scope(const xml_element& element, const cd_namespaces& parent)
{
    cd_namespaces scope = parent;
    for (const shared_string& attribute : element.attributes) {
        const std::string name = cd_str(attribute.field(0, '='));
        if (name == "xmlns")
            scope[""] = cd_str(strip_quotes(attribute.rest(1, '=')));
        else if (name.rfind("xmlns:", 0) == 0)
            scope[name.substr(6)] = cd_str(strip_quotes(attribute.rest(1, '=')));
    }
    return scope;
}

// Whether the element is the one of that local name in that namespace.
bool cd_is(const xml_element& element, const cd_namespaces& scope, std::string_view space, std::string_view local)
{
    const std::string name = cd_str(element.name);
    const size_t colon = name.find(':');
    const std::string prefix = colon == std::string::npos ? std::string() : name.substr(0, colon);
    if (std::string_view(name).substr(colon == std::string::npos ? 0 : colon + 1) != local)
        return false;
    const auto it = scope.find(prefix);
    return it != scope.end() && it->second == space;
}

// Calls each(child, its scope) for the child elements, in order.
template <class Each>
void cd_children(const xml_element& element, const cd_namespaces& scope, Each each)
{
    shared_string rest = element.content;
    while (!rest.empty()) {
        const shared_string piece = xml_take_element(rest);
        const int start = piece.find("<");
        if (start < 0)
            continue;
        const xml_element child(piece.substr_from(start));
        if (!child.name.empty())
            each(child, cd_scope(child, scope));
    }
}

// The code of a status line ("HTTP/1.1 404 Not Found"); 0 without one.
int cd_status_code(const std::string& status)
{
    const size_t blank = status.find(' ');
    return blank == std::string::npos ? 0 : std::atoi(status.c_str() + blank + 1);
}

// What one response of a multistatus says. The status of the member is
// the response's own; else that of the propstat that holds the etag (a
// propstat of other properties only tells whether those were found).
struct cd_dav_response {
    std::string href;
    std::string status;
    std::string etag;
    bool has_etag = false;
    std::string sync_token; // a sync-token property
    std::string vcard;
};

cd_dav_response cd_read_response(const xml_element& response, const cd_namespaces& scope)
{
    cd_dav_response r;
    std::string own_status, etag_status;
    cd_children(response, scope, [&](const xml_element& child, const cd_namespaces& inner) {
        if (cd_is(child, inner, cd_dav, "href")) {
            r.href = cd_str(child.decoded_text().trim_set(shared_string(" \t\r\n")));
        } else if (cd_is(child, inner, cd_dav, "status")) {
            own_status = cd_str(child.decoded_text().trim_set(shared_string(" \t\r\n")));
        } else if (cd_is(child, inner, cd_dav, "propstat")) {
            std::string status;
            bool etag_here = false;
            cd_children(child, inner, [&](const xml_element& part, const cd_namespaces& part_scope) {
                if (cd_is(part, part_scope, cd_dav, "status")) {
                    status = cd_str(part.decoded_text().trim_set(shared_string(" \t\r\n")));
                } else if (cd_is(part, part_scope, cd_dav, "prop")) {
                    cd_children(part, part_scope, [&](const xml_element& value, const cd_namespaces& value_scope) {
                        if (cd_is(value, value_scope, cd_dav, "getetag")) {
                            r.etag = cd_str(value.decoded_text());
                            r.has_etag = etag_here = true;
                        } else if (cd_is(value, value_scope, cd_dav, "sync-token")) {
                            r.sync_token = cd_str(value.decoded_text());
                        } else if (cd_is(value, value_scope, cd_carddav, "address-data")) {
                            r.vcard = cd_str(value.decoded_text());
                        }
                    });
                }
            });
            if (etag_here)
                etag_status = status;
        }
    });
    r.status = !own_status.empty() ? own_status : etag_status;
    return r;
}

void cd_end_of_response(carddav& record, const cd_dav_response& r, bool& collection_seen,
                        std::vector<shared_string>& fetch)
{
    const std::string base = "/" + cd_principal_path(record) + "/";
    const std::string raw = cd_str(record.email), encoded = cd_path_email(record.email);
    std::string escaped_at = encoded;
    for (size_t at = 0; (at = escaped_at.find('@', at)) != std::string::npos; at += 3)
        escaped_at.replace(at, 1, "%40");
    for (const std::string& mail : {raw, encoded, escaped_at})
        if (r.href == base + mail + "/lists/default/") {
            record.sync_token = cd_text(r.sync_token);
            collection_seen = true;
            return;
        }
    if (r.href.empty())
        return;
    const shared_string key = cd_text(r.href);
    if (cd_status_code(r.status) == 404) {
        // Only a contact this sync stored is deleted, and only by its name.
        const auto it = record.contacts.find(key);
        if (it != record.contacts.end()) {
            if (!it->second.first.empty() || !it->second.name.empty())
                tables::adrbook.remove_where4("domain", record.domain, "user", record.account, "first",
                                              it->second.first, "name", it->second.name);
            record.contacts.erase(it);
        }
        return;
    }
    // A response with neither etag nor vCard (an answer about other
    // properties) tells nothing of its contact, except on the first read,
    // which fetches every member.
    if (!r.has_etag && r.vcard.empty()) {
        if (record.sync_token.empty()) {
            record.contacts[key].href = key;
            fetch.push_back(key);
        }
        return;
    }
    carddav_contact& contact = record.contacts[key];
    if (record.sync_token.empty() || cd_str(contact.etag) != r.etag)
        fetch.push_back(key);
    contact.href = key;
    contact.etag = cd_text(r.etag);
    if (cd_str(cd_vcard_value(r.vcard, "VERSION")) != "3.0")
        return;
    const std::string n = cd_str(cd_vcard_value(r.vcard, "N"));
    contact.name = cd_text(cd_n_field(n, 0));
    contact.first = cd_text(cd_n_field(n, 1));
    contact.work = cd_vcard_value(r.vcard, "TEL;TYPE=WORK");
    contact.cell = cd_vcard_value(r.vcard, "TEL;TYPE=CELL");
    store_synced_contact(record.domain, record.account, contact.first, contact.name, contact.work, contact.cell);
}

} // namespace

shared_string carddav_collection_url(const carddav& record)
{
    return cd_text(cd_str(record.principal_url) + "/" + cd_path_email(record.email) + "/lists/default");
}

std::vector<shared_string> carddav_parse_multistatus(carddav& record, const shared_string& body)
{
    std::vector<shared_string> fetch;
    const xml_element root(body, true);
    const cd_namespaces scope = cd_scope(root, cd_namespaces());
    if (!cd_is(root, scope, cd_dav, "multistatus"))
        return fetch;
    bool collection_seen = false;
    std::string top_token;
    cd_children(root, scope, [&](const xml_element& child, const cd_namespaces& inner) {
        if (cd_is(child, inner, cd_dav, "response")) {
            cd_end_of_response(record, cd_read_response(child, inner), collection_seen, fetch);
        } else if (cd_is(child, inner, cd_dav, "sync-token")) {
            top_token = cd_str(child.decoded_text());
        }
    });
    // The report's own token, unless the collection's response gave one.
    if (!collection_seen && !top_token.empty())
        record.sync_token = cd_text(top_token);
    return fetch;
}

// ---- requests ----

void carddav_request_token(int32_t domain, int32_t account, const shared_string& code)
{
    carddav* record = carddav_find(account);
    if (!record) {
        cd_log_system(5, "Carddav: token response: No carddav object found.");
        return;
    }
    record->domain = shared_string(domain);
    record->account = shared_string(account);
    record->email = get_account_setting(account, shared_string("carddav_email"));
    const shared_string scope = ctrl_read_registry(cd_setting_scope);
    record->scope = scope.empty() ? shared_string(carddav_default_scope) : scope;
    record->client_id = ctrl_read_registry(cd_setting_clientid);
    record->client_secret = ctrl_read_registry(cd_setting_clientsecret);
    const shared_string redirect = ctrl_read_registry(cd_setting_redirect);
    record->redirect = redirect.empty() ? shared_string(carddav_default_redirect) : redirect;
    if (record->client_id.empty() || record->client_secret.empty()) {
        cd_log(domain, "Carddav: The client id is not configured (settings cdav_clientid and cdav_clientsecret).");
        return;
    }
    cd_token_request(*record,
                     "grant_type=authorization_code&client_id=" + cd_form(record->client_id) +
                         "&client_secret=" + cd_form(record->client_secret) + "&scope=" + cd_form(record->scope) +
                         "&code=" + cd_form(code) + "&redirect_uri=" + cd_form(record->redirect),
                     carddav_token_answer);
}

void carddav_refresh_token(carddav& record)
{
    if (record.refresh_token.empty())
        return;
    cd_token_request(record,
                     "client_id=" + cd_form(record.client_id) + "&client_secret=" + cd_form(record.client_secret) +
                         "&refresh_token=" + cd_form(record.refresh_token) + "&grant_type=refresh_token",
                     carddav_refresh_answer);
}

namespace {

std::string cd_propfind_body(const char* properties)
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><d:propfind xmlns:d=\"DAV:\" "
                       "xmlns:cs=\"http://calendarserver.org/ns/\"><d:prop>") +
           properties + "</d:prop></d:propfind>";
}

} // namespace

void carddav_propfind(carddav& record)
{
    cd_dav_request(record, "PROPFIND", true, cd_propfind_body("<d:displayname /><d:getetag />"),
                   carddav_initial_answer, 3);
}

void carddav_propfind_sync_token(carddav& record)
{
    cd_dav_request(record, "PROPFIND", true, cd_propfind_body("<d:sync-token />"), carddav_sync_token_answer, 1);
}

void carddav_multiget(carddav& record, const std::vector<shared_string>& hrefs)
{
    std::string list;
    for (const shared_string& href : hrefs)
        list += "<d:href>" + cd_str(xml_escape(href)) + "</d:href>\r\n";
    cd_dav_request(record, "REPORT", false,
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?><c:addressbook-multiget xmlns:d=\"DAV:\" "
                   "xmlns:c=\"urn:ietf:params:xml:ns:carddav\"><d:prop><d:getetag/><c:address-data/></d:prop>" +
                       list + "</c:addressbook-multiget>",
                   carddav_contacts_answer, 1);
}

void carddav_sync_collection(carddav& record)
{
    cd_dav_request(record, "REPORT", false,
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?><d:sync-collection xmlns:d=\"DAV:\"><d:sync-token>" +
                       cd_str(xml_escape(record.sync_token)) +
                       "</d:sync-token><d:sync-level>1</d:sync-level><d:prop><d:getetag/></d:prop>"
                       "</d:sync-collection>",
                   carddav_new_sync_token_answer, 1);
}

void carddav_sync_collection(int32_t, int32_t account)
{
    if (carddav* record = carddav_find(account))
        carddav_sync_collection(*record);
}

// ---- timers ----

namespace {

carddav* cd_timer_record(const shared_string& account)
{
    carddav* record = carddav_find(account.to_int());
    if (!record)
        cd_log_system(5, "Carddav: No carddav object found.");
    return record;
}

} // namespace

void carddav_initial_timer(const shared_string& account)
{
    if (carddav* record = cd_timer_record(account))
        carddav_propfind(*record);
}

void carddav_sync_timer(const shared_string& account)
{
    if (carddav* record = cd_timer_record(account))
        carddav_sync_collection(*record);
}

void carddav_refresh_timer(const shared_string& account)
{
    if (carddav* record = cd_timer_record(account))
        carddav_refresh_token(*record);
}

// ---- answers ----

void carddav_token_answer(const shared_string& context, const shared_string&, const shared_string&, int status,
                          const shared_string& body, const header_list&)
{
    carddav* record = cd_answer_record(context, status, "token response", "Failed to get token.");
    if (!record)
        return;
    record->sync_token = shared_string();
    cd_arm_refresh(*record, cd_read_tokens(*record, body, true));
    cd_arm(record->initial_timer, cd_initial_seconds, carddav_initial_timer, record->account);
}

void carddav_refresh_answer(const shared_string& context, const shared_string&, const shared_string&, int status,
                            const shared_string& body, const header_list&)
{
    carddav* record =
        cd_answer_record(context, status, "refresh access token response", "Failed to refresh access token.");
    if (!record)
        return;
    cd_arm_refresh(*record, cd_read_tokens(*record, body, false));
}

void carddav_initial_answer(const shared_string& context, const shared_string&, const shared_string&, int status,
                            const shared_string& body, const header_list&)
{
    carddav* record = cd_answer_record(context, status, "initial sync response", "Initial sync failed.");
    if (!record)
        return;
    const std::vector<shared_string> fetch = carddav_parse_multistatus(*record, body);
    if (!fetch.empty())
        carddav_multiget(*record, fetch);
    cd_arm(record->sync_timer, cd_sync_seconds, carddav_sync_timer, record->account);
}

void carddav_contacts_answer(const shared_string& context, const shared_string&, const shared_string&, int status,
                             const shared_string& body, const header_list&)
{
    carddav* record = cd_answer_record(context, status, "contacts response", "Failed to get contacts.");
    if (!record)
        return;
    carddav_parse_multistatus(*record, body);
    if (record->sync_token.empty())
        carddav_propfind_sync_token(*record);
}

void carddav_sync_token_answer(const shared_string& context, const shared_string&, const shared_string&,
                               int status, const shared_string& body, const header_list&)
{
    carddav* record = cd_answer_record(context, status, "sync token response", "Failed to get sync token.");
    if (!record)
        return;
    carddav_parse_multistatus(*record, body);
}

void carddav_new_sync_token_answer(const shared_string& context, const shared_string&, const shared_string&,
                                   int status, const shared_string& body, const header_list&)
{
    carddav* record =
        cd_answer_record(context, status, "new sync token response", "Failed to get new sync token.");
    if (!record)
        return;
    const std::vector<shared_string> fetch = carddav_parse_multistatus(*record, body);
    if (!fetch.empty())
        carddav_multiget(*record, fetch);
    cd_arm(record->sync_timer, cd_sync_seconds, carddav_sync_timer, record->account);
}

} // namespace pbx
