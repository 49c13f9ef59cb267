#include "core/files.h"

#include <cerrno>
#include <string>

#include "core/format_text.h"
#include "core/logging.h"
#include "core/string_bytes.h"
#include "plat/file_system.h"

namespace pbx {

namespace {

// Files of this size or more do not fit the offsets of a shared_string.
constexpr uint64_t largest_loadable = uint64_t(1) << 31;

// The bytes of a string as a NUL-terminated text for the platform calls.
std::string c_text(const shared_string& s)
{
    return std::string(string_bytes::of(s), size_t(s.length()));
}

shared_string files_from_bytes(const std::string& bytes)
{
    return shared_string(bytes.data(), int(bytes.size()));
}

void log_path(int level, const char* format, const shared_string& path)
{
    log_global_text(log_category_general, level, format, path);
}

// The directory part of a native path: "." without a '/', "/" for a file
// in the root.
std::string parent_of(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

bool directory_exists(const std::string& path)
{
    plat::file_info info;
    return plat::path_info(path.c_str(), info) == 0 && info.is_directory;
}

// "Could not read file ..." for a file that could not be opened: a missing
// file is far less prominent (level 6) than an unreadable one (level 3).
void log_open_failure(const shared_string& native, const std::string& c_path, int error)
{
    if (error == ENOENT || error == ENOTDIR) {
        bool parent = directory_exists(parent_of(c_path));
        if (error == ENOENT && parent) {
            log_path(6, "Could not read file %s (error code ERROR_FILE_NOT_FOUND)", native);
            return;
        }
        if (!parent) {
            log_path(6, "Could not read file %s (error code ERROR_PATH_NOT_FOUND)", native);
            return;
        }
    }
    if (!log_enabled(log_category_general, 3))
        return;
    shared_string text;
    format_text(text, "Could not read file %s (error code %d)", 2, format_arg_string(native),
                format_arg_int(error));
    log_add_message_global(0, text, shared_string(), log_category_general, 3);
}

// Opens an existing file (not a directory) for reading.
int open_for_reading(plat::file& f, const std::string& c_path)
{
    int error = f.open_read(c_path.c_str());
    if (error != 0)
        return error;
    plat::file_info info;
    if (f.info(info) == 0 && info.is_directory) {
        f.close();
        return EISDIR;
    }
    return 0;
}

// Size and time of a file that can be opened for reading.
bool opened_info(const shared_string& path, plat::file_info& info)
{
    if (path.empty())
        return false;
    plat::file f;
    return open_for_reading(f, c_text(native_path(path))) == 0 && f.info(info) == 0;
}

// Reads n bytes from offset into a new string; false on a failed or short
// read.
bool read_bytes(const plat::file& f, uint64_t offset, size_t n, shared_string& out)
{
    shared_string content(nullptr, int(n));
    size_t got = 0;
    if (f.read_at(offset, content.extend(0), n, got) != 0 || got != n)
        return false;
    out = content;
    return true;
}

// Creates the directories that lead to the file at native; failures (an
// existing directory, mostly) are left to the open that follows.
void make_parents(const std::string& native)
{
    size_t slash = native.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return;
    plat::make_directories(native.substr(0, slash).c_str());
}

// Runs a write that creates its file (open, replace, append); when the
// file's folder is missing, makes the folders and runs it once more. Writes
// come often (index records of busy tables): the folders are not made
// before each one.
template <typename Write>
int with_parents(const std::string& native, Write write)
{
    int r = write();
    if (r == ENOENT) {
        make_parents(native);
        r = write();
    }
    return r;
}

} // namespace

shared_string native_path(const shared_string& path)
{
    std::string out;
    out.reserve(size_t(path.length()));
    for (int i = 0; i < path.length(); ++i) {
        char c = char(path.at(i));
        switch (c) {
        case '\0':
            break;
        case '\\':
            out.push_back('/');
            break;
        case '<':
        case '>':
        case '"':
        case '|':
        case '?':
        case '*':
        case ':':
            out.push_back('x');
            break;
        default:
            out.push_back(c);
        }
    }
    return files_from_bytes(out);
}

shared_string safe_join(const shared_string& base, const shared_string& name)
{
    std::string n = c_text(name);
    if (n.empty() || n.find('\0') != std::string::npos || n[0] == '/' || n[0] == '\\')
        return shared_string();
    size_t start = 0;
    while (start <= n.size()) {
        size_t end = n.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = n.size();
        if (n.compare(start, end - start, "..") == 0)
            return shared_string();
        start = end + 1;
    }
    std::string joined = c_text(base);
    if (!joined.empty() && joined.back() != '/')
        joined.push_back('/');
    return files_from_bytes(joined + n);
}

shared_string path_in(const shared_string& folder, const shared_string& name)
{
    shared_string path = folder;
    path.append('/');
    path.append(name);
    return path;
}

shared_string load_file(const shared_string& path, bool quiet)
{
    if (path.empty())
        return shared_string();
    shared_string native = native_path(path);
    std::string c_path = c_text(native);
    plat::file f;
    int error = open_for_reading(f, c_path);
    if (error != 0) {
        if (!quiet)
            log_open_failure(native, c_path, error);
        return shared_string();
    }
    plat::file_info info;
    if (f.info(info) != 0) {
        log_path(0, "Could not determine file size on %s", native);
        return shared_string();
    }
    if (info.size == 0)
        return shared_string();
    shared_string content;
    if (info.size >= largest_loadable || !read_bytes(f, 0, size_t(info.size), content)) {
        log_path(1, "Could not read file %s", native);
        return shared_string();
    }
    return content;
}

bool load_file_part(const shared_string& path, int64_t offset, int32_t count, uint32_t& size,
                    uint32_t& modified, shared_string& content)
{
    content = shared_string();
    if (path.empty())
        return false;
    shared_string native = native_path(path);
    plat::file f;
    if (open_for_reading(f, c_text(native)) != 0)
        return false;
    plat::file_info info;
    if (f.info(info) != 0) {
        log_path(0, "Could not determine file size on %s", native);
        return false;
    }
    if (info.size >= largest_loadable) {
        log_path(1, "Could not read file %s", native);
        return false;
    }
    size = uint32_t(info.size);
    modified = uint32_t(info.modified);
    if (offset < 0)
        offset = 0;
    int64_t n = int64_t(info.size) - offset;
    if (count < n)
        n = count;
    if (n > 0)
        read_bytes(f, uint64_t(offset), size_t(n), content);
    return true;
}

bool file_exists(const shared_string& path)
{
    if (path.empty())
        return false;
    plat::file_info info;
    return plat::path_info(c_text(native_path(path)).c_str(), info) == 0 && !info.is_directory;
}

bool is_directory(const shared_string& path)
{
    if (path.empty())
        return false;
    return directory_exists(c_text(native_path(path)));
}

uint32_t file_size(const shared_string& path)
{
    plat::file_info info;
    return opened_info(path, info) ? uint32_t(info.size) : 0;
}

uint32_t file_time(const shared_string& path)
{
    plat::file_info info;
    return opened_info(path, info) ? uint32_t(info.modified) : 0;
}

bool save_file(const shared_string& content, const shared_string& path, unsigned mode)
{
    shared_string native = native_path(path);
    std::string c_path = c_text(native);
    // The directory is made only when it is missing: most writes go to a
    // directory that exists.
    const int r = with_parents(c_path, [&] {
        return plat::replace_file(c_path.c_str(), string_bytes::of(content), size_t(content.length()), mode);
    });
    if (r != 0) {
        log_path(0, "Could not open %s for writing", native);
        return false;
    }
    return !content.empty();
}

bool append_file(const shared_string& content, const shared_string& path)
{
    shared_string native = native_path(path);
    std::string c_path = c_text(native);
    const int r = with_parents(c_path, [&] {
        return plat::append_file(c_path.c_str(), string_bytes::of(content), size_t(content.length()));
    });
    if (r != 0) {
        log_path(0, "Could not open %s for writing", native);
        return false;
    }
    return !content.empty();
}

void kept_append_file::close()
{
    file_.close();
    path_.clear();
}

bool kept_append_file::append(const shared_string& content, const shared_string& path)
{
    if (file_.is_open()) {
        plat::file_info info;
        if (!path_.equals(path) || file_.info(info) != 0 || info.links == 0)
            close();
    }
    if (!file_.is_open()) {
        const std::string c_path = c_text(native_path(path));
        if (with_parents(c_path, [&] { return file_.open_append(c_path.c_str()); }) != 0) {
            log_path(0, "Could not open %s for writing", native_path(path));
            return false;
        }
        path_ = path;
        path_.isolate();
    }
    if (file_.write_all(string_bytes::of(content), size_t(content.length())) != 0) {
        close();
        log_path(0, "Could not open %s for writing", native_path(path));
        return false;
    }
    return !content.empty();
}

void list_directory(std::vector<directory_entry>& out, const shared_string& path)
{
    std::vector<plat::directory_item> items;
    if (plat::list_directory(c_text(native_path(path)).c_str(), items) != 0)
        return;
    for (const auto& item : items) {
        if (item.name.empty())
            continue;
        out.push_back(directory_entry{files_from_bytes(item.name), item.is_directory, uint32_t(item.size)});
    }
}

void remove_file(const shared_string& path, bool quiet)
{
    if (plat::remove_file(c_text(path).c_str()) != 0 && !quiet)
        log_path(1, "Cannot remove file %s", path);
}

} // namespace pbx
