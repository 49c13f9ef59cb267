#include "app/swupdate.h"

#include <string>

#include "core/encoding.h"
#include "core/files.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/xml_element.h"
#include "crypto/hash.h"
#include "db/prompt_languages.h"
#include "net/web_client.h"
#include "plat/file_system.h"

namespace pbx {

std::deque<swupdate_entry> swupdate_list;
swupdate_counters swupdate_status;

namespace {

// The run's result so far: set when the list was read, cleared by any
// failed entry.
bool run_success = false;

shared_string default_program_file()
{
    std::string path;
    if (plat::program_file(path) != 0)
        return shared_string();
    return shared_string(path.data(), int(path.size()));
}

void swupdate_log_line(int category, int level, const shared_string& text)
{
    log_add_message_global(0, text, shared_string(), category, level);
}

void log_webclient(int level, const char* format, const shared_string& a)
{
    if (!log_enabled(log_category_webclient, level))
        return;
    shared_string text;
    swupdate_log_line(log_category_webclient, level, format_text(text, format, 1, format_arg_string(a)));
}

void log_webclient(int level, const char* format, const shared_string& a, const shared_string& b)
{
    if (!log_enabled(log_category_webclient, level))
        return;
    shared_string text;
    swupdate_log_line(log_category_webclient, level,
                      format_text(text, format, 2, format_arg_string(a), format_arg_string(b)));
}

void swupdate_log_general(int level, const char* format, const shared_string& a, const shared_string& b)
{
    if (!log_enabled(log_category_general, level))
        return;
    shared_string text;
    swupdate_log_line(log_category_general, level,
                      format_text(text, format, 2, format_arg_string(a), format_arg_string(b)));
}

void end_run(bool success)
{
    swupdate_status.finished = 1;
    swupdate_status.success = success ? 1 : 0;
}

std::string swupdate_text_of(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }

bool inside(const std::string& root, const std::string& path)
{
    if (root == "/")
        return true;
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

std::string parent_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Whether the element's start tag has the attribute at all (an empty value
// counts as present).
bool has_attribute(const xml_element& e, const char* name)
{
    const int n = int(std::char_traits<char>::length(name));
    for (const shared_string& a : e.attributes)
        if (a.length() > n && a.at(n) == '=' && a.substr(0, n).equals(name))
            return true;
    return false;
}

// The entry's content hashed the way the list asks; false on a mismatch
// (logged). calculated is the hex digest.
bool digest_matches(const swupdate_entry& e, const shared_string& body, shared_string& calculated)
{
    const bool use_sha256 = !e.sha256.empty();
    calculated = use_sha256 ? hex_encode(sha256(body), false) : md5_hex(body);
    const shared_string& expected = use_sha256 ? e.sha256 : e.hash;
    if (calculated.equals_nocase(expected))
        return true;
    if (log_enabled(log_category_webclient, 1)) {
        shared_string text;
        format_text(text, "software update error: %s fingerprint did not match for file %s. Calculated %s, Received %s",
                    4, format_arg_text(use_sha256 ? "SHA-256" : "MD5"), format_arg_string(e.link),
                    format_arg_string(calculated), format_arg_string(expected));
        swupdate_log_line(log_category_webclient, 1, text);
    }
    return false;
}

// Writes content over path through a temporary file in the same directory
// (write, fsync, rename) with the mode given, so that also the running
// program's file can be replaced.
// The mode of the file at path, 0644 when there is none.
unsigned mode_of(const shared_string& path)
{
    plat::file_info info;
    if (plat::path_info(swupdate_text_of(path).c_str(), info) == 0 && !info.is_directory)
        return info.mode;
    return 0644;
}

int write_in_place(const shared_string& path, const shared_string& content, unsigned mode)
{
    const std::string target = swupdate_text_of(path);
    plat::make_directories(parent_of(target).c_str());
    const std::string temporary = target + ".tmp";
    plat::remove_file(temporary.c_str());
    plat::file f;
    int r = f.open_write(temporary.c_str(), mode);
    if (r != 0)
        return r;
    r = f.set_mode(mode);
    if (r == 0)
        r = f.write_all(content.data(), size_t(content.length()));
    if (r == 0)
        r = f.sync();
    const int closed = f.close();
    if (r == 0)
        r = closed;
    if (r == 0)
        r = plat::rename_file(temporary.c_str(), target.c_str());
    if (r != 0)
        plat::remove_file(temporary.c_str());
    return r;
}

// Whether the entry breaks a rule of the list (logged): no digest for a
// download, or a path outside the root directory.
bool entry_refused(const swupdate_entry& e)
{
    const char* why = nullptr;
    shared_string subject = e.name;
    if (e.tag.equals("file") && e.hash.empty() && e.sha256.empty()) {
        why = "Software update error: no hash for file %s, the update list is refused";
        subject = e.link;
    } else if (swupdate_local_path(e.name).empty()) {
        why = "Software update error: file name %s is outside the root directory, the update list is refused";
    } else if (!e.rename.empty() && swupdate_local_path(e.rename).empty()) {
        why = "Software update error: file name %s is outside the root directory, the update list is refused";
        subject = e.rename;
    }
    if (!why)
        return false;
    log_webclient(1, why, subject);
    return true;
}

// Whether the list's text ends with the root's end tag (or is one empty
// root element).
bool list_is_whole(const shared_string& body)
{
    std::string t = swupdate_text_of(body);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r' || t.back() == '\n'))
        t.pop_back();
    auto ends_with = [&](const std::string& tail) {
        return t.size() >= tail.size() && t.compare(t.size() - tail.size(), tail.size(), tail) == 0;
    };
    return ends_with("</update-list>") || (ends_with("/>") && t.find("<update-list") == t.rfind('<'));
}

} // namespace

shared_string (*swupdate_program_file)() = default_program_file;

shared_string swupdate_local_path(const shared_string& name)
{
    if (name.equals(swupdate_program_name))
        return swupdate_program_file();
    std::string root;
    if (plat::resolved_path(".", root) != 0)
        return shared_string();
    // Relative, without "..": the text alone must stay inside.
    const shared_string joined = safe_join(shared_string(root.data(), int(root.size())), name);
    if (joined.empty())
        return shared_string();
    const std::string candidate = swupdate_text_of(joined);
    // The file itself when it exists (a link is followed), else its deepest
    // existing directory: either must resolve inside the root.
    std::string probe = candidate, resolved;
    plat::file_info info;
    if (plat::path_info(candidate.c_str(), info) != 0)
        probe = parent_of(candidate);
    while (plat::resolved_path(probe.c_str(), resolved) != 0) {
        if (probe.size() <= root.size())
            return shared_string();
        probe = parent_of(probe);
    }
    if (!inside(root, resolved))
        return shared_string();
    return shared_string(candidate.data(), int(candidate.size()));
}

void swupdate_start(const shared_string& url)
{
    log_webclient(1, "Performing software upgrade based on %s", url);
    swupdate_status.total = 0;
    swupdate_status.done = 0;
    // The list says what gets written and with which digest: it must come
    // from a server whose certificate was verified.
    shared_string scheme, address, path;
    split_url(url, scheme, address, path);
    if (!scheme.equals_nocase(shared_string("https")) || address.empty()) {
        log_webclient(1, "Software update error: the update list must be fetched over https, refusing %s", url);
        end_run(false);
        return;
    }
    webclient_get_url(0, shared_string(), url, swupdate_list_answer);
}

void swupdate_list_answer(const shared_string&, const shared_string&, const shared_string&, int status,
                          const shared_string& body, const header_list&)
{
    if (status < 200 || status > 299) {
        if (log_enabled(log_category_webclient, 1)) {
            shared_string text;
            swupdate_log_line(log_category_webclient, 1,
                     format_text(text, "Software update error: received code %d.", 1, format_arg_int(status)));
        }
        end_run(false);
        return;
    }
    if (!swupdate_list.empty()) {
        if (log_enabled(log_category_webclient, 1)) {
            shared_string text;
            format_text(text, "There are still %d download links pending, removing them.", 1,
                        format_arg_int(int32_t(swupdate_list.size())));
            swupdate_log_line(log_category_webclient, 1, text);
        }
        swupdate_list.clear();
        swupdate_status.total = 0;
        swupdate_status.done = 0;
    }
    const xml_element root(body, true);
    if (root.name.equals("update-list") && !list_is_whole(body)) {
        // The reader takes what it can of a cut text; a cut list would run
        // only its first part.
        if (log_enabled(log_category_webclient, 1))
            swupdate_log_line(log_category_webclient, 1,
                              shared_string("Software update error: the update list is incomplete"));
        end_run(false);
        return;
    }
    if (root.name.equals("update-list")) {
        std::deque<swupdate_entry> queued;
        shared_string rest = root.content;
        while (!rest.empty()) {
            const xml_element child(xml_take_element(rest));
            const bool is_file = child.name.equals("file");
            if (!is_file && !child.name.equals("delete"))
                continue;
            if (has_attribute(child, "os") && !child.attribute(shared_string("os")).equals(swupdate_os))
                continue;
            swupdate_entry e;
            e.tag = child.name;
            e.name = child.attribute(shared_string("name"));
            if (is_file) {
                const shared_string condition = child.attribute(shared_string("condition"));
                if (!condition.empty() && !is_directory(condition))
                    continue;
                e.link = child.attribute(shared_string("link"));
                e.hash = child.attribute(shared_string("hash"));
                e.sha256 = child.attribute(shared_string("sha256"));
                e.rename = child.attribute(shared_string("rename"));
                e.type = child.attribute(shared_string("type"));
            }
            if (entry_refused(e)) {
                end_run(false);
                return;
            }
            if (is_file)
                queued.push_back(e);
            else
                queued.push_front(e);
        }
        // The deletions, last listed first, run before the downloads.
        swupdate_list.swap(queued);
        swupdate_status.total = int32_t(swupdate_list.size());
        if (swupdate_list.empty() && log_enabled(log_category_webclient, 1)) {
            shared_string text;
            swupdate_log_line(log_category_webclient, 1,
                     format_text(text, "Software update error: your OS %s is not part of swupdate process", 1,
                                 format_arg_text(swupdate_os)));
        }
    }
    run_success = true;
    swupdate_request_file();
}

void swupdate_request_file()
{
    while (!swupdate_list.empty()) {
        swupdate_entry& front = swupdate_list.front();
        if (front.tag.equals("file")) {
            shared_string scheme, address, path;
            split_url(front.link, scheme, address, path);
            if (!address.empty()) {
                log_webclient(3, "Software update: Sending request for file %s", front.link);
                webclient_get_file(front.link, front.link);
                return;
            }
            // The web client sends nothing for a link it cannot use, and no
            // answer would ever end the run.
            log_webclient(1, "software update error: Cannot use the link %s", front.link);
            swupdate_list.pop_front();
            run_success = false;
            continue;
        }
        const swupdate_entry e = front;
        swupdate_list.pop_front();
        const shared_string path = swupdate_local_path(e.name);
        if (path.empty()) {
            log_webclient(1, "Software update error: file name %s is outside the root directory", e.name);
            run_success = false;
        } else if (file_exists(path)) {
            log_webclient(3, "Software update: Removing file %s", e.name);
            remove_file(path);
        }
    }
    scan_audio_languages();
    if (log_enabled(log_category_webclient, 1))
        swupdate_log_line(log_category_webclient, 1,
                 shared_string("Software update finished. If there were no errors, changes will be completed after "
                               "the PBX restart"));
    end_run(run_success);
}

void swupdate_file_answer(const shared_string& context, const shared_string&, const shared_string&, int status,
                          const shared_string& body, const header_list&)
{
    auto it = swupdate_list.begin();
    while (it != swupdate_list.end() && !(it->tag.equals("file") && it->link.equals(context)))
        ++it;
    if (it != swupdate_list.end()) {
        const swupdate_entry e = *it;
        swupdate_list.erase(it);
        ++swupdate_status.done;
        shared_string digest;
        if (status < 200 || status > 299 || e.name.empty()) {
            if (log_enabled(log_category_webclient, 1)) {
                shared_string text;
                format_text(text, "software update error: Received error code %d for file %s", 2,
                            format_arg_int(status), format_arg_string(e.link));
                swupdate_log_line(log_category_webclient, 1, text);
            }
            run_success = false;
        } else if (!digest_matches(e, body, digest)) {
            run_success = false;
        } else {
            const shared_string path = swupdate_local_path(e.name);
            if (path.empty()) {
                log_webclient(1, "Software update error: file name %s is outside the root directory", e.name);
                run_success = false;
            } else {
                // The new file keeps the mode of the one it replaces, also
                // when that one is moved aside first.
                const unsigned mode = mode_of(path);
                if (!e.rename.empty()) {
                    log_webclient(7, "Renaming %s to %s", e.name, e.rename);
                    const shared_string target = swupdate_local_path(e.rename);
                    if (target.empty() || plat::rename_file_no_replace(swupdate_text_of(path).c_str(),
                                                                      swupdate_text_of(target).c_str()) != 0)
                        swupdate_log_general(1, "Cannot rename file %s to %s", e.name, e.rename);
                }
                swupdate_log_general(7, "Writing file %s with hash %s", e.name, digest);
                if (write_in_place(path, body, mode) != 0) {
                    swupdate_log_general(1, "Cannot write file %s (%s)", e.name, shared_string("update not complete"));
                    run_success = false;
                }
            }
        }
    }
    swupdate_request_file();
}

shared_string swupdate_status_json()
{
    const std::string text = "{\"total\":" + std::to_string(swupdate_status.total) +
                             ",\"done\":" + std::to_string(swupdate_status.done) +
                             ",\"initiated\":" + std::to_string(swupdate_status.initiated) +
                             ",\"finished\":" + std::to_string(swupdate_status.finished) +
                             ",\"success\":" + std::to_string(swupdate_status.success) + "}";
    return shared_string(text.data(), int(text.size()));
}

bool swupdate_finished() { return swupdate_status.finished != 0; }
bool swupdate_succeeded() { return swupdate_status.success != 0; }

void swupdate_reset()
{
    swupdate_list.clear();
    swupdate_status = swupdate_counters();
    run_success = false;
}

} // namespace pbx
