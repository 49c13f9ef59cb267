#pragma once
// Index block files of the indexed tables: "<directory>/index/<n>.bin" holds
// the column indexes of the row ids 2048 n to 2048 n + 2047 as a stream of
// records with no header, no count and no terminator. Each record is a
// one-byte tag and its fields; numbers are big-endian, names and values raw
// bytes:
//
//   'c' name length (8 bits), name     current column = the named column
//   'v' value length (32 bits), value  current value = the value
//   'i' count (32 bits), count row ids each listed row holds the current
//                                      value in the current column
//   'r' row id (32 bits)               current row = the id
//   's' value length (32 bits), value  the current row holds the value in
//                                      the current column
//   'x'                                the current row is removed
//
// A file is a snapshot ('c', 'v', 'i' only) followed by appended changes
// ('r', 'c', 's', 'x'), or changes alone. A reader starts with no column,
// row 0 and the empty value.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// Row ids per block file.
constexpr int32_t index_block_ids = 2048;

constexpr int32_t index_block_of(int32_t id) { return id / index_block_ids; }

// The state of one block file of an indexed table.
struct index_block {
    // Rows of the table whose ids fall in the block.
    int32_t row_count = 0;
    // 's' records counted since the file was last written whole (also those
    // read from the file at load).
    uint32_t pending_count = 0;
    // The row and column that the records queued or appended so far leave
    // current; 0 and empty: none, the next change selects both.
    int32_t row_marker = 0;
    shared_string column_marker;
    // Change records not yet appended to the file.
    shared_string queue;
};

// Appending records to a byte string.
void put_index_row(shared_string& out, int32_t id);
void put_index_column(shared_string& out, const shared_string& name);
// 's' or 'v' with its value.
void put_index_value(shared_string& out, char tag, const shared_string& value);
// 'i' with the count, then the ids are appended with put_index_id.
void put_index_count(shared_string& out, int32_t count);
void put_index_id(shared_string& out, int32_t id);
void put_index_removal(shared_string& out);

// One record as the reader hands it out.
struct index_record {
    char tag = 0;
    // 'c': the name; 'v' and 's': the value (views of the file's text).
    shared_string text;
    // 'r': the row id as stored (ids of 2^31 and above come out negative).
    int32_t row = 0;
    // 'i': the number of ids; read them with index_reader::id.
    int32_t count = 0;
};

// Takes the records off the front of a block file's text. Every declared
// length and count is checked against the bytes present: a record that does
// not fit, a length or count of 2^31 or more, a name length that runs past
// the end and an unknown tag end the reading; what came before stays.
class index_reader {
public:
    explicit index_reader(const shared_string& text);

    // The next record; false at the end of the text or at a record that
    // ends the reading.
    bool next(index_record& out);
    // Id number n (0 .. count - 1) of the last 'i' record.
    int32_t id(int32_t n) const;
    // Bytes taken so far.
    int32_t position() const { return position_; }

private:
    uint32_t number_at(int32_t at) const;

    shared_string text_;
    const unsigned char* bytes_;
    int32_t length_;
    int32_t position_ = 0;
    int32_t ids_at_ = 0;
};

// "<directory>/index" and "<directory>/index/<n>.bin".
shared_string index_folder_path(const shared_string& directory);
shared_string index_block_path(const shared_string& directory, int32_t block);

// The block number of a file of the index folder: its name is the decimal
// number without leading zeros (just "0" for block 0) followed by ".bin",
// and the number is a block that a positive 32-bit row id can have. -1 for
// every other name.
int32_t index_block_file_number(const shared_string& name);

// Deletes every file of the folder and of its subfolders whose names do not
// begin with '.', without messages. Folders are never removed and symbolic
// links never followed (a link is deleted, not what it points to).
void delete_directory_tree(const shared_string& folder);

} // namespace pbx
