#include "db/row_file.h"

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/byte_order.h"
#include "core/encoding.h"
#include "core/files.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/text_escape.h"
#include "core/text_utils.h"
#include "core/xml_element.h"
#include "crypto/value_cipher.h"

namespace pbx {

const char* const row_file_magic = "TLVB";

namespace {

// Base64 groups between line breaks of an encrypted XML value: in practice
// one unbroken line.
constexpr int row_file_base64_groups_per_line = 65536;
constexpr int max_name_length = 0x7fff;
constexpr int64_t max_value_length = 0x7fffffff;

bool is_binary(std::string_view s) { return s.size() >= 4 && s.substr(0, 4) == row_file_magic; }

// Byte at i as unsigned, 0 past the end.
unsigned byte_at(std::string_view s, size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; }

void decode_binary(const shared_string& text, std::string_view s, row_fields& out, bool honour_encrypted)
{
    const size_t n = s.size();
    size_t pos = 4;
    while (pos < n) {
        const unsigned b0 = byte_at(s, pos);
        const unsigned b1 = byte_at(s, pos + 1);
        const bool encrypted = honour_encrypted && (b0 & 0x80) != 0;
        const size_t name_length = ((b0 & 0x7f) << 8) | b1;
        const size_t name_start = pos + 2 > n ? n : pos + 2;
        const size_t name_end = name_start + name_length > n ? n : name_start + name_length;
        pos = name_end;
        const uint32_t value_length = uint32_t(byte_at(s, pos)) << 24 | uint32_t(byte_at(s, pos + 1)) << 16 |
                                      uint32_t(byte_at(s, pos + 2)) << 8 | uint32_t(byte_at(s, pos + 3));
        // Only a damaged file declares 2 GiB or more: nothing after it can
        // be trusted.
        if (value_length > max_value_length)
            return;
        const size_t value_start = pos + 4 > n ? n : pos + 4;
        const size_t value_end = n - value_start < value_length ? n : value_start + value_length;
        pos = value_end;
        if (name_end == name_start)
            continue;
        row_field& f = out.emplace_back();
        f.name = text.substr(int(name_start), int(name_end - name_start));
        f.value = text.substr(int(value_start), int(value_end - value_start));
        f.encrypted = encrypted;
    }
}

void decode_xml(const shared_string& text, row_fields& out, bool honour_encrypted)
{
    const xml_element root(text, true);
    if (!root.name.equals("row"))
        return;
    static const shared_string encrypted_name("encrypted");
    shared_string content = root.content;
    while (!content.empty()) {
        const xml_element child(xml_take_element(content));
        if (child.name.empty())
            continue;
        row_field& f = out.emplace_back();
        f.name = child.name;
        f.value = xml_unescape(child.content);
        if (honour_encrypted && !child.attributes.empty() && child.attribute(encrypted_name).equals("true")) {
            f.encrypted = true;
            f.value = base64_decode(f.value);
        }
    }
}

shared_string encode_binary(const row_fields& fields)
{
    int64_t total = 4;
    for (const row_field& f : fields)
        if (!f.value.empty() && f.name.length() <= max_name_length)
            total += 6 + f.name.length() + f.value.length();
    shared_string out;
    if (total <= max_value_length)
        out.reserve(int(total));
    out.append(row_file_magic);
    for (const row_field& f : fields) {
        if (f.value.empty() || f.name.length() > max_name_length)
            continue;
        const uint32_t n = uint32_t(f.name.length()) | (f.encrypted ? 0x8000u : 0u);
        const uint32_t m = uint32_t(f.value.length());
        append_be16(out, n);
        out.append(f.name);
        append_be32(out, m);
        out.append(f.value);
    }
    return out;
}

// The declaration, then <row> with one <name>escaped value</name> per
// field that has a name and a value (an encrypted one base64 encoded and
// marked encrypted="true"), all on one line; <row/> when none has.
// Written piece by piece into a buffer of the final size: a row is written
// at every change of a setting, also on the call paths.
shared_string encode_xml(const row_fields& fields)
{
    static const char declaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
    static const char encrypted_mark[] = " encrypted=\"true\"";
    const int declaration_length = int(sizeof declaration - 1);
    const int mark_length = int(sizeof encrypted_mark - 1);
    std::vector<shared_string> contents(fields.size());
    int64_t total = declaration_length + 11; // <row></row>
    for (size_t k = 0; k < fields.size(); ++k) {
        const row_field& f = fields[k];
        if (f.value.empty() || f.name.empty() || f.name.length() > max_name_length)
            continue;
        contents[k] =
            xml_escape(f.encrypted ? base64_encode(f.value, row_file_base64_groups_per_line) : f.value);
        total += 5 + 2 * int64_t(f.name.length()) + contents[k].length() + (f.encrypted ? mark_length : 0);
    }
    shared_string out;
    if (total <= max_value_length)
        out.reserve(int(total));
    out.append(declaration);
    out.append("<row");
    bool any = false;
    for (size_t k = 0; k < fields.size(); ++k) {
        if (contents[k].empty())
            continue;
        const row_field& f = fields[k];
        out.append(any ? "<" : "><");
        any = true;
        out.append(f.name);
        if (f.encrypted)
            out.append(encrypted_mark);
        out.append('>');
        out.append(contents[k]);
        out.append("</");
        out.append(f.name);
        out.append('>');
    }
    if (any)
        out.append("</row>");
    else
        out.append("/>");
    return out;
}

} // namespace

void decode_row_fields(const shared_string& text, row_fields& out, bool honour_encrypted)
{
    if (text.empty())
        return;
    const std::string_view s = view_of(text);
    if (is_binary(s))
        decode_binary(text, s, out, honour_encrypted);
    else
        decode_xml(text, out, honour_encrypted);
}

shared_string encode_row_fields(const row_fields& fields, bool binary)
{
    return binary ? encode_binary(fields) : encode_xml(fields);
}

row_values read_row_file(const shared_string& text)
{
    row_fields fields;
    decode_row_fields(text, fields);
    row_values values;
    for (row_field& f : fields)
        values[f.name] = f.encrypted ? table_decrypt(f.value) : f.value;
    return values;
}

namespace {

// A write cut short (the process killed between writing and renaming)
// leaves "<file>.tmp" beside the intact file.
bool is_unfinished_file(const directory_entry& e)
{
    return !e.is_directory && e.name.length() > 4 && e.name.right(4).equals(".tmp");
}

void remove_listed_file(const shared_string& directory, const shared_string& name)
{
    shared_string path = directory;
    path.append('/');
    path.append(name);
    remove_file(path, true);
}

void log_unfinished_removed(int32_t removed, const shared_string& directory)
{
    if (removed > 0 && log_enabled(log_category_general, 3)) {
        shared_string text;
        format_text(text, "Removed %d unfinished files in %s", 2, format_arg_int(removed), format_arg_string(directory));
        log_add_message_global(0, text, shared_string(), log_category_general, 3);
    }
}

} // namespace

void list_table_files(const shared_string& directory, std::vector<int32_t>& out)
{
    std::vector<directory_entry> entries;
    list_directory(entries, directory);
    int32_t removed = 0;
    for (const directory_entry& e : entries) {
        if (is_unfinished_file(e)) {
            remove_listed_file(directory, e.name);
            ++removed;
            continue;
        }
        const shared_string stem = e.name.field(0, '.');
        if (!stem.is_number() || e.name.length() != stem.length() + 4)
            continue;
        if (!e.name.right(4).equals(".xml") || !e.name.left(stem.length()).equals(stem))
            continue;
        const int32_t id = stem.to_int();
        if (id > 0)
            out.push_back(id);
    }
    log_unfinished_removed(removed, directory);
}

void remove_unfinished_files(const shared_string& directory)
{
    std::vector<directory_entry> entries;
    list_directory(entries, directory);
    int32_t removed = 0;
    for (const directory_entry& e : entries)
        if (is_unfinished_file(e)) {
            remove_listed_file(directory, e.name);
            ++removed;
        }
    log_unfinished_removed(removed, directory);
}

shared_string row_file_path(const shared_string& directory, int32_t id)
{
    shared_string path = directory;
    path.append('/');
    path.append(shared_string(id));
    path.append(".xml");
    return path;
}

} // namespace pbx
