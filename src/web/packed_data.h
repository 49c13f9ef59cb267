#pragma once
// The packed data file "telmond.dat": the built-in files of the web page
// store (pages, scripts, templates, the dictionary), read once at start
// before the threads run.
//
// Layout: four magic bytes, then the entries; every byte after the magic is
// scrambled by exclusive-or with the byte of packed_data_table at its file
// offset modulo 100 (the magic counts in the offset).
//   "ZWDT": the entries themselves, up to the end of the file.
//   "ZWD2": one compressed stream whose decompressed bytes are the entries.
//           It is a zlib stream (two header bytes, deflate blocks, Adler-32),
//           which inflate_stream requires; the packer writes it so.
// An entry: name length (1 byte), name, content length (3 bytes, big-endian,
// at most 16,777,215), content. A later entry of the same name replaces an
// earlier one; an entry cut short by the end keeps the bytes there are and
// ends the walk.
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

// The file read at start: from the working directory (the data directory)
// when it holds one, else from beside the program.
extern const char* const packed_data_file;

// The plain bytes of count bytes of data at offset: each byte combined with
// the table byte of its offset. Offsets outside data give 0 (and are not
// combined). Scrambling is the same operation.
shared_string packed_data_unscramble(const shared_string& data, int64_t offset, int64_t count);

// Reads the bytes of a packed data file into pages. With listing, appends
// one line "%d: %s (%d)\n" per entry (its offset, name and content length).
// False for another magic: "Could not read dictionary" is logged
// (WEBSERVER, level 1) and pages stay as they are.
bool read_packed_data(const shared_string& file, std::map<shared_string, shared_string>& pages,
                      shared_string* listing = nullptr);

// Reads packed_data_file into builtin_pages and sets web_pages_version;
// without one in the working directory the one beside the program. With
// list (the "--show-dict" option), prints each entry to the console.
void load_packed_data(bool list);

// ---- the packer ----

// The entries of files, in order, unscrambled and uncompressed. Names
// longer than 255 bytes and contents longer than 16,777,215 bytes cannot be
// packed: false, and error names the file.
bool packed_entries(const std::vector<std::pair<shared_string, shared_string>>& files, shared_string& out,
                    shared_string& error);
// A whole "ZWD2" file of the files.
bool pack_web_data(const std::vector<std::pair<shared_string, shared_string>>& files, shared_string& out,
                   shared_string& error);

} // namespace pbx
