#include "web/packed_data.h"

#include <array>
#include <cstdio>

#include "core/deflate.h"
#include "core/files.h"
#include "core/format_text.h"
#include "core/inflate.h"
#include "core/logging.h"
#include "plat/file_system.h"
#include "web/web_pages.h"

namespace pbx {

const char* const packed_data_file = "telmond.dat";

namespace {

constexpr int table_size = 100;
constexpr int64_t longest_name = 255;
constexpr int64_t longest_content = 0xFFFFFF;

// The scrambling bytes: a fixed sequence of our own (a small xorshift).
constexpr std::array<uint8_t, table_size> make_table()
{
    std::array<uint8_t, table_size> t{};
    uint32_t x = 0x7E1D0A5Bu;
    for (int i = 0; i < table_size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        t[size_t(i)] = uint8_t(x >> 11);
    }
    return t;
}
constexpr std::array<uint8_t, table_size> packed_data_table = make_table();

// Reads the entries of plain from offset first to the end.
void walk_entries(const shared_string& plain, int64_t first, std::map<shared_string, shared_string>& pages,
                  shared_string* listing)
{
    const int64_t end = plain.length();
    const auto* bytes = reinterpret_cast<const uint8_t*>(plain.data());
    auto byte_at = [&](int64_t at) { return at < end ? bytes[at] : uint8_t(0); };
    int64_t at = first;
    while (at < end) {
        const int64_t entry = at;
        const int64_t name_length = byte_at(at);
        at += 1;
        const shared_string name = plain.substr(int(at), int(std::min(name_length, end - at)));
        at += name_length;
        const int64_t length = int64_t(byte_at(at)) << 16 | int64_t(byte_at(at + 1)) << 8 | byte_at(at + 2);
        at += 3;
        const int64_t available = at < end ? std::min(length, end - at) : 0;
        const shared_string content = plain.substr(int(std::min(at, end)), int(available));
        at += length;
        pages[name] = content;
        if (listing) {
            shared_string line;
            format_text(line, "%d: %s (%d)\n", 3, format_arg_int64(entry), format_arg_string(name),
                        format_arg_int64(length));
            listing->append(line);
        }
        if (at > end)
            break; // cut short: the bytes there were are kept
    }
}

} // namespace

shared_string packed_data_unscramble(const shared_string& data, int64_t offset, int64_t count)
{
    if (count <= 0 || count > 0x7FFFFFFF)
        return shared_string();
    shared_string out(nullptr, int(count));
    char* p = out.extend(0);
    const int64_t length = data.length();
    const auto* in = reinterpret_cast<const uint8_t*>(data.data());
    for (int64_t i = 0; i < count; ++i) {
        const int64_t at = offset + i;
        p[i] = at >= 0 && at < length ? char(in[at] ^ packed_data_table[size_t(at % table_size)]) : char(0);
    }
    return out;
}

bool read_packed_data(const shared_string& file, std::map<shared_string, shared_string>& pages,
                      shared_string* listing)
{
    const shared_string magic = file.left(4);
    if (magic.equals("ZWDT")) {
        // Unscrambled in place of the file: offsets stay those of the file.
        shared_string plain = magic;
        plain.isolate();
        plain.append(packed_data_unscramble(file, 4, file.length() - 4));
        walk_entries(plain, 4, pages, listing);
        return true;
    }
    if (magic.equals("ZWD2")) {
        std::vector<shared_string> pieces;
        inflate_stream(packed_data_unscramble(file, 4, file.length() - 4), pieces);
        int64_t total = 0;
        for (const shared_string& piece : pieces)
            total += piece.length();
        shared_string plain;
        if (total > 0 && total <= 0x7FFFFFFF) {
            plain.reserve(int(total));
            for (const shared_string& piece : pieces)
                plain.append(piece);
        }
        walk_entries(plain, 0, pages, listing);
        return true;
    }
    if (log_enabled(log_category_webserver, 1))
        log_add_message_global(0, shared_string("Could not read dictionary"), shared_string(),
                               log_category_webserver, 1);
    return false;
}

shared_string packed_data_beside_program()
{
    std::string program;
    if (plat::program_file(program) != 0)
        return shared_string();
    const std::size_t slash = program.rfind('/');
    if (slash == std::string::npos)
        return shared_string();
    return load_file(shared_string((program.substr(0, slash + 1) + packed_data_file).c_str()));
}

void load_packed_data(bool list)
{
    // A copy in the data directory stands in for the one the build put
    // beside the program.
    shared_string file = load_file(shared_string(packed_data_file), true);
    if (file.empty())
        file = packed_data_beside_program();
    shared_string listing;
    if (!read_packed_data(file, builtin_pages, list ? &listing : nullptr))
        return;
    web_pages_version = web_pages_version_of(file);
    if (list && !listing.empty())
        std::fwrite(listing.data(), 1, size_t(listing.length()), stdout);
}

bool packed_entries(const std::vector<std::pair<shared_string, shared_string>>& files, shared_string& out,
                    shared_string& error)
{
    out.clear();
    for (const auto& [name, content] : files) {
        if (name.length() > longest_name || content.length() > longest_content) {
            format_text(error, "%s: %s too long", 2, format_arg_string(name),
                        format_arg_text(name.length() > longest_name ? "name" : "content"));
            return false;
        }
        out.append(char(name.length()));
        out.append(name);
        const int64_t n = content.length();
        out.append(char(n >> 16));
        out.append(char(n >> 8));
        out.append(char(n));
        out.append(content);
    }
    return true;
}

bool pack_web_data(const std::vector<std::pair<shared_string, shared_string>>& files, shared_string& out,
                   shared_string& error)
{
    shared_string entries;
    if (!packed_entries(files, entries, error))
        return false;
    // Scrambled as it will stand in the file, behind the four magic bytes.
    const shared_string stream = deflate_compress_final(entries);
    shared_string placed(char(0), 4);
    placed.append(stream);
    out = "ZWD2";
    out.isolate();
    out.append(packed_data_unscramble(placed, 4, stream.length()));
    return true;
}

} // namespace pbx
