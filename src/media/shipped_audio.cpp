/*
 * Copies the WAV files shipped beside the program into the data root, folder by folder, without
 * replacing a file that is already there. shipped_audio_folder finds the source, and
 * install_shipped_audio walks it and counts what was copied, kept or failed. Each file is written
 * under a temporary name and then renamed, so a half-written one never carries its final name. A
 * failed file or folder is passed over and the rest goes on, so a later run can fill in what is
 * absent.
 */
#include "media/shipped_audio.h"

#include <cerrno>
#include <vector>

#include "core/files.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "plat/file_system.h"

namespace pbx {

namespace {

constexpr unsigned shipped_folder_mode = 0750;
constexpr unsigned shipped_file_mode = 0640;

void shipped_audio_log(int level, const shared_string& text)
{
    log_add_message_global(0, text, shared_string(), log_category_general, level);
}

// The text must be longer than the tail, so a file named just ".wav" does not match.
bool shipped_ends_with(const std::string& text, const char* tail)
{
    const std::string t(tail);
    return text.size() > t.size() && text.compare(text.size() - t.size(), t.size(), t) == 0;
}

// A folder of the shipped set: "audio_" and a language or "moh" of letters,
// digits, '_' and '-'.
bool shipped_folder_name(const std::string& name)
{
    if (name.size() <= 6 || name.compare(0, 6, "audio_") != 0)
        return false;
    for (size_t i = 6; i < name.size(); ++i) {
        const char c = name[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-';
        if (!ok)
            return false;
    }
    return true;
}

// An error of any kind reads as absent; the rename that refuses to replace still protects a file
// that is there after all.
bool shipped_exists(const std::string& path)
{
    plat::file_info info;
    return plat::path_info(path.c_str(), info) == 0;
}

// Writes the bytes to target through "<target>.part"; 0, EEXIST when the
// target appeared meanwhile (kept as it is), or the error.
int shipped_copy_new(const shared_string& bytes, const std::string& target)
{
    const std::string part = target + ".part";
    plat::file out;
    int r = out.open_write(part.c_str(), shipped_file_mode);
    if (r == 0)
        r = out.write_all(bytes.data(), size_t(bytes.length()));
    // Closed even after a failed write, and its own error counts, as data may reach the disk only
    // then. The first error is the one returned.
    const int closed = out.close();
    if (r == 0)
        r = closed;
    if (r == 0)
        r = plat::rename_file_no_replace(part.c_str(), target.c_str());
    // Also runs on EEXIST, so no partial file stays behind.
    if (r != 0)
        plat::remove_file(part.c_str());
    return r;
}

} // namespace

// The "audio" folder next to the program file: "/srv/app/server" gives "/srv/app/audio". An empty
// result makes install_shipped_audio do nothing.
std::string shipped_audio_folder()
{
    std::string program;
    if (plat::program_file(program) != 0)
        return std::string();
    const size_t slash = program.rfind('/');
    return slash == std::string::npos ? std::string() : program.substr(0, slash + 1) + "audio";
}

audio_install_result install_shipped_audio(const std::string& from, const std::string& data_root)
{
    audio_install_result result;
    if (from.empty())
        return result;
    std::vector<plat::directory_item> folders;
    plat::list_directory(from.c_str(), folders);
    for (const plat::directory_item& folder : folders) {
        if (!folder.is_directory || !shipped_folder_name(folder.name))
            continue;
        const std::string source = from + "/" + folder.name;
        const std::string target = data_root + "/" + folder.name;
        plat::file_info info;
        if (plat::path_info(target.c_str(), info) != 0) {
            if (plat::make_directory(target.c_str(), shipped_folder_mode) != 0)
                continue;
            ++result.folders_made;
        } else if (!info.is_directory) {
            // Something other than a folder has this name; it is left alone and the source folder
            // is skipped.
            continue;
        }
        std::vector<plat::directory_item> files;
        plat::list_directory(source.c_str(), files);
        for (const plat::directory_item& file : files) {
            if (file.is_directory || !shipped_ends_with(file.name, ".wav"))
                continue;
            const std::string to = target + "/" + file.name;
            // Checked before loading, so a repeated run does not read files that are already in
            // place. An existing file is kept even if its contents differ.
            if (shipped_exists(to)) {
                ++result.kept;
                continue;
            }
            const std::string path = source + "/" + file.name;
            const shared_string bytes = load_file(shared_string(path.c_str()), true);
            // Empty bytes count as a read error, so a zero-length source is reported as failed and
            // no empty prompt is installed.
            const int r = bytes.empty() ? EIO : shipped_copy_new(bytes, to);
            // The file appeared after the check above, which is no failure.
            if (r == EEXIST) {
                ++result.kept;
            } else if (r != 0) {
                ++result.failed;
                if (log_enabled(log_category_general, 1)) {
                    shared_string text;
                    shipped_audio_log(1, format_text(text, "Audio: could not copy %s into the data root (error %d)", 2,
                                                     format_arg_text(path.c_str()), format_arg_int(r)));
                }
            } else {
                ++result.copied;
            }
        }
    }
    // A run that copies nothing logs no summary.
    if (result.copied > 0 && log_enabled(log_category_general, 2)) {
        shared_string text;
        shipped_audio_log(2, format_text(text, "Audio: copied %d shipped prompts, tones and sounds into the data root",
                                         1, format_arg_int(result.copied)));
    }
    return result;
}

} // namespace pbx
