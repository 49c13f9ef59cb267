#pragma once
// v29_receiver: the V.29 demodulator of the audio fax (1700 Hz carrier,
// 2400 baud, 9600 or 7200 bit/s, 4800 accepted). It waits for a carrier,
// runs the V.29 training sequence (symbol acquisition, the ABAB phase, the
// CDCD segment with a coarse carrier-frequency estimate, equaliser training
// and a decision test), then demodulates and descrambles data bits until
// the carrier drops. A T/2 fractionally spaced 31-tap equaliser, a
// band-edge symbol-timing tracker and a carrier tracking loop follow the
// line. 16-bit linear samples at 8000 per second, floating point inside;
// runs on the RTP thread.
#include <complex>
#include <cstdint>

namespace pbx {

// Status values the receiver reports (and keeps in last_status).
enum v29_status : int32_t {
    v29_carrier_down = -1,
    v29_carrier_up = -2,
    v29_training_in_progress = -3,
    v29_training_succeeded = -4,
    v29_training_failed = -5,
};

// The data bits one receive call can hand out.
constexpr int32_t v29_out_bit_limit = 512;
// Pulse-shaper taps and polyphase steps, equaliser length.
constexpr int32_t v29_rrc_taps = 27;
constexpr int32_t v29_rrc_steps = 48;
constexpr int32_t v29_eq_len = 31;

class v29_receiver {
public:
    int32_t last_status = 0;
    int32_t bit_rate = 9600;
    int32_t training_cd = 0;
    int16_t rrc_buffer[v29_rrc_taps] = {};
    int32_t rrc_pos = 0;
    float symbol_sync_low[2] = {0, 0};
    float symbol_sync_high[2] = {0, 0};
    float symbol_sync_dc_filter[2] = {0, 0};
    float baud_phase = 0;
    uint8_t training_scramble = 0x2A;
    int32_t stage = 1;
    int32_t training_count = 0;
    float training_error = 0;
    uint32_t scramble_reg = 0;
    uint32_t carrier_phase = 0;
    int32_t carrier_phase_rate = 0;
    float track_i = 8000;
    float track_p = 8000000;
    int32_t power = 0;
    int32_t power_shift = 4;
    int16_t last_sample = 0;
    int32_t carrier_on_power = 0;
    int32_t carrier_off_power = 0;
    int32_t signal_present = 0;
    bool drop_pending = false;
    int16_t peak_diff = 0;
    int32_t quiet_count = 0;
    float agc_scaling = 0.0017f;
    float agc_scaling_save = 0;
    std::complex<float> eq_coeff[v29_eq_len] = {};
    std::complex<float> eq_buf[v29_eq_len] = {};
    int32_t eq_step = 0;
    float eq_delta = 0;
    int32_t eq_skip = 0;
    int32_t eq_put_step = 79;
    int32_t baud_half = 0;
    int32_t constellation_state = 0;
    int32_t training_angles[16] = {};
    // Angles logged since the restart.
    int32_t angle_count = 0;
    uint8_t out_bits[v29_out_bit_limit / 8] = {};
    int32_t out_count = 0;

    // For 4800, 7200 or 9600: clears everything, sets the carrier
    // thresholds and restarts; any other rate does nothing.
    void setup(int32_t rate);
    // Back to waiting for a carrier and training; -1 (nothing changed) for
    // another rate, else 0.
    int32_t restart(int32_t rate);
    // Demodulates count samples; the data bits found are appended to
    // out_bits (least significant first) up to v29_out_bit_limit.
    void receive(const int16_t* samples, int32_t count);
    // Bit n of out_bits.
    int out_bit(int32_t n) const { return (out_bits[n >> 3] >> (n & 7)) & 1; }
    // Stores the status and writes its line.
    void report_status(int32_t status);

private:
    void half_baud(std::complex<float> z);
    void decode_baud(std::complex<float> z);
    void put_bit(int bit);
    void park();
    void tune_equaliser(std::complex<float> z, std::complex<float> target);
    void track_carrier(std::complex<float> z, std::complex<float> target);
};

} // namespace pbx
