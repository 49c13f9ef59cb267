#include "rest/file_paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "bus/media_cmds.h"
#include "core/files.h"

namespace pbx {

namespace {

// "audio_<language>/" with a language that may name a folder.
bool file_paths_in_language_folder(const shared_string& path)
{
    if (path.left(6).not_equals("audio_"))
        return false;
    const int slash = path.find("/");
    return slash > 6 && valid_language(path.substr(6, slash - 6));
}

bool file_paths_in_audio_folder(const shared_string& path)
{
    for (const char* folder : {"recordings/", "audio_moh/", "audio_upload/"}) {
        const int n = int(std::char_traits<char>::length(folder));
        if (path.length() > n && path.left(n).equals(folder))
            return true;
    }
    return file_paths_in_language_folder(path);
}

// The longest existing leading part of path, resolved: a file that does
// not exist yet is judged by the folder it would be made in.
std::string file_paths_resolved(const std::string& path)
{
    std::string part = path;
    for (;;) {
        char resolved[PATH_MAX];
        if (::realpath(part.c_str(), resolved))
            return resolved;
        const size_t slash = part.rfind('/');
        if (slash == std::string::npos || slash == 0)
            return std::string();
        part.resize(slash);
    }
}

bool file_paths_inside_root(const shared_string& path, bool root_itself = false)
{
    char root[PATH_MAX];
    if (!::realpath(".", root))
        return false;
    const std::string resolved = file_paths_resolved(std::string(path.data(), size_t(path.length())));
    if (resolved.empty())
        return true; // nothing of it exists: no link can lead anywhere
    const std::string base(root);
    if (root_itself && resolved == base)
        return true;
    return resolved.size() > base.size() && resolved.compare(0, base.size(), base) == 0 &&
           resolved[base.size()] == '/';
}

} // namespace

shared_string usable_audio_path(const shared_string& name)
{
    if (name.empty())
        return shared_string();
    for (int i = 0; i < name.length(); ++i)
        if (name.at(i) == 0)
            return shared_string();
    // native_path turns '\' into '/'; a ':' of a drive letter becomes 'x'
    // and can only make a name relative, which the folder test then judges.
    if (name.at(0) == '\\' || name.at(0) == '/' || (name.length() > 1 && name.at(1) == ':'))
        return shared_string();
    const shared_string path = native_path(name);
    if (safe_join(shared_string("."), path).empty() || !file_paths_in_audio_folder(path))
        return shared_string();
    if (path.find("//") >= 0 || path.at(path.length() - 1) == '/')
        return shared_string();
    if (!file_paths_inside_root(path))
        return shared_string();
    return path;
}

shared_string usable_data_path(const shared_string& name)
{
    if (name.empty())
        return shared_string();
    for (int i = 0; i < name.length(); ++i)
        if (name.at(i) == 0)
            return shared_string();
    if (name.at(0) == '\\' || name.at(0) == '/' || (name.length() > 1 && name.at(1) == ':'))
        return shared_string();
    const shared_string path = native_path(name);
    if (safe_join(shared_string("."), path).empty())
        return shared_string();
    if (!file_paths_inside_root(path, true))
        return shared_string();
    return path;
}

} // namespace pbx
