#include "apps/messaging/neighbours.h"

namespace pbx {

namespace {

void msgh_no_sms(const shared_string&, const shared_string&, const shared_string&) {}
void msgh_no_sms_wav(const shared_string&, const shared_string&, const shared_string&, const shared_string&) {}
void msgh_no_transcription(int32_t, const shared_string&, bool, const shared_string&, const shared_string&) {}
shared_string msgh_no_picture(const shared_string&) { return shared_string(); }
shared_string msgh_no_sender(int32_t, int32_t) { return shared_string(); }
void msgh_no_action_url(int32_t, int32_t, const shared_string&, const shared_string&) {}

} // namespace

messaging_hooks messaging_neighbours = {
    .jsSendSmsNoResult = msgh_no_sms,
    .jsSendSmsWav = msgh_no_sms_wav,
    .systemTranscribe = msgh_no_transcription,
    .jsQrcode = msgh_no_picture,
    .sms_sender_number = msgh_no_sender,
    .message_action_url = msgh_no_action_url,
};

} // namespace pbx
