#pragma once
// Work over all accounts of a domain or on domain-wide state: numbers
// normalised again after the domain's country or area code changed, the
// domain's log-level text applied, weak extension credentials replaced,
// live registrations counted; beside them the CDR text file, the values of
// the music-on-hold edit form and the files registered for deletion in
// "wipers".
//
// Nothing here reports errors to the caller except append_cdr_file_line.
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

struct web_session;

// The separator of the CDR file's header names (the stored name of the
// setting keeps its spelling).
constexpr int setting_cdr_field_seperator = 213;

// The most messages a domain's in-memory log keeps.
constexpr int domain_log_length_limit = 500;

// The header names of a CDR text file, in order.
extern const char* const cdr_header_names[19];

// Normalises the domain's stored numbers again: the names of its aliases
// (from their typed "display"), the address-book numbers (from their typed
// forms) and the "cells" rows of its extensions. With reinit_trunks, every
// trunk of the domain is posted again afterwards (its number list depends
// on the "+" names).
void normalize_domain_numbers(int32_t domain, bool reinit_trunks);

// Applies a log-level text: blank-separated "name=value" entries. "length"
// is the number of messages the domain's log keeps (0..500); a log
// category's name sets the domain's level of that category; other names
// belong to the SIP log filter and are skipped here. Afterwards the cached
// SIP log filter of the domain is dropped and the text goes to the server
// half.
void set_domain_log_levels(int32_t domain, const shared_string& text);

// Replaces the weak ones among an extension's SIP password, web password
// and mailbox PIN by random ones through the account setter (so its
// password history and credential push apply), with an audit entry naming
// them. An account that is no extension is left alone.
void secure_extension(int32_t account, const web_session& session);

// The live contacts (registrations, web clients, push tokens) of the
// domain's enabled extensions.
int32_t count_domain_registrations(int32_t domain);

// Appends line to the CDR text file at path (blanks, tabs, CR and LF around
// it trimmed). A file that does not exist yet is created (mode 0640,
// exclusively, so two writers never both write the header) with the header
// line in front of the line. False for an empty path or a failed write.
bool append_cdr_file_line(const shared_string& path, const shared_string& line);

// The session variables of the music-on-hold edit form: "moh_id" (row as
// decimal) and "moh_name", "moh_type", "moh_file", "moh_domain" of the
// "mohs" row; all five empty for row 0.
void moh_edit_values(web_session& session, int32_t row);

// Deletes the files that "wipers" rows name (all but those of the context
// "record"), then every row. Only paths inside the data directory are
// deleted; others are logged "Cannot remove file %s" and left alone.
void purge_wipers();

} // namespace pbx
