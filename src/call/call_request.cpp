/*
 * Turns the body of one bus message into a call_request: tlv_each walks the elements, and the
 * switch stores each known tag's value in its field.
 */
#include "call/call_request.h"

#include "bus/call_setup.h"
#include "bus/tlv.h"

namespace pbx {

void parse_call_event(call_request& r, const shared_string& body)
{
    using namespace call_setup_fields;
    // Nothing is cleared first, so the record must be fresh; otherwise fields the message lacks
    // would keep old values and the history would grow.
    r.message = body;
    tlv_each(body, [&](int tag, const shared_string& v) {
        switch (tag) {
        case tag_reference: r.port = v; break;
        case tag_call_id: r.call_id = v; break;
        case tag_called: r.called_uri = sip_uri::from_text(v); break;
        case tag_from: r.from = name_addr::from_text(v); break;
        case tag_to: r.to = name_addr::from_text(v); break;
        case tag_contact: r.contact = name_addr::from_text(v); break;
        case tag_diversion: r.diversion = name_addr::from_text(v); break;
        case tag_trunk: r.trunk = v; break;
        case tag_replaces: r.replaces = v; break;
        case tag_codec: r.send_codec = v; break;
        case tag_preferred: r.ppi = v; break;
        case tag_asserted: r.pai = v; break;
        case tag_remote_party_id: r.rpi = v; break;
        case tag_registration: r.registration = v; break;
        case tag_source_text: r.source = v; break;
        case tag_received: r.packet = v; break;
        case tag_address: r.address = v; break;
        case tag_port: r.address_port = tlv_int(v); break;
        // Only the exact text "true" sets the flag; any other value leaves it false.
        case tag_privacy: r.privacy_id = v.equals("true"); break;
        case tag_alerting: r.auto_answer = v; break;
        // The one field that collects repeated elements; for the other tags a later element
        // replaces the earlier one.
        case tag_history: r.history.push_back(v); break;
        case tag_connection: r.connection = v; break;
        default: break;
        }
    });
}

} // namespace pbx
