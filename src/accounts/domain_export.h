#pragma once
// The domain backup: one domain with everything that belongs to it as a tar
// archive. The member "domain.xml" holds the domain's rows as one XML
// document; every further member holds a file that a row refers to, named
// by a decimal number that the document carries where the row held the
// file's path. Row ids differ from one system to the next, so references
// between rows travel as names (dial plans, trunks, music on hold,
// locations, button templates, audio files, accounts), and the columns that
// only make sense on the running system stay behind.
//
// Secrets stored encrypted in the tables are in the clear in the archive:
// it must restore into an installation with another key. The callers serve
// it to system administrators only, over HTTPS, and never log it.
//
// Files are read only where the system keeps data: relative paths below
// the data root, or below the folder of the setting record_location.
// Anything else a row names (an absolute path, a ".." step) is logged and
// counts as unreadable, so a backup never carries a system file out.
//
// Control half, under ctrl_run_mutex. Nothing is written to the tables.
#include <cstdint>
#include <vector>

#include "core/shared_string.h"
#include "db/row_file.h"
#include "db/tar.h"

namespace pbx {

// The version the root element carries.
constexpr const char* domain_backup_version = "66.0";

// The working state of one export.
struct domain_backup {
    // The XML text being written.
    shared_string xml;
    // Member name -> content, in byte order of the names.
    tar_members files;
    // The number the next attached file gets.
    int32_t next_member = 1;
};

// "<tag>", then "<column>value</column>" for every non-empty value in byte
// order of the column names (values XML-escaped, names as they are), then
// "</tag>". An empty tag writes the column elements alone.
shared_string row_to_xml(const shared_string& tag, const row_values& row);

// Whether the backup may read the file a row names: a relative path below
// the data root, or a path below the folder of the setting record_location.
bool readable_backup_path(const shared_string& path);
// The file's content; empty for an empty path, a path the backup may not
// read (logged) or a file that cannot be read (logged by load_file).
shared_string load_backup_file(const shared_string& path);

// Stores content as the next member and answers the member's name.
shared_string add_backup_member(const shared_string& content, domain_backup& backup);

// For a column that holds a file path: an empty path or an empty (or
// unreadable) file removes the column from the row; otherwise the file
// becomes the next member and the column holds its number.
void attach_backup_file(const shared_string& path, const shared_string& column, row_values& row,
                        domain_backup& backup);

// Appends the account's "users" element (its columns, aliases, chat and the
// row of its type) to the backup.
void export_account_xml(int32_t account, domain_backup& backup);

// Replaces out with the pieces of the domain's backup archive, in order.
void export_domain_xml(int32_t domain, std::vector<shared_string>& out);

} // namespace pbx
