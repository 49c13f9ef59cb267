#pragma once
// The frame that every function-key writer of a line syntax shares: the
// phone's effective key list visited in order, one entry per key (a writer
// may skip a key), the entries joined by one line feed; and the one way of
// writing a value into a line, so that a label or parameter holding a line
// break cannot add settings of its own to a phone's file.

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "core/shared_string.h"
#include "prov/buttons/phone_buttons.h"

namespace pbx {

// What a writer knows while it writes one key.
struct button_frame {
    int32_t account = 0;
    int32_t domain = 0;              // account_domain of the account
    const void* context = nullptr;   // the writer's own (a model, options)
};

// Writes the entry of one key into entry (empty on entry); false skips the
// key, leaving no entry at all.
using button_entry_writer = bool (*)(const button_frame& frame, const phone_button& key, shared_string& entry);

// The entries of the keys that build_phone_buttons gives for the account's
// domain, the account and the MAC, joined with one line feed between two
// entries and none after the last; "" for an empty list.
shared_string write_button_entries(int32_t account, const shared_string& mac, button_entry_writer writer,
                                   const void* context);

// The value as it may stand in a line: CR and LF replaced by a blank. Other
// values come back unchanged.
shared_string line_value(const shared_string& value);
// Appends the format with its %s placeholders filled, in order, by the
// values, each through line_value. Only %s is meant: a value is never read
// as a number.
void append_line(shared_string& entry, const char* format, std::initializer_list<shared_string> values);

// Appends the format (format_text's %s, %m and %d, each taking the next
// value as text) with the values as they are: for the XML syntaxes, whose
// formats escape with %m where the phone reads a value.
void append_format(shared_string& entry, const char* format, std::initializer_list<shared_string> values);

// True when the type is one of the words of the list (separated by single
// blanks), compared exactly and case-sensitively.
bool button_type_in(const shared_string& type, const char* words);

// A writer's table of types is an array of rows with a member "words", in
// the order of comparison; the first row whose words hold the type decides.
// The last row, whose words are null, is the fallback of every other type.
template <class Row, size_t N>
const Row& button_row(const Row (&table)[N], const shared_string& type)
{
    for (const Row& row : table)
        if (row.words == nullptr || button_type_in(type, row.words))
            return row;
    return table[N - 1];
}

// How a row of a table takes a value: the key's parameter, a star code of
// the domain (a "domains" column) followed by the parameter, the star code
// alone, or nothing.
enum class key_value : uint8_t { parameter, code_and_parameter, code_alone, empty };
shared_string button_value(const button_frame& frame, const phone_button& key, key_value kind, const char* code);

// The column of the domain's row of "domains" ("name", the star codes).
shared_string domain_column(int32_t domain, const char* column);
// account_name of the account of the domain that has the number; "" when
// there is none.
shared_string button_account_number(int32_t domain, const shared_string& number);
// The "hoots" row of the paging group of the domain that has the number; 0
// when the number names no account or one that is not a paging group.
int32_t paging_group_row(int32_t domain, const shared_string& number);

} // namespace pbx
