#pragma once
// What the media and recording commands take from subsystems built after
// them. Each has a documented default; the owner assigns its own at
// start-up and tests assign fakes.
#include <cstdint>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

class call_port;

struct media_command_services {
    // ---- control half ----

    // get_call_language: the audio language of the call object (cobjs
    // lang, else its domain's lang_audio, else the system's); 0 stands for
    // no call. Default: "en". Wired by the call objects' language.
    shared_string (*get_call_language)(int32_t call);

    // jsSpeech: the script's speech hook gets the missing prompt file names
    // and the held bus message; it hands the files it produced to
    // speech_answer (media_cmds.h), which writes them and posts the
    // message. Default: speech_answer with no files, so the message leaves
    // at once. Wired by scripting (subsystem 25).
    void (*jsSpeech)(const std::vector<shared_string>& missing, const shared_string& message);

    // ---- server half ----

    // moh_source::open: the port's music-on-hold source (port number,
    // source text, seek mode): "wavein", "rtp:<port>:<codec>" or a file.
    // Default: nothing opens. Wired by music on hold.
    void (*moh_source_open)(int32_t port, const shared_string& source, const shared_string& seek);
    // The port's music on hold stops and its source is closed. Default:
    // nothing. Wired by music on hold.
    void (*moh_source_close)(int32_t port);

    // call_port::start_fax: the port receives a fax into the file, over
    // T.38 when allowed, else as audio. Default: nothing. Wired by fax
    // reception.
    void (*start_fax)(call_port& port, const shared_string& file, bool t38);

    // mixing_group::play_announcement of the group with that number: the
    // blank-separated names play after what the group plays now. False
    // when there is no such group. Default: false. Wired by mixing groups.
    bool (*play_conference_announcement)(int32_t group, const shared_string& list);
};

extern media_command_services media_cmd_neighbours;

} // namespace pbx
