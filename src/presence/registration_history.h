#pragma once
// Registration status texts (logged and mailed as each extension asks) and
// a short in-memory history of registration changes per account, from
// which the REST API computes how long an account was registered.
//
// Control half, under ctrl_run_mutex. The history is lost at a restart.
#include <cstdint>
#include <map>

#include "core/exact_blocks.h"
#include "core/shared_string.h"

namespace pbx {

// One change, its texts (User-Agent, address and contact) behind it in the
// same piece of its exact size (exact_blocks.h): the caller's texts may be
// views into the whole (pinned) message of a request, which the entry
// would otherwise keep for as long as it is in the history. Each text
// follows its length, 7 bits a byte, low bits first, the high bit set in
// every byte but the last (one byte below 128).
struct registration_history_entry {
    registration_history_entry(const registration_history_entry&) = delete;
    registration_history_entry& operator=(const registration_history_entry&) = delete;

    // Wall-clock milliseconds since 1970.
    uint64_t time = 0;
    // Live registrations of the account after the change.
    int32_t registrations = 0;
    bool registered = false;

    shared_string user_agent() const { return text(0); }
    shared_string adr() const { return text(1); }
    shared_string contact() const { return text(2); }

private:
    friend class registration_history_list;
    registration_history_entry() = default;
    const char* texts() const { return reinterpret_cast<const char*>(this + 1); }
    // Text k (0 to 2), or the bytes of all three with their lengths (3).
    shared_string text(int k) const;
    size_t text_bytes() const;
    size_t piece_bytes() const { return sizeof(registration_history_entry) + text_bytes(); }

    registration_history_entry* next_ = nullptr;
};

// An account's changes, oldest first: a chain of entries, each one piece.
class registration_history_list {
public:
    registration_history_list() = default;
    registration_history_list(const registration_history_list&) = delete;
    registration_history_list& operator=(const registration_history_list&) = delete;
    ~registration_history_list() { clear(); }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Not empty.
    const registration_history_entry& front() const { return *head_; }
    const registration_history_entry& back() const { return *tail_; }
    void pop_front();
    void push_back(uint64_t time, bool registered, int32_t registrations, const shared_string& user_agent,
                   const shared_string& adr, const shared_string& contact);
    void clear();

    class iterator {
    public:
        explicit iterator(const registration_history_entry* at) : at_(at) {}
        const registration_history_entry& operator*() const { return *at_; }
        const registration_history_entry* operator->() const { return at_; }
        iterator& operator++()
        {
            at_ = at_->next_;
            return *this;
        }
        bool operator==(const iterator& other) const { return at_ == other.at_; }
        bool operator!=(const iterator& other) const { return at_ != other.at_; }

    private:
        const registration_history_entry* at_;
    };
    iterator begin() const { return iterator(head_); }
    iterator end() const { return iterator(nullptr); }

private:
    registration_history_entry* head_ = nullptr;
    registration_history_entry* tail_ = nullptr;
    size_t size_ = 0;
};

// Account id -> its last 61 changes, oldest first.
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
