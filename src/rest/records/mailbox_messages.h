#pragma once
// The mailbox of an extension over REST: every voicemail, fax and recording
// is a row of "messages" owned by the account (column user).
//
//   /rest/user/<u>/messages            GET: the count, or with "page" and
//                                      "size" one page of messages as
//                                      members keyed by row id; POST
//                                      {"id":"<row>","email":true}: the
//                                      message's voicemail e-mail
//   /rest/user/<u>/message/<id>        GET: the audio (byte ranges served)
//                                      or, for a fax, the PDF; "mark=read"
//                                      marks it read first; DELETE removes it
//   /rest/user/<u>/message/<id>/<expiry>/<signature>
//                                      the same without a login: signature
//                                      is the lower-case hex SHA-256 of
//                                      "<address>:<web_pass>:<id>:<expiry>"
//                                      (message_token), valid until the
//                                      expiry (seconds.milliseconds)
//
// A message of another account is never served, changed or deleted (404).
// Signed links are refused (403, no log line) when the account has no web
// password, when a segment is not plain digits, when the digest differs
// (compared in constant time) or when the link has expired. A message file
// is only read when usable_audio_path admits its name. Control half, under
// ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

void rest_user_messages(http_request& c, int32_t account, const shared_string& method, const shared_string& body,
                        const shared_string& query);
void rest_user_message(http_request& c, int32_t account, const shared_string& method, const shared_string& message,
                       const shared_string& expiry, const shared_string& signature, const shared_string& unused,
                       const shared_string& query);

// Whether the signed link's segments admit the request to the account's
// message: the checks above, against now_ms (milliseconds since 1970).
bool message_link_valid(int32_t account, const shared_string& message, const shared_string& expiry,
                        const shared_string& signature, uint64_t now_ms);

} // namespace pbx
