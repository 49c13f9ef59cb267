/*
 * Turns the body of a leg response message into a leg_event, one element at a time. Each element
 * is checked for completeness before tlv_read takes it off the rest, and this order must stay. The
 * result is all or nothing: one cut element discards the fields already read.
 */
#include "call/leg_event.h"

#include "bus/tlv.h"
#include "core/format_text.h"
#include "core/logging.h"

namespace pbx {

namespace {

// Fields of message 22.
constexpr int tag_leg = 19;
constexpr int tag_code = 26;
constexpr int tag_reason = 51;
constexpr int tag_cseq = 36;
constexpr int tag_method = 75;
constexpr int leg_event_tag_direction = 135;
constexpr int tag_contact = 110;
constexpr int tag_has_body = 58;

// Whether the first element of rest is whole: its header and every value
// byte that the header announces are there.
bool element_whole(const shared_string& rest)
{
    if (rest.length() < 4)
        return false;
    // The length is three bytes, high byte first, after the tag byte. Bytes 0, 1, 2 announce 258
    // value bytes, so rest must hold at least 262.
    const int length = int(uint8_t(rest.at(1))) << 16 | int(uint8_t(rest.at(2))) << 8 | int(uint8_t(rest.at(3)));
    return length <= rest.length() - 4;
}

} // namespace

bool read_leg_event(const shared_string& body, leg_event& event)
{
    event = leg_event();
    event.direction = "sendrecv";
    shared_string rest = body;
    int tag = 0;
    shared_string value;
    while (!rest.empty()) {
        if (!element_whole(rest)) {
            event = leg_event();
            if (log_enabled(log_category_general, 2)) {
                shared_string text;
                // The first number is the count of bytes read before the cut element.
                format_text(text, "Leg response dropped: bus message cut short after %d of %d bytes", 2,
                            format_arg_int(body.length() - rest.length()), format_arg_int(body.length()));
                log_add_message_global(0, text, shared_string(), log_category_general, 2);
            }
            return false;
        }
        tlv_read(rest, tag, value);
        switch (tag) {
        case tag_leg: event.port = value; break;
        case tag_code: event.code = tlv_int(value); break;
        case tag_reason: event.reason = value; break;
        case tag_cseq: event.cseq = value.to_unsigned(); break;
        case tag_method: event.method = value; break;
        case leg_event_tag_direction: event.direction = value; break;
        case tag_contact: event.contact = value; break;
        case tag_has_body: event.has_body = tlv_flag(value); break;
        default: break;
        }
    }
    return true;
}

} // namespace pbx
