// The V.29 receiver of the audio fax.
//
// Front end: every sample goes into a 27-sample buffer. A root-raised-
// cosine pulse (roll-off 0.5, 2400 baud at 8000 samples/s, truncated to 27
// taps, normalised to unit sum) is modulated onto the 1700 Hz carrier as an
// in-phase (cosine) and a quadrature (sine) set, each in 48 polyphase steps
// of 1/48 sample. The modulation is referenced to the newest sample, so the
// pair (I, Q) is the analytic signal at the current sample whatever step is
// chosen, and mixing with the carrier oscillator (e^-j carrier_phase) gives
// the baseband signal, half a baud apart, for the equaliser.
//
// Timing: two resonators at the band edges (500 Hz and 2900 Hz) follow the
// in-phase output. Their complex amplitudes, taken from two successive
// states (s0 - r e^-jw s1), beat at the baud rate; sampled once per baud,
// the imaginary part of upper x conj(lower) is the timing error, smoothed
// by a one-pole filter into baud_phase.
//
// Arctangent: a first-order rational fit on the octant (error below 0.25
// degree), mapped to the whole turn by the signs and the larger of |x| and
// |y|, scaled to 2^32 per turn.
//
// Coarse frequency: during the alternating segment, symbols two bauds apart
// are alike, so the angle difference of each such pair is twice the drift
// per baud. The mean of these differences over the logged angles, times
// 0.15 (half of 2400/8000: bauds to samples), is the carrier rate error in
// 2^32 per turn per sample.
#include "media/v29_receiver.h"

#include <array>
#include <cmath>

#include "core/format_text.h"
#include "core/logging.h"

namespace pbx {

namespace {

using cfloat = std::complex<float>;

constexpr double pi = 3.14159265358979323846;
constexpr double sample_rate = 8000.0;
constexpr double baud_rate = 2400.0;
constexpr double carrier_hz = 1700.0;
constexpr double rrc_roll_off = 0.5;

const cfloat signal_points[16] = {{3, 0},  {1, 1},   {0, 3},  {-1, 1}, {-3, 0}, {-1, -1}, {0, -3}, {1, -1},
                                  {5, 0},  {3, 3},   {0, 5},  {-3, 3}, {-5, 0}, {-3, -3}, {0, -5}, {3, -3}};
constexpr int phase_steps_9600[8] = {4, 0, 2, 6, 7, 3, 1, 5};
constexpr int phase_steps_4800[4] = {0, 2, 3, 1};

int32_t nominal_rate() { return int32_t(std::lround(carrier_hz * 4294967296.0 / sample_rate)); }

// Root-raised-cosine pulse at t samples from its centre.
double rrc(double t)
{
    const double x = t * baud_rate / sample_rate; // in symbol times
    const double b = rrc_roll_off;
    if (std::fabs(x) < 1e-9)
        return 1.0 - b + 4.0 * b / pi;
    if (std::fabs(std::fabs(x) - 1.0 / (4.0 * b)) < 1e-9)
        return b / std::sqrt(2.0) *
               ((1.0 + 2.0 / pi) * std::sin(pi / (4.0 * b)) + (1.0 - 2.0 / pi) * std::cos(pi / (4.0 * b)));
    const double num = std::sin(pi * x * (1.0 - b)) + 4.0 * b * x * std::cos(pi * x * (1.0 + b));
    const double den = pi * x * (1.0 - 16.0 * b * b * x * x);
    return num / den;
}

struct pulse_shaper {
    // [step][age]: age 0 is the newest sample.
    float in_phase[v29_rrc_steps][v29_rrc_taps];
    float quadrature[v29_rrc_steps][v29_rrc_taps];
};

pulse_shaper make_pulse_shaper()
{
    pulse_shaper s{};
    const double centre = (v29_rrc_taps - 1) / 2.0;
    double sum = 0;
    for (int a = 0; a < v29_rrc_taps; ++a)
        sum += rrc(a - centre);
    const double w = 2.0 * pi * carrier_hz / sample_rate;
    for (int p = 0; p < v29_rrc_steps; ++p) {
        for (int a = 0; a < v29_rrc_taps; ++a) {
            const double g = rrc(a - centre - double(p) / v29_rrc_steps) / sum;
            s.in_phase[p][a] = float(g * std::cos(w * a));
            s.quadrature[p][a] = float(g * std::sin(w * a));
        }
    }
    return s;
}

const pulse_shaper& shaper()
{
    static const pulse_shaper s = make_pulse_shaper();
    return s;
}

// One tap set of the shaper over the ring of samples whose newest stands
// just before pos, newest first.
float shaped(const float (&taps)[v29_rrc_taps], const int16_t (&samples)[v29_rrc_taps], int pos)
{
    float sum = 0;
    for (int a = 0; a < v29_rrc_taps; ++a) {
        int at = pos - 1 - a;
        if (at < 0)
            at += v29_rrc_taps;
        sum += taps[a] * float(samples[at]);
    }
    return sum;
}

std::array<float, 2048> make_sine_table()
{
    std::array<float, 2048> t{};
    for (int i = 0; i < 2048; ++i)
        t[size_t(i)] = float(std::sin(2.0 * pi * i / 2048.0));
    return t;
}

const std::array<float, 2048>& sine_table()
{
    static const std::array<float, 2048> t = make_sine_table();
    return t;
}

std::array<uint8_t, 400> make_slicer()
{
    std::array<uint8_t, 400> map{};
    for (int row = 0; row < 20; ++row) {
        for (int col = 0; col < 20; ++col) {
            const cfloat centre(-5.0f + 0.5f * col + 0.25f, -5.0f + 0.5f * row + 0.25f);
            int best = 0;
            for (int p = 1; p < 16; ++p) {
                if (std::norm(centre - signal_points[p]) < std::norm(centre - signal_points[best]))
                    best = p;
            }
            map[size_t(row * 20 + col)] = uint8_t(best);
        }
    }
    return map;
}

int slice(cfloat z)
{
    static const std::array<uint8_t, 400> map = make_slicer();
    auto cell = [](float v) {
        int c = int((v + 5.0f) * 2.0f);
        return c < 0 ? 0 : (c > 19 ? 19 : c);
    };
    return map[size_t(cell(z.imag()) * 20 + cell(z.real()))];
}

// Angle of (re, im) scaled to 2^32 per turn.
int32_t fast_angle(float re, float im)
{
    const float ax = std::fabs(re);
    const float ay = std::fabs(im);
    if (ax == 0.0f && ay == 0.0f)
        return 0;
    // Octant fit: atan(r) ~ r (pi/4 + 0.273 (1 - r)) for 0 <= r <= 1.
    const float r = ax >= ay ? ay / ax : ax / ay;
    float a = r * (0.7853982f + 0.273f * (1.0f - r)); // radians, 0..pi/4
    if (ay > ax)
        a = 1.5707963f - a;
    if (re < 0)
        a = 3.1415927f - a;
    if (im < 0)
        a = -a;
    return int32_t(int64_t(std::lround(double(a) * (4294967296.0 / (2.0 * pi)))));
}

const char* status_text(int32_t status)
{
    static const char* const texts[] = {
        "V28 status CARRIER_DOWN",   "V28 status CARRIER_UP",    "V28 status TRAINING_IN_PROGRESS",
        "V28 status TRAINING_SUCCEEDED", "V28 status TRAINING_FAILED", "V28 status FRAMING_OK",
        "V28 status END_OF_DATA",    "V28 status ABORT",         "V28 status BREAK",
        "V28 status SHUTDOWN_COMPLETE", "V28 status OCTET_REPORT", "V28 status POOR_SIGNAL_QUALITY",
        "V28 status MODEM_RETRAIN_OCCURRED",
    };
    const int i = -status - 1;
    return i >= 0 && i < 13 ? texts[i] : nullptr;
}

void media_line(int level, const shared_string& text)
{
    log_add_message_global(0, text, shared_string(), log_category_media, level);
}

// Band-edge resonators: radius 0.99 at 500 Hz and 2900 Hz.
constexpr float edge_low_a1 = 1.8292814f;
constexpr float edge_high_a1 = -1.2859071f;
constexpr float edge_a2 = 0.98010004f;
// r cos and r sin of the resonators' angles, for their complex amplitudes.
const float low_rc = float(0.99 * std::cos(2.0 * pi * 500.0 / sample_rate));
const float low_rs = float(0.99 * std::sin(2.0 * pi * 500.0 / sample_rate));
const float high_rc = float(0.99 * std::cos(2.0 * pi * 2900.0 / sample_rate));
const float high_rs = float(0.99 * std::sin(2.0 * pi * 2900.0 / sample_rate));

} // namespace

void v29_receiver::report_status(int32_t status)
{
    last_status = status;
    const char* text = status_text(status);
    if (text && log_enabled(log_category_media, 9))
        media_line(9, text);
}

void v29_receiver::setup(int32_t rate)
{
    if (rate != 4800 && rate != 7200 && rate != 9600)
        return;
    *this = v29_receiver();
    const double full = 32767.0 * 32767.0;
    carrier_on_power = int32_t(0.4 * double(int32_t(std::pow(10.0, (-26.0 - 6.16) / 10.0) * full)));
    carrier_off_power = int32_t(0.4 * double(int32_t(std::pow(10.0, (-31.0 - 6.16) / 10.0) * full)));
    restart(rate);
}

int32_t v29_receiver::restart(int32_t rate)
{
    switch (rate) {
    case 9600: training_cd = 0; break;
    case 7200: training_cd = 2; break;
    case 4800: training_cd = 4; break;
    default: return -1;
    }
    bit_rate = rate;
    for (int16_t& s : rrc_buffer)
        s = 0;
    rrc_pos = 0;
    symbol_sync_low[0] = symbol_sync_low[1] = 0;
    symbol_sync_high[0] = symbol_sync_high[1] = 0;
    symbol_sync_dc_filter[0] = symbol_sync_dc_filter[1] = 0;
    baud_phase = 0;
    for (int32_t& a : training_angles)
        a = 0;
    angle_count = 0;
    power = 0;
    power_shift = 4;
    peak_diff = 0;
    quiet_count = 0;
    drop_pending = false;
    scramble_reg = 0;
    training_scramble = 0x2A;
    stage = 1;
    training_count = 0;
    training_error = 0;
    signal_present = 0;
    carrier_phase = 0;
    carrier_phase_rate = nominal_rate();
    track_i = 8000;
    track_p = 8000000;
    agc_scaling = 0.0017f;
    agc_scaling_save = 0;
    eq_delta = 0.21f / v29_eq_len;
    for (cfloat& c : eq_coeff)
        c = 0;
    eq_coeff[v29_eq_len / 2] = 3.0f;
    for (cfloat& b : eq_buf)
        b = 0;
    eq_step = 0;
    eq_skip = 0;
    eq_put_step = 79;
    baud_half = 0;
    constellation_state = 0;
    return 0;
}

void v29_receiver::park()
{
    agc_scaling_save = 0;
    stage = 7;
    report_status(v29_training_failed);
}

void v29_receiver::put_bit(int bit)
{
    const int out = (bit ^ int(scramble_reg >> 17) ^ int(scramble_reg >> 22)) & 1;
    scramble_reg = (scramble_reg << 1) | uint32_t(bit & 1);
    if (stage != 0)
        return;
    if (out_count >= v29_out_bit_limit) {
        if (log_enabled(log_category_media, 0))
            media_line(0, "V29 buffer overflow");
        return;
    }
    if (out)
        out_bits[out_count >> 3] = uint8_t(out_bits[out_count >> 3] | (1u << (out_count & 7)));
    else
        out_bits[out_count >> 3] = uint8_t(out_bits[out_count >> 3] & ~(1u << (out_count & 7)));
    ++out_count;
}

void v29_receiver::track_carrier(cfloat z, cfloat target)
{
    const float e = z.imag() * target.real() - z.real() * target.imag();
    carrier_phase_rate += int32_t(track_i * e);
    carrier_phase += uint32_t(int32_t(track_p * e));
}

void v29_receiver::tune_equaliser(cfloat z, cfloat target)
{
    const cfloat err = (target - z) * eq_delta;
    for (int i = 0; i < v29_eq_len; ++i) {
        const cfloat& b = eq_buf[(eq_step + i) % v29_eq_len];
        eq_coeff[i] = eq_coeff[i] * 0.9999f + err * std::conj(b);
    }
}

void v29_receiver::decode_baud(cfloat z)
{
    int p;
    int bits;
    int nbits;
    if (bit_rate == 4800) {
        // quadrant points 0 (+re), 2 (+im), 4 (-re), 6 (-im)
        if (std::fabs(z.real()) >= std::fabs(z.imag()))
            p = z.real() >= 0 ? 0 : 4;
        else
            p = z.imag() >= 0 ? 2 : 6;
        bits = phase_steps_4800[((p - constellation_state) / 2) & 3];
        nbits = 2;
    } else {
        if (bit_rate == 7200) {
            // only the eight inner points are sent at 7200
            p = 0;
            for (int q = 1; q < 8; ++q) {
                if (std::norm(z - signal_points[q]) < std::norm(z - signal_points[p]))
                    p = q;
            }
        } else {
            p = slice(z);
        }
        const int step = phase_steps_9600[(p - constellation_state) & 7];
        if (bit_rate == 9600) {
            bits = (p >> 3) | (step << 1);
            nbits = 4;
        } else {
            p &= 7;
            bits = step;
            nbits = 3;
        }
    }
    const cfloat target = signal_points[p];
    track_carrier(z, target);
    if (++eq_skip >= 10) {
        eq_skip = 0;
        tune_equaliser(z, target);
    }
    constellation_state = p;
    if (stage == 6)
        training_error += std::norm(target - z);
    for (int i = 0; i < nbits; ++i)
        put_bit((bits >> i) & 1);
}

void v29_receiver::half_baud(cfloat z)
{
    eq_buf[eq_step] = z;
    if (++eq_step >= v29_eq_len)
        eq_step = 0;
    baud_half ^= 1;
    if (baud_half != 0)
        return;

    // Symbol timing from the band edges.
    const float low_re = symbol_sync_low[0] - low_rc * symbol_sync_low[1];
    const float low_im = low_rs * symbol_sync_low[1];
    const float high_re = symbol_sync_high[0] - high_rc * symbol_sync_high[1];
    const float high_im = high_rs * symbol_sync_high[1];
    const float error = high_im * low_re - high_re * low_im;
    symbol_sync_dc_filter[1] = symbol_sync_dc_filter[0];
    symbol_sync_dc_filter[0] = error;
    baud_phase += 0.1f * (error - baud_phase);
    if (std::fabs(baud_phase) > 30.0f) {
        const int32_t by = std::fabs(baud_phase) > 1000.0f ? 5 : 1;
        eq_put_step += baud_phase > 0 ? by : -by;
    }

    cfloat out = 0;
    for (int i = 0; i < v29_eq_len; ++i)
        out += eq_coeff[i] * eq_buf[(eq_step + i) % v29_eq_len];
    const int32_t angle = fast_angle(out.real(), out.imag());

    shared_string line;
    switch (stage) {
    case 0: decode_baud(out); break;
    case 1:
        if (++training_count >= 60) {
            if (agc_scaling_save == 0)
                agc_scaling_save = agc_scaling;
            training_angles[angle_count++ & 15] = angle;
            stage = 2;
        }
        break;
    case 2:
        training_angles[angle_count++ & 15] = angle;
        training_count = 1;
        stage = 3;
        break;
    case 3: {
        training_angles[angle_count & 15] = angle;
        const int32_t two_back = training_angles[(angle_count - 2) & 15];
        ++angle_count;
        ++training_count;
        if (training_count >= 13 && std::abs(int64_t(int32_t(uint32_t(angle) - uint32_t(two_back)))) > 0x20000000) {
            // The logged angles before this one: pairs two bauds apart.
            const int32_t logged = angle_count - 1 < 16 ? angle_count - 1 : 15;
            int64_t drift = 0;
            int32_t pairs = 0;
            for (int32_t k = 2; k < logged; ++k) {
                const int32_t newer = training_angles[(angle_count - 1 - logged + k) & 15];
                const int32_t older = training_angles[(angle_count - 1 - logged + k - 2) & 15];
                drift += int32_t(uint32_t(newer) - uint32_t(older));
                ++pairs;
            }
            if (pairs > 0)
                carrier_phase_rate += int32_t(double(drift) * 0.15 / pairs);
            const int32_t hz = int32_t(std::lround(double(carrier_phase_rate) * sample_rate / 4294967296.0));
            if (log_enabled(log_category_media, 9))
                media_line(9, format_text(line, "Coarse carrier frequency %d", 1, format_arg_int(hz)));
            if (hz < 1680 || hz > 1720) {
                if (log_enabled(log_category_media, 9))
                    media_line(9, "Training failed (sequence failed)");
                park();
                break;
            }
            // This baud is the first of the segment, point C at angle 0:
            // turn what is in the equaliser and what comes next onto it.
            const float turn = -float(angle) * float(2.0 * pi / 4294967296.0);
            const cfloat rot(std::cos(turn), std::sin(turn));
            for (cfloat& b : eq_buf)
                b *= rot;
            carrier_phase += uint32_t(angle);
            training_scramble = uint8_t((training_scramble >> 1) |
                                        (((training_scramble ^ (training_scramble >> 1)) & 1) << 6));
            training_count = 1;
            stage = 4;
            report_status(v29_training_in_progress);
        } else if (training_count > 128) {
            if (log_enabled(log_category_media, 9))
                media_line(9, "Training failed (sequence failed)");
            park();
        }
        break;
    }
    case 4:
    case 5: {
        static const int pairs[3][2] = {{0, 11}, {0, 3}, {0, 2}};
        const int bit = training_scramble & 1;
        training_scramble = uint8_t((training_scramble >> 1) |
                                    (((training_scramble ^ (training_scramble >> 1)) & 1) << 6));
        const cfloat target = signal_points[pairs[training_cd / 2][bit]];
        track_carrier(out, target);
        tune_equaliser(out, target);
        if (stage == 5)
            training_error += std::norm(target - out);
        ++training_count;
        if (stage == 4 && training_count >= 336) {
            stage = 5;
            training_error = 0;
            track_i = 200;
            track_p = 1000000;
        } else if (stage == 5 && training_count >= 384) {
            if (log_enabled(log_category_media, 9))
                media_line(9, format_text(line, "Constellation mismatch %d", 1, format_arg_int(int32_t(training_error))));
            if (training_error < 96.0f) {
                training_count = 0;
                training_error = 0;
                constellation_state = 0;
                stage = 6;
            } else {
                if (log_enabled(log_category_media, 9))
                    media_line(9, "Training failed (convergence failed)");
                park();
            }
        }
        break;
    }
    case 6:
        decode_baud(out);
        if (++training_count >= 48) {
            if (training_error < 48.0f) {
                if (log_enabled(log_category_media, 9))
                    media_line(9, format_text(line, "Training succeeded at %dbps (constellation mismatch %d)", 2,
                                              format_arg_int(bit_rate), format_arg_int(int32_t(training_error))));
                report_status(v29_training_succeeded);
                signal_present = 60;
                stage = 0;
            } else {
                if (log_enabled(log_category_media, 9))
                    media_line(9, format_text(line, "Training failed (constellation mismatch %d)\n", 1,
                                              format_arg_int(int32_t(training_error))));
                park();
            }
        }
        break;
    default: break;
    }
}

void v29_receiver::receive(const int16_t* samples, int32_t count)
{
    const pulse_shaper& rrc_set = shaper();
    const std::array<float, 2048>& sine = sine_table();
    for (int32_t n = 0; n < count; ++n) {
        const int16_t x = samples[n];
        rrc_buffer[rrc_pos] = x;
        if (++rrc_pos >= v29_rrc_taps)
            rrc_pos = 0;

        const int32_t y = int32_t(x) >> 1;
        const int32_t d = y - last_sample;
        power += (d * d - power) >> power_shift;
        last_sample = int16_t(y);

        const int32_t magnitude = d < 0 ? -d : d;
        if (10 * magnitude < peak_diff) {
            if (++quiet_count > 120) {
                power = 0;
                power_shift = 4;
                peak_diff = 0;
                quiet_count = 0;
            }
        } else {
            quiet_count = 0;
            if (magnitude > peak_diff)
                peak_diff = int16_t(magnitude);
        }

        if (signal_present == 0) {
            if (power < carrier_on_power)
                continue;
            signal_present = 1;
            drop_pending = false;
            report_status(v29_carrier_up);
        } else if (drop_pending || power < carrier_off_power) {
            if (--signal_present <= 0) {
                restart(bit_rate);
                report_status(v29_carrier_down);
                continue;
            }
            drop_pending = true;
        }
        if (stage == 7)
            continue;

        eq_put_step -= 48;
        int32_t step = -eq_put_step;
        step = step < 0 ? 0 : (step > v29_rrc_steps - 1 ? v29_rrc_steps - 1 : step);
        // Newest sample first.
        const float in_phase = shaped(rrc_set.in_phase[step], rrc_buffer, rrc_pos) * agc_scaling;
        const float low = edge_low_a1 * symbol_sync_low[0] - edge_a2 * symbol_sync_low[1] + in_phase;
        symbol_sync_low[1] = symbol_sync_low[0];
        symbol_sync_low[0] = low;
        const float high = edge_high_a1 * symbol_sync_high[0] - edge_a2 * symbol_sync_high[1] + in_phase;
        symbol_sync_high[1] = symbol_sync_high[0];
        symbol_sync_high[0] = high;

        if (eq_put_step <= 0) {
            if (agc_scaling_save == 0 && power > 0)
                agc_scaling = 1.25f / std::sqrt(float(power));
            eq_put_step += 80;
            const float quadrature = shaped(rrc_set.quadrature[step], rrc_buffer, rrc_pos) * agc_scaling;
            const float c = sine[((carrier_phase + 0x40000000u) >> 21) & 2047];
            const float s = sine[(carrier_phase >> 21) & 2047];
            // (I + jQ)(cos - j sin)
            half_baud(cfloat(in_phase * c + quadrature * s, quadrature * c - in_phase * s));
        }
        carrier_phase += uint32_t(carrier_phase_rate);
    }
}

} // namespace pbx
