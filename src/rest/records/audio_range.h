#pragma once
// Byte ranges of audio files, so that browsers can play and seek a
// recording: a request with "Range: bytes=<first>-<last>" is answered
// "206 Partial Content" with just those bytes, read from disk without the
// rest of the file. An open end ("bytes=<first>-") means 122880 bytes.
//
//     if (!send_audio_range(c, file))
//         ... nothing was sent: answer with the whole file, or refuse
//
// A range that starts at 0 must begin with the header of a 16-bit PCM,
// 8 kHz, mono WAV file, so that a request for the start of a file in any
// other format falls back to the caller's whole-file answer (which
// converts it). A start at or past the end is answered 416. Control half,
// under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// The open-ended range's length.
inline constexpr int64_t audio_range_open_length = 122880;

// What a "range" header value asks for: first byte and length (length may
// come out 0 or negative for a last byte before the first). False when the
// value is not a byte range this server serves: it does not begin with
// "bytes=", or it has no "-".
struct audio_range_spec {
    int64_t first = 0;
    int64_t length = 0;
};
bool parse_audio_range(const shared_string& value, audio_range_spec& out);

// How a resource answers the edge of a range. The prompt and mailbox
// resources keep the defaults; the recording lists, whose files are known
// to be linear PCM by their row, answer a start at or past the end with
// 206 and no bytes, and skip the header test.
struct audio_range_rules {
    bool empty_past_end = false;
    bool header_test = true;
};

// Answers the request's "range" header for the file (a name below the data
// root, admitted by usable_audio_path) and says whether it has answered:
// 206 with the bytes, or 416 for a start at or past the end. False, with
// nothing sent, when there is no byte range, the range is empty, the file
// cannot be read, or a range from 0 fails the header test.
bool send_audio_range(http_request& request, const shared_string& file);
// The same with the edge rules of the resource.
bool send_audio_range_by(http_request& request, const shared_string& file, const audio_range_rules& rules);

} // namespace pbx
