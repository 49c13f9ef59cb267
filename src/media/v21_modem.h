#pragma once
// v21_modem: the answering side's V.21 channel 2 modem of an audio fax
// (300 bit/s FSK, 1650 Hz for 1 and 1850 Hz for 0) with its HDLC framing,
// and the tone generator that also sounds the answer tone (2100 Hz) and
// silences. Outgoing audio comes from a string of symbols, one character
// per symbol time (1/300 s): '0' and '1' V.21 bits, 'C' the answer tone
// for 991 symbol times, '.' silence for 301 symbol times; when the string
// is used up the modem is silent. Received audio goes through two
// correlators (one per tone, over 26 samples), a power-based carrier
// detector and a bit clock to the HDLC receiver, which leaves each complete
// frame (FCS included, repaired where it can be) in rx_done. 16-bit linear
// samples at 8000 per second; runs on the RTP thread.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The length of the correlation window (2^5 > 26), in samples.
constexpr int32_t v21_window = 26;
// The longest frame the HDLC receiver collects; a longer one is aborted.
constexpr int32_t v21_frame_limit = 260;
// Output amplitude of every tone.
constexpr int32_t v21_amplitude = 4554;

// 32768 * sin of phase (2^32 per turn), from a 128-entry quarter wave.
int32_t v21_sine(uint32_t phase);

class v21_modem {
public:
    shared_string tx_symbols;
    // The next symbol of tx_symbols to take.
    int32_t tx_next = 0;
    int32_t tx_repeat = 0;
    uint32_t tx_phase = 0;
    int32_t tx_clock = 0;
    // Phase step per sample; 0 while silent.
    uint32_t tx_step = 0;

    int32_t rx_ones = 0;
    uint16_t rx_acc = 0;
    int32_t rx_bits = 0;
    shared_string rx_frame;
    shared_string rx_done;
    bool rx_last = false;
    uint32_t rx_phase[2] = {0, 0};
    // Per tone (0: 1850 Hz, 1: 1650 Hz): in-phase and quadrature products
    // of the window and their sums.
    int32_t rx_i[2][v21_window] = {};
    int32_t rx_q[2][v21_window] = {};
    int32_t rx_sum_i[2] = {0, 0};
    int32_t rx_sum_q[2] = {0, 0};
    int32_t rx_shift = 5;
    int16_t rx_prev = 0;
    int32_t carrier_on = 0;
    int32_t power_shift = 4;
    int32_t power = 0;
    int32_t rx_clock = 0;
    int32_t rx_index = 0;
    // The frame in rx_frame ran over v21_frame_limit: its octets are
    // dropped until the next flag.
    bool rx_overlong = false;

    // Everything back to the start: counters 0, nothing to send, no frame.
    void clear();
    // Whether symbols are left to take.
    bool symbols_left() const { return tx_next < tx_symbols.length(); }
    // Queues symbols (their characters as they stand).
    void queue(const char* symbols);
    // Appends the flags and the bits of one frame, or of two frames with 7
    // flags between them; each frame gets its FCS here.
    void send_frame(const shared_string& frame);
    void send_frames(const shared_string& first, const shared_string& second);
    // One outgoing sample.
    int16_t modulate();
    // One received sample.
    void demodulate(int16_t sample);
    // One received bit through the HDLC receiver.
    void hdlc_bit(int bit);

private:
    void start_symbol();
    void append_frame_bits(shared_string& symbols, shared_string frame) const;
    void frame_end();
};

} // namespace pbx
