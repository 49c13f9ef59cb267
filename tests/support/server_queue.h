#pragma once
// The control-to-server queue as tests read it: every message posted since
// the last call, decoded into (type, fields in order), after which the queue
// is emptied through a dispatcher whose every command does nothing, so the
// next test step starts from an empty queue and no server code runs.
#include <string>
#include <utility>
#include <vector>

#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "bus/tlv.h"

namespace test_support {

// One bus message: its type and its fields in order (tag, value).
struct bus_message {
    int type = 0;
    std::vector<std::pair<int, std::string>> fields;

    std::vector<int> tags() const
    {
        std::vector<int> out;
        for (const auto& f : fields)
            out.push_back(f.first);
        return out;
    }
    // The last value of the tag (empty when absent), as the readers take it.
    std::string get(int tag) const
    {
        std::string out;
        for (const auto& f : fields)
            if (f.first == tag)
                out = f.second;
        return out;
    }
    // Every value of the tag, in order.
    std::vector<std::string> all(int tag) const
    {
        std::vector<std::string> out;
        for (const auto& f : fields)
            if (f.first == tag)
                out.push_back(f.second);
        return out;
    }
    bool has(int tag) const
    {
        for (const auto& f : fields)
            if (f.first == tag)
                return true;
        return false;
    }
};

// Run before a drain takes the queue: a recorder that keeps the dialog
// states among its lines (dialog_states.h) takes them in first.
inline void (*before_server_drain)() = nullptr;

// Message: bus_message, or a struct with `int type` and
// `std::vector<std::pair<int, std::string>> fields`.
template <class Message>
std::vector<Message> drain_server_queue()
{
    if (before_server_drain != nullptr)
        before_server_drain();
    std::vector<Message> out;
    for (const pbx::shared_string& entry : pbx::bus_queue_entries(pbx::pbxsrv_queue)) {
        pbx::shared_string rest = entry;
        int type = 0;
        pbx::shared_string body;
        while (pbx::tlv_read(rest, type, body)) {
            Message m;
            m.type = type;
            pbx::tlv_each(body, [&](int tag, const pbx::shared_string& v) {
                m.fields.emplace_back(tag, std::string(v.data(), size_t(v.length())));
            });
            out.push_back(std::move(m));
        }
    }
    const auto saved = pbx::bus_handlers.to_server;
    pbx::bus_handlers.to_server = {};
    pbx::pbxsrv_soap();
    pbx::bus_handlers.to_server = saved;
    return out;
}

} // namespace test_support
