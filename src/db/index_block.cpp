#include "db/index_block.h"

#include <cstring>
#include <string>

#include "core/byte_order.h"
#include "core/files.h"
#include "plat/file_system.h"

namespace pbx {

namespace {

char* grow(shared_string& out, int n)
{
    return out.extend(n) + out.length() - n;
}

} // namespace

void put_index_row(shared_string& out, int32_t id)
{
    char* p = grow(out, 5);
    p[0] = 'r';
    store_be32(p + 1, uint32_t(id));
}

void put_index_column(shared_string& out, const shared_string& name)
{
    // Names are at most 255 bytes; the schema has no longer ones.
    const int n = name.length() > 255 ? 255 : name.length();
    char* p = grow(out, 2 + n);
    p[0] = 'c';
    p[1] = char(n);
    if (n > 0)
        std::memcpy(p + 2, name.data(), size_t(n));
}

void put_index_value(shared_string& out, char tag, const shared_string& value)
{
    const int n = value.length();
    char* p = grow(out, 5 + n);
    p[0] = tag;
    store_be32(p + 1, uint32_t(n));
    if (n > 0)
        std::memcpy(p + 5, value.data(), size_t(n));
}

void put_index_count(shared_string& out, int32_t count)
{
    char* p = grow(out, 5);
    p[0] = 'i';
    store_be32(p + 1, uint32_t(count));
}

void put_index_id(shared_string& out, int32_t id)
{
    store_be32(grow(out, 4), uint32_t(id));
}

void put_index_removal(shared_string& out)
{
    out.append('x');
}

// ---- reader ----

index_reader::index_reader(const shared_string& text)
    : text_(text), bytes_(reinterpret_cast<const unsigned char*>(text_.data())), length_(text_.length())
{
}

uint32_t index_reader::number_at(int32_t at) const
{
    return load_be32(bytes_ + at);
}

int32_t index_reader::id(int32_t n) const
{
    return int32_t(number_at(ids_at_ + 4 * n));
}

bool index_reader::next(index_record& out)
{
    const int64_t left = int64_t(length_) - position_;
    if (left <= 0)
        return false;
    out.tag = char(bytes_[position_]);
    out.text = shared_string();
    out.row = 0;
    out.count = 0;
    switch (out.tag) {
    case 'c': {
        if (left < 2)
            return false;
        const int32_t n = bytes_[position_ + 1];
        if (2 + n > left)
            return false;
        out.text = text_.substr(position_ + 2, n);
        position_ += 2 + n;
        return true;
    }
    case 'v':
    case 's': {
        if (left < 5)
            return false;
        const uint32_t n = number_at(position_ + 1);
        if (n >= 0x80000000u || 5 + int64_t(n) > left)
            return false;
        out.text = text_.substr(position_ + 5, int32_t(n));
        position_ += 5 + int32_t(n);
        return true;
    }
    case 'i': {
        if (left < 5)
            return false;
        const uint32_t n = number_at(position_ + 1);
        if (n >= 0x80000000u || 5 + 4 * int64_t(n) > left)
            return false;
        out.count = int32_t(n);
        ids_at_ = position_ + 5;
        position_ += 5 + 4 * int32_t(n);
        return true;
    }
    case 'r':
        if (left < 5)
            return false;
        out.row = int32_t(number_at(position_ + 1));
        position_ += 5;
        return true;
    case 'x':
        position_ += 1;
        return true;
    default:
        return false;
    }
}

// ---- paths ----

shared_string index_folder_path(const shared_string& directory)
{
    shared_string path(directory);
    path.append("/index");
    return path;
}

shared_string index_block_path(const shared_string& directory, int32_t block)
{
    shared_string path = index_folder_path(directory);
    path.append('/');
    path.append(shared_string(block));
    path.append(".bin");
    return path;
}

int32_t index_block_file_number(const shared_string& name)
{
    const int n = name.length() - 4;
    if (n < 1 || n > 7 || name.substr_from(n).not_equals(".bin"))
        return -1;
    if (n > 1 && name.at(0) == '0')
        return -1;
    int32_t block = 0;
    for (int i = 0; i < n; ++i) {
        const char c = name.at(i);
        if (c < '0' || c > '9')
            return -1;
        block = block * 10 + (c - '0');
    }
    return block <= index_block_of(INT32_MAX) ? block : -1;
}

void delete_directory_tree(const shared_string& folder)
{
    shared_string native = native_path(folder);
    std::string path(native.data(), size_t(native.length()));
    plat::remove_files_in_tree(path.c_str());
}

} // namespace pbx
