#pragma once
// The configuration of the system (the settings file, the folders of the
// tables it is made of and the recordings) as one tar archive, and the
// restore of such an archive into the data root, which then restarts the
// system in place.
#include <vector>

#include "core/shared_string.h"

namespace pbx {

// The folders of the configuration archive, in the order they are written.
extern const char* const config_backup_folders[];
extern const int config_backup_folder_count;

// The archive "pbx.tar" as chunks. False when it does not fit into the
// setting max_tar: out is then empty and error says so (an archive that
// lacks members is never handed out).
bool backup_configuration(std::vector<shared_string>& out, shared_string& error);

// Checks every header of an uploaded archive without touching anything:
// names, sizes, types and the contents' extent. Logs the first fault.
bool validate_configuration_archive(const shared_string& archive);

// Replaces the configuration with the archive's: when it is valid, every
// table is emptied, "pbx.xml" and the data files of the backed-up folders
// are deleted, the members are written, the settings reloaded and the
// system restarted. True when the archive was restored.
bool restore_configuration(const shared_string& archive);

// Deletes every ".xml", ".wav" and "index.txt" file in folder and its
// subfolders, except below folders whose names begin with "audio_". Links
// are deleted, never followed.
void clean_data_files(const shared_string& folder);
// Deletes every file in folder and its subfolders; folders stay.
void empty_directory(const shared_string& folder);

} // namespace pbx
