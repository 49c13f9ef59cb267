/*
 * Carries CSTA messages to TCP clients and keeps the sessions and monitors this needs. An event
 * takes the path from the monitor row to its session id, from there to the entry in session_map,
 * to the connection id in "tcp_socket" and at last to the connection, and is dropped where a link
 * is missing. The monitor table and session_map are shared state that csta_remove_session clears
 * together. define_csta_monitors must run before monitors are added or looked up.
 */
#include "cti/csta/csta_transport.h"

#include "accounts/account_accessors.h"
#include "core/callback.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/random.h"
#include "core/settings_reader.h"
#include "core/time_ms.h"
#include "core/timeout.h"
#include "db/table.h"
#include "net/plain_connection.h"
#include "web/connection_table.h"
#include "web/http_request.h"
#include "web/server_log.h"
#include "web/web_session.h"

namespace pbx {

// XML compares namespace names character by character, so these must stay exactly as they are,
// with the differing host names and without a final slash.
const char* const csta_ns_ed2 = "http://www.ecma.ch/standards/ecma-323/csta/ed2";
const char* const csta_ns_ed3 = "http://www.ecma-international.org/standards/ecma-323/csta/ed3";
const char* const csta_ns_ed4 = "http://www.ecma-international.org/standards/ecma-323/csta/ed4";
const char* const csta_ns_ed5 = "http://www.ecma-international.org/standards/ecma-323/csta/ed5";
const char* const csta_ns_ed6 = "http://www.ecma-international.org/standards/ecma-323/csta/ed6";
const char* const csta_ns_session = "http://www.ecma-international.org/standards/ecma-354/appl_session";
const char* const csta_ns_xsi = "http://www.w3.org/2001/XMLSchema-instance";
// Exactly four characters, the width of the invoke id field in a frame.
const char* const csta_unsolicited_invoke_id = "9999";

namespace {

// Never destroyed: events may still look for monitors while the process
// ends.
table& monitor_table()
{
    static table* t = new table(false);
    return *t;
}

// The largest total that the two length bytes can hold. With a 4-character invoke id it leaves
// 65527 bytes for the XML.
constexpr int max_frame_length = 65535;
constexpr int32_t default_web_timeout = 60;

} // namespace

// Bound to the heap table during static initialization; the table has no columns until
// define_csta_monitors has run.
table& csta_monitors = monitor_table();

void define_csta_monitors()
{
    // The session id is indexed because csta_remove_session searches by it, once for every monitor
    // it removes.
    csta_monitors.add_indexed_column(shared_string("i"));
    csta_monitors.add_indexed_column(shared_string("u"));
    csta_monitors.add_plain_column(shared_string("d"));
    csta_monitors.add_plain_column(shared_string("m"));
}

bool csta_log_on(int32_t domain, int level) { return server_log_on(log_category_csta, domain, level); }

void csta_log(int32_t domain, int level, const shared_string& text, const shared_string& extra)
{
    server_log(log_category_csta, domain, level, text, extra);
}

// Builds the frame in one piece. The invoke id must have 4 characters, since the length field
// covers the whole frame but does not tell where the XML begins. Callers have to check for the
// empty result, as csta_send_to_monitor does.
shared_string csta_frame_message(const shared_string& invoke_id, const shared_string& xml)
{
    // The total counts the 4 header bytes too: an XML text of 300 bytes with the invoke id "9999"
    // makes 308, written as the bytes 01 34.
    const int length = 4 + invoke_id.length() + xml.length();
    if (length > max_frame_length) {
        if (csta_log_on(0, 4)) {
            shared_string line;
            csta_log(0, 4,
                     format_text(line, "CSTA: message of %d bytes is too long for a frame, dropped", 1,
                                 format_arg_int(length)),
                     xml.left(200));
        }
        return shared_string();
    }
    const char head[4] = {0, 0, char((length >> 8) & 0xFF), char(length & 0xFF)};
    shared_string out;
    out.reserve(length);
    out.append(shared_string(head, 4));
    out.append(invoke_id);
    out.append(xml);
    return out;
}

shared_string csta_error_answer(const shared_string& header, const char* error)
{
    shared_string xml;
    format_text(xml,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                "<CSTAErrorCode xmlns=\"%s\">\r\n"
                "<operation>%m</operation>\r\n"
                "</CSTAErrorCode>",
                2, format_arg_string(shared_string(csta_ns_ed4)), format_arg_string(shared_string(error)));
    // The invoke id is copied from the request so that the client can match the error to it; the
    // header must therefore hold at least 8 bytes.
    return csta_frame_message(header.substr(4, 4), xml);
}

shared_string csta_peer_address(const shared_string& address)
{
    static const char mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, char(0xFF), char(0xFF)};
    // The length 12 is passed along because the prefix begins with zero bytes, which would end a
    // plain C string at once. Of the 16 bytes the last 4 are the IPv4 address.
    if (address.length() == 16 && address.left(12).equals(mapped_prefix, 12))
        return address.substr_from(12);
    return address;
}

// A client can shorten its session but not extend it: with a "web_timeout" of 60, a request for 30
// gives 30 and one for 300 gives 60.
int32_t csta_session_lifetime(const shared_string& requested)
{
    int32_t lifetime = ctrl_read_registry(setting_web_timeout).to_int();
    if (lifetime < 1)
        lifetime = default_web_timeout;
    if (!requested.empty()) {
        const int32_t asked = requested.to_int();
        if (asked < lifetime)
            lifetime = asked;
    }
    return lifetime;
}

// Does nothing for an unknown session. The timer carries the session id, not a pointer to the
// record, so the session is looked up afresh when it fires.
void csta_arm_session_expiry(const shared_string& session_id, int32_t seconds)
{
    auto it = session_map.find(session_id);
    if (it == session_map.end())
        return;
    // The pending expiry is cleared first, so arming again moves the end of the session instead of
    // leaving the earlier one in force. A negative number of seconds counts as 0.
    it->second.expiry_timer.clear();
    it->second.expiry_timer.callback(ctrl_timer_queue, ticks_from_seconds(seconds > 0 ? seconds : 0),
                                     callback_argument(csta_remove_session, session_id));
}

// On an unknown domain or account session_id keeps the value it had, so a caller can tell success
// only by the id having changed.
void csta_create_session(const shared_string& domain_name, const shared_string& user_name,
                         shared_string& session_id, int32_t connection_id)
{
    const int32_t domain = find_domain(domain_name);
    if (domain <= 0)
        return;
    const int32_t account = find_account(domain, user_name);
    if (account <= 0)
        return;
    session_id = random_token(20);
    web_session& s = find_or_create_session(session_id);
    s.type = session_user;
    const shared_string domain_text(domain);
    const shared_string account_text(account);
    s.set("domain", domain_text);
    s.set("login_domain", domain_text);
    s.set("login_name", account_address(account));
    s.set("user", account_text);
    s.set("id", account_text);
    s.set("login_id", account_text);
    // The link from the session to its connection: csta_send_to_monitor reads it back to find
    // where events go.
    s.set("tcp_socket", shared_string(connection_id));
    // Marks the session as one of the whole domain (csta_may_act).
    s.set("trusted", shared_string("true"));
}

// Also the target of the expiry timer. The monitors are removed even when the session has no entry
// in session_map any more.
void csta_remove_session(const shared_string& session_id)
{
    if (session_id.empty())
        return;
    // Every monitor of the session goes with it: one left behind could
    // never be delivered again.
    const shared_string column("i");
    bool found = false;
    // Searches anew after each removal instead of stepping on from a row that is gone; the loop
    // ends when no row has this session id.
    for (int32_t row = csta_monitors.find(column, session_id); row > 0; row = csta_monitors.find(column, session_id)) {
        csta_monitors.remove(row);
        found = true;
        if (csta_log_on(0, 8)) {
            shared_string line;
            csta_log(0, 8, format_text(line, "Deleted session map entry for %s", 1,
                                       format_arg_string(session_id_for_log(session_id))));
        }
    }
    if (!found && csta_log_on(0, 5)) {
        shared_string line;
        csta_log(0, 5, format_text(line, "Could not find session map entry for %s", 1,
                                   format_arg_string(session_id_for_log(session_id))));
    }
    auto it = session_map.find(session_id);
    if (it == session_map.end()) {
        if (csta_log_on(0, 8)) {
            shared_string line;
            csta_log(0, 8, format_text(line, "Invalid session id=%s", 1,
                                       format_arg_string(session_id_for_log(session_id))));
        }
        return;
    }
    // Read before the erase, which makes the iterator invalid.
    const int32_t domain = it->second.get("domain").to_int();
    if (csta_log_on(domain, 8)) {
        shared_string line;
        csta_log(domain, 8, format_text(line, "Remove HTTP session %s", 1,
                                        format_arg_string(session_id_for_log(session_id))));
    }
    // The record's destruction cancels its expiry.
    session_map.erase(it);
}

void csta_send_to_monitor(int32_t monitor, const shared_string& xml)
{
    if (csta_log_on(0, 8)) {
        shared_string line;
        csta_log(0, 8, format_text(line, "Sending to monitor ID %d", 1, format_arg_int(monitor)), xml);
    }
    // An empty id means that the monitor is gone or has no session.
    const shared_string session_id = csta_monitors.get(monitor, shared_string("i"));
    if (session_id.empty()) {
        if (csta_log_on(0, 8)) {
            shared_string line;
            csta_log(0, 8,
                     format_text(line, "Could not find session id for monitor id %d", 1, format_arg_int(monitor)),
                     xml);
        }
        return;
    }
    auto it = session_map.find(session_id);
    if (it == session_map.end()) {
        if (csta_log_on(0, 5)) {
            shared_string line;
            csta_log(0, 5,
                     format_text(line, "No session for sending CSTA content to session id %s", 1,
                                 format_arg_string(session_id_for_log(session_id))),
                     xml);
        }
        return;
    }
    // A session without a TCP connection has no positive id here and gets no events; this case is
    // not logged.
    const int32_t socket = it->second.get("tcp_socket").to_int();
    if (socket <= 0)
        return;
    // Empty when the message is too long for a frame; csta_frame_message has logged that already.
    const shared_string frame = csta_frame_message(shared_string(csta_unsolicited_invoke_id), xml);
    if (frame.empty())
        return;
    // The session holds only the connection's id, so the connection is looked up for each message
    // and may have closed since.
    http_request* c = find_connection(socket);
    if (c == nullptr) {
        if (csta_log_on(0, 5)) {
            shared_string line;
            csta_log(0, 5, format_text(line, "Could not find socket %d", 1, format_arg_int(socket)));
        }
        return;
    }
    // While a request of this client is being handled, the frame waits in the connection's queue,
    // in order of arrival; sending it now would put the event ahead of the answer.
    if (c->csta_busy) {
        c->csta_queue.push_back(frame);
        return;
    }
    c->send(frame);
    // The frame has been handed over in both cases; held output changes only what is logged.
    if (c->output_held) {
        if (csta_log_on(0, 5))
            csta_log(0, 5, shared_string("Output suspended"));
    } else if (csta_log_on(0, 7)) {
        shared_string line;
        csta_log(0, 7, format_text(line, "Send %d bytes", 1, format_arg_int(frame.length())), frame);
    }
}

} // namespace pbx
