/*
 * The writer collects an archive as a list of strings, a header followed by content and padding,
 * and keeps size equal to their total so that the limit can be tested before anything is appended.
 * Members are added first and finish comes last, since it appends the end blocks. The reader walks
 * the archive from header to header, using the size field to find the next one. Both sides share
 * the name limits and field offsets defined here, so a change to one of them alters what is
 * written as well as what is accepted.
 */
#include "db/tar.h"

#include <cstring>

#include "core/files.h"
#include "core/format_text.h"
#include "core/logging.h"

namespace pbx {

namespace {

// The next field starts at offset 100, so a name of 98 bytes still leaves NULs behind it;
// tar_entry_name needs one of them within the first 99 bytes.
constexpr int longest_name = 98;
constexpr int tar_size_offset = 124;
// Eleven octal digits reach 8,589,934,591 bytes; the byte after them stays NUL from the zeroed
// header.
constexpr int tar_size_digits = 11;
constexpr int checksum_offset = 148;
constexpr int tar_type_offset = 156;


// What the reader accepts as a name: 1 to 98 bytes from 0x21 to 0x7F.
bool readable_name(const shared_string& name)
{
    if (name.empty() || name.length() > longest_name)
        return false;
    // A name with a blank or a UTF-8 byte is refused when writing, because tar_entry_name would
    // answer it with an empty name and read_tar would stop there.
    for (int i = 0; i < name.length(); i++) {
        unsigned char c = static_cast<unsigned char>(name.at(i));
        if (c < 0x21 || c > 0x7F)
            return false;
    }
    return true;
}

} // namespace

shared_string tar_octal(uint64_t value, int n)
{
    shared_string out('0', n);
    // Digits come out lowest first, so the text is filled from the right: value 10 with n = 4 sets
    // '2', then '1', then two zeros, giving "0012".
    for (int i = n - 1; i >= 0; i--) {
        out.set_at(i, char('0' + (value & 7)));
        value >>= 3;
    }
    return out;
}

// Writes no terminator and checks no bounds: the text must fit its field, and the zeroed header
// supplies the NUL behind it.
void tar_put_field(const shared_string& text, char* header, int offset)
{
    std::memcpy(header + offset, text.data(), size_t(text.length()));
}

shared_string tar_checksum(const char* header)
{
    // Bytes are summed as unsigned. The largest possible sum, 512 * 255 = 130560, is 377000 in
    // octal, so six digits always suffice.
    uint64_t sum = 0;
    for (int i = 0; i < tar_block; i++)
        sum += static_cast<unsigned char>(header[i]);
    shared_string out = tar_octal(sum, 6);
    out.append('\0');
    return out;
}

// "00000000012" gives 10, and leading blanks count like zeros. A NUL among the n bytes gives -1,
// so a size field must fill all the digits that are read.
int64_t tar_parse_octal(const char* text, int n)
{
    int64_t value = 0;
    for (int i = 0; i < n; i++) {
        char c = text[i];
        if (c == ' ')
            value *= 8;
        else if (c >= '0' && c <= '7')
            value = value * 8 + (c - '0');
        else
            return -1;
    }
    return value; // at most 11 digits: below 2^33, no overflow
}

shared_string tar_entry_name(const char* bytes, int64_t available)
{
    // At most 99 bytes are examined: the longest name of 98 and its NUL. A shorter remainder ends
    // the search earlier.
    int64_t limit = available < longest_name + 1 ? available : longest_name + 1;
    for (int64_t i = 0; i < limit; i++) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == 0)
            return i == 0 ? shared_string() : shared_string(bytes, int(i));
        if (c < 0x21 || c > 0x7F)
            return shared_string();
    }
    return shared_string();
}

int64_t tar_entry_size(const char* bytes, int64_t available)
{
    // A block cut off before the size field counts as size 0, and one cut inside it gives the
    // value of the digits present. read_tar refuses both afterwards because the type byte is
    // missing.
    if (available < tar_size_offset)
        return 0;
    int64_t n = available - tar_size_offset;
    return tar_parse_octal(bytes + tar_size_offset, int(n < tar_size_digits ? n : tar_size_digits));
}

// A refusal also raises left_out, so this is called once for each member. The two end blocks are
// not counted here; finish tests for them.
bool tar_writer::fits(int64_t more)
{
    if (limit <= 0 || size + more <= limit)
        return true;
    left_out++;
    if (log_enabled(log_category_webserver, 5))
        log_add_message_global(0, "tar: Cannot add file because it would exceed the total size", shared_string(),
                               log_category_webserver, 5);
    return false;
}

void tar_writer::add_header(const shared_string& name, bool folder, int64_t length)
{
    shared_string header('\0', tar_block);
    char* h = header.extend(0);
    tar_put_field(name, h, 0);
    tar_put_field(folder ? "0040755" : "0100644", h, 100);
    tar_put_field("0000764", h, 108);
    tar_put_field("0000144", h, 116);
    tar_put_field(tar_octal(uint64_t(length), tar_size_digits), h, tar_size_offset);
    tar_put_field(tar_octal(uint64_t(mtime), 11), h, 136);
    // The checksum is defined over a header whose own checksum field holds blanks, so it is
    // computed last, after all other fields. It overwrites seven of the eight blanks.
    tar_put_field("        ", h, checksum_offset);
    h[tar_type_offset] = folder ? '5' : '0';
    tar_put_field(tar_checksum(h), h, checksum_offset);
    chunks.push_back(header);
    size += tar_block;
}

void tar_writer::add_directory(const shared_string& path)
{
    // The slash is added before the check, so a folder path may have at most 97 bytes.
    shared_string name = path;
    name.append('/');
    if (!readable_name(name)) {
        log_global_text(log_category_general, 1, "tar: Name %s cannot be stored in the archive", name);
        return;
    }
    if (!fits(tar_block))
        return;
    add_header(name, true, 0);
}

void tar_writer::add_file(const shared_string& path, const shared_string& content)
{
    if (!readable_name(path)) {
        log_global_text(log_category_general, 1, "tar: Name %s cannot be stored in the archive", path);
        return;
    }
    int64_t length = content.length();
    // Tested before the header goes in, so a refused file leaves no header without content behind.
    if (!fits(tar_block + length))
        return;
    add_header(path, false, length);
    if (length == 0)
        return;
    chunks.push_back(content);
    size += length;
    // A file of 700 bytes is padded to 1024, so 324 NULs follow and size grows by 512 + 700 + 324
    // = 1536.
    int64_t padding = tar_padded(length) - length;
    if (padding > 0) {
        chunks.push_back(shared_string('\0', int(padding)));
        size += padding;
    }
}

// The end blocks are added to chunks itself, so this is called once, after the last member.
void tar_writer::finish(std::vector<shared_string>& out)
{
    if (limit > 0 && size + 2 * tar_block > limit) {
        out.clear();
        return;
    }
    chunks.push_back(shared_string('\0', 2 * tar_block));
    size += 2 * tar_block;
    out = chunks;
}

void tar_add_tree(tar_writer& writer, const shared_string& folder)
{
    // The folder header precedes its entries. When it is refused, the walk still goes on and the
    // entries are tried one by one.
    writer.add_directory(folder);
    std::vector<directory_entry> entries;
    list_directory(entries, folder);
    for (const directory_entry& entry : entries) {
        const shared_string path = path_in(folder, entry.name);
        if (entry.is_directory) {
            tar_add_tree(writer, path);
            continue;
        }
        shared_string content = load_file(path);
        if (!content.empty())
            writer.add_file(path, content);
    }
}

void read_tar(const shared_string& archive, tar_members& out)
{
    const char* bytes = archive.data();
    const int64_t total = archive.length();
    int64_t pos = 0;
    while (pos < total) {
        const char* block = bytes + pos;
        const int64_t left = total - pos;
        shared_string name = tar_entry_name(block, left);
        if (name.empty()) {
            // Zero blocks are stepped over instead of ending the archive, so members behind them
            // are still read. Any other block without a usable name ends the reading.
            int64_t n = left < tar_block ? left : tar_block;
            bool zero = true;
            for (int64_t i = 0; i < n && zero; i++)
                zero = block[i] == 0;
            if (!zero) {
                log_global_text(log_category_general, 0, "Configuration: This is not a tar file", shared_string());
                return;
            }
            pos += n;
            continue;
        }
        int64_t size = tar_entry_size(block, left);
        if (size < 0) {
            log_global_text(log_category_general, 0, "Configuration: This is not a tar file", shared_string());
            return;
        }
        // Extended headers of the POSIX format (python's tarfile writes one
        // in front of every member) are passed over; their records are not
        // applied, the member's own header follows.
        if (left > tar_type_offset && (block[tar_type_offset] == 'x' || block[tar_type_offset] == 'g')) {
            pos += tar_block + tar_padded(size);
            continue;
        }
        if (left <= tar_type_offset || block[tar_type_offset] != '0') {
            log_global_text(log_category_general, 0, "Configuration: Cannot read tar file %s", name);
            return;
        }
        // A member cut off by the end of the archive keeps the bytes that are there: with size 700
        // and 300 bytes left after the header, 300 are stored, and the position then passes the
        // end and stops the loop.
        int64_t content = left - tar_block;
        if (content < 0)
            content = 0;
        if (content > size)
            content = size;
        // A later member of the same name replaces the earlier one.
        out[std::string(name.data(), size_t(name.length()))] = archive.substr(int(pos + tar_block), int(content));
        // 64-bit: a forged size cannot wrap the position back.
        pos += tar_block + tar_padded(size);
    }
}

} // namespace pbx
