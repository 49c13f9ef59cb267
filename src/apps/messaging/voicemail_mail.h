#pragma once
// Delivery of a finished voicemail (or a call recording kept as a message):
// optional transcription by the script host, optional MP3 conversion by an
// outside web service, then the mail ("email_voicemail.htm"), plain or with
// the audio attached, the template's SMS sections with the download link,
// the mailbox action URLs, and the owner's option for mailed messages.
//
//     voicemail_send_check(m)
//       -> transcription?  systemTranscribe ... voicemail_after_transcript(m, text)
//       -> transcode_url?  POST of the WAV ... voicemail_mp3_answer
//       -> voicemail_email(m)
//
// Every step rereads the message row; only the message id travels. A
// transcription that does not answer within 120 s is given up: the message
// is mailed without transcript, and a later answer only stores its text.
// "delete" of `vmail_option` applies only when a mail was queued, so a
// message that reached nobody is never purged unheard.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"
#include "net/neighbours.h"

namespace pbx {

// Seconds a transcription may take before the message goes without it.
constexpr int32_t voicemail_transcript_wait = 120;
// Longest message (seconds) that is transcribed, and the part of it that is.
constexpr int32_t voicemail_transcribe_limit = 600;

void voicemail_send_check(int32_t message);
// The transcription's answer (an empty text for none).
void voicemail_after_transcript(int32_t message, const shared_string& transcript);
// The answer of the MP3 request; context is the decimal message id.
void voicemail_mp3_answer(const shared_string& context, const shared_string& address,
                          const shared_string& upload_file, int status, const shared_string& body,
                          const header_list& headers);
// Builds and sends the mail of the message.
void voicemail_email(int32_t message);

// The fallback timer's work: the message is mailed without transcript
// unless its answer came already.
void voicemail_transcript_overdue(int32_t message);
// Whether the message waits for its transcript.
bool voicemail_transcript_pending(int32_t message);

} // namespace pbx
