// Codec choice of a call port: the preference list the control half sets,
// the codec list offered or answered in the next SDP, and the report of the
// codec chosen for sending.
#include <set>

#include "bus/catalogue.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "callport/call_port.h"
#include "callport/port_table.h"
#include "core/format_text.h"
#include "core/string_lists.h"
#include "core/text_utils.h"
#include "media/codec_registry.h"

namespace pbx {

namespace {

// Fields of bus message 49 (the codec a port sends with): the port index as
// decimal text and the codec's rtpmap name.
constexpr int tag_codec = 27;

// Whether the remote side of the port listed the codec in its SDP.
bool remote_lists(const call_port& port, int32_t codec) { return port.payloads.payload_type_of(codec) >= 0; }

// Whether the port has taken in an SDP of its remote side: it received an
// offer or an answer, and its own offer does not wait for one.
bool remote_sdp_taken(const call_port& port) { return port.sdp_state != 0 && port.sdp_state != 3; }

void log_codec(const call_port& port, int level, const char* format, int32_t codec)
{
    if (!port.log_on(level))
        return;
    shared_string line;
    port.log(level, format_text(line, format, 2, format_arg_int(port.port_index), format_arg_string(codec_name(codec))));
}

} // namespace

void call_port::set_codec_preference(const shared_string& text, bool strict, const shared_string& mode,
                                     int32_t limit)
{
    if (text.empty()) {
        codec_prefs = default_payload_map.codec_list;
        if (log_on(7)) {
            shared_string line;
            log(7, format_text(line, "Port %d: Set codec preference count %d", 2, format_arg_int(port_index),
                               format_arg_int(int32_t(codec_prefs.size()))));
        }
    } else {
        codec_prefs.clear();
        for (const shared_string& word : split_list(text, ' ')) {
            const int32_t codec = codec_from_setting_name(word);
            if (codec > 0 && int64_t(codec_prefs.size()) < int64_t(limit))
                codec_prefs.push_back(codec);
        }
        codec_prefs.push_back(codec_telephone_event);
        if (log_on(7)) {
            shared_string line;
            log(7, format_text(line, "Port %d: Set codecs to %s preference count %d", 3, format_arg_int(port_index),
                               format_arg_string(text), format_arg_int(int32_t(codec_prefs.size()))));
        }
    }
    codec_prefs_strict = strict;
    dtmf_detect_mode = mode;
}

void call_port::build_codec_list()
{
    codec_list.clear();
    std::set<int32_t> handled;
    bool telephone_event = false;

    // The codecs that both remote sides listed come first.
    const call_port* model = is_port_index(codec_model_port) ? port_at(codec_model_port) : nullptr;
    if (model && !codec_prefs.empty()) {
        for (const int32_t codec : codec_prefs) {
            if (!remote_sdp_taken(*model) || !remote_lists(*this, codec) || !remote_lists(*model, codec) ||
                handled.count(codec))
                continue;
            if (codec == codec_telephone_event) {
                telephone_event = true;
            } else {
                codec_list.push_back(codec);
                log_codec(*this, 9, "Port %d: Adding codec %s to available list", codec);
            }
            handled.insert(codec);
        }
    }

    for (const int32_t codec : codec_prefs) {
        if (remote_sdp_taken(*this) && !remote_lists(*this, codec)) {
            if (codec != codec_linear)
                log_codec(*this, 9, "Port %d: Connected device does not support codec %s", codec);
            continue;
        }
        if (handled.count(codec))
            continue;
        if (codec == codec_telephone_event) {
            telephone_event = true;
        } else {
            codec_list.push_back(codec);
            log_codec(*this, 9, "Port %d: Adding codec %s to available list", codec);
        }
        handled.insert(codec);
    }

    if (telephone_event && !codec_list.empty())
        codec_list.push_back(codec_telephone_event);

    const int level = codec_list.empty() ? 3 : 9;
    if (log_on(level)) {
        shared_string line;
        if (codec_list.empty())
            format_text(line, "Port %d: Update codecs preference size %d, available codecs list is empty", 2,
                        format_arg_int(port_index), format_arg_int(int32_t(codec_prefs.size())));
        else
            format_text(line, "Port %d: Update codecs preference size %d, available codecs size %d", 3,
                        format_arg_int(port_index), format_arg_int(int32_t(codec_prefs.size())),
                        format_arg_int(int32_t(codec_list.size())));
        log(level, line);
    }
}

void call_port::set_send_codec(int32_t codec)
{
    send_codec = codec;
    tlv_builder message;
    message.add_int(tag_reference, port_index);
    message.add(tag_codec, codec_name(codec));
    out_post(message.message(to_control::set_codec));
}

} // namespace pbx
