#pragma once
// The syslog store: per account, a bounded list of the syslog messages that
// arrived from the device addresses registered for that account, readable
// as JSON through the REST interface. Memory only; a list is trimmed to the
// setting syslog_max_size when a message arrives for its account, and kept
// when its sources go away.
//
// Control half, under ctrl_run_mutex: syslog_receive on the main loop
// thread, the others from account changes, registrations, provisioning and
// REST requests.
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>

#include "core/shared_string.h"

namespace pbx {

struct address_port;

constexpr int setting_syslog_max_size = 385;

struct syslog_message {
    int32_t facility = 0;
    int32_t level = 0;
    uint64_t time = 0;  // wall clock, ms since 1970
    shared_string text; // the datagram after the priority field
};

// Sender address bytes (4 or 16) -> the accounts registered for it; an
// address is present while it has at least one account.
extern std::map<std::string, std::set<int32_t>> syslog_sources;
// Account -> its messages, oldest first; present from the first message on.
extern std::map<int32_t, std::deque<syslog_message>> syslog_messages;

// Stores one datagram from sender for every account registered for its
// address; dropped when no account is, when the priority field "<n>" is
// missing or ill-formed, has no text after it, or names a facility of 24 or
// more.
void syslog_receive(const address_port& sender, const shared_string& data);

// Registers (removes) address for the account; account 0 is ignored.
void syslog_add_source(int32_t account, const shared_string& address);
void syslog_remove_source(int32_t account, const shared_string& address);

// The account's messages as a JSON list, oldest first ("[]" without any):
// {"time":..,"level":..,"facility":..,"msg":".."}.
void syslog_json(shared_string& out, int32_t account);

} // namespace pbx
