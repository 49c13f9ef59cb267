#pragma once
// Codec ids: the server half names every audio codec by a small integer.
// The registry maps rtpmap encoding names (name/rate, compared in lower
// case, without a channel count) to ids; init_codec_ids registers the twelve
// well-known codecs first, so they get the ids 1 to 12, and SDP parsing
// registers the names peers offer from 13 on.
//
// A peer can offer any name, so the registry is bounded: at most
// codec_extra_names names beyond the twelve, each at most
// codec_name_max_bytes long. Every further name gets codec_unregistered,
// an id that no payload type maps to and that no setting can name, so it is
// never offered; the first refusal is logged.
//
// payload_map: a two-way map between RTP payload types and codec ids plus a
// list of codec ids. default_payload_map holds the nine default payload
// types and, in its list, the codecs that "codec_preference" enables.
//
// Everything here belongs to the server half: written at start before the
// threads run, later only under srv_run_mutex.
#include <climits>
#include <cstdint>
#include <map>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

// 16-bit linear samples in host byte order; never registered.
inline constexpr int32_t codec_linear = 0;

// The well-known ids, stored by init_codec_ids (the values it gives them).
extern int32_t codec_telephone_event; // "telephone-event/8000", 1
extern int32_t codec_pcmu;            // "PCMU/8000", 2
extern int32_t codec_pcma;            // "PCMA/8000", 3
extern int32_t codec_gsm;             // "GSM/8000", 4
extern int32_t codec_g726_32;         // "G726-32/8000", 5
extern int32_t codec_g722;            // "G722/8000", 6
extern int32_t codec_g729;            // "G729/8000", 7
extern int32_t codec_opus;            // "opus/48000", 8 (coded at 8000 Hz mono)
extern int32_t codec_cn;              // "CN/8000", 9
extern int32_t codec_l16;             // "L16/8000", 10
extern int32_t codec_l16l;            // "L16L/8000", 11
extern int32_t codec_l16b;            // "L16B/8000", 12

inline constexpr int32_t codec_well_known_count = 12;
inline constexpr int32_t codec_extra_names = 1000;
inline constexpr int32_t codec_name_max_bytes = 128;
// The id of every name the registry has no room for.
inline constexpr int32_t codec_unregistered = codec_well_known_count + codec_extra_names + 1;

// The id of an rtpmap encoding name ("PCMU/8000", "opus/48000/2",
// "g729a/8000"); registers names it has not seen. Never fails.
int32_t codec_id(const shared_string& name);
// The text under which the id was first registered; empty for 0, for
// codec_unregistered and for ids never handed out.
shared_string codec_name(int32_t id);
// Names registered so far.
int32_t codec_registry_size();

// The codec that one word of a codec setting names: a default payload type
// ("0", "18"), a registered encoding name in any letter case ("pcmu",
// "speex"), or an alias ("ulaw", "alaw", "g729a", ...). 0 when the word
// names no codec, -1 when it is a number that is no default payload type.
int32_t codec_from_setting_name(const shared_string& word);

class payload_map {
    // The last answers of codec_of and payload_type_of (declared first: the
    // relay path reads them for every packet, the maps seldom).
    static constexpr int32_t no_memo = INT32_MIN;
    mutable int32_t memo_codec_ = no_memo;
    mutable int32_t memo_type_ = -1;
    mutable int32_t memo_payload_type_ = no_memo;
    mutable int32_t memo_codec_of_ = -1;

public:
    // Payload type -> codec id and codec id -> payload type. A later set of
    // the same key overwrites that direction and leaves the other
    // direction's old entry in place. Both maps change only through set and
    // clear, which keep the remembered lookup right.
    std::map<int32_t, int32_t> by_payload_type;
    std::map<int32_t, int32_t> by_codec;
    // Codec ids in insertion order, duplicates allowed (declared last, so
    // destroyed first).
    std::vector<int32_t> codec_list;

    void set(int32_t payload_type, int32_t codec);
    // Empties both maps and the list.
    void clear();
    // The payload type of a codec; -1 when it has none. The last answer is
    // remembered: the send clock asks once per packet.
    int32_t payload_type_of(int32_t codec) const
    {
        if (codec != memo_codec_) {
            const auto found = by_codec.find(codec);
            memo_type_ = found == by_codec.end() ? -1 : found->second;
            memo_codec_ = codec;
        }
        return memo_type_;
    }
    // The codec of a payload type; -1 when it has none. The last answer is
    // remembered: the receive path asks once per packet.
    int32_t codec_of(int32_t payload_type) const
    {
        if (payload_type != memo_payload_type_) {
            const auto found = by_payload_type.find(payload_type);
            memo_codec_of_ = found == by_payload_type.end() ? -1 : found->second;
            memo_payload_type_ = payload_type;
        }
        return memo_codec_of_;
    }
};

extern payload_map default_payload_map;

// Registers the twelve well-known names in order and enters the nine
// default payload types into default_payload_map. Start-up calls it once,
// before the threads start.
void init_codec_ids();

// Rebuilds default_payload_map's codec_list from the server half's copy of
// "codec_preference": the codecs its words name, in order, then
// telephone-event.
void load_codec_setting();

// The registry and default_payload_map as they are at load (empty, next id
// 1). For tests, which start from a known registry.
void reset_codec_registry();

} // namespace pbx
