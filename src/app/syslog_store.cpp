#include "app/syslog_store.h"

#include "core/format_text.h"
#include "core/settings_reader.h"
#include "core/time_ms.h"
#include "net/address.h"

namespace pbx {

std::map<std::string, std::set<int32_t>> syslog_sources;
std::map<int32_t, std::deque<syslog_message>> syslog_messages;

namespace {

std::string key_of(const shared_string& address) { return std::string(address.data(), std::size_t(address.length())); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The priority of "<d>", "<dd>" or "<ddd>" followed by at least one byte,
// and where the text starts; false for anything else.
bool read_priority(const shared_string& data, int& priority, int& text_start)
{
    if (data.at(0) != '<')
        return false;
    const int length = data.length();
    for (int digits = 1; digits <= 3; ++digits) {
        const int close = digits + 1;
        if (length < close + 2 || data.at(close) != '>')
            continue;
        priority = 0;
        bool all_digits = true;
        for (int i = 1; i < close; ++i) {
            all_digits = all_digits && is_digit(data.at(i));
            priority = priority * 10 + (data.at(i) - '0');
        }
        if (!all_digits)
            return false;
        text_start = close + 1;
        return true;
    }
    return false;
}

} // namespace

void syslog_receive(const address_port& sender, const shared_string& data)
{
    const auto source = syslog_sources.find(key_of(sender.address));
    if (source == syslog_sources.end())
        return;
    int priority = 0, text_start = 0;
    if (!read_priority(data, priority, text_start))
        return;
    syslog_message message;
    message.time = time_ms::now().value;
    message.level = priority % 8;
    message.facility = priority / 8;
    if (priority >= 192)
        return;
    message.text = data.substr_from(text_start);
    message.text.isolate();
    const int32_t limit = ctrl_read_registry(setting_syslog_max_size).to_int();
    for (int32_t account : source->second) {
        std::deque<syslog_message>& list = syslog_messages[account];
        while (!list.empty() && int64_t(list.size()) >= int64_t(limit))
            list.pop_front();
        if (limit > 0)
            list.push_back(message);
    }
}

void syslog_add_source(int32_t account, const shared_string& address)
{
    if (account == 0)
        return;
    syslog_sources[key_of(address)].insert(account);
}

void syslog_remove_source(int32_t account, const shared_string& address)
{
    if (account == 0)
        return;
    const auto it = syslog_sources.find(key_of(address));
    if (it == syslog_sources.end())
        return;
    it->second.erase(account);
    if (it->second.empty())
        syslog_sources.erase(it);
}

void syslog_json(shared_string& out, int32_t account)
{
    out = shared_string("[");
    const auto it = syslog_messages.find(account);
    if (it != syslog_messages.end()) {
        bool first = true;
        for (const syslog_message& m : it->second) {
            shared_string one;
            format_text(one, "{\"time\":%d,\"level\":%d,\"facility\":%d,\"msg\":%j}", 4,
                        format_arg_int64(int64_t(m.time)), format_arg_int(m.level), format_arg_int(m.facility),
                        format_arg_string(m.text));
            if (!first)
                out.append(',');
            out.append(one);
            first = false;
        }
    }
    out.append(']');
}

} // namespace pbx
