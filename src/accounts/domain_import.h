#pragma once
// The domain restore: reads a domain backup archive (see domain_export.h)
// into a domain that exists. The backup's accounts, administrators, web
// logins, address book entries, web pages, button templates, phones,
// images, audio files, numbers, dial plans and trunks become new rows of
// the domain; the domain's own columns are overwritten, its name never;
// attached files are written under new names that the restore makes; at
// the end the names that the backup carries for trunks, dial plans,
// locations, music on hold and page audio become row ids again.
//
// The archive comes from outside. No file is written at a path that the
// archive names: every file goes to a name made here from a new row id
// (created 0640). A file column whose member is missing or empty is left
// empty, so no text of the archive is later used as a path. A member is
// only looked up by its name, and it is never larger than the archive.
//
// Accounts are made with create_user, which skips the permission test and
// refuses names in use; the "domains" element overwrites every column of
// the domain, its limits included. The restore is for system
// administrators only.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/resultset.h"
#include "core/shared_string.h"
#include "core/text_utils.h"
#include "db/row_file.h"
#include "db/tar.h"

namespace pbx {

enum class domain_restore_result {
    // Restored (each element as far as it could be).
    restored,
    // The domain has no row: nothing is restored or fixed up.
    no_domain,
    // The body is no tar archive (no member could be read).
    no_archive,
    // The archive has no member "domain.xml".
    no_document,
    // The document's root is not "domain".
    not_a_domain,
};

// Restores the archive into the domain. Except for no_domain, the fix-ups
// and the rebuild of the SMS number map run whatever the archive held.
domain_restore_result import_domain_xml(int32_t domain, const shared_string& archive);

// Clears out, then out[tag] = the decoded content of every child element of
// text, in document order (a later tag replaces an earlier one).
void read_xml_fields(const shared_string& text, row_values& out);
// The same, but children with list_tag append their raw content to list.
void read_xml_fields_and_list(const shared_string& text, row_values& out, const shared_string& list_tag,
                              string_vector& list);

// The raw contents of the body children of an extension that are lists.
struct account_body_lists {
    string_vector messages;
    string_vector adrbook;
    string_vector webpages;
    string_vector macs;
    string_vector chat;
};
// Clears out and the lists, then reads the children of an account's body.
void read_xml_body_lists(const shared_string& text, row_values& out, account_body_lists& lists);

// When fields[column] names a non-empty member, writes it to file and sets
// fields[column] = file. False (fields unchanged) otherwise.
bool restore_backup_file(const shared_string& column, row_values& fields, const tar_members& archive,
                         const shared_string& file);

// What the accounts of one restore leave for its end.
struct account_restore_state {
    // The CO lines made; the fix-ups resolve their trunks.
    resultset colines;
    // The raw "chat" elements of every account made. They are restored once
    // all accounts exist, so that a conversation with an account further on
    // in the document finds it.
    string_vector chats;
};

// Restores the content of one "users" element as a new account of the
// domain.
void import_account_xml(int32_t domain, const shared_string& content, const tar_members& archive,
                        account_restore_state& state);
// Restores one "chat" element (a conversation with its messages).
void import_chat_xml(int32_t domain, const shared_string& content);

} // namespace pbx
