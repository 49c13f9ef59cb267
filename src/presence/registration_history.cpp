#include "presence/registration_history.h"

#include <cstring>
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

registration_history_entry& registration_history_entry::operator=(const registration_history_entry& other)
{
    if (this != &other) {
        time = other.time;
        registered = other.registered;
        registrations = other.registrations;
        set_texts(other.texts_, other.adr_from_, other.contact_from_, other.end_);
    }
    return *this;
}

void registration_history_entry::set_texts(const char* bytes, uint32_t adr_from, uint32_t contact_from, uint32_t end)
{
    if (texts_)
        give_exact(texts_, end_);
    texts_ = nullptr;
    if (end > 0) {
        texts_ = static_cast<char*>(take_exact(end));
        std::memcpy(texts_, bytes, end);
    }
    adr_from_ = adr_from;
    contact_from_ = contact_from;
    end_ = end;
}

void registration_history_entry::set_texts(const shared_string& user_agent, const shared_string& adr,
                                           const shared_string& contact)
{
    shared_string texts;
    texts.reserve(user_agent.length() + adr.length() + contact.length());
    texts.append(user_agent);
    texts.append(adr);
    texts.append(contact);
    set_texts(string_bytes::of(texts), uint32_t(user_agent.length()), uint32_t(user_agent.length() + adr.length()),
              uint32_t(texts.length()));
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
    registration_history_entry& entry = entries.emplace_back();
    entry.time = time_ms;
    entry.registered = registered;
    entry.registrations = registrations;
    entry.set_texts(user_agent, adr, contact);
}

void registration_statistics_json(shared_string& out, int32_t account, int64_t duration, int64_t gap,
                                  const shared_string& format, uint64_t now_ms)
{
    std::vector<registration_history_entry> entries;
    auto found = registration_history.find(account);
    if (found != registration_history.end())
        entries.assign(found->second.begin(), found->second.end());
    const int64_t now = int64_t(now_ms / 1000);
    auto seconds = [](const registration_history_entry& e) { return int64_t(e.time / 1000); };
    if (duration == 0 && !entries.empty())
        duration = now - seconds(entries.front());

    // Short interruptions: a loss followed by a new registration within the
    // gap, and a loss at the end that is younger than the gap.
    if (gap > 0 && !entries.empty()) {
        std::vector<bool> marked(entries.size(), false);
        bool any = false;
        for (size_t i = 1; i < entries.size(); ++i)
            if (entries[i - 1].registrations == 0 && entries[i].registrations > 0 &&
                seconds(entries[i]) - seconds(entries[i - 1]) < gap) {
                marked[i - 1] = marked[i] = any = true;
            }
        if (entries.back().registrations == 0 && now - seconds(entries.back()) < gap)
            marked.back() = any = true;
        if (any) {
            std::vector<registration_history_entry> kept;
            for (size_t i = 0; i < entries.size(); ++i)
                if (!marked[i])
                    kept.push_back(entries[i]);
            entries.swap(kept);
        }
    }

    if (format.equals("summary")) {
        int64_t total = 0;
        for (size_t i = 0; i + 1 < entries.size(); ++i)
            if (entries[i].registrations > 0)
                total += smaller(duration, now - seconds(entries[i])) - smaller(duration, now - seconds(entries[i + 1]));
        if (!entries.empty() && entries.back().registrations >= 1)
            total += smaller(duration, now - seconds(entries.back()));
        // Without a duration there is no share to give.
        const int64_t percent = duration > 0 ? (total * 100 + 50) / duration : 0;
        format_text(out, "{\"registered\":%j,\"total\":%j,\"percent\":%j}", 3,
                    format_arg_bool(total >= duration), format_arg_int(int32_t(total)),
                    format_arg_int(int32_t(percent)));
        return;
    }
    std::vector<shared_string> items;
    for (const registration_history_entry& e : entries) {
        if (now - seconds(e) > duration)
            continue;
        shared_string item;
        format_text(item, "{\"time\":%j,\"registered\":%j,\"ua\":%j,\"adr\":%j,\"contact\":%j,\"registrations\":%j}",
                    6, format_arg_unsigned(uint32_t(seconds(e))), format_arg_bool(e.registered),
                    format_arg_string(e.user_agent()), format_arg_string(e.adr()), format_arg_string(e.contact()),
                    format_arg_int(e.registrations));
        items.push_back(item);
    }
    format_text(out, "%j", 1, format_arg_list(items));
}

} // namespace pbx
