#include "media/dtmf_tones.h"

#include <climits>
#include <cmath>

#include "bus/settings_copy.h"
#include "core/format_text.h"
#include "media/media_log.h"

namespace pbx {

namespace {

constexpr int setting_dtmf_gain = 34;
constexpr int setting_tone_gain = 37;

constexpr int32_t dtmf_coefficients[dtmf_detector::filters] = {55959, 53913, 51403, 48438, 42562,
                                                                38145, 32649, 26169, 18630};
constexpr int32_t tone_coefficients[tone_detector::filters] = {63075, 62328, 61919, 61662, 61485, 60934, 57918};

constexpr int filter_1100 = 4;
constexpr int first_column = 5;
constexpr char keypad[4][4] = {{'1', '2', '3', 'A'}, {'4', '5', '6', 'B'}, {'7', '8', '9', 'C'}, {'*', '0', '#', 'D'}};

// Tables of the generator: an integer number of cycles each,
// entry n = 2000 sin(2 pi cycles n / length), truncated toward zero.
struct tone_table {
    int32_t length;
    int16_t entries[65];
};

struct tone_tables {
    tone_table tables[7];
    tone_tables();
};

tone_tables::tone_tables()
{
    const int32_t lengths[7] = {23, 52, 47, 17, 53, 6, 65};
    const int32_t cycles[7] = {2, 5, 5, 2, 8, 1, 12};
    for (int t = 0; t < 7; ++t) {
        tables[t].length = lengths[t];
        for (int32_t n = 0; n < 65; ++n) {
            const double angle = 2 * 3.14159265358979323846 * cycles[t] * n / lengths[t];
            tables[t].entries[n] = n < lengths[t] ? int16_t(2000 * std::sin(angle)) : 0;
        }
    }
}

const tone_tables& generator_tables()
{
    static const tone_tables made;
    return made;
}

// Low and high table of each digit index 0-11: rows 697, 770, 852, 941
// (tables 0-3), columns 1209, 1336, 1477 (tables 4-6).
constexpr int8_t digit_low[12] = {3, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3};
constexpr int8_t digit_high[12] = {5, 4, 5, 6, 4, 5, 6, 4, 5, 6, 4, 6};

bool gain_read[2] = {false, false};
int32_t gain_value[2] = {0, 0};

int32_t read_gain(int which, int setting, int32_t fallback)
{
    if (gain_read[which])
        return gain_value[which];
    const shared_string text = srv_read_registry(setting);
    const int32_t value = text.empty() ? fallback : text.to_int();
    // Kept once the settings have all arrived; read again before that.
    if (srv_settings_complete()) {
        gain_read[which] = true;
        gain_value[which] = value;
    }
    return value;
}

} // namespace

namespace {

int32_t power_of(int64_t s1, int64_t s2, int32_t c)
{
    const int64_t y1 = s1 >> 8;
    const int64_t y2 = s2 >> 8;
    const int64_t power = ((y2 * y2) >> 15) + ((y1 * y1) >> 15) - ((((y2 * y1) >> 15) * c) >> 15);
    return power > INT32_MAX ? INT32_MAX : power < INT32_MIN ? INT32_MIN : int32_t(power);
}

// All filters of a detector in one pass over the values: the filters'
// chains are independent and run side by side.
template <int filters>
void goertzel_powers(const int32_t* values, int32_t n, const int32_t (&c)[filters], int32_t (&powers)[filters])
{
    int64_t s1[filters] = {};
    int64_t s2[filters] = {};
    for (int32_t i = 0; i < n; ++i) {
        const int64_t x = values[i];
        for (int f = 0; f < filters; ++f) {
            const int64_t s = (((s1[f] >> 8) * c[f]) >> 7) + x - s2[f];
            s2[f] = s1[f];
            s1[f] = s;
        }
    }
    for (int f = 0; f < filters; ++f)
        powers[f] = power_of(s1[f], s2[f], c[f]);
}

// The strongest of the filters' powers, a negative first one counting as 0.
template <int filters>
int32_t strongest(const int32_t (&powers)[filters])
{
    int32_t maximum = 0;
    for (int f = 0; f < filters; ++f) {
        const int32_t p = f == 0 && powers[f] < 0 ? 0 : powers[f];
        if (f == 0 || p > maximum)
            maximum = p;
    }
    return maximum;
}

} // namespace

// The products are taken in 64 bits: in 32 bits a loud low tone (350 Hz at
// -10 dBFS over 640 values) wraps and its power turns negative. Where
// nothing wraps the results are those of 32-bit arithmetic; every value
// stays well inside 32 bits.
int32_t goertzel_power(const int32_t* values, int32_t n, int32_t c)
{
    const int32_t coefficient[1] = {c};
    int32_t power[1] = {0};
    goertzel_powers(values, n, coefficient, power);
    return power[0];
}

// ---- DTMF detection ----

void dtmf_detector::reset()
{
    results[0] = results[1] = results[2] = '?';
    count = 0;
    output.clear();
}

void dtmf_detector::feed(const int16_t* samples, int32_t n, int32_t gain)
{
    for (int32_t i = 0; i < n; ++i) {
        values[count++] = samples[i] * gain / 256;
        if (count < block)
            continue;
        count = 0;
        const char c = decide();
        results[0] = results[1];
        results[1] = results[2];
        results[2] = c;
        if (results[2] == results[1] && results[1] != results[0])
            output.append(c);
    }
}

char dtmf_detector::decide()
{
    // Digital silence (a block of zeros, as mu-law silence decodes) leaves
    // every filter at zero: no tone, without running the filters.
    int32_t any = 0;
    for (int32_t i = 0; i < block; ++i)
        any |= values[i];
    if (any == 0) {
        for (int32_t& p : powers)
            p = 0;
        return ' ';
    }
    goertzel_powers(values, block, dtmf_coefficients, powers);
    const int32_t maximum = strongest(powers);
    if (maximum < 50)
        return ' ';
    const int32_t threshold = maximum / 10;
    int counted = 0;
    int row = -1;
    int column = -1;
    bool fax = false;
    for (int f = 0; f < filters; ++f) {
        if (powers[f] <= threshold)
            continue;
        ++counted;
        if (f < filter_1100) {
            if (row < 0)
                row = f;
        } else if (f == filter_1100) {
            fax = true;
        } else if (column < 0) {
            column = f - first_column;
        }
    }
    if (counted == 1)
        return fax ? 'F' : '?';
    if (counted == 2 && row >= 0 && column >= 0)
        return keypad[row][column];
    return '?';
}

shared_string dtmf_detector::take_output()
{
    shared_string taken = output;
    output.clear();
    return taken;
}

// ---- call-progress tones ----

void tone_detector::reset()
{
    count = 0;
    repeat_count = 0;
    cadence_count = 0;
    last_result = 'n';
}

void tone_detector::feed(const int16_t* samples, int32_t n, int32_t repeat_limit, int32_t threshold,
                         int32_t log_domain, bool& detected)
{
    const int32_t gain = tone_gain();
    for (int32_t i = 0; i < n; ++i) {
        if (detected)
            return;
        values[count++] = samples[i] * gain / 256;
        if (count < block)
            continue;
        count = 0;
        const char r = detect_tone(threshold, log_domain);
        if (r == 'n') {
            if (last_result == 'n') {
                repeat_count = 0;
                cadence_count = 0;
            }
        } else if (r == last_result) {
            ++repeat_count;
            if (r != 's' && repeat_count > 37) {
                if (media_log_on(log_domain, 8))
                    media_log(log_domain, 8, shared_string("Media: Constant tone detected"));
                detected = true;
            }
        } else {
            if (repeat_count >= 2 && repeat_count <= 8) {
                if (r != 's' && ++cadence_count > repeat_limit)
                    detected = true;
            } else {
                cadence_count = 0;
            }
            repeat_count = 1;
        }
        last_result = r;
    }
}

char tone_detector::detect_tone(int32_t threshold, int32_t log_domain)
{
    goertzel_powers(values, block, tone_coefficients, powers);
    const int32_t maximum = strongest(powers);
    if (media_log_on(log_domain, 9)) {
        char digits[filters + 1] = {};
        for (int f = 0; f < filters; ++f)
            digits[f] = char('0' + (powers[f] < 1 || maximum < 1 ? 0 : int32_t(int64_t(powers[f]) * 9 / maximum)));
        shared_string text;
        format_text(text, "Media: Tone %s %d %d %d", 4, format_arg_text(digits), format_arg_int(cadence_count),
                    format_arg_int(repeat_count), format_arg_int(maximum));
        media_log(log_domain, 9, text);
    }
    if (maximum < threshold)
        return 's';
    const int32_t strong = maximum / 4;
    int counted = 0;
    int single = -1;
    for (int f = 0; f < filters; ++f) {
        if (powers[f] > strong) {
            ++counted;
            single = f;
        }
    }
    if (counted == 1)
        return single < 5 ? char('0' + single) : 'n';
    if (counted == 2 && powers[5] > strong && powers[6] > strong)
        return 'd';
    return 'n';
}

// ---- generation ----

shared_string dtmf_generator::generate(int32_t index)
{
    if (index < 0 || index > 11)
        return shared_string('\0', 160);
    if (index != digit) {
        low_phase = 0;
        high_phase = 0;
        digit = index;
    }
    const tone_table& low = generator_tables().tables[digit_low[index]];
    const tone_table& high = generator_tables().tables[digit_high[index]];
    int16_t samples[80];
    for (int i = 0; i < 80; ++i) {
        samples[i] = int16_t(high.entries[high_phase] + low.entries[low_phase]);
        if (++low_phase == low.length)
            low_phase = 0;
        if (++high_phase == high.length)
            high_phase = 0;
    }
    return shared_string(reinterpret_cast<const char*>(samples), 160);
}

void dtmf_generator::reset()
{
    low_phase = 0;
    high_phase = 0;
}

int32_t dtmf_code_of(char key)
{
    if (key >= '0' && key <= '9')
        return key - '0';
    if (key == '*')
        return 10;
    if (key == '#')
        return 11;
    if (key >= 'A' && key <= 'D')
        return 12 + key - 'A';
    return -1;
}

int32_t dtmf_gain() { return read_gain(0, setting_dtmf_gain, 512); }
int32_t tone_gain() { return read_gain(1, setting_tone_gain, 256); }

void forget_tone_gains() { gain_read[0] = gain_read[1] = false; }

} // namespace pbx
