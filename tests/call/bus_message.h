#pragma once
// The control-to-server queue as the call tests read it (drained with
// test_support::drain_server_queue).
#include <string>
#include <utility>
#include <vector>

#include "bus/catalogue.h"
#include "bus/media_cmds.h"
#include "bus/tlv.h"
#include "support/server_queue.h"

namespace call_test {

// One message of the control-to-server queue.
using bus_message = test_support::bus_message;

// The messages of the type among those posted since the queue was last
// drained; drains the queue.
inline std::vector<bus_message> drain_posted(int type)
{
    std::vector<bus_message> out;
    for (bus_message& m : test_support::drain_server_queue<bus_message>())
        if (m.type == type)
            out.push_back(std::move(m));
    return out;
}

// A music-on-hold or play-file message as "moh <port> source=<source>
// seek=<seek> <gain> <step>" or "play <port> prompts=<prompts>
// caching=<flag>"; empty for any other message.
inline std::string audio_post(const bus_message& m)
{
    using namespace pbx::media_cmd_fields;
    const std::string port = m.get(pbx::tag_reference);
    if (m.type == pbx::to_server::set_mohfile)
        return "moh " + port + " source=" + m.get(tag_moh_source) + " seek=" + m.get(tag_seek) + " " +
               m.get(tag_target_gain) + " " + m.get(tag_gain_step);
    if (m.type == pbx::to_server::set_playfile)
        return "play " + port + " prompts=" + m.get(tag_prompts) + " caching=" + m.get(tag_caching);
    return std::string();
}

// The music-on-hold and play-file messages among those posted since the
// queue was last drained (audio_post); drains the queue.
inline std::vector<std::string> drain_audio_posts()
{
    std::vector<std::string> out;
    for (const bus_message& m : test_support::drain_server_queue<bus_message>())
        if (const std::string line = audio_post(m); !line.empty())
            out.push_back(line);
    return out;
}

} // namespace call_test
