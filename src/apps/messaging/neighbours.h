#pragma once
// What the notice, voicemail and welcome mails take from subsystems built
// after the applications. Each member has a documented default (in
// neighbours.cpp); the owner assigns its own function in its wire function
// at start-up, tests assign fakes.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

struct messaging_hooks {
    // jsSendSmsNoResult (scripts): hands one SMS to the SMS script's send
    // function. Default: there is no script, nothing is sent.
    void (*jsSendSmsNoResult)(const shared_string& from, const shared_string& to, const shared_string& text);
    // jsSendSmsWav (scripts): the same with the web link of a voicemail.
    // Default: nothing is sent.
    void (*jsSendSmsWav)(const shared_string& from, const shared_string& to, const shared_string& text,
                         const shared_string& link);
    // systemTranscribe (scripts): starts the transcription of the message's
    // PCM (16-bit, 8 kHz; cut tells that it was shortened); the script's
    // answer calls voicemail_after_transcript. Default: nothing runs and no
    // answer comes, so the message is mailed without transcript when its
    // fallback timer runs out.
    void (*systemTranscribe)(int32_t message, const shared_string& pcm, bool cut, const shared_string& language,
                             const shared_string& country_code);
    // jsQrcode (scripts): the PNG picture of a QR code of the text.
    // Default: empty (no picture: the welcome mail goes as plain HTML).
    shared_string (*jsQrcode)(const shared_string& text);
    // sms_sender_number (SMS): the number the domain sends SMS from when no
    // account is given (account 0). Default: empty, SMS is off and the
    // "sms" sections of the templates stay unsent.
    shared_string (*sms_sender_number)(int32_t domain, int32_t account);
    // format_rfc1123_date (phone provisioning): the UTC time of the seconds
    // since the epoch as "Sun, 6 Nov 1994 08:49:37 GMT". Default: that text
    // made with the C library.
    shared_string (*format_rfc1123_date)(uint32_t utc_seconds);
};

extern messaging_hooks messaging_neighbours;

} // namespace pbx
