#pragma once
// Whole-file operations of the system: reading and writing table rows,
// settings, audio, web pages, certificates, dumps and exports. Paths are
// given in the system's own form ('/' separators) and go through
// native_path before use. Reads return the content; writes create missing
// directories on the way. Failures come back as results and as log lines
// (category GENERAL); nothing throws.
#include <cstdint>
#include <vector>

#include "core/shared_string.h"
#include "plat/file_system.h"

namespace pbx {

struct directory_entry {
    shared_string name;
    bool is_directory = false;
    uint32_t size = 0; // the low 32 bits of the file size
};

// The path in the platform's form: '\' becomes '/', NUL bytes are dropped,
// and '<' '>' '"' '|' '?' '*' ':' become 'x'. Not a sanitiser: names from
// outside go through safe_join.
shared_string native_path(const shared_string& path);

// base + "/" + name when name is a relative path without ".." components
// and without NUL bytes; empty otherwise (also for an empty name). For
// file names that come from outside (uploads, TFTP and HTTP names, REST ids).
shared_string safe_join(const shared_string& base, const shared_string& name);

// folder + "/" + name, for a name the system chose itself or read from the
// folder (names from outside go through safe_join).
shared_string path_in(const shared_string& folder, const shared_string& name);

// The whole content; empty on any failure (logged unless quiet) and for an
// empty file. Files of 2 GiB or more are refused.
shared_string load_file(const shared_string& path, bool quiet = false);

// Reads up to count bytes from offset. True when the file could be opened
// and sized; size and modified (seconds since the Unix epoch) are set then,
// content holds what could be read (empty past the end).
bool load_file_part(const shared_string& path, int64_t offset, int32_t count, uint32_t& size,
                    uint32_t& modified, shared_string& content);

// An existing file that is not a directory.
bool file_exists(const shared_string& path);
bool is_directory(const shared_string& path);
// The low 32 bits of the size; 0 when the file cannot be opened or sized.
uint32_t file_size(const shared_string& path);
// Last write in seconds since the Unix epoch; 0 when it cannot be read.
uint32_t file_time(const shared_string& path);

// Replaces the file with content (through "<name>.tmp", flushed, then
// renamed over it, so a crash never leaves half a file), creating missing
// directories. True only when content was written: an empty content leaves
// an empty file and gives false. mode applies to a newly created file.
bool save_file(const shared_string& content, const shared_string& path, unsigned mode = 0644);
// Appends content, creating the file and missing directories. True only
// when content was written.
bool append_file(const shared_string& content, const shared_string& path);

// An append target kept open from one append to the next: a file that takes
// a record at every change of a busy table (the index block files) is not
// opened and closed each time. The open file serves only while it still has
// a name: once it is removed or replaced (renamed over), the next append
// opens the path afresh. Appending to another path closes the kept one.
class kept_append_file {
public:
    // As append_file.
    bool append(const shared_string& content, const shared_string& path);
    void close();

private:
    plat::file file_;
    shared_string path_;
};

// Appends the directory's entries, sorted by name, without "." and "..".
// A directory that cannot be read leaves the list as it was.
void list_directory(std::vector<directory_entry>& out, const shared_string& path);

// Deletes the file; a failure is logged (level 1) unless quiet.
void remove_file(const shared_string& path, bool quiet = false);

} // namespace pbx
