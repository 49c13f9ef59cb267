#pragma once
// transcoder: converts between 16-bit linear samples at 8000 Hz (host byte
// order, passed as byte strings) and the payload of one RTP packet of a
// codec id, in both directions, and keeps the per-stream state the codecs
// need. Every call port owns two (receive; mixing and sending), every
// music-on-hold RTP source one.
//
// Codecs: G.711 µ-law and A-law by tables, GSM 06.10 through libgsm, Opus
// through libopus (8000 Hz mono), G.722, G.726-32 (earlier sample in the
// high nibble), G.729 Annex A, L16 and L16B (big-endian), L16L
// (little-endian), CN (no audio), and codec_linear (unchanged). Any other
// id is treated as µ-law.
//
// No operation reports an error: a payload that does not fit its codec
// gives fewer samples or none, and too few samples give an empty payload
// (GSM, Opus) or lose the remainder (G.729; the lone last byte of L16 and
// the lone last sample of G.726).
//
// Threads: only server-half code holding srv_run_mutex uses transcoders;
// G.729 coding must never run on two threads at once.
#include <cstdint>
#include <vector>

#include "core/shared_string.h"
#include "media/g722_codec.h"
#include "media/g726.h"
#include "media/g729.h"

struct gsm_state;
struct OpusEncoder;
struct OpusDecoder;
struct OpusRepacketizer;

namespace pbx {

// The Opus coder of one transcoder, from the memory pool.
struct opus_state {
    int32_t refs = 1;
    // Samples waiting for a whole packet: less than 10 ms between calls.
    std::vector<int16_t> pending;
    // The next decode reads the packet's forward error correction data.
    uint8_t fec_next = 1;
    OpusEncoder* encoder = nullptr;
    OpusDecoder* decoder = nullptr;
    // Joins 10 ms frames into one packet; made when first needed.
    OpusRepacketizer* repacketizer = nullptr;

    // The encoder, when made, gets the complexity 1 request (until a reset
    // re-initialises it).
    bool complexity_one = true;

    // A record without coders: the encoder (8000 Hz, mono, voice over IP,
    // complexity 1) and the decoder (8000 Hz, mono) are made on first use,
    // so the many idle ports of the table hold no Opus memory; a coder made
    // late is in the state it would have had if made at once.
    static opus_state* create();
    OpusEncoder* encoder_in_use();
    OpusDecoder* decoder_in_use();
    // Drops one reference; the last one destroys the coders and the record.
    void release();
};

class transcoder {
public:
    // Samples one decoded Opus packet may hold: 120 ms at 8000 Hz.
    static constexpr int opus_max_samples = 960;
    // Bytes one encoded Opus packet may take.
    static constexpr int opus_max_bytes = 512;

    transcoder();
    // For a call port record copied into a new place: a fresh transcoder
    // that takes nothing from its source; the Opus coders are not
    // re-initialised after their creation.
    transcoder(const transcoder& source);
    transcoder& operator=(const transcoder&) = delete;
    ~transcoder();

    // A new call on the owner: GSM, G.729 and Opus start afresh. G.726,
    // G.722 (with g722_last), the GSM buffers, the Opus samples waiting and
    // fec_next carry over.
    void reset();
    // Before the first packet of a started stream: GSM resets its decoder,
    // G.729 its encoder, Opus decodes the next packet's error correction
    // data; other codecs do nothing.
    void reset_codec(int32_t codec);

    // The samples of one received payload. take_all matters for GSM only:
    // false hands out at most 10 ms per call and keeps the rest for the
    // next call (with an empty payload).
    shared_string decode(int32_t codec, const shared_string& payload, bool take_all);
    // The payload for the samples of one packet time; empty when nothing
    // is to be sent yet.
    shared_string encode(int32_t codec, const shared_string& samples);

    gsm_state* gsm_decoder = nullptr;
    gsm_state* gsm_encoder = nullptr;
    std::vector<int16_t> gsm_input;   // not yet coded: less than 20 ms between calls
    std::vector<int16_t> gsm_output;  // decoded, not yet handed out
    g726_state g726_encoder;
    g726_state g726_decoder;
    g729_state g729_encoder;
    g729_state g729_decoder;
    g722_codec g722;
    int32_t g722_last = 0;  // the G.722 encoder's previous input sample
    opus_state* opus = nullptr;

private:
    void reset_gsm();
    void decode_gsm(const uint8_t* in, int n, bool take_all, shared_string& out);
    void decode_opus(const uint8_t* in, int n, shared_string& out);
    void encode_gsm(const int16_t* in, int n, shared_string& out);
    void encode_opus(const int16_t* in, int n, shared_string& out);
};

} // namespace pbx
