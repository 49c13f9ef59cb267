#pragma once
// Tar archives held in memory: a writer that appends folders and files as
// 512-byte blocks under a size limit, and a reader that turns archive bytes
// into a map from member name to member bytes. Headers carry no magic and
// no owner names; GNU tar and python's tarfile read them.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

constexpr int tar_block = 512;

class tar_writer {
public:
    // limit 0 or less: no limit.
    tar_writer(int64_t mtime, int64_t limit) : mtime(mtime), limit(limit) {}

    // A folder header for path + "/".
    void add_directory(const shared_string& path);
    // A file header, the content and its padding to a whole block.
    void add_file(const shared_string& path, const shared_string& content);
    // Appends the two end blocks and hands the archive to out; out ends
    // empty when the end blocks would exceed the limit.
    void finish(std::vector<shared_string>& out);

    std::vector<shared_string> chunks; // the archive so far
    int64_t size = 0;                  // bytes in chunks
    int64_t mtime = 0;                 // written into every header
    int64_t limit = 0;
    // Members left out because they would exceed the limit.
    int left_out = 0;

private:
    bool fits(int64_t more);
    void add_header(const shared_string& name, bool folder, int64_t length);
};

// value as n octal digits, most significant first; only the lowest digits
// of a larger value.
shared_string tar_octal(uint64_t value, int n);
// Copies text into header at offset.
void tar_put_field(const shared_string& text, char* header, int offset);
// The checksum field of a header whose checksum field holds eight blanks:
// 6 octal digits and a NUL.
shared_string tar_checksum(const char* header);
// length rounded up to whole blocks.
inline int64_t tar_padded(int64_t length)
{
    return (length + tar_block - 1) / tar_block * tar_block;
}

// Blanks shift, digits '0'..'7' shift and add, anything else gives -1; an
// empty text 0.
int64_t tar_parse_octal(const char* text, int n);
// The member name of the block at bytes (available bytes left): the bytes
// before the first NUL, empty for a blank, control or non-ASCII byte, no
// NUL within 99 bytes, or too few bytes.
shared_string tar_entry_name(const char* bytes, int64_t available);
// The size field of the block at bytes: -1 when it does not parse.
int64_t tar_entry_size(const char* bytes, int64_t available);

// Appends the folder (also when it does not exist) and everything below it:
// subfolders recursively, non-empty readable files as members.
void tar_add_tree(tar_writer& writer, const shared_string& folder);

using tar_members = std::map<std::string, shared_string>;
// The file members of the archive by name; reading stops at the first
// member it cannot use (logged), keeping the members read before it.
// Extended headers ("x", "g") are passed over without applying them.
void read_tar(const shared_string& archive, tar_members& out);

} // namespace pbx
