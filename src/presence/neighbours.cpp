/*
 * Provides the service table of the presence code with defaults that let it run before other
 * subsystems assign their own. Only the date function does real work; the others report nothing
 * found or do nothing.
 */
#include "presence/neighbours.h"

#include <cstdint>
#include <cstdio>

#include "plat/clock.h"
#include "sip/packet_sending.h"
#include "sip/sip_message.h"

namespace pbx {

namespace {

shared_string rfc1123_now()
{
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The text changes once a second: every answer within one second takes
    // the text made for the first.
    static thread_local uint64_t made_second = UINT64_MAX;
    // Kept per thread, so the cached text needs no lock.
    static thread_local shared_string made_text;
    const uint64_t now_ms = plat::system_time_ms();
    // Whole seconds are the cache key: 5000 ms and 5999 ms both give 5 and share one text.
    const uint64_t second = now_ms / 1000;
    if (second == made_second)
        return made_text;
    plat::broken_time t;
    // The ranges protect the two name tables; months count from 1, hence the index minus 1 below.
    // A failure returns the empty text and leaves the cache alone, so the next call tries again.
    if (!plat::utc_time(now_ms, t) || t.weekday < 0 || t.weekday > 6 || t.month < 1 || t.month > 12)
        return shared_string();
    char text[40];
    const int n = snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[t.weekday], t.day,
                           months[t.month - 1], t.year, t.hour, t.minute, t.second);
    made_text = shared_string(text, n);
    made_second = second;
    return made_text;
}

bool no_websocket(const shared_string&) { return false; }
void no_pnp_open(int32_t, int32_t) {}
bool no_detected_phone(const shared_string&) { return false; }
std::vector<web_client> nobody_connected() { return {}; }
void nothing_to_push(int32_t, const shared_string&) {}
int32_t no_connection_account(int32_t) { return 0; }

} // namespace

presence_services presence_neighbours = {
    .format_rfc1123_date = rfc1123_now,
    .is_connection_of_kind6 = no_websocket,
    .set_pnp_open = no_pnp_open,
    .is_detected_phone = no_detected_phone,
    .web_clients = nobody_connected,
    .send_to_web_client = nothing_to_push,
    .web_connection_account = no_connection_account,
};

} // namespace pbx
