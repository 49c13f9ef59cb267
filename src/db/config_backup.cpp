#include "db/config_backup.h"

#include <string>

#include "core/files.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "db/neighbours.h"
#include "db/row_writer.h"
#include "db/settings_store.h"
#include "db/table_registry.h"
#include "db/tar.h"
#include "plat/clock.h"
#include "plat/file_system.h"

namespace pbx {

const char* const config_backup_folders[] = {
    "accesslist", "acds", "admins", "adrbook", "attendants", "audiofiles", "callingcards", "certificates",
    "cdre", "cdri", "gstatm", "astatm", "gstatw", "astatw", "gstatd", "astatd", "gstath", "astath", "cdrt",
    "cdr", "colines", "conferences", "dial_plan", "dial_plan_entry", "domain_alias", "domains", "extensions",
    "hoots", "hunts", "ivrnodes", "alerts", "login", "weblogin", "extlog", "emails", "macs", "messages", "mohs",
    "orbits", "pnp_parms", "recordings", "recs", "registrations", "schedules", "srvflags", "trunks",
    "user_alias", "users", "webpages", "wipers",
};
const int config_backup_folder_count = int(sizeof config_backup_folders / sizeof config_backup_folders[0]);

namespace {

constexpr int setting_max_tar = 177;
constexpr int config_backup_size_offset = 124;
constexpr int config_backup_size_digits = 11;
constexpr int config_backup_type_offset = 156;

void log_config(const char* format, const shared_string& a)
{
    log_global_text(log_category_general, 0, format, a);
}

// A relative path below the working directory: no leading "/", no "\"
// (it becomes a separator), no empty, "." or ".." step. A folder member's
// name ends in the one "/" that is allowed at the end.
bool safe_member_name(const shared_string& name)
{
    int end = name.length();
    if (end > 0 && name.at(end - 1) == '/')
        end--;
    if (end == 0)
        return false;
    int step = 0;
    for (int i = 0; i <= end; i++) {
        char c = i < end ? name.at(i) : '/';
        if (c == '\\')
            return false;
        if (c != '/')
            continue;
        int n = i - step;
        if (n == 0 || (n == 1 && name.at(step) == '.') || (n == 2 && name.at(step) == '.' && name.at(step + 1) == '.'))
            return false;
        step = i + 1;
    }
    return true;
}

bool all_zero(const char* bytes, int64_t n)
{
    for (int64_t i = 0; i < n; i++)
        if (bytes[i] != 0)
            return false;
    return true;
}

// The size field as it stands, up to its first NUL.
shared_string size_field_text(const char* block, int64_t left)
{
    int n = 0;
    while (n < config_backup_size_digits && config_backup_size_offset + n < left &&
           block[config_backup_size_offset + n] != 0)
        n++;
    return left > config_backup_size_offset ? shared_string(block + config_backup_size_offset, n) : shared_string();
}

enum class member_kind { end_block, folder, file };

struct member {
    member_kind kind = member_kind::end_block;
    shared_string name;
    int64_t size = 0;
    int64_t step = 0; // bytes to the next header
};

// Reads the header at pos; false (logged) when the archive cannot be used.
bool read_member(const shared_string& archive, int64_t pos, member& out)
{
    const char* block = archive.data() + pos;
    const int64_t left = archive.length() - pos;
    out.name = tar_entry_name(block, left);
    if (out.name.empty()) {
        int64_t n = left < tar_block ? left : tar_block;
        if (!all_zero(block, n)) {
            log_config("Configuration: This is not a tar file", shared_string());
            return false;
        }
        out.kind = member_kind::end_block;
        out.step = n;
        return true;
    }
    // A header cut short is no header, even when the fields that are there
    // would read.
    if (left < tar_block) {
        log_config("Configuration: This is not a tar file %s", out.name);
        return false;
    }
    out.size = tar_entry_size(block, left);
    if (out.size < 0) {
        log_config("Configuration: Invalid length %s", size_field_text(block, left));
        return false;
    }
    char type = left > config_backup_type_offset ? block[config_backup_type_offset] : 0;
    bool folder = type == '5' && out.size == 0 && out.name.at(out.name.length() - 1) == '/';
    bool file = type == '0' && out.size > 0 && out.name.at(out.name.length() - 1) != '/';
    // A member whose content the archive does not hold whole is damaged.
    if ((!folder && !file) || (file && left - tar_block < out.size)) {
        log_config("Configuration: This is not a tar file %s", out.name);
        return false;
    }
    if (!safe_member_name(out.name)) {
        log_config("Configuration: Invalid file name %s", out.name);
        return false;
    }
    out.kind = folder ? member_kind::folder : member_kind::file;
    out.step = tar_block + tar_padded(out.size);
    if (out.step > left)
        out.step = left; // the last member's padding may be missing
    return true;
}

bool data_file_name(const shared_string& name)
{
    int n = name.length();
    return name.equals("index.txt") || (n >= 4 && (name.right(4).equals(".xml") || name.right(4).equals(".wav")));
}

} // namespace

void clean_data_files(const shared_string& folder)
{
    std::vector<directory_entry> entries;
    list_directory(entries, folder);
    for (const directory_entry& entry : entries) {
        const shared_string path = path_in(folder, entry.name);
        if (entry.is_directory) {
            if (entry.name.left(6).not_equals("audio_"))
                clean_data_files(path);
        } else if (data_file_name(entry.name)) {
            // unlink: a link goes, its target stays.
            remove_file(path, true);
        }
    }
}

void empty_directory(const shared_string& folder)
{
    shared_string native = native_path(folder);
    std::string c_path(native.data(), size_t(native.length()));
    plat::remove_files_in_tree(c_path.c_str());
}

bool backup_configuration(std::vector<shared_string>& out, shared_string& error)
{
    out.clear();
    error = shared_string();
    shared_string max_tar = ctrl_read_registry(setting_max_tar);
    int64_t limit = 0;
    for (int i = 0; i < max_tar.length() && max_tar.at(i) >= '0' && max_tar.at(i) <= '9' && limit < (int64_t(1) << 40);
         i++)
        limit = limit * 10 + (max_tar.at(i) - '0');
    // The archive reads the row files: the queued ones go to disk first.
    row_writer_flush();
    tar_writer writer(int64_t(plat::system_time_ms() / 1000), limit);
    shared_string settings = load_file(shared_string(settings_file_name));
    if (!settings.empty())
        writer.add_file("pbx.xml", settings);
    for (int i = 0; i < config_backup_folder_count; i++)
        tar_add_tree(writer, config_backup_folders[i]);
    if (writer.left_out == 0)
        writer.finish(out);
    if (!out.empty())
        return true;
    out.clear();
    shared_string size(writer.size + 2 * tar_block);
    format_text(error,
                "The configuration (more than %s bytes) does not fit into max_tar (%s bytes); raise the setting "
                "max_tar to download it",
                2, format_arg_string(size), format_arg_string(max_tar));
    log_config("%s", error);
    return false;
}

bool validate_configuration_archive(const shared_string& archive)
{
    member m;
    for (int64_t pos = 0; pos < archive.length(); pos += m.step)
        if (!read_member(archive, pos, m))
            return false;
    return true;
}

bool restore_configuration(const shared_string& archive)
{
    if (archive.empty()) {
        log_config("Configuration: No tar file specified", shared_string());
        return false;
    }
    // Every header is checked before anything is cleared, so that a damaged
    // upload leaves the running configuration in place.
    if (!validate_configuration_archive(archive))
        return false;
    clear_database();
    // The deletions of the cleared rows land before the archive's files.
    row_writer_flush();
    remove_file(shared_string(settings_file_name), true);
    for (int i = 0; i < config_backup_folder_count; i++)
        clean_data_files(config_backup_folders[i]);
    bool settings = false;
    member m;
    for (int64_t pos = 0; pos < archive.length(); pos += m.step) {
        read_member(archive, pos, m);
        if (m.kind == member_kind::folder) {
            empty_directory(m.name.left(m.name.length() - 1));
        } else if (m.kind == member_kind::file) {
            // The archive names the settings "pbx.xml" whatever this
            // process reads them from.
            const bool is_settings = m.name.equals("pbx.xml");
            save_file(archive.substr(int(pos + tar_block), int(m.size)),
                      is_settings ? shared_string(settings_file_name) : m.name, 0640);
            if (is_settings)
                settings = true;
        }
    }
    log_config("Configuration: Successfully loaded configuration", shared_string());
    if (settings)
        ctrl_load_settings();
    db_neighbours.system_restart();
    return true;
}

} // namespace pbx
