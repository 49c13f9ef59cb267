#pragma once
// Registration status texts (logged and mailed as each extension asks) and
// a short in-memory history of registration changes per account, from
// which the REST API computes how long an account was registered.
//
// Control half, under ctrl_run_mutex. The history is lost at a restart.
#include <cstdint>
#include <list>
#include <map>

#include "core/exact_blocks.h"
#include "core/shared_string.h"

namespace pbx {

struct registration_history_entry {
    registration_history_entry() = default;
    registration_history_entry(const registration_history_entry& other) { *this = other; }
    registration_history_entry& operator=(const registration_history_entry& other);
    ~registration_history_entry() { set_texts(nullptr, 0, 0, 0); }

    // Wall-clock milliseconds since 1970.
    uint64_t time = 0;
    bool registered = false;
    // Live registrations of the account after the change.
    int32_t registrations = 0;

    // User-Agent, address and contact, copied end to end into one piece of
    // their exact size (exact_blocks.h): the caller's texts may be views
    // into the whole (pinned) message of a request, which the entry would
    // otherwise keep for as long as it is in the history.
    void set_texts(const shared_string& user_agent, const shared_string& adr, const shared_string& contact);
    shared_string user_agent() const { return shared_string(texts_, int(adr_from_)); }
    shared_string adr() const { return shared_string(texts_ + adr_from_, int(contact_from_ - adr_from_)); }
    shared_string contact() const { return shared_string(texts_ + contact_from_, int(end_ - contact_from_)); }

private:
    void set_texts(const char* bytes, uint32_t adr_from, uint32_t contact_from, uint32_t end);

    char* texts_ = nullptr;
    uint32_t adr_from_ = 0;
    uint32_t contact_from_ = 0;
    uint32_t end_ = 0;
};

// Account id -> its last 61 changes, oldest first.
using registration_history_list = std::list<registration_history_entry, exact_allocator<registration_history_entry>>;
extern std::map<int32_t, registration_history_list>& registration_history;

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
