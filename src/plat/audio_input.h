#pragma once
// Sound-card capture: the default capture device of ALSA as 16-bit
// little-endian mono audio at 8000 samples per second, in periods of 2560
// frames, 8 of them in flight. The music-on-hold source "wavein" reads it
// on a thread of its own, one 2560-sample buffer at a time.
//
// The device behind it is a seam: ALSA by default; tests (and machines
// without a sound card) read raw 16-bit PCM from a path, a file or a FIFO,
// whose end ends the input.
#include <cstdint>
#include <memory>
#include <string>

namespace pbx::plat {

// Frames per period (one buffer of the reader) and periods of the device.
constexpr int32_t audio_period_frames = 2560;
constexpr int32_t audio_periods = 8;

class audio_input {
public:
    virtual ~audio_input() = default;
    // Blocks until frames samples have been read into out. Returns the
    // samples read; fewer than frames only at the end of the input or on an
    // error the device could not recover from (an overrun is recovered).
    virtual int32_t read(int16_t* out, int32_t frames) = 0;
};

// Opens the capture device; null with the device's error text in error
// when it cannot be opened.
using audio_input_opener = std::unique_ptr<audio_input> (*)(std::string& error);
extern audio_input_opener open_audio_input;

// The ALSA capture device of the name ("default" for the default device),
// in the format above.
std::unique_ptr<audio_input> open_alsa_input(const char* device, std::string& error);
std::unique_ptr<audio_input> open_default_alsa_input(std::string& error);

// Test backend: open_audio_input reads raw 16-bit host-order PCM from path
// from now on; use_alsa_input goes back to the sound card.
void use_raw_pcm_input(const std::string& path);
void use_alsa_input();

} // namespace pbx::plat
