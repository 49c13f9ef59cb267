#pragma once
// Tone units of the media side, on 16-bit linear samples at 8000 Hz with
// fixed-point Goertzel filters:
//   dtmf_detector  the in-band DTMF detector every call port runs on the
//                  audio it receives; it also recognises the 1100 Hz fax
//                  calling tone ("F").
//   tone_detector  the call-progress detector of trunk calls: a busy or
//                  disconnect cadence, or a constant tone after the far end
//                  hung up, sets the call port's busy_tone_detected.
//   dtmf_generator the DTMF pairs for play lists and for events that leave
//                  as audio.
// Everything runs under srv_run_mutex (per port) or in a play source.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// One Goertzel filter over n values: the power at coefficient c
// (2 cos(2 pi f / 8000) in 1/32768), in fixed point with arithmetic shifts.
int32_t goertzel_power(const int32_t* values, int32_t n, int32_t c);

class dtmf_detector {
public:
    static constexpr int32_t block = 160;
    static constexpr int32_t filters = 9;

    dtmf_detector() { reset(); }
    // History "???" , no values collected, output empty.
    void reset();
    // Appends samples * gain / 256 (truncating) and decides at every 160th
    // value; a result seen in two blocks in a row after a different one is
    // appended to output.
    void feed(const int16_t* samples, int32_t n, int32_t gain);
    // Runs the filters over the 160 collected values and classifies them:
    // ' ' no tone, a key "0"-"9" "*" "#" "A"-"D", "F" the fax calling tone,
    // '?' anything else.
    char decide();
    // Takes the accepted characters.
    shared_string take_output();

    int32_t values[block] = {};
    int32_t count = 0;
    // 697, 770, 852, 941, 1100, 1209, 1336, 1477, 1633 Hz.
    int32_t powers[filters] = {};
    // Oldest first.
    char results[3] = {'?', '?', '?'};
    shared_string output;
};

class tone_detector {
public:
    static constexpr int32_t block = 640;
    static constexpr int32_t filters = 7;

    tone_detector() { reset(); }
    // Counters 0, last result "n".
    void reset();
    // Appends samples * tone_gain / 256 of a call whose hang-up tone is
    // watched and classifies every 640 values; sets detected on a hang-up
    // tone (a cadence repeated more than repeat_limit times, or a constant
    // tone), after which it ignores input. Its MEDIA log lines also go to
    // the log of log_domain.
    void feed(const int16_t* samples, int32_t n, int32_t repeat_limit, int32_t threshold, int32_t log_domain,
              bool& detected);
    // Filters and classifies the 640 collected values: "s" silence (the
    // strongest filter below threshold), "0" 350 Hz, "1" 400 Hz, "2"
    // 425 Hz, "3" 440 Hz, "4" 450 Hz, "d" 480 with 620 Hz, "n" anything
    // else.
    char detect_tone(int32_t threshold, int32_t log_domain);

    int32_t values[block] = {};
    int32_t count = 0;
    // 350, 400, 425, 440, 450, 480, 620 Hz.
    int32_t powers[filters] = {};
    char last_result = 'n';
    int32_t repeat_count = 0;
    int32_t cadence_count = 0;
};

class dtmf_generator {
public:
    // 80 samples (160 bytes) of the pair of digit index 0-11 (10 "*", 11
    // "#"); silence for any other index. Phases carry over between calls
    // of one index, so frames join without a step.
    shared_string generate(int32_t digit);
    // Both phases back to 0.
    void reset();

    int32_t low_phase = 0;
    int32_t high_phase = 0;
    int32_t digit = -1;
};

// Digit index of a key character ("0"-"9", "*", "#", "A"-"D" give 0-15);
// -1 for anything else.
int32_t dtmf_code_of(char key);

// The gains of the detectors in 1/256, from "dtmf_gain" and "tone_gain"
// the first time each is needed, then kept for the life of the process.
int32_t dtmf_gain();
int32_t tone_gain();
// Tests: read both settings again at their next use.
void forget_tone_gains();

} // namespace pbx
