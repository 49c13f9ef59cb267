// The V.21 channel 2 modem of the audio fax: tone generator, FSK
// demodulator and HDLC framing.
#include "media/v21_modem.h"

#include <array>
#include <cmath>

#include "core/format_text.h"
#include "core/logging.h"
#include "media/hdlc.h"

namespace pbx {

namespace {

std::array<int16_t, 128> make_quarter_wave()
{
    std::array<int16_t, 128> t{};
    for (int i = 0; i < 128; ++i)
        t[size_t(i)] = int16_t(std::lround(32768.0 * std::sin((2 * i + 1) * M_PI / 512.0)));
    return t;
}

const std::array<int16_t, 128> quarter_wave = make_quarter_wave();

constexpr uint32_t phase_step(uint32_t hz) { return uint32_t((uint64_t(hz) << 32) / 8000); }

// Symbol and bit clock: 300 per second in steps of 30000 per sample.
constexpr int32_t clock_step = 30000;
constexpr int32_t clock_period = 800000;

constexpr uint32_t step_one = phase_step(1650);
constexpr uint32_t step_zero = phase_step(1850);
constexpr uint32_t step_answer = phase_step(2100);
// Receive tones: 0 is 1850 Hz, 1 is 1650 Hz.
constexpr uint32_t rx_steps[2] = {step_zero, step_one};

constexpr int32_t carrier_on_power = 115046;
constexpr int32_t carrier_off_power = 36380;

constexpr const char* flag = "01111110";

void v21_log(int level, const char* format, const shared_string& frame)
{
    if (!log_enabled(log_category_media, level))
        return;
    shared_string line;
    log_add_message_global(0, format_text(line, format, 1, format_arg_string(frame)), shared_string(),
                           log_category_media, level);
}

} // namespace

int32_t v21_sine(uint32_t phase)
{
    const uint32_t index = phase >> 23; // 512 steps per turn
    const uint32_t quadrant = index >> 7;
    const uint32_t i = index & 127;
    const int32_t v = (quadrant & 1) ? quarter_wave[127 - i] : quarter_wave[i];
    return (quadrant & 2) ? -v : v;
}

void v21_modem::clear()
{
    *this = v21_modem();
}

void v21_modem::queue(const char* symbols) { tx_symbols.append(symbols); }

void v21_modem::append_frame_bits(shared_string& symbols, shared_string frame) const
{
    hdlc_append_fcs(frame);
    int ones = 0;
    for (int i = 0; i < frame.length(); ++i) {
        const uint8_t octet = uint8_t(frame.at(i));
        for (int b = 0; b < 8; ++b) {
            if ((octet >> b) & 1) {
                symbols.append('1');
                if (++ones == 5) {
                    symbols.append('0');
                    ones = 0;
                }
            } else {
                symbols.append('0');
                ones = 0;
            }
        }
    }
}

void v21_modem::send_frame(const shared_string& frame)
{
    shared_string symbols;
    while (symbols.length() < 350)
        symbols.append(flag);
    append_frame_bits(symbols, frame);
    for (int i = 0; i < 3; ++i)
        symbols.append(flag);
    symbols.append("00");
    tx_symbols.append(symbols);
}

void v21_modem::send_frames(const shared_string& first, const shared_string& second)
{
    shared_string symbols;
    while (symbols.length() < 350)
        symbols.append(flag);
    append_frame_bits(symbols, first);
    for (int i = 0; i < 7; ++i)
        symbols.append(flag);
    append_frame_bits(symbols, second);
    for (int i = 0; i < 3; ++i)
        symbols.append(flag);
    symbols.append("00");
    tx_symbols.append(symbols);
}

void v21_modem::start_symbol()
{
    if (tx_repeat > 0) {
        --tx_repeat;
        return;
    }
    char symbol = 'S';
    if (tx_next < tx_symbols.length()) {
        symbol = tx_symbols.at(tx_next++);
        if (tx_next >= tx_symbols.length()) {
            tx_symbols.clear();
            tx_next = 0;
        }
    }
    switch (symbol) {
    case '1': tx_step = step_one; break;
    case '0': tx_step = step_zero; break;
    case 'C':
        tx_step = step_answer;
        tx_repeat = 990;
        break;
    case '.':
        tx_step = 0;
        tx_repeat = 300;
        break;
    default: tx_step = 0; break;
    }
}

int16_t v21_modem::modulate()
{
    tx_clock += clock_step;
    if (tx_clock >= clock_period) {
        tx_clock -= clock_period;
        start_symbol();
    }
    if (tx_step == 0)
        return 0;
    const int32_t sample = (v21_sine(tx_phase) * v21_amplitude) >> 15;
    tx_phase += tx_step;
    return int16_t(sample);
}

void v21_modem::demodulate(int16_t sample)
{
    const int32_t x = sample;
    int64_t energy[2];
    for (int t = 0; t < 2; ++t) {
        const uint32_t phase = rx_phase[t];
        const int32_t in_phase = (x * v21_sine(phase + 0x40000000u)) >> rx_shift;
        const int32_t quadrature = (x * v21_sine(phase)) >> rx_shift;
        rx_sum_i[t] += in_phase - rx_i[t][rx_index];
        rx_sum_q[t] += quadrature - rx_q[t][rx_index];
        rx_i[t][rx_index] = in_phase;
        rx_q[t][rx_index] = quadrature;
        rx_phase[t] = phase + rx_steps[t];
        const int64_t i = rx_sum_i[t] >> 15;
        const int64_t q = rx_sum_q[t] >> 15;
        energy[t] = i * i + q * q;
    }

    const int32_t y = x / 2;
    const int32_t d = y - rx_prev;
    power += (d * d - power) >> power_shift;
    rx_prev = int16_t(y);

    if (carrier_on == 0) {
        if (power < carrier_on_power)
            return;
        carrier_on = 1;
        rx_clock = 0;
        rx_last = false;
    } else if (power < carrier_off_power) {
        carrier_on = 0;
        rx_clock = 0;
        return;
    }

    const bool bit = energy[0] < energy[1];
    if (bit != rx_last) {
        rx_last = bit;
        if (rx_clock > 399999)
            rx_clock -= 3750;
        else
            rx_clock += 3750;
    }
    rx_clock += clock_step;
    if (rx_clock > clock_period - 1) {
        rx_clock -= clock_period;
        hdlc_bit(bit ? 1 : 0);
    }
    if (++rx_index >= v21_window)
        rx_index = 0;
}

void v21_modem::frame_end()
{
    if (rx_overlong) {
        rx_overlong = false;
        rx_frame.clear();
        return;
    }
    if (rx_frame.empty())
        return;
    if (uint8_t(rx_frame.at(0)) == 0xFF && hdlc_repair(rx_frame))
        v21_log(8, "Received V.21 HDLC %x", rx_frame);
    else
        v21_log(9, "V.21 HDLC CRC mismatch %x", rx_frame);
    rx_done = rx_frame;
    rx_frame.clear();
}

void v21_modem::hdlc_bit(int bit)
{
    if (bit) {
        if (rx_ones < 8) // more than seven are all alike
            ++rx_ones;
        return;
    }
    const int32_t ones = rx_ones;
    rx_ones = 0;
    if (ones >= 6) {
        // a flag (six) ends a frame; an abort (seven or more) keeps its octets
        rx_acc = 0;
        rx_bits = 0;
        if (ones == 6)
            frame_end();
        return;
    }
    // Five 1s and a stuffed 0: only the 1s count.
    const int32_t count = ones == 5 ? 5 : ones + 1;
    for (int32_t k = 0; k < count; ++k) {
        const int b = (ones == 5 || k < ones) ? 1 : 0;
        rx_acc = uint16_t((rx_acc >> 1) | (b << 15));
        if (++rx_bits > 7) {
            const uint8_t octet = uint8_t(rx_acc >> (16 - rx_bits));
            rx_bits -= 8;
            if (rx_overlong)
                continue;
            if (rx_frame.length() >= v21_frame_limit) {
                v21_log(5, "V.21 HDLC frame longer than 260 octets aborted %x", rx_frame.left(8));
                rx_frame.clear();
                rx_overlong = true;
                continue;
            }
            rx_frame.append(char(octet));
        }
    }
}

} // namespace pbx
