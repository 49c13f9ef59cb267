#include "presence/registration_history.h"

#include <cstring>
#include <new>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/string_bytes.h"
#include "net/neighbours.h"
#include "presence/reg_control.h"

namespace pbx {

std::map<int32_t, registration_history_list>& registration_history =
    *new std::map<int32_t, registration_history_list>;

namespace {

size_t length_bytes(uint32_t n)
{
    size_t bytes = 1;
    while (n >= 0x80) {
        n >>= 7;
        ++bytes;
    }
    return bytes;
}

char* put_length(char* at, uint32_t n)
{
    while (n >= 0x80) {
        *at++ = char(0x80 | (n & 0x7f));
        n >>= 7;
    }
    *at++ = char(n);
    return at;
}

const char* get_length(const char* at, uint32_t& n)
{
    n = 0;
    for (int shift = 0;; shift += 7) {
        const uint8_t byte = uint8_t(*at++);
        n |= uint32_t(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return at;
    }
}

} // namespace

shared_string registration_history_entry::text(int k) const
{
    const char* at = texts();
    for (int i = 0;; ++i) {
        uint32_t n = 0;
        at = get_length(at, n);
        if (i == k)
            return shared_string(at, int(n));
        at += n;
    }
}

size_t registration_history_entry::text_bytes() const
{
    const char* at = texts();
    for (int i = 0; i < 3; ++i) {
        uint32_t n = 0;
        at = get_length(at, n);
        at += n;
    }
    return size_t(at - texts());
}

void registration_history_list::push_back(uint64_t time, bool registered, int32_t registrations,
                                          const shared_string& user_agent, const shared_string& adr,
                                          const shared_string& contact)
{
    const shared_string* parts[3] = {&user_agent, &adr, &contact};
    size_t bytes = 0;
    for (const shared_string* part : parts)
        bytes += length_bytes(uint32_t(part->length())) + size_t(part->length());
    void* piece = take_exact(sizeof(registration_history_entry) + bytes);
    auto* entry = new (piece) registration_history_entry();
    entry->time = time;
    entry->registered = registered;
    entry->registrations = registrations;
    char* at = reinterpret_cast<char*>(entry + 1);
    for (const shared_string* part : parts) {
        const uint32_t n = uint32_t(part->length());
        at = put_length(at, n);
        if (n > 0)
            std::memcpy(at, string_bytes::of(*part), n);
        at += n;
    }
    if (tail_)
        tail_->next_ = entry;
    else
        head_ = entry;
    tail_ = entry;
    ++size_;
}

void registration_history_list::pop_front()
{
    registration_history_entry* gone = head_;
    head_ = gone->next_;
    if (!head_)
        tail_ = nullptr;
    --size_;
    const size_t bytes = gone->piece_bytes();
    gone->~registration_history_entry();
    give_exact(gone, bytes);
}

void registration_history_list::clear()
{
    while (head_)
        pop_front();
}

namespace {

constexpr size_t history_length = 61;

int64_t smaller(int64_t a, int64_t b) { return a < b ? a : b; }

} // namespace

void registration_status_mail(int32_t account, const shared_string& text)
{
    if (!is_extension(account))
        return;
    static const shared_string log_register("log_register");
    const shared_string how = get_account_setting(account, log_register);
    const int32_t domain = account_domain(account);
    if (how.is_number()) {
        const int level = how.to_int();
        if (log_enabled(log_category_register, level))
            log_add_message_global(domain, text, shared_string(), log_category_register, level);
        if (log_domain_enabled(domain, log_category_register, level))
            log_add_message_domain(domain, text, shared_string(), log_category_register, level);
        return;
    }
    const bool both = how.equals("email_both");
    if ((both || how.equals("email_admin")) && net_neighbours.notify_admin) {
        shared_string subject;
        format_text(subject, "Registration status changed for %s", 1, format_arg_string(account_address(account)));
        net_neighbours.notify_admin(domain, setting_email_regstatus, subject, text, shared_string());
    }
    if (both || how.equals("email_user"))
        accounts_neighbours.email_extension_status(account);
}

void registration_history_add(int32_t account, uint64_t time_ms, bool registered, const shared_string& user_agent,
                              const shared_string& adr, const shared_string& contact, int32_t registrations)
{
    registration_history_list& entries = registration_history[account];
    while (entries.size() >= history_length)
        entries.pop_front();
    entries.push_back(time_ms, registered, registrations, user_agent, adr, contact);
}

void registration_statistics_json(shared_string& out, int32_t account, int64_t duration, int64_t gap,
                                  const shared_string& format, uint64_t now_ms)
{
    std::vector<const registration_history_entry*> entries;
    auto found = registration_history.find(account);
    if (found != registration_history.end())
        for (const registration_history_entry& e : found->second)
            entries.push_back(&e);
    const int64_t now = int64_t(now_ms / 1000);
    auto seconds = [](const registration_history_entry* e) { return int64_t(e->time / 1000); };
    if (duration == 0 && !entries.empty())
        duration = now - seconds(entries.front());

    // Short interruptions: a loss followed by a new registration within the
    // gap, and a loss at the end that is younger than the gap.
    if (gap > 0 && !entries.empty()) {
        std::vector<bool> marked(entries.size(), false);
        bool any = false;
        for (size_t i = 1; i < entries.size(); ++i)
            if (entries[i - 1]->registrations == 0 && entries[i]->registrations > 0 &&
                seconds(entries[i]) - seconds(entries[i - 1]) < gap) {
                marked[i - 1] = marked[i] = any = true;
            }
        if (entries.back()->registrations == 0 && now - seconds(entries.back()) < gap)
            marked.back() = any = true;
        if (any) {
            std::vector<const registration_history_entry*> kept;
            for (size_t i = 0; i < entries.size(); ++i)
                if (!marked[i])
                    kept.push_back(entries[i]);
            entries.swap(kept);
        }
    }

    if (format.equals("summary")) {
        int64_t total = 0;
        for (size_t i = 0; i + 1 < entries.size(); ++i)
            if (entries[i]->registrations > 0)
                total += smaller(duration, now - seconds(entries[i])) - smaller(duration, now - seconds(entries[i + 1]));
        if (!entries.empty() && entries.back()->registrations >= 1)
            total += smaller(duration, now - seconds(entries.back()));
        // Without a duration there is no share to give.
        const int64_t percent = duration > 0 ? (total * 100 + 50) / duration : 0;
        format_text(out, "{\"registered\":%j,\"total\":%j,\"percent\":%j}", 3,
                    format_arg_bool(total >= duration), format_arg_int(int32_t(total)),
                    format_arg_int(int32_t(percent)));
        return;
    }
    std::vector<shared_string> items;
    for (const registration_history_entry* entry : entries) {
        const registration_history_entry& e = *entry;
        if (now - seconds(entry) > duration)
            continue;
        shared_string item;
        format_text(item, "{\"time\":%j,\"registered\":%j,\"ua\":%j,\"adr\":%j,\"contact\":%j,\"registrations\":%j}",
                    6, format_arg_unsigned(uint32_t(seconds(entry))), format_arg_bool(e.registered),
                    format_arg_string(e.user_agent()), format_arg_string(e.adr()), format_arg_string(e.contact()),
                    format_arg_int(e.registrations));
        items.push_back(item);
    }
    format_text(out, "%j", 1, format_arg_list(items));
}

} // namespace pbx
