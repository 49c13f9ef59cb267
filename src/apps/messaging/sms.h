#pragma once
// SMS and MMS: the number an account sends from, texts to a list of
// numbers, the map from SMS numbers (`sani`, normalised for the account's
// domain) to accounts, and the delivery of a received message into the
// chat history of the right account. The gateway script sends and
// receives; these are the system's side of both directions.
//
// Control half, under ctrl_run_mutex (which also guards the number map).
#include <cstdint>
#include <utility>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

// The sender number of the account (0: the domain's), empty when the domain
// may not send SMS or no number is configured.
shared_string sms_sender_number(int32_t domain, int32_t account);
// Sends the text to each blank-separated number, in global form.
void sms_notify_numbers(int32_t domain, const shared_string& numbers, const shared_string& text);
// Rebuilds the number map from every account with an SMS number; of two
// accounts with the same number the later row wins.
void sms_number_map_rebuild();
// The account of the normalised number in the map; 0 for none.
int32_t sms_number_account(const shared_string& number);
// Every number of the map with its account, in the byte order of the
// numbers.
void sms_number_list(std::vector<std::pair<shared_string, int32_t>>& out);

void sms_receive(const shared_string& from, const shared_string& to, const shared_string& text);
void mms_receive(const shared_string& from, const shared_string& to, const shared_string& text,
                 const shared_string& content_type, const shared_string& content);

} // namespace pbx
