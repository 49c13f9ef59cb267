/*
 * Decodes two kinds of bus message and hands them to the registrar's sending functions. Each
 * handler must already hold srv_run_mutex and walks its whole body before it sends, so the fields
 * may come in any order and absent ones stay empty. A send that returns false is only logged, and
 * nothing is reported back to the sender of the message.
 */
#include "presence/notice_msgs.h"

#include <set>

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/notice_msgs.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "core/logging.h"
#include "presence/reg_in.h"

namespace pbx {

namespace {

namespace notice_f = notice_fields;

void log_not_found(const char* format, const shared_string& key)
{
    log_global_text(log_category_general, 8, format, key);
}

} // namespace

void register_notice_handlers()
{
    register_bus_handler(bus_direction::to_server, to_server::send_message, soap_send_message);
    register_bus_handler(bus_direction::to_server, to_server::send_notify, soap_send_notify);
}

void soap_send_message(const shared_string& body)
{
    srv_run_mutex.must_own("soap_send_message", 0);
    // A destination listed twice is kept once, so its binding gets one request. With no
    // destination the loop at the end neither sends nor logs.
    std::set<shared_string> keys;
    registration_send request;
    tlv_each(body, [&](int tag, const shared_string& v) {
        switch (tag) {
        case notice_f::destination: keys.insert(v); break;
        case notice_f::call_id: request.call_id = v; break;
        case notice_f::from: request.from = v; break;
        case notice_f::to: request.to = v; break;
        case notice_f::method: request.method = v; break;
        case notice_f::content_type: request.content_type = v; break;
        case notice_f::body: request.body = v; break;
        case notice_f::header: {
            // Fresh for each header field, so a header lacking a value cannot take over the
            // previous header's.
            shared_string name, value;
            tlv_each(v, [&](int field, const shared_string& x) {
                if (field == notice_f::header_name)
                    name = x;
                else if (field == notice_f::header_value)
                    value = x;
            });
            // Stored only after the nested walk, because name and value may come in either order.
            request.headers[name] = value;
            break;
        }
        default: break;
        }
    });
    // All keys share one request; a failed key does not stop the remaining ones.
    for (const shared_string& key : keys)
        if (!registration_send_request(key, request))
            log_not_found("Send Message: Did not find call-id %s", key);
}

void soap_send_notify(const shared_string& body)
{
    srv_run_mutex.must_own("soap_send_notify", 0);
    shared_string key, event, content_type, text;
    tlv_each(body, [&](int tag, const shared_string& v) {
        switch (tag) {
        case notice_f::call_id: key = v; break;
        case notice_f::event: event = v; break;
        case notice_f::content_type: content_type = v; break;
        case notice_f::body: text = v; break;
        default: break;
        }
    });
    if (!registration_send_notify(key, event, content_type, text))
        log_not_found("Did not find call-id %s", key);
}

} // namespace pbx
