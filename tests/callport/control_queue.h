#pragma once
// The messages the call ports post to the control half, as the call-port
// tests read them.

#include <string>
#include <utility>
#include <vector>

#include "bus/dispatch.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "core/text_of.h"

namespace callport_test {

// Empties the control half's queue without running its handlers.
inline void drain_control_queue()
{
    const auto handlers = pbx::bus_handlers.to_control;
    pbx::bus_handlers.to_control = {};
    pbx::telmond_soap();
    pbx::bus_handlers.to_control = handlers;
}

// The messages waiting for the control half, each as "type: tag=value ".
inline std::vector<std::string> posted_messages()
{
    std::vector<std::string> out;
    for (pbx::shared_string entry : pbx::bus_queue_entries(pbx::out_queue)) {
        int type = 0;
        pbx::shared_string body;
        while (pbx::tlv_read(entry, type, body)) {
            int tag = 0;
            pbx::shared_string value;
            std::string fields;
            while (pbx::tlv_read(body, tag, value))
                fields += std::to_string(tag) + "=" + text_of(value) + " ";
            out.push_back(std::to_string(type) + ": " + fields);
        }
    }
    return out;
}

// The messages of one type waiting for the control half that name a port
// (tag 19) and one text (the key of a DTMF report, the list of a play-list
// end): the port and the text of each, in order.
inline std::vector<std::pair<int32_t, std::string>> port_messages(int type)
{
    std::vector<std::pair<int32_t, std::string>> out;
    for (pbx::shared_string entry : pbx::bus_queue_entries(pbx::out_queue)) {
        int entry_type = 0;
        pbx::shared_string body;
        while (pbx::tlv_read(entry, entry_type, body)) {
            if (entry_type != type)
                continue;
            int tag = 0;
            pbx::shared_string value;
            std::pair<int32_t, std::string> message{-1, std::string()};
            while (pbx::tlv_read(body, tag, value)) {
                if (tag == 19)
                    message.first = std::stoi(text_of(value));
                else
                    message.second = text_of(value);
            }
            out.push_back(message);
        }
    }
    return out;
}

} // namespace callport_test
