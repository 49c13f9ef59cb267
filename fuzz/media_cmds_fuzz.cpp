// Prompt lists and the bodies of the media and recording commands.
//
// Input: byte 0 picks what the rest is. Even: a prompt list, resolved for
// a call and offered to the speech hook (whose answer writes nothing); no
// resolved name may leave the data directory. Odd: byte 1 picks one of the
// server commands and the rest is its body, run against a port table with
// ports 0 and 1 in use (port 1 listens to port 0). Every other port, every
// recording, play list and queued request is dropped again at the end of
// the run.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/media_cmds.h"
#include "callport/media_cmds.h"
#include "media/media_cmds.h"
#include "bus/media_cmds_neighbours.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "callport/call_port.h"
#include "callport/neighbours.h"
#include "callport/port_table.h"
#include "callport/requests.h"
#include "callport/siprec.h"
#include "core/string_lists.h"
#include "core/text_utils.h"
#include "media/media_files.h"
#include "callport/rtp_clock.h"
#include "sip/dialog_keys.h"
#include "sip/pending_packets.h"
#include "callport_fuzz_support.h"

namespace media_cmds_fuzz_cpp {

using namespace pbx;

namespace {

constexpr int commands[] = {to_server::set_recording,      to_server::set_mute_recording,
                            to_server::change_record_filename, to_server::set_playfile,
                            to_server::set_mohfile,         to_server::conference_announcement,
                            to_server::start_t38,           to_server::delete_file};


void take_port(const char* call_id, const char* tag)
{
    const int32_t index = allocate_call_port(call_id, tag);
    if (!is_port_index(index))
        return;
    call_port& port = port_table[size_t(index)];
    port.prepare(call_id);
    port.local_party = name_addr::from_text("<sip:201@pbx.example>");
    port.local_party.set_tag(tag);
    port.remote_party = name_addr::from_text("\"Bob\" <sip:300@example.net>;tag=r");
}

int setup()
{
    bus_neighbours.port_in_use = [](int32_t index) {
        const call_port* p = port_at(index);
        return p && p->port_index == index;
    };
    bus_neighbours.call_id_port = [](const shared_string& call_id) {
        const auto [first, last] = port_callid_map.equal_range(call_id);
        return first == last ? -1 : first->second;
    };
    media_cmd_neighbours.get_call_language = [](int32_t) { return shared_string("de"); };
    media_cmd_neighbours.jsSpeech = [](const std::vector<shared_string>& missing, const shared_string& message) {
        for (const shared_string& name : missing)
            if (!inside_data_directory(name))
                __builtin_trap();
        (void)message;
    };
    media_cmd_neighbours.play_conference_announcement = [](int32_t group, const shared_string&) {
        return group == 3;
    };
    register_media_commands();
    register_delete_file();
    callport_fuzz::set_up_port_table("media_cmds_fuzz");
    take_port("a@fuzz", "1");
    take_port("b@fuzz", "2");
    port_table[0].add_listen_target(1);
    return 0;
}

// Ports 0 and 1 as every run finds them: nothing playing or recording, no
// music; port 1 is the only listener of port 0.
void reset_fixed_ports()
{
    for (int32_t i = 0; i < 2; ++i) {
        call_port& port = port_table[size_t(i)];
        while (!port.recordings.empty()) {
            const shared_string key = port.recordings.begin()->first;
            port.set_recording(key, shared_string(), false, 0, false);
            port.recordings.erase(key);
        }
        port.set_play_files(shared_string(), false);
        port.moh.source.clear();
        port.mute_recording = false;
        port.play_loop = false;
        port.play_report_end = false;
    }
    // The recording ports took their listening slots with them.
    if (port_table[0].listen_targets.size() != 1)
        __builtin_trap();
}


} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int ready = setup();
    (void)ready;
    if (size < 2)
        return 0;
    const shared_string rest(reinterpret_cast<const char*>(data) + 2, int(size - 2));
    if ((data[0] & 1) == 0) {
        reset_tested_audio_files();
        const shared_string resolved = resolve_audio_file(shared_string("17"), rest);
        for (const shared_string& name : split_list(resolved, ' '))
            if (!inside_data_directory(name))
                __builtin_trap();
        // An empty message is dropped by the post: nothing queues up.
        post_audio_request(shared_string("17"), rest, shared_string());
        return 0;
    }

    const int type = commands[data[1] % std::size(commands)];
    pbxsrv_dispatch(tlv_encode(type, rest));

    // Ports of recording dialogs go again; the two fixed ports stay.
    bool dialogs = false;
    for (int32_t i = 2; i < port_table_size; ++i)
        if (port_table[size_t(i)].port_index == i) {
            call_port::erase_call_port(i);
            siprec_record(i)->clear();
            dialogs = true;
        }
    if (port_callid_map.size() != 2)
        __builtin_trap();
    reset_fixed_ports();
    media_requests.clear();
    stop_rtp_clock();
    if (dialogs) {
        callport_fuzz::give_up_dns_waits();
        clear_pending_packets();
    }
    if (bus_queue_size(out_queue) != 0)
        callport_fuzz::drain_out_queue("media_cmds_fuzz");
    return 0;
}

} // namespace media_cmds_fuzz_cpp
