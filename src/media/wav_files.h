#pragma once
// WAV files of the system: RIFF/WAVE, one channel, 8000 samples per second,
// in three encodings: 16-bit PCM (format tag 1), G.711 µ-law (7) and GSM
// 06.10 in the WAV49 packing (49: 65-byte blocks of two frames, 320
// samples). The helpers below work on whole files in memory (acceptance
// tests of uploads, conversion to PCM, joining, down-sampling); wav_file
// streams a file from disk as 16-bit PCM for the web server.
//
// Every file read here is outside input: each chunk is checked against the
// bytes really present, with 64-bit offsets, and a "fmt " chunk too short
// for the field read ends the walk.
#include <cstdint>

#include "core/shared_string.h"
#include "plat/file_system.h"

struct gsm_state;

namespace pbx {

constexpr int32_t wav_format_pcm = 1;
constexpr int32_t wav_format_ulaw = 7;
constexpr int32_t wav_format_gsm = 49;

// Header sizes of the formats as the system writes them.
constexpr int32_t wav_header_bytes = 44;
constexpr int32_t wav_gsm_header_bytes = 60;
// A GSM block: two frames, 320 samples (40 ms) in 65 bytes.
constexpr int32_t wav_gsm_block_bytes = 65;
constexpr int32_t wav_gsm_block_samples = 320;
// wav_decode_to_pcm gives at most 60 s of 16-bit samples.
constexpr int32_t wav_decode_limit = 960000;

// The little-endian value of the first one to four bytes (fewer bytes: the
// value of those present; none: 0).
uint32_t le_uint(const shared_string& bytes);
uint32_t le_uint(const char* bytes, int32_t n);

// The header of format 1, 7 or 49 (any other format gets format 1's) for
// data_size bytes of data: the RIFF size counts the pad byte of an odd data
// chunk when padded is set; GSM files carry the sample count of whole
// blocks.
shared_string wav_header(int32_t format, int32_t data_size, bool padded);
// The same into h (room for 60 bytes); returns its length. Touches no
// shared string (the file worker's thread uses it).
int32_t write_wav_header(char* h, int32_t format, int32_t data_size, bool padded);

// The file can be played: every "fmt " chunk says format 1, 7 or 49, one
// channel and 8000 Hz (low 16 bits). A file without "fmt " passes.
bool check_wav_format(const shared_string& file);
// As check_wav_format, but only 16-bit PCM passes.
bool check_wav_header(const shared_string& file);
// A mono PCM file at a multiple of 8000 Hz averaged down to 8000 Hz, as a
// format-1 file; empty when that is not possible.
shared_string wav_downsample(const shared_string& file);
// The data chunk's bytes and the low byte of the format tag (0 when no
// "fmt " chunk was found).
void wav_parse(const shared_string& file, shared_string& data, int32_t& format);
// The audio as 16-bit samples without a header, at most 960000 bytes (60
// s); truncated tells whether the file was longer.
shared_string wav_decode_to_pcm(const shared_string& file, bool& truncated);
// Writes to result a file of the common format of first and second holding
// first's data followed by second's. Files of different formats are not
// joined (logged, nothing written).
void wav_append(const shared_string& result, const shared_string& first, const shared_string& second);

// Decodes one 65-byte WAV49 block into 320 samples.
void gsm_decode_block(gsm_state* state, const char* block, int16_t* samples);
// Encodes 320 samples into one 65-byte WAV49 block.
void gsm_encode_block(gsm_state* state, const int16_t* samples, char* block);
// A GSM 06.10 coder state in WAV49 mode (release with gsm_destroy).
gsm_state* gsm_create_wav49();

// A WAV file streamed from disk as 16-bit PCM: first a format-1 header for
// the whole stream, then the decoded audio block by block. The file closes
// itself after its last data.
class wav_file {
public:
    wav_file() = default;
    ~wav_file() { close(); }
    wav_file(const wav_file&) = delete;
    wav_file& operator=(const wav_file&) = delete;

    // Opens the file at path (system form); stays closed when it cannot be
    // read or is no RIFF/WAVE file.
    void open(const shared_string& path);
    // The header (once), then up to about 8192 bytes of PCM.
    shared_string read_pcm();
    // Exactly n bytes at the current position; empty otherwise.
    shared_string read(int32_t n);
    void close();
    bool is_open() const { return handle.is_open(); }

    plat::file handle;
    shared_string path;
    // Bytes of the data chunk not yet read.
    int32_t data_left = 0;
    // Bytes of PCM the file yields.
    int32_t pcm_length = 0;
    // Low byte of the format tag.
    uint8_t format = 0;
    shared_string pending_header;
    gsm_state* gsm = nullptr;
    // Read position in the file.
    int64_t offset = 0;
    // The file's size when opened.
    int64_t size = 0;
};

} // namespace pbx
