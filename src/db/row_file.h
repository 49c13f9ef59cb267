#pragma once
// The row file: one file per table row, "<directory>/<id>.xml", in one of two
// forms that may live side by side in a directory.
//
// XML form: the declaration line, then the element "row" with one child per
// column whose stored form is not empty, named after the column; the content
// is XML-escaped, and an encrypted column's child carries encrypted="true"
// and holds the base64 text of the cipher output. An all-empty row is
// "<row/>".
//
// Binary form: the magic "TLVB", then per field a 16-bit big-endian name
// length (bit 15 set for an encrypted value), the name, a 32-bit big-endian
// value length and the value bytes (the raw cipher output when encrypted).
// An all-empty row is the magic alone.
//
// Fields are written in ascending byte order of their names; the reader
// takes them in file order. The decoder never trusts a declared length: it
// cuts names and values to the bytes that remain, and stops at a value
// length of 2^31 or more keeping the fields before it.
#include <cstdint>
#include <map>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

// One decoded or to-be-encoded field of a row file.
struct row_field {
    shared_string name;
    // The stored form: the value itself, or for an encrypted field the
    // output of table_encrypt (raw bytes, also for the XML form, whose base64
    // is undone by the decoder and done by the encoder).
    shared_string value;
    bool encrypted = false;
};
using row_fields = std::vector<row_field>;

// Column name -> value, in byte order of the names.
using row_values = std::map<shared_string, shared_string>;

// The first four bytes of a binary row file.
extern const char* const row_file_magic;

// Appends the fields of a row file's text to out, in file order; fields with
// an empty name are left out. A text that is neither a binary file nor XML
// with the root "row" gives no field. With honour_encrypted clear the marks
// are ignored: bit 15 is masked off, the attribute "encrypted" is not looked
// at, every field comes back plain and an XML value is its unescaped content
// (the indexed tables read their files so).
void decode_row_fields(const shared_string& text, row_fields& out, bool honour_encrypted = true);

// The text of a row file from fields already in the order to write (the
// caller sorts them by name); fields with an empty stored form and names
// longer than 32767 bytes (which the binary form cannot hold) are left out.
// binary selects the "TLVB" form, else the XML form.
shared_string encode_row_fields(const row_fields& fields, bool binary);

// Decodes one row file for code outside the tables: every field under its
// name (a later one overwrites an earlier one), encrypted fields decrypted
// with table_decrypt. Empty for an empty text or one of neither form.
row_values read_row_file(const shared_string& text);

// Appends the id of every row file of the directory: each entry whose name
// is a decimal stem followed by exactly ".xml" and whose stem's value is
// above 0 ("007.xml" lists 7). Entries in name order; a missing directory
// lists nothing. Leftover "<name>.tmp" files of an interrupted write are
// removed on the way (logged at level 3).
void list_table_files(const shared_string& directory, std::vector<int32_t>& out);

// Removes the leftover "<name>.tmp" files of an interrupted write from the
// directory (logged at level 3), for a table that reads its rows from an
// index instead of listing them.
void remove_unfinished_files(const shared_string& directory);

// "<directory>/<id>.xml".
shared_string row_file_path(const shared_string& directory, int32_t id);

} // namespace pbx
