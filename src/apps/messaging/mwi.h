#pragma once
// Message waiting: the account's `vm_indicator` ("new/saved (new urgent/
// saved urgent)"), the message-summary body built from it, and the NOTIFY
// sender that serves every event package. A SIP contact gets the NOTIFY in
// its registration's dialog (bus message 52, the body kept in the row's
// `ct` and `body`); an "http" or "https" contact gets the body by POST; a
// "soap" or "soaps" contact gets nothing.
//
//     mwi_update(account);   // recount; a changed text is stored through
//                            // set_account_setting, which notifies
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"
#include "net/neighbours.h"

namespace pbx {

// Recounts the account's messages and stores the new `vm_indicator` when it
// changed (the account-setting writer sends the notification).
void mwi_update(int32_t account);
// The message-summary body of the account, each line ended by CR LF.
shared_string mwi_body(int32_t account);
// The message-summary NOTIFY to the registration (0: every target of the
// account, and a hot-desking extension of it), then the feature key of the
// domain's `code_govm`, the web sockets and the push tokens of the account.
void mwi_notify_account(int32_t account, int32_t registration);
// One NOTIFY body to the registration, or with 0 to every target of the
// account for the event.
void notify_account(int32_t account, int32_t registration, const shared_string& event,
                    const shared_string& content_type, const shared_string& body);
// One NOTIFY to one registration, by the scheme of its contact.
void notify_registration(int32_t domain, int32_t registration, const shared_string& event,
                         const shared_string& content_type, const shared_string& body);
// The answer of an HTTP contact's POST: logged, never retried.
void mailbox_web_reply(const shared_string& context, const shared_string& address, const shared_string& upload_file,
                       int status, const shared_string& body, const header_list& headers);

} // namespace pbx
