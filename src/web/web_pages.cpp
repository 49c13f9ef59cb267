#include "web/web_pages.h"

#include "accounts/account_accessors.h"
#include "core/byte_order.h"
#include "core/files.h"
#include "core/format_text.h"
#include "core/json_value.h"
#include "core/settings_reader.h"
#include "crypto/hash.h"
#include "db/schema.h"
#include "plat/clock.h"
#include "web/neighbours.h"
#include "web/server_log.h"

namespace pbx {

std::map<shared_string, shared_string>& builtin_pages = *new std::map<shared_string, shared_string>;
shared_string web_pages_version;
const char* const builtin_pages_time = "Aug 18 2020 10:48:26 GMT";

std::map<shared_string, shared_string>& help_links = *new std::map<shared_string, shared_string>;
std::map<shared_string, shared_string>& help_bases = *new std::map<shared_string, shared_string>;

const char* const web_directory_defaults[web_dir_count] = {"pbxwebai/", "pbxaui/", "pnp/", "js/", "email/"};
shared_string web_directories[web_dir_count] = {
    web_directory_defaults[0], web_directory_defaults[1], web_directory_defaults[2],
    web_directory_defaults[3], web_directory_defaults[4],
};

namespace {

const char* const directory_log_texts[web_dir_count] = {
    "Load file %s from the admin directory", "Load file %s from the user directory",
    "Load file %s from the PnP directory",   "Load file %s from the JS directory",
    "Load file %s from the email directory",
};

const char* const month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const shared_string& name_column()
{
    static const shared_string s("name");
    return s;
}
const shared_string& domain_column()
{
    static const shared_string s("domain");
    return s;
}
const shared_string& user_column()
{
    static const shared_string s("user");
    return s;
}

bool web_pages_safe_file_name(const shared_string& name)
{
    return !name.empty() && web_dispatch.is_safe_file_name && web_dispatch.is_safe_file_name(name);
}

void store_log(int32_t domain, int level, const char* format, const shared_string& a,
               const shared_string& b = shared_string())
{
    if (!webserver_log_on(domain, level))
        return;
    shared_string text;
    format_text(text, format, 2, format_arg_string(a), format_arg_string(b));
    webserver_log(domain, level, text);
}

// "Aug 18 2020 10:48:26 GMT" -> "Aug, 18 2020 10:48:26 GMT".
const shared_string& builtin_time_text()
{
    static const shared_string text = [] {
        const shared_string stamp(builtin_pages_time);
        shared_string out;
        format_text(out, "%s,%s", 2, format_arg_string(stamp.left(3)), format_arg_string(stamp.substr_from(3)));
        return out;
    }();
    return text;
}

shared_string time_text(uint32_t seconds)
{
    if (web_dispatch.format_gmt_month_date)
        return web_dispatch.format_gmt_month_date(seconds);
    plat::broken_time t;
    shared_string out;
    if (!plat::utc_time(uint64_t(seconds) * 1000, t) || t.month < 1 || t.month > 12)
        return out;
    format_text(out, "%s, %02d %d %02d:%02d:%02d GMT", 6, format_arg_text(month_names[t.month - 1]),
                format_arg_int(t.day), format_arg_int(t.year), format_arg_int(t.hour), format_arg_int(t.minute),
                format_arg_int(t.second));
    return out;
}

// The directory prefix joined with a relative path; empty when the path
// is refused (absolute, "..", NUL).
shared_string directory_path(const shared_string& directory, const shared_string& path)
{
    shared_string base = directory;
    const char last = base.at(base.length() - 1);
    if (last == '/' || last == '\\')
        base = base.left(base.length() - 1);
    if (base.empty())
        return safe_join(shared_string("."), path).empty() ? shared_string() : path;
    return safe_join(base, path);
}

shared_string without_bom(const shared_string& content)
{
    if (content.length() >= 3 && uint8_t(content.at(0)) == 0xEF && uint8_t(content.at(1)) == 0xBB &&
        uint8_t(content.at(2)) == 0xBF)
        return content.substr_from(3);
    return content;
}

// The row of the domain's own copy, and of the system-wide copy.
int32_t domain_copy(const shared_string& name, int32_t domain)
{
    return tables::webpages.find3(name_column(), name, domain_column(), shared_string(domain), user_column(),
                                  shared_string());
}

int32_t system_copy(const shared_string& name)
{
    return tables::webpages.find3(name_column(), name, domain_column(), shared_string(), user_column(),
                                  shared_string());
}

// Step 3 of the lookup: the paths of the name in the directories, as the
// setting allows. with_user adds the folder of the account's alias.
bool directory_file(const shared_string& name, int32_t domain, int32_t user, bool with_user,
                    shared_string& modified, shared_string& content)
{
    if (!web_pages_safe_file_name(name))
        return false;
    const shared_string mode = ctrl_read_registry(setting_http_content);
    // An empty value is the setting's default.
    const bool none = mode.empty() || mode.equals("none");
    const bool all = mode.equals("all");
    if (all && domain != 0) {
        // The domain's name and the alias come from the tables: they must
        // pass the same test as the name before they become folders.
        const shared_string domain_folder = tables::domains.get(domain, name_column());
        if (web_pages_safe_file_name(domain_folder)) {
            if (with_user && user != 0) {
                const shared_string alias = account_name(user);
                if (web_pages_safe_file_name(alias)) {
                    shared_string path;
                    format_text(path, "%s/%s/%s", 3, format_arg_string(domain_folder), format_arg_string(alias),
                                format_arg_string(name));
                    if (web_pages::read_directory_file(domain, path, name, modified, content))
                        return true;
                }
            }
            shared_string path;
            format_text(path, "%s/%s", 2, format_arg_string(domain_folder), format_arg_string(name));
            if (web_pages::read_directory_file(domain, path, name, modified, content))
                return true;
        }
    }
    if (!none)
        return web_pages::read_directory_file(domain, name, name, modified, content);
    return false;
}

} // namespace

shared_string web_pages_version_of(const shared_string& data)
{
    uint8_t digest[md5_size];
    md5(reinterpret_cast<const uint8_t*>(data.data()), size_t(data.length()), digest);
    const uint32_t value = load_be32(digest);
    shared_string out;
    format_text(out, "%x", 1, format_arg_unsigned(value));
    return out;
}

void set_web_directory(shared_string& directory, const shared_string& value)
{
    if (value.empty())
        return;
    const char last = value.at(value.length() - 1);
    if (last == '/' || last == '\\') {
        directory = value;
        return;
    }
    shared_string with_separator = value;
    with_separator.isolate();
    with_separator.append(value.find("\\") >= 0 ? '\\' : '/');
    directory = with_separator;
}

shared_string page_time_text(uint32_t utc_seconds) { return time_text(utc_seconds); }

namespace web_pages {

bool read_directory_file(int32_t domain, const shared_string& path, const shared_string& name,
                         shared_string& modified, shared_string& content)
{
    for (int role = 0; role < web_dir_count; ++role) {
        const shared_string full = directory_path(web_directories[role], path);
        if (full.empty())
            continue;
        shared_string data = load_file(full, true);
        if (data.empty())
            continue;
        content = data;
        modified = time_text(file_time(full));
        store_log(domain, 9, directory_log_texts[role], name);
        return true;
    }
    return false;
}

namespace {

// The lookup of get_file2; with user_copy false a user's own stored copy
// is passed over. source tells which kind of copy answered.
shared_string lookup_file(const shared_string& name, shared_string& modified, int32_t domain, int32_t user,
                          bool user_copy, page_source& source)
{
    table& pages = tables::webpages;
    static const shared_string content_column("content"), timestamp_column("timestamp");
    int32_t row = 0;
    source = page_source::none;
    if (domain != 0) {
        if (user != 0 && user_copy) {
            row = pages.find2(name_column(), name, user_column(), shared_string(user));
            if (row != 0) {
                source = page_source::user_copy;
                if (webserver_log_on(domain, 9))
                    store_log(domain, 9, "Load modified file %s for user %s", name, account_name(user));
            }
        }
        if (row == 0) {
            row = domain_copy(name, domain);
            if (row != 0) {
                source = page_source::domain_copy;
                store_log(domain, 9, "Load modified file %s from domain", name);
            }
        }
    }
    if (row == 0) {
        row = system_copy(name);
        if (row != 0) {
            source = page_source::system_copy;
            store_log(domain, 9, "Load modified file %s", name);
        }
    }
    if (row != 0) {
        modified = pages.get(row, timestamp_column);
        return pages.get(row, content_column);
    }

    shared_string content;
    if (directory_file(name, domain, user, true, modified, content)) {
        source = page_source::installed;
        return content;
    }

    auto it = builtin_pages.find(name);
    if (it != builtin_pages.end()) {
        modified = builtin_time_text();
        source = page_source::installed;
        return it->second;
    }
    modified.clear();
    return shared_string();
}

} // namespace

shared_string get_file2(const shared_string& name, shared_string& modified, int32_t domain, int32_t user)
{
    must_own_ctrl_mutex("web_pages::get_file2");
    page_source source;
    return lookup_file(name, modified, domain, user, true, source);
}

shared_string get_administrators_file(const shared_string& name, shared_string& modified, int32_t domain,
                                      int32_t user, page_source& source)
{
    must_own_ctrl_mutex("web_pages::get_administrators_file");
    return without_bom(lookup_file(name, modified, domain, user, false, source));
}

bool runs_as_script(const shared_string& name)
{
    if (name.length() >= 4 && name.right(3).equals(".js"))
        return true;
    static const shared_string manifest("manifest.json");
    if (name.equals(manifest))
        return true;
    // The manifest names further scripts, whatever their names end in.
    shared_string modified;
    page_source source;
    const shared_string listed = lookup_file(manifest, modified, 0, 0, false, source);
    if (listed.empty())
        return false;
    const json_value parsed(without_bom(listed));
    return parsed.type == json_object && parsed.object.find(name) != parsed.object.end();
}

shared_string get_file(const shared_string& name, shared_string& modified, int32_t domain, int32_t user)
{
    return without_bom(get_file2(name, modified, domain, user));
}

shared_string get_default_file(const shared_string& name, int32_t domain)
{
    must_own_ctrl_mutex("web_pages::get_default_file");
    static const shared_string content_column("content");
    int32_t row = domain != 0 ? domain_copy(name, domain) : 0;
    if (row == 0)
        row = system_copy(name);
    if (row != 0)
        return tables::webpages.get(row, content_column);
    shared_string modified, content;
    if (directory_file(name, domain, 0, false, modified, content))
        return content;
    auto it = builtin_pages.find(name);
    if (it != builtin_pages.end())
        return without_bom(it->second);
    store_log(domain, 5, "Web Server: Default file %s not found", name);
    return shared_string();
}

void delete_file(const shared_string& name, int32_t domain, int32_t user)
{
    must_own_ctrl_mutex("web_pages::delete_file");
    table& pages = tables::webpages;
    int32_t row = 0;
    if (domain != 0) {
        if (user != 0)
            row = pages.find2(name_column(), name, user_column(), shared_string(user));
        if (row == 0)
            row = domain_copy(name, domain);
    } else {
        row = system_copy(name);
    }
    if (row != 0)
        pages.remove(row);
}

shared_string system_file(const shared_string& name)
{
    shared_string modified;
    return get_file(name, modified, 0, 0);
}

} // namespace web_pages

// ---- help links ----

namespace {

const shared_string& line_trim()
{
    static const shared_string s(" \t\r\n");
    return s;
}

shared_string help_base(const shared_string& language)
{
    shared_string base = ctrl_read_registry(setting_app_doc);
    if (base.empty()) {
        auto it = help_bases.find(language);
        if (it == help_bases.end())
            it = help_bases.find(shared_string("en"));
        if (it != help_bases.end())
            base = it->second;
    }
    if (base.at(base.length() - 1) == '/')
        base = base.left(base.length() - 1);
    return base;
}

} // namespace

void load_help_links()
{
    help_links.clear();
    shared_string modified;
    shared_string rest = web_pages::get_file(shared_string("helplinks.txt"), modified, 0, 0);
    while (!rest.empty()) {
        const int end = rest.find("\n");
        const shared_string line = (end < 0 ? rest : rest.left(end)).trim_set(line_trim());
        rest = end < 0 ? shared_string() : rest.substr_from(end + 1);
        if (line.empty() || line.at(0) == '#')
            continue;
        const int colon = line.find(":");
        const shared_string key = (colon < 0 ? line : line.left(colon)).trim_set(line_trim());
        const shared_string value = colon < 0 ? shared_string() : line.substr_from(colon + 1).trim_set(line_trim());
        if (key.equals("path")) {
            const shared_string base = value.field(0, ' ');
            shared_string language = value.field(1, ' ');
            if (language.empty())
                language = "en";
            help_bases[language] = base;
        } else if (!key.empty()) {
            help_links[key.to_lower()] = value;
        }
    }
}

shared_string get_help_base(const shared_string& language)
{
    return help_base(language);
}

shared_string get_help_link(const shared_string& page, const shared_string& language, bool with_base)
{
    if (!with_base) {
        auto it = help_links.find(page.to_lower());
        return it == help_links.end() ? shared_string() : it->second;
    }
    load_help_links();
    auto it = help_links.find(page.to_lower());
    if (it == help_links.end())
        return shared_string();
    shared_string out;
    format_text(out, "%s/%s", 2, format_arg_string(help_base(language)), format_arg_string(it->second));
    return out;
}

} // namespace pbx
