#include "mail/groupware/activesync.h"

#include <string_view>

#include "core/encoding.h"
#include "core/logging.h"
#include "core/run_mutexes.h"
#include "core/text_escape.h"
#include "core/url_encode.h"
#include "core/xml_element.h"
#include "mail/groupware/wbxml.h"

namespace pbx {

std::map<std::string, activesync> activesync_objects;

namespace {

constexpr const char* as_wbxml_type = "Content-Type: application/vnd.ms-sync.wbxml\r\n";
constexpr const char* as_url_tail = "/Microsoft-Server-ActiveSync?Cmd=";
constexpr const char* as_device_tail = "&DeviceId=v140Device&DeviceType=SmartPhone";

std::string as_str(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }
shared_string as_text(std::string_view s) { return shared_string(s.data(), int(s.size())); }

// Every line goes to the system log and to the domain's, each when its
// WEBCLIENT level is 5 or more.
void as_log(int domain, const shared_string& line)
{
    if (log_enabled(log_category_webclient, 5))
        log_add_message_global(domain, line, shared_string(), log_category_webclient, 5);
    if (domain > 0 && log_domain_enabled(domain, log_category_webclient, 5))
        log_add_message_domain(domain, line, shared_string(), log_category_webclient, 5);
}

void as_log(const activesync& a, const std::string& line) { as_log(a.domain_id.to_int(), as_text(line)); }

void as_log_not_found()
{
    if (log_enabled(log_category_webclient, 5))
        log_add_message_global(0,
                               shared_string("Activesync: Could not find valid response object for corresponding "
                                             "request."),
                               shared_string(), log_category_webclient, 5);
}

// "scheme//host" of a URL: the path is dropped.
shared_string as_scheme_and_host(const shared_string& url)
{
    return as_text(as_str(url.field(0, '/')) + "//" + as_str(url.field(1, '/')));
}

bool as_is_https(const shared_string& url) { return as_str(url.left(8).to_lower()) == "https://"; }
bool as_is_http(const shared_string& url) { return as_str(url.left(7).to_lower()) == "http://"; }

shared_string as_user(const activesync& a) { return url_encode(a.username.field(0, '@')); }

// The three fixed request bodies.
std::string as_bytes(std::initializer_list<int> bytes)
{
    std::string out;
    for (int b : bytes)
        out += char(b);
    return out;
}

std::string as_sync_body(const shared_string& key, const shared_string& collection)
{
    std::string out = as_bytes({0x03, 0x01, 0x6A, 0x00, 0x45, 0x5C, 0x4F, 0x4B, 0x03});
    out += as_str(key);
    out += as_bytes({0x00, 0x01, 0x52, 0x03});
    out += as_str(collection);
    out += as_bytes({0x00, 0x01, 0x01, 0x01, 0x01});
    return out;
}

// The decoded text's root element's children; false when it did not decode.
bool as_decode(const shared_string& body, std::map<std::string, shared_string>& root)
{
    const shared_string xml = wbxml_to_xml(body);
    if (xml.empty())
        return false;
    shared_string rest = xml;
    shared_string name, content;
    activesync_split_element(activesync_take_element(rest), name, content);
    root = activesync_children(content);
    return true;
}

shared_string as_get(const std::map<std::string, shared_string>& m, const char* name)
{
    const auto it = m.find(name);
    return it == m.end() ? shared_string() : it->second;
}

} // namespace

// ---- element reading ----

shared_string activesync_take_element(shared_string& text)
{
    const std::string_view s(text.data(), size_t(text.length()));
    const size_t open = s.find('<');
    if (open == std::string_view::npos) {
        text = shared_string();
        return {};
    }
    text = text.substr_from(int(open));
    return xml_take_element(text);
}

void activesync_split_element(const shared_string& element, shared_string& name, shared_string& content)
{
    name = shared_string();
    content = shared_string();
    const std::string_view s(element.data(), size_t(element.length()));
    if (s.empty() || s[0] != '<')
        return;
    const size_t close = s.find('>');
    if (close == std::string_view::npos)
        return;
    size_t end = 1;
    while (end < close && s[end] != ' ' && s[end] != '/' && s[end] != '\t')
        ++end;
    name = element.substr(1, int(end - 1));
    if (s[close - 1] == '/')
        return;
    const size_t last = s.rfind("</");
    if (last == std::string_view::npos || last <= close)
        content = element.substr_from(int(close + 1));
    else
        content = element.substr(int(close + 1), int(last - close - 1));
}

std::map<std::string, shared_string> activesync_children(const shared_string& content)
{
    std::map<std::string, shared_string> out;
    shared_string rest = content;
    while (!rest.empty()) {
        shared_string name, inner;
        activesync_split_element(activesync_take_element(rest), name, inner);
        if (!name.empty())
            out[as_str(name)] = inner;
    }
    return out;
}

// ---- the map ----

activesync& activesync_map_get(const shared_string& key)
{
    return activesync_objects[as_str(key)];
}

activesync get_cmd_object(const shared_string& key)
{
    ctrl_run_mutex.must_own("get_cmd_object", 1);
    return activesync_map_get(key);
}

shared_string activesync::key() const
{
    return as_text(as_str(domain_id) + ":" + as_str(account_id));
}

shared_string activesync::update_object() const
{
    ctrl_run_mutex.must_own("activesync::update_object", 1);
    const shared_string k = key();
    activesync_map_get(k) = *this;
    return k;
}

// ---- start and requests ----

void activesync::start(const shared_string& domain, const shared_string& account, const shared_string& user,
                       const shared_string& pass, const shared_string& address, bool verify, bool calendar,
                       const shared_string& room_name, const shared_string& timer_minutes)
{
    domain_id = domain;
    account_id = account;
    username = user;
    password = pass;
    sync_calendar = calendar;
    room = room_name;
    verify_certificate = verify;
    interval = timer_minutes.to_int() * 60;
    retry_count = 0;
    valid_marker = activesync_valid_marker;
    folder_type = "9";
    version_header = activesync_version_14;
    if (elapsed < 60) {
        update_object();
        return;
    }
    elapsed = 0;
    if (address.empty()) {
        plain_http = false;
        const int at = username.find("@");
        server_url = as_text("http://autodiscover." + (at < 0 ? std::string() : as_str(username.substr_from(at + 1))) +
                             "/autodiscover/autodiscover.xml");
        discover(false);
    } else {
        plain_http = as_is_http(address);
        server_url = address;
        folder_sync();
    }
}

void activesync::post(const shared_string& url, const shared_string& body, const shared_string& line_a,
                      const shared_string& line_b, webclient_callback answer, bool is_post)
{
    shared_string scheme, address, path;
    split_url(url, scheme, address, path);
    if (scheme.empty())
        scheme = "http";
    header_list headers;
    if (is_post) {
        // The credentials never travel in clear unless the administrator
        // chose an http server.
        if (!as_is_https(url) && !plain_http) {
            as_log(*this, "Activesync: Credentials are not sent over http.");
            return;
        }
        const shared_string credentials = base64_encode(as_text(as_str(username) + ":" + as_str(password)), 0);
        headers.add("Authorization", as_text("Basic " + as_str(credentials)), 1);
        headers.parse(as_text(as_str(line_b) + as_str(line_a)));
    }
    const shared_string context = update_object();
    webclient_request(domain_id.to_int(), context, scheme, address, path, is_post ? "POST" : "GET",
                      is_post ? body : shared_string(), headers, answer, 10000, 10000, 3, verify_certificate ? 1 : 0,
                      1);
}

void activesync::discover(bool is_post)
{
    as_log(*this, "Activesync: Start discovery.");
    if (!is_post) {
        post(server_url, shared_string(), shared_string(), shared_string(), activesync_discovery_answer, false);
        return;
    }
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
        "<Autodiscover xmlns=\"http://schemas.microsoft.com/exchange/autodiscover/mobilesync/requestschema/2006\">\r\n"
        "<Request>\r\n"
        "<EMailAddress>" +
        as_str(xml_escape(username)) +
        "</EMailAddress>\r\n"
        "<AcceptableResponseSchema>http://schemas.microsoft.com/exchange/autodiscover/mobilesync/responseschema/"
        "2006</AcceptableResponseSchema>\r\n"
        "</Request>\r\n"
        "</Autodiscover>";
    post(server_url, as_text(body), shared_string("Content-Type: text/xml\r\n"), shared_string(),
         activesync_discovery_answer, true);
}

void activesync::folder_sync()
{
    as_log(*this, "Activesync: Start syncing.");
    const std::string url = as_str(server_url) + as_url_tail + "FolderSync&User=" + as_str(as_user(*this)) +
                            as_device_tail;
    post(as_text(url), as_text(as_bytes({0x03, 0x01, 0x6A, 0x00, 0x00, 0x07, 0x56, 0x52, 0x03, 0x30, 0x00, 0x01, 0x01})),
         shared_string(as_wbxml_type), version_header, activesync_sync_answer1, true);
}

void activesync::sync_request(const shared_string& folder_id)
{
    const std::string url = as_str(server_url) + as_url_tail + "Sync&User=" + as_str(as_user(*this)) + as_device_tail;
    post(as_text(url), as_text(as_sync_body(shared_string("0"), folder_id)), shared_string(as_wbxml_type),
         version_header, activesync_sync_answer2, true);
}

void activesync::sync_collection(const shared_string& sync_key, const shared_string& collection_id)
{
    const std::string url = as_str(server_url) + as_url_tail + "Sync&User=" + as_str(as_user(*this)) + as_device_tail;
    post(as_text(url), as_text(as_sync_body(sync_key, collection_id)), shared_string(as_wbxml_type), version_header,
         activesync_sync_answer3, true);
}

// ---- answers ----

shared_string activesync::parse_discovery(const shared_string& xml, const shared_string& child, bool skip_prolog)
{
    const xml_element root(xml, skip_prolog);
    return as_get(activesync_children(root.content), as_str(child).c_str());
}

void activesync_discovery_answer(const shared_string& context, const shared_string&, const shared_string&,
                                 int status, const shared_string& body, const header_list& headers)
{
    activesync a = get_cmd_object(context);
    if (!a.is_valid()) {
        as_log_not_found();
        return;
    }
    if (status >= 200 && status <= 299) {
        as_log(a, "Activesync: OK");
        shared_string url;
        shared_string response = activesync::parse_discovery(body, shared_string("Response"), true);
        while (!response.empty()) {
            shared_string name, content;
            activesync_split_element(activesync_take_element(response), name, content);
            shared_string first = as_get(activesync_children(content), "Settings");
            shared_string server_name, server;
            activesync_split_element(activesync_take_element(first), server_name, server);
            if (server_name.equals("Server")) {
                const auto children = activesync_children(server);
                if (children.count("Url"))
                    url = xml_unescape(as_get(children, "Url"));
            }
        }
        if (url.empty())
            return;
        a.server_url = as_scheme_and_host(url);
        a.folder_sync();
    } else if (status >= 300 && status <= 399) {
        as_log(a, "Activesync: Redirection.");
        const shared_string location = headers.find("Location");
        if (location.empty())
            return;
        // A redirect may come from an unauthenticated answer: only https
        // targets are followed, so the credentials never go out in clear.
        if (!as_is_https(location)) {
            as_log(a, "Activesync: Discovery failed.");
            return;
        }
        ++a.retry_count;
        a.server_url = as_scheme_and_host(location);
        if (a.retry_count > 2)
            a.folder_sync();
        else
            a.discover(true);
    } else if (status == 0 || (status >= 400 && status <= 499)) {
        if (status == 0)
            as_log(a, "Activesync: Timeout.");
        else
            as_log(a, "Activesync: Error code = " + std::to_string(status));
        const std::string url = as_str(a.server_url);
        const size_t slashes = url.find("//");
        a.server_url = as_text("https://" + (slashes == std::string::npos ? url : url.substr(slashes + 2)));
        ++a.retry_count;
        if (a.retry_count <= 1)
            a.discover(true);
        else
            as_log(a, "Activesync: Discovery failed.");
    } else {
        as_log(a, "Activesync: Discovery failed. Error code = " + std::to_string(status));
    }
}

void activesync_sync_answer1(const shared_string& context, const shared_string&, const shared_string&, int status,
                             const shared_string& body, const header_list& headers)
{
    activesync a = get_cmd_object(context);
    if (!a.is_valid()) {
        as_log_not_found();
        return;
    }
    const std::string code = std::to_string(status);
    if (status >= 200 && status <= 299) {
        a.parse_folders(body);
    } else if (status == 451) {
        as_log(a, "Activesync: Syncing failed 1. Error code = " + code + ". Trying suggested location.");
        const shared_string location = headers.find("X-MS-Location");
        if (location.empty())
            return;
        a.server_url = as_scheme_and_host(location);
        if (++a.retry_count <= 4)
            a.folder_sync();
        else
            as_log(a, "Activesync: Syncing failed 1. Error code = " + code + ". Suggested location failed.");
    } else if (status == 400) {
        as_log(a, "Activesync: Syncing failed 1. Error code = " + code + ". Trying another version.");
        a.version_header = activesync_version_12;
        if (++a.retry_count <= 4)
            a.folder_sync();
        else
            as_log(a, "Activesync: Syncing failed 1. Error code = " + code + ". Other version failed.");
    } else {
        as_log(a, "Activesync: Syncing failed 1. Error code = " + code);
    }
}

void activesync_sync_answer2(const shared_string& context, const shared_string&, const shared_string&, int status,
                             const shared_string& body, const header_list&)
{
    activesync a = get_cmd_object(context);
    if (!a.is_valid()) {
        as_log_not_found();
        return;
    }
    if (status >= 200 && status <= 299)
        a.parse_collections(body);
    else
        as_log(a, "Activesync: Syncing failed 2. Error code = " + std::to_string(status));
}

void activesync_sync_answer3(const shared_string& context, const shared_string&, const shared_string&, int status,
                             const shared_string& body, const header_list&)
{
    activesync a = get_cmd_object(context);
    if (!a.is_valid()) {
        as_log_not_found();
        return;
    }
    if (status >= 200 && status <= 299)
        a.parse_commands(body);
    else
        as_log(a, "Activesync: Syncing failed 3. Error code = " + std::to_string(status));
}

void activesync::parse_folders(const shared_string& body)
{
    std::map<std::string, shared_string> root;
    if (!as_decode(body, root)) {
        as_log(*this, "Activesync Error: Failure in response level 1.");
        return;
    }
    const shared_string status = xml_unescape(as_get(root, "Status"));
    if (!status.equals("1")) {
        as_log(*this, "Activesync Status Error: Failure 1. Status = " + as_str(status));
        return;
    }
    shared_string changes = as_get(root, "Changes");
    shared_string name, count;
    activesync_split_element(activesync_take_element(changes), name, count);
    if (!name.equals("Count"))
        return;
    const int32_t n = count.to_int();
    const shared_string wanted = folder_type;
    for (int32_t k = 0; k < n && !changes.empty(); ++k) {
        shared_string kind, folder;
        activesync_split_element(activesync_take_element(changes), kind, folder);
        const auto fields = activesync_children(folder);
        if (xml_unescape(as_get(fields, "Type")).equals(wanted))
            sync_request(xml_unescape(as_get(fields, "ServerId")));
    }
}

void activesync::parse_collections(const shared_string& body)
{
    std::map<std::string, shared_string> root;
    if (!as_decode(body, root)) {
        as_log(*this, "Activesync Error: Failure in response level 2.");
        return;
    }
    shared_string collections = as_get(root, "Collections");
    shared_string name, content;
    activesync_split_element(activesync_take_element(collections), name, content);
    const auto fields = activesync_children(content);
    const shared_string status = xml_unescape(as_get(fields, "Status"));
    if (status.equals("1"))
        sync_collection(xml_unescape(as_get(fields, "SyncKey")), xml_unescape(as_get(fields, "CollectionId")));
    else
        as_log(*this, "Activesync Status Error: Failure 2. Status = " + as_str(status));
}

void activesync::parse_commands(const shared_string& body)
{
    as_log(*this, "Activesync: Syncing ...");
    std::map<std::string, shared_string> root;
    if (!as_decode(body, root)) {
        as_log(*this, "Activesync Error: Failure in response level 3.");
        return;
    }
    shared_string collections = as_get(root, "Collections");
    shared_string name, content;
    activesync_split_element(activesync_take_element(collections), name, content);
    const auto fields = activesync_children(content);
    const shared_string status = xml_unescape(as_get(fields, "Status"));
    // More items wait whenever the Collection holds MoreAvailable, before or
    // after its Commands.
    const bool more = fields.count("MoreAvailable") != 0;
    const shared_string commands = as_get(fields, "Commands");
    if (!status.equals("1")) {
        as_log(*this, "Activesync Status Error: Failure 3. Status = " + as_str(status));
        return;
    }
    if (folder_type.equals("9")) {
        add_contact(commands);
        if (!more) {
            as_log(*this, "Activesync: Syncing contacts complete.");
            if (sync_calendar) {
                folder_type = "8";
                folder_sync();
            }
        } else {
            sync_collection(xml_unescape(as_get(fields, "SyncKey")), xml_unescape(as_get(fields, "CollectionId")));
        }
    } else if (folder_type.equals("8")) {
        add_calendar_item(commands);
        folder_type = "9";
        as_log(*this, "Activesync: Syncing calendar complete.");
    }
}

// ---- the periodic pass ----

void activesync_timer_sync(int32_t seconds)
{
    ctrl_run_mutex.must_own("activesync_timer_sync", 1);
    std::vector<std::string> keys;
    for (const auto& [key, object] : activesync_objects)
        keys.push_back(key);
    for (const std::string& key : keys) {
        activesync a = activesync_objects[key];
        if (!a.is_valid())
            continue;
        a.elapsed += uint32_t(seconds);
        if (a.interval != 0 && a.elapsed >= uint32_t(a.interval)) {
            a.folder_type = "9";
            a.elapsed = 0;
            a.folder_sync();
        } else {
            a.update_object();
        }
    }
}

} // namespace pbx
