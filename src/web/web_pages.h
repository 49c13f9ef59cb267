#pragma once
// The web page store: every page, script, style sheet, image, e-mail and
// provisioning template and text resource the system serves or expands,
// answered by name as a domain and an account see it. Three sources, the
// most specific first:
//   - copies modified by administrators, rows of the table "webpages" (a
//     user's copy, a domain's copy, the system-wide copy);
//   - files in the five web directories on disk, only when the setting
//     "http_content" allows it ("none" reads none, "all" also the folders
//     of the domain's name and the account's alias);
//   - the built-in files, loaded at start from the packed data file
//     (packed_data.h).
// Directory files are read on every lookup; nothing is cached. Disk file
// names are case-sensitive: a file must match the case of the requested
// name.
//
// Control half, under "ctrl_run_mutex" (get_file2 and delete_file assert
// it). The loader runs before the threads start.
#include <cstdint>
#include <map>

#include "core/shared_string.h"

namespace pbx {

// Setting indexes read by the store.
constexpr int setting_http_content = 110; // "none", "all" or anything else (plain names only)
constexpr int setting_app_doc = 229;      // base URL of the help links

// The built-in files by name; filled once at start.
extern std::map<shared_string, shared_string>& builtin_pages;
// The version tag of the built-in files (web_pages_version_of the packed
// data file); the REST code that changes pages replaces it.
extern shared_string web_pages_version;

// The time stamp that built-in files answer as their modification time.
extern const char* const builtin_pages_time;

// The modification-time text of a file of the page store for UTC seconds,
// "Mar, 5 2024 10:07:03 GMT" (web_dispatch.format_gmt_month_date, or the
// same form written here while that is not wired).
shared_string page_time_text(uint32_t utc_seconds);

// The hexadecimal text, as %x of format_text writes it (whole bytes in
// upper case, leading zero bytes left out), of the first four bytes of the
// MD5 digest of data read as a big-endian number.
shared_string web_pages_version_of(const shared_string& data);

// ---- the web directories ----

// Path prefixes ending in '/' or '\', in the order they are tried.
enum web_directory_role { web_dir_admin, web_dir_user, web_dir_pnp, web_dir_js, web_dir_email, web_dir_count };
extern shared_string web_directories[web_dir_count];
// The defaults: "pbxwebai/", "pbxaui/", "pnp/", "js/", "email/".
extern const char* const web_directory_defaults[web_dir_count];

// Stores a directory option: a value without a trailing '/' or '\' gets
// '\' appended when it holds a '\' anywhere, else '/'. An empty value
// leaves the directory as it was.
void set_web_directory(shared_string& directory, const shared_string& value);

namespace web_pages {

// The content of name as domain and user see it (0: none), without a
// leading UTF-8 byte-order mark; modified gets the time-stamp text (empty
// when the source has none). Both empty when the file does not exist.
shared_string get_file(const shared_string& name, shared_string& modified, int32_t domain = 0, int32_t user = 0);
// The same with the content as stored.
shared_string get_file2(const shared_string& name, shared_string& modified, int32_t domain = 0,
                        int32_t user = 0);
// Which kind of copy a lookup answered with: an administrator's stored
// copy of the system or of a domain, a user's own stored copy, or a file
// the installation brings (the web directories, the built-in files).
enum class page_source { none, system_copy, domain_copy, user_copy, installed };
// The content of name as get_file finds it for domain and user, passing
// over the user's own stored copy: the text that administrators or the
// installation gave. Provisioning renders only these; what a user stored
// serves that user's own pages and is never run as a template. source
// tells which copy answered.
shared_string get_administrators_file(const shared_string& name, shared_string& modified, int32_t domain,
                                      int32_t user, page_source& source);
// Whether the system runs the file of that name as a script once it is
// stored: a name of at least four characters ending in ".js", the script
// list "manifest.json", or a name that the system's manifest lists.
bool runs_as_script(const shared_string& name);
// The content that applies to the domain without any user's copy: the
// domain's copy, else the system-wide copy, else a directory file, else
// the built-in file (without a byte-order mark). Logs and answers empty
// when there is none.
shared_string get_default_file(const shared_string& name, int32_t domain);
// Tries path in the five directories in order; the first non-empty file
// answers with its content and its modification-time text, and the log
// line of its directory (name in it, to the log of domain too).
bool read_directory_file(int32_t domain, const shared_string& path, const shared_string& name,
                         shared_string& modified, shared_string& content);
// Removes the most specific modified copy that exists: the user's, else
// the domain's (domain not 0), or the system-wide one (domain 0). At most
// one row.
void delete_file(const shared_string& name, int32_t domain, int32_t user);
// A page or data file as the whole system sees it (get_file for no domain
// and no user, without its time stamp), for start-up's loaders.
shared_string system_file(const shared_string& name);

} // namespace web_pages

// ---- help links of the web interface ----

// Lower-case page name -> link path, and language -> base URL, both from
// "helplinks.txt" (read through the store).
extern std::map<shared_string, shared_string>& help_links;
extern std::map<shared_string, shared_string>& help_bases;

// Reads "helplinks.txt" again into help_links and help_bases.
void load_help_links();
// The link of a page: with with_base, the file is read again and the
// answer is base "/" link (empty when the page has none); without it the
// stored link path alone.
shared_string get_help_link(const shared_string& page, const shared_string& language, bool with_base);
// The base address of the help pages for the language as read last:
// "app_doc" when set, else the base of the language, else that of "en";
// without a final "/".
shared_string get_help_base(const shared_string& language);

} // namespace pbx
