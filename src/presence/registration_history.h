#pragma once
// Registration status texts (logged and mailed as each extension asks) and
// a short in-memory history of registration changes per account, from
// which the REST API computes how long an account was registered.
//
// Control half, under ctrl_run_mutex. The history is lost at a restart.
#include <cstdint>
#include <list>
#include <map>

#include "core/shared_string.h"

namespace pbx {

struct registration_history_entry {
    // Wall-clock milliseconds since 1970.
    uint64_t time = 0;
    bool registered = false;
    // Live registrations of the account after the change.
    int32_t registrations = 0;
    // User-Agent, address and contact end to end in one buffer of their
    // own (an entry fits a small pool block).
    shared_string texts;
    uint32_t adr_from = 0;
    uint32_t contact_from = 0;

    shared_string user_agent() const { return texts.left(int(adr_from)); }
    shared_string adr() const { return texts.substr(int(adr_from), int(contact_from - adr_from)); }
    shared_string contact() const { return texts.substr_from(int(contact_from)); }
};

// Account id -> its last 61 changes, oldest first.
extern std::map<int32_t, std::list<registration_history_entry>>& registration_history;

// Logs the text at the level of the extension's "log_register", or mails it
// to the administrator and/or the user; nothing for other accounts.
void registration_status_mail(int32_t account, const shared_string& text);

// Appends one change, keeping at most 61 per account.
void registration_history_add(int32_t account, uint64_t time_ms, bool registered, const shared_string& user_agent,
                              const shared_string& adr, const shared_string& contact, int32_t registrations);

// The REST answer for the account's history over the last duration seconds
// (0: since the first entry), hiding interruptions shorter than gap seconds:
// "summary" gives {"registered","total","percent"}, any other format the
// list of entries. now_ms is the wall-clock time.
void registration_statistics_json(shared_string& out, int32_t account, int64_t duration, int64_t gap,
                                  const shared_string& format, uint64_t now_ms);

} // namespace pbx
