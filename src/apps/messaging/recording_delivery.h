#pragma once
// The files the server half reports complete (bus message 30): a message
// file becomes available and is completed by its type (duration, copies to
// other mailboxes, queued page playback, the fax mail), a comment recording
// is appended to its message, a finished call recording is announced to the
// administrators, and both are reported to the outside SOAP server.
//
//     recording_received(note, file);   // note: a fax's page count
//
// A file whose recording failed is never reported, so its message stays
// unavailable (`avail` empty) and nothing is mailed with a broken
// attachment.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

void recording_received(const shared_string& note, const shared_string& file);
// Mails the fax message's PDF to each of the owner's addresses, then
// applies the owner's `vmail_option`: "delete" only when a mail was queued
// (a fax that reached nobody stays), anything else marks it read.
void fax_email(int32_t pages, int32_t message);
// Posts the MailboxFile report of the file to the SOAP server of setting
// `soap_mailbox_file`; nothing without it.
void soap_mailbox_file(int32_t domain, const shared_string& call_id, const shared_string& file,
                       const shared_string& purpose);
// The MailboxFile envelope as it is posted.
shared_string soap_mailbox_file_envelope(const shared_string& call_id, const shared_string& file,
                                         const shared_string& purpose);

} // namespace pbx
