#pragma once
// G.729 Annex A: 10 ms frames of 80 samples coded into 80 bits (10
// octets), without Annex B (no voice activity detection, discontinuous
// transmission or comfort noise). The transcoder holds one record for each
// direction and codes frame by frame.
//
// The fixed-point coder itself (pre-processing, analysis, quantisers,
// decoder, post-filter and post-processing, with the standard's tables and
// saturating operators) is Debian's libbcg729, which reproduces the
// standard's fixed-point reference. A record owns an encoder and a decoder
// context of it, which hold every variable the reference keeps between
// frames; each is made when its direction first codes a frame (a fresh
// context is the initial state), so the idle records of the port table
// hold none. What is ours is the record, the frame interface, the bit
// packing, the parity handling and when a record starts afresh.
//
// Bit packing: a frame's 80 bits go most significant bit first, octet by
// octet, in the field order L0 (1), L1 (7), L2 (5), L3 (5), P1 (8), P0 (1),
// C1 (13), S1 (4), GA1 (3), GB1 (4), P2 (5), C2 (13), S2 (4), GA2 (3),
// GB2 (4). The 11 parameters of a frame join some of them: L0 L1, L2 L3,
// P1, P0, C1, S1, GA1 GB1, P2, C2, S2, GA2 GB2.
//
// Threads: g729_current and g729_overflow are process-wide, so coding is
// not reentrant: it runs under srv_run_mutex, one frame at a time.
#include <cstdint>

struct bcg729EncoderChannelContextStruct_struct;
struct bcg729DecoderChannelContextStruct_struct;

namespace pbx {

constexpr int g729_frame_samples = 80;
constexpr int g729_frame_octets = 10;
constexpr int g729_parameter_count = 11;

struct g729_state {
    g729_state() = default;
    // Frees the record's coder contexts.
    ~g729_state();
    g729_state(const g729_state&) = delete;
    g729_state& operator=(const g729_state&) = delete;

    // Back to the coder's initial values: the contexts are freed (the next
    // frame of each direction makes a fresh one: encoder with Annex B off,
    // decoder), the buffers cleared, and g729_current left pointing at
    // this record.
    void init();
    // 80 samples -> 10 octets; false when nothing was coded.
    bool encode_frame(const int16_t* samples, uint8_t* octets);
    // 10 octets -> 80 samples; false when nothing was decoded. The
    // received parity bit is not checked.
    bool decode_frame(const uint8_t* octets, int16_t* samples);

    bcg729EncoderChannelContextStruct_struct* encoder = nullptr;
    bcg729DecoderChannelContextStruct_struct* decoder = nullptr;
    // The samples of the frame being coded.
    int16_t new_speech[g729_frame_samples] = {};
    // The coded parameters of the current frame.
    uint16_t parameters[g729_parameter_count] = {};
};

// The record the coder routines work on: set before every frame and by
// g729_state::init.
extern g729_state* g729_current;
// Overflow flag of the basic operators. The library's operators keep
// theirs within each call; this one is cleared before every frame, and
// nothing in the wrapping saturates, so it reads 0 after each frame.
extern int32_t g729_overflow;

// Codes the record's new-speech samples (pre-processing included) into its
// parameters. False when the library cannot make the encoder context.
bool g729_encode_frame(g729_state& state);
// Decodes the record's parameters into 80 samples, post-filtered and
// post-processed; never as an erased frame, and always with the first
// subframe's pitch delay taken from the frame. False when the library
// cannot make the decoder context.
bool g729_decode_frame(g729_state& state, int16_t* samples);

// The 11 parameters into 10 octets, and back. Bits above a parameter's
// width are dropped.
void g729_pack(const uint16_t* parameters, uint8_t* octets);
void g729_unpack(const uint8_t* octets, uint16_t* parameters);
// The parity bit P0 of the pitch delay P1: over its six most significant
// bits, odd.
uint16_t g729_pitch_parity(uint16_t p1);

} // namespace pbx
