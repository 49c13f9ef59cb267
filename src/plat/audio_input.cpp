/*
 * Captures 16-bit mono samples from an ALSA device or from a path, behind one reader interface.
 * The function pointer open_audio_input selects the backend, and use_raw_pcm_input and
 * use_alsa_input only swap it, so readers already open keep their source. A successful open
 * returns a reader that owns its handle and closes it on destruction; a failed one returns null
 * and sets the error text.
 */
#include "plat/audio_input.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace pbx::plat {

namespace {

// ALSA's library writes its own diagnostics to stderr; the caller reports
// the error text instead.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

class alsa_input : public audio_input {
public:
    explicit alsa_input(snd_pcm_t* pcm) : pcm_(pcm) {}
    ~alsa_input() override { snd_pcm_close(pcm_); }

    int32_t read(int16_t* out, int32_t frames) override
    {
        int32_t done = 0;
        while (done < frames) {
            // Mono makes one frame one sample, so done serves both as frame count and as offset
            // into out.
            const snd_pcm_sframes_t n = snd_pcm_readi(pcm_, out + done, snd_pcm_uframes_t(frames - done));
            if (n > 0) {
                done += int32_t(n);
                continue;
            }
            // An overrun (-EPIPE), a suspend or an interrupted read: the
            // device is prepared again and reading goes on.
            if (n == 0 || snd_pcm_recover(pcm_, int(n), 1) < 0)
                break;
        }
        return done;
    }

private:
    snd_pcm_t* pcm_;
};

class raw_pcm_input : public audio_input {
public:
    explicit raw_pcm_input(int fd) : fd_(fd) {}
    ~raw_pcm_input() override { ::close(fd_); }

    int32_t read(int16_t* out, int32_t frames) override
    {
        char* bytes = reinterpret_cast<char*>(out);
        const size_t want = size_t(frames) * 2;
        size_t got = 0;
        // A FIFO may deliver fewer bytes than asked, so reading goes on until the buffer is full,
        // the input ends or an error other than EINTR occurs.
        while (got < want) {
            const ssize_t n = ::read(fd_, bytes + got, want - got);
            if (n > 0)
                got += size_t(n);
            else if (n < 0 && errno == EINTR)
                continue;
            else
                break;
        }
        // Whole samples only: 5 bytes read count as 2 samples.
        return int32_t(got / 2);
    }

private:
    int fd_;
};

std::string raw_path;

std::unique_ptr<audio_input> open_raw(std::string& error)
{
    const int fd = ::open(raw_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<raw_pcm_input>(fd);
}

// The hardware parameters of the capture: S16_LE, mono, 8000 Hz, periods
// of 2560 frames, 8 periods.
int configure(snd_pcm_t* pcm)
{
    snd_pcm_hw_params_t* hw = nullptr;
    int r = snd_pcm_hw_params_malloc(&hw);
    if (r < 0)
        return r;
    unsigned int rate = 8000;
    snd_pcm_uframes_t period = audio_period_frames;
    unsigned int periods = audio_periods;
    // The first call fills hw with everything the device supports and the later ones narrow it, so
    // it must come first. A negative result skips the rest of the chain and stays in r.
    if ((r = snd_pcm_hw_params_any(pcm, hw)) >= 0 &&
        (r = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) >= 0 &&
        (r = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE)) >= 0 &&
        (r = snd_pcm_hw_params_set_channels(pcm, hw, 1)) >= 0 &&
        (r = snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr)) >= 0 &&
        (r = snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr)) >= 0 &&
        (r = snd_pcm_hw_params_set_periods_near(pcm, hw, &periods, nullptr)) >= 0)
        r = snd_pcm_hw_params(pcm, hw);
    snd_pcm_hw_params_free(hw);
    if (r >= 0)
        r = snd_pcm_prepare(pcm);
    // Capture is started here rather than left to the first read.
    if (r >= 0)
        r = snd_pcm_start(pcm);
    return r;
}

} // namespace

audio_input_opener open_audio_input = open_default_alsa_input;

std::unique_ptr<audio_input> open_alsa_input(const char* device, std::string& error)
{
    // Installed before the open so that messages from a failing open are silenced too.
    snd_lib_error_set_handler(quiet_alsa);
    snd_pcm_t* pcm = nullptr;
    int r = snd_pcm_open(&pcm, device, SND_PCM_STREAM_CAPTURE, 0);
    if (r >= 0) {
        // No alsa_input owns pcm yet, so a failed setup has to close it here; r keeps the setup's
        // error for the text below.
        r = configure(pcm);
        if (r < 0)
            snd_pcm_close(pcm);
    }
    if (r < 0) {
        error = snd_strerror(r);
        return nullptr;
    }
    return std::make_unique<alsa_input>(pcm);
}

std::unique_ptr<audio_input> open_default_alsa_input(std::string& error) { return open_alsa_input("default", error); }

void use_raw_pcm_input(const std::string& path)
{
    raw_path = path;
    open_audio_input = open_raw;
}

void use_alsa_input() { open_audio_input = open_default_alsa_input; }

} // namespace pbx::plat
