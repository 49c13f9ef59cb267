#pragma once
// Deleting and resetting accounts.
//
// An account owns data in many places: its "users" row and names, its type
// row with the audio files that row names, its voicemail, recorded name and
// greetings, phones and registrations, call and chat history, address book,
// web pages, images, audit log and push registrations, and entries in the
// in-memory maps of other subsystems. delete_user removes all of it;
// delete_alias removes one name and hands the primary role on, or deletes
// the account with its last name. reset_extension and cleanup_extension
// empty an extension for a new occupant without losing its identity.
//
// Files named by rows are deleted silently (a missing file is skipped), and
// only below the data directory (see data_files.h). Nothing here reports
// to the caller. Control half, under ctrl_run_mutex.
#include <cstdint>

namespace pbx {

struct web_session;

// Deletes the account and all its data. Logs "Deleted user with id %d"
// (CONFIG, level 1). Ids of 0 and below name no account and do nothing.
void delete_user(int32_t account);

// Removes one "user_alias" row, logging "Deleting user with alias %s" with
// the account's address before the change. When it was the primary name,
// the account's lowest remaining alias row becomes primary (with its
// domain); with no name left the account is deleted.
void delete_alias(int32_t alias);

// delete_alias for every name of the account, lowest row first; the last
// one deletes the account.
void delete_account_aliases(int32_t account);

// Empties the extension's settings and personal data (recordings,
// voicemail, call records "cdre", address book). With keep_password, its
// "password", "web_pass", "mb_pin", "euse" and "max_regs" are set back
// (through the settings, with their side effects). Audit text "Reset
// extension".
void reset_extension(int32_t account, const web_session& session, bool keep_password);

// Empties the extension for a new user: recordings, voicemail, address book,
// the button layouts of its phones and its settings, keeping "password",
// "web_pass", "ldap_pass", "mb_pin" and "euse". Audit text "Cleanup
// extension".
void cleanup_extension(int32_t account, const web_session& session);

// Deletes the recorded name, the personal greetings and the voicemail
// messages (through the mailbox), then brings message waiting up to date.
void delete_extension_recordings(int32_t account);

} // namespace pbx
