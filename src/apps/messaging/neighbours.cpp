/*
 * Fills the hook table at start with working defaults, so callers can use a member before its
 * owner has replaced it and need no null test. The script and SMS defaults do nothing or return an
 * empty text, while the date default does the real conversion.
 */
#include "apps/messaging/neighbours.h"

#include <cstdio>
#include <ctime>

namespace pbx {

namespace {

void msgh_no_sms(const shared_string&, const shared_string&, const shared_string&) {}
void msgh_no_sms_wav(const shared_string&, const shared_string&, const shared_string&, const shared_string&) {}
void msgh_no_transcription(int32_t, const shared_string&, bool, const shared_string&, const shared_string&) {}
shared_string msgh_no_picture(const shared_string&) { return shared_string(); }
shared_string msgh_no_sender(int32_t, int32_t) { return shared_string(); }
shared_string msgh_gmt_date(uint32_t utc_seconds)
{
    // Fixed English names, since those of the C library follow the locale.
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t t = time_t(utc_seconds);
    struct tm g {};
    gmtime_r(&t, &g);
    // The longest result has 29 characters, so it fits and n is its true length.
    char text[40];
    // tm_year counts from 1900: second 0 gives "Thu, 1 Jan 1970 00:00:00 GMT".
    const int n = snprintf(text, sizeof text, "%s, %d %s %d %02d:%02d:%02d GMT", days[g.tm_wday], g.tm_mday,
                           months[g.tm_mon], g.tm_year + 1900, g.tm_hour, g.tm_min, g.tm_sec);
    return shared_string(text, n);
}

} // namespace

// The initialisers must keep the order in which the struct declares its members.
messaging_hooks messaging_neighbours = {
    .jsSendSmsNoResult = msgh_no_sms,
    .jsSendSmsWav = msgh_no_sms_wav,
    .systemTranscribe = msgh_no_transcription,
    .jsQrcode = msgh_no_picture,
    .sms_sender_number = msgh_no_sender,
    .format_rfc1123_date = msgh_gmt_date,
};

} // namespace pbx
