#pragma once
// WAV files made by sox for the audio uploads (music on hold, the audio
// files of the web pages), and the formats those uploads take or refuse:
// 8 kHz mono in linear, mu-law or GSM is taken; another rate or a second
// channel is refused.
//
//     for (const test_support::upload_wav& k : test_support::upload_wavs) {
//         const std::string wav = test_support::sox_wav(k.options);
//         ... upload it, then EXPECT_EQ(stored, k.accepted) ...
//     }
#include <string>

#include "support/run_peer.h"

namespace test_support {

// A WAV file of a short tone made by sox with the options (rate, channels,
// encoding); empty when sox failed.
inline std::string sox_wav(const std::string& options)
{
    const peer::result r =
        peer::run("sox -n -t wav " + options + " - synth 0.2 sine 440 2>/dev/null", std::string());
    return r.ok ? r.out : std::string();
}

// sox options of a WAV file and whether the uploads take it.
struct upload_wav {
    const char* options;
    bool accepted;
};

inline constexpr upload_wav upload_wavs[] = {
    {"-r 8000 -c 1 -e signed -b 16", true},
    {"-r 8000 -c 1 -e u-law", true},
    {"-r 8000 -c 1 -e gsm-full-rate", true},
    {"-r 16000 -c 1 -e signed -b 16", false},
    {"-r 8000 -c 2 -e signed -b 16", false},
};

} // namespace test_support
