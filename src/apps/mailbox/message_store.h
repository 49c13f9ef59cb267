#pragma once
// The message store: every voicemail, received fax, call recording and
// queued page is one row of "messages" and one file under the data root
// ("recordings/msg<id>.wav" or ".pdf"), with an optional MP3 companion of
// the same name. Copies may share one file; a file goes with the last row
// that names it, and only when it is a plain path below the data root.
//
//     const int32_t m = message_create(call, account, shared_string("com"), shared_string("wav"));
//     // messages row m: filename "recordings/msg<m>.wav", new "true", type "com"
//
// Times in `start` are time_ms texts ("12.5" is 12,005 ms).
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// A new row of the account for the call object: its file is
// "recordings/msg<id>.<extension>" for a bare extension, or the fourth
// argument itself when that holds "/" and a further component. Columns are
// set user, from, to, did, start, filename, new, type; the row file is
// written once, with `type`. 0 when no row could be made.
int32_t message_create(int32_t call, int32_t account, const shared_string& type, const shared_string& extension);
// A copy of the source row for the account, sharing its files. keep_call_id
// links it to the source (same `callid`); otherwise its `callid` is
// "<source callid>#<account>".
int32_t message_add(int32_t account, int32_t source, bool keep_call_id, const shared_string& delcopy);
// A queued page row of the account ("page", file "recordings/msg<id>.wav").
int32_t message_create_page(int32_t account, const shared_string& from, const shared_string& to,
                            const shared_string& call_id);
// Removes the row; its files go unless the row is "permanent" or another
// row names the same file. An unknown id deletes nothing.
void message_delete(int32_t message);
// Every row of the account marked "deleted" goes through message_delete.
void mailbox_purge_deleted(int32_t account);
// Adds the word to the row's attribute set (`urgent`: sorted, each word
// once) and saves the row.
void message_add_attribute(int32_t message, const shared_string& word);
// The rows of the call (same `callid`) become saved, and the waiting state
// of each row's owner is recounted. An empty call id links no rows: only
// the given row is marked.
void messages_mark_read_by_call(const shared_string& call_id, int32_t message);

// The account's kept voicemail: the reading queue ("<row>:<number>", new
// ones first, each group by row id; numbers count all in row-id order) and
// the counts. Rows whose file has been gone for more than an hour are
// removed on the way.
struct message_counts {
    shared_string queue;
    int32_t new_count = 0;
    int32_t saved = 0;
    int32_t new_urgent = 0;
    int32_t saved_urgent = 0;
    int32_t new_private = 0;
    int32_t saved_private = 0;
};
message_counts mailbox_count_messages(int32_t account);
// The six counts in the order new, saved, new urgent, saved urgent, new
// private, saved private (the domain restore's form).
void mailbox_count_into(int32_t account, int32_t counts[6]);

// Copies the source row to the extensions the destination account stands
// for (an extension: the names typed; an agent group: its agents; a hunt
// group: its three stages), each extension once, each copy with its own
// file. False only when the destination names no one.
bool mailbox_copy_message(int32_t destination, int32_t source_account, int32_t source,
                          const shared_string& destination_text);

// The download link of the message for e-mails, valid for 30 minutes:
// "<web base>/rest/user/<address>/message/<id>/<expiry>/<token>.wav".
shared_string message_url(int32_t domain, int32_t account, int32_t message);
// The token of such a link: lower-case hex SHA-256 of
// "<address>:<web password>:<id>:<expiry>".
shared_string message_token(const shared_string& address, const shared_string& web_password, int32_t message,
                            const shared_string& expiry);

// The mailbox action URL of a new voicemail (the owner's or the domain's
// "acturl_mailbox"): the owner's names, the row's columns, the owner's cell
// numbers that take calls and the transcript as the URL's variables.
// Nothing for an empty URL.
void message_action_url(int32_t domain, int32_t message, const shared_string& text, const shared_string& url);

} // namespace pbx
