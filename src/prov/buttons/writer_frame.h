#pragma once
// The frame that every function-key writer of a line syntax shares: the
// phone's effective key list visited in order, one entry per key (a writer
// may skip a key), the entries joined by one line feed; and the one way of
// writing a value into a line, so that a label or parameter holding a line
// break cannot add settings of its own to a phone's file.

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

// The column of the domain's row of "domains" ("name", the star codes).
shared_string domain_column(int32_t domain, const char* column);
// account_name of the account of the domain that has the number; "" when
// there is none.
shared_string button_account_number(int32_t domain, const shared_string& number);
// The "hoots" row of the paging group of the domain that has the number; 0
// when the number names no account or one that is not a paging group.
int32_t paging_group_row(int32_t domain, const shared_string& number);

} // namespace pbx
