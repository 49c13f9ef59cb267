/*
 * Turns the bytes buffered on a CSTA connection into requests and sends back their answers.
 * csta_process_request cuts off one frame at a time and passes it to handle_frame, which settles
 * the session, fills a csta_request and calls the handler that csta_find_handler picks from
 * csta_request_table. A handler leaves its framed reply in request.answer and may put more frames
 * in the connection's csta_queue; the answer goes out first and the queue after it. The remaining
 * functions are tools for handlers: they read child elements, build common answers, check accounts
 * and mask text for the log.
 */
#include "cti/csta/csta_dispatch.h"

#include "core/format_text.h"
#include "core/logging.h"
#include "core/random.h"
#include "core/xml_element.h"
#include "cti/csta/csta_calls.h"
#include "cti/csta/csta_devices.h"
#include "cti/csta/csta_features.h"
#include "cti/csta/csta_play.h"
#include "cti/csta/csta_queries.h"
#include "cti/csta/csta_sessions.h"
#include "cti/csta/csta_transport.h"
#include "cti/neighbours.h"
#include "web/connection_table.h"
#include "web/http_request.h"
#include "web/server_log.h"
#include "web/web_session.h"

namespace pbx {

namespace {

// The four bytes at offset 4 of the request header go back in the answer's frame, which lets the
// client match the two. The text is framed exactly as given, so it has to be complete XML with
// nothing left to fill in.
void answer_fixed(csta_request& request, const char* xml)
{
    request.answer = csta_frame_message(request.header.substr(4, 4), shared_string(xml));
}

// Neither the session nor the request content is looked at: the answer is the same constant for
// every client.
void switching_function_caps(csta_request& request)
{
    answer_fixed(request,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                 "<GetSwitchingFunctionCapsResponse xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\">\r\n"
                 "<switchingSubDomainName>CtiServer</switchingSubDomainName>\r\n"
                 "<manufacturerName>morvane</manufacturerName>\r\n"
                 "<profiles>\r\n"
                 "<basicTelephonyProfile>true</basicTelephonyProfile>\r\n"
                 "</profiles>\r\n"
                 "<deviceIDFormat/>\r\n"
                 "<swDomainFeatures/>\r\n"
                 "<swAppearanceAddressability/>\r\n"
                 "<swAppearanceTypes/>\r\n"
                 "<ignoreUnsupportedParameters>ignoreParameters</ignoreUnsupportedParameters>\r\n"
                 "<connectionView>fixed</connectionView>\r\n"
                 "<maxLengthParameters>\r\n"
                 "<accountInfo>128</accountInfo>\r\n"
                 "<authCode>128</authCode>\r\n"
                 "<agentID>128</agentID>\r\n"
                 "<agentPassword>128</agentPassword>\r\n"
                 "<callIDInConnectionID>128</callIDInConnectionID>\r\n"
                 "<correlatorData>128</correlatorData>\r\n"
                 "<privateData>128</privateData>\r\n"
                 "<deviceIdentifiers>128</deviceIdentifiers>\r\n"
                 "<userData>128</userData>\r\n"
                 "<buttonLabel>128</buttonLabel>\r\n"
                 "<lampLabel>128</lampLabel>\r\n"
                 "<charactersToSend>128</charactersToSend>\r\n"
                 "</maxLengthParameters>\r\n"
                 "</GetSwitchingFunctionCapsResponse>");
}

// The lists in this text are written by hand and are not derived from csta_request_table. A
// handler added to or removed from the table changes nothing here, so both places need a look when
// the set of services changes.
void csta_features(csta_request& request)
{
    answer_fixed(request,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                 "<GetCSTAFeaturesResponse xmlns=\"http://www.ecma-international.org/standards/ecma-354/appl_session\""
                 " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\r\n"
                 "<supportedServices>\r\n"
                 "<capExchangeServList>\r\n"
                 "<getSwitchingFunctionCaps/>\r\n"
                 "<getSwitchingFunctionDevices/>\r\n"
                 "</capExchangeServList>\r\n"
                 "<systemStatServList>\r\n"
                 "<requestSystemStatus/>\r\n"
                 "<systemStatus/>\r\n"
                 "</systemStatServList>\r\n"
                 "<monitoringServList>\r\n"
                 "<monitorStart/>\r\n"
                 "<monitorStop/>\r\n"
                 "</monitoringServList>\r\n"
                 "<snapshotServList>\r\n"
                 "<snapshotDevice/>\r\n"
                 "</snapshotServList>\r\n"
                 "<callControlServList>\r\n"
                 "<answerCall/>\r\n"
                 "<clearConnection/>\r\n"
                 "<deflectCall/>\r\n"
                 "<holdCall/>\r\n"
                 "<makeCall/>\r\n"
                 "<retrieveCall/>\r\n"
                 "<singleStepTransfer/>\r\n"
                 "</callControlServList>\r\n"
                 "</supportedServices>\r\n"
                 "<supportedEvents>\r\n"
                 "<callControlEvtsList>\r\n"
                 "<connectionCleared/>\r\n"
                 "<delivered/>\r\n"
                 "<diverted/>\r\n"
                 "<established/>\r\n"
                 "<failed/>\r\n"
                 "<held/>\r\n"
                 "<netwReached/>\r\n"
                 "<retrieved/>\r\n"
                 "<serviceInitiated/>\r\n"
                 "<transferred/>\r\n"
                 "</callControlEvtsList>\r\n"
                 "</supportedEvents>\r\n"
                 "</GetCSTAFeaturesResponse>");
}

void snapshot_device(csta_request& request)
{
    answer_fixed(request,
                 "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                 "<SnapshotDeviceResponse xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\">\r\n"
                 "<crossRefIDorSnapshotData>\r\n"
                 "<snapshotData />\r\n"
                 "</crossRefIDorSnapshotData>\r\n"
                 "</SnapshotDeviceResponse>");
}

// The answer carries a reference of our making; the device list follows it
// under "9999" with the same reference.
void switching_function_devices(csta_request& request)
{
    // One reference serves the answer and the device list frames, since it is all that ties the
    // later frames to this request.
    const shared_string ref = random_token(20);
    shared_string xml;
    format_text(xml,
                "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                "<GetSwitchingFunctionDevicesResponse xmlns=\"%s\">\r\n"
                "<serviceCrossRefID>%m</serviceCrossRefID>\r\n"
                "</GetSwitchingFunctionDevicesResponse>",
                2, format_arg_string(shared_string(csta_ns_ed4)), format_arg_string(ref));
    // The frames go into csta_queue instead of being sent here, because the answer is still only
    // stored in the request. handle_frame sends it after this handler returns and empties the
    // queue after that, so the client knows the reference before the list arrives.
    request.answer = csta_frame_message(request.header.substr(4, 4), xml);
    for (const shared_string& frame : csta_device_list_frames(request.domain, ref))
        if (!frame.empty())
            request.connection.csta_queue.push_back(frame);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Drops everything up to the first colon, so "csta:MakeCall" and "MakeCall" both become
// "makecall". A name that ends in its only colon, such as "abc:", has nothing behind it and is
// kept whole, which avoids an empty name.
shared_string local_lower_name(const shared_string& name)
{
    const int colon = name.find(":");
    if (colon >= 0 && colon + 1 < name.length())
        return name.substr_from(colon + 1).to_lower();
    return name.to_lower();
}

void log_send(const http_request& c, const shared_string& frame)
{
    // The level is checked before the line is built, so the formatting and masking cost nothing
    // while the log is off.
    if (csta_log_on(c.domain, 8)) {
        shared_string line;
        // The logged size counts the whole frame, while the logged text starts behind the 8 header
        // bytes, which are binary. A 300 byte frame is thus reported as 300 bytes with 292 bytes
        // of text.
        csta_log(c.domain, 8, format_text(line, "Send %d bytes", 1, format_arg_int(frame.length())),
                 csta_mask_secrets(frame.substr_from(8)));
    }
}

// Handles one complete frame from session check to the last queued event. The order matters: the
// session has to be settled before the request is filled from it, and the answer has to leave
// before the deferred frames.
void handle_frame(http_request& c, const shared_string& header, const shared_string& xml)
{
    const xml_element root(xml, true);
    const shared_string name = local_lower_name(root.name);

    // Without a session there are two ways on: a peer that the neighbour hook recognises gets a
    // session created on the spot, and any other client may only send StartApplicationSession.
    // Other requests are answered with invalidSessionID and never reach a handler. The hook is
    // optional, hence the test of the pointer before the call.
    if (!c.has_session()) {
        shared_string domain_name;
        shared_string user_name;
        const shared_string peer = csta_peer_address(c.socket.remote_address().address);
        if (cti_neighbours.csta_trusted_peer && cti_neighbours.csta_trusted_peer(peer, domain_name, user_name)) {
            csta_create_session(domain_name, user_name, c.session_id, c.id);
            if (c.has_session())
                c.set_session(c.session_id);
        } else if (name.not_equals("startapplicationsession")) {
            const shared_string answer = csta_error_answer(header, "invalidSessionID");
            c.send(answer);
            log_send(c, answer);
            return;
        }
    }

    // The values follow the member order of csta_request: connection, domain, user, own_account,
    // header, content, answer. A member inserted in the middle of the struct shifts them, so this
    // line has to change with it.
    csta_request request{c, 0, 0, 0, header, root.content, shared_string()};
    // The session may not be in the map, as before a login; the three ids then stay 0.
    auto it = session_map.find(c.session_id);
    if (it != session_map.end()) {
        request.domain = it->second.get("domain").to_int();
        request.user = it->second.get("user").to_int();
        // Sessions of a trusted peer speak for the whole domain, like a
        // domain login; an account login acts for its own account only.
        if (!it->second.get("trusted").equals("true"))
            request.own_account = request.user;
    }

    if (csta_log_on(c.domain, 8)) {
        shared_string line;
        csta_log(c.domain, 8, format_text(line, "Processing %s", 1, format_arg_string(name)),
                 csta_mask_secrets(xml));
    }

    // The flag covers the handler, the answer and the emptying of the queue. The early return
    // above comes before it is set, so that path has nothing to reset; a new return below this
    // line would have to clear it.
    c.csta_busy = true;
    if (csta_request_handler handler = csta_find_handler(name)) {
        handler(request);
    } else {
        // A name without a table row still gets a reply, so the client is not left waiting for
        // one.
        request.answer = csta_error_answer(header, "serviceNotSupported");
        if (server_log_on(log_category_webserver, c.domain, 6)) {
            shared_string line;
            server_log(log_category_webserver, c.domain, 6,
                       format_text(line, "Unsupported CSTA request %s", 1, format_arg_string(name)));
        }
    }
    // A handler that leaves the answer empty causes no send at this point; its queued frames still
    // go out below.
    if (!request.answer.empty()) {
        c.send(request.answer);
        log_send(c, request.answer);
    }
    // Events raised while the request was handled follow its answer.
    std::vector<shared_string> deferred;
    // Swapping moves the frames into a local vector and leaves the connection's queue empty. The
    // loop then walks a vector that nobody else can reach, so a frame queued during a send cannot
    // invalidate its iterators.
    deferred.swap(c.csta_queue);
    for (const shared_string& frame : deferred) {
        c.send(frame);
        log_send(c, frame);
    }
    c.csta_busy = false;
}

} // namespace

// Names must be written in lower case and without a prefix, because the lookup lowers the client's
// name and then compares for equality. A row with a capital letter would never match. Rows are
// tried from the top, so with two equal names the first would win.
const csta_request_row csta_request_table[] = {
    {"startapplicationsession", csta_start_application_session},
    {"stopapplicationsession", csta_stop_application_session},
    {"resetapplicationsessiontimer", csta_reset_application_session_timer},
    {"getswitchingfunctioncaps", switching_function_caps},
    {"getlogicaldeviceinformation", csta_get_logical_device_information},
    {"getcstafeatures", csta_features},
    {"snapshotdevice", snapshot_device},
    {"getswitchingfunctiondevices", switching_function_devices},
    {"monitorstart", csta_monitor_start},
    {"monitorstop", csta_monitor_stop},
    {"alternatecall", csta_alternate_call},
    {"answercall", csta_answer_call},
    {"clearconnection", csta_clear_connection},
    {"consultationcall", csta_consultation_call},
    {"deflectcall", csta_deflect_call},
    {"generatedigits", csta_not_supported},
    {"holdcall", csta_hold_call},
    {"makecall", csta_make_call},
    {"reconnectcall", csta_reconnect_call},
    {"retrievecall", csta_retrieve_call},
    {"singlesteptransfercall", csta_single_step_transfer_call},
    {"transfercall", csta_transfer_call},
    {"getmessagewaitingindicator", csta_get_message_waiting_indicator},
    {"setmessagewaitingindicator", csta_set_mwi},
    {"getdonotdisturb", csta_get_do_not_disturb},
    {"setdonotdisturb", csta_set_dnd},
    {"playmessage", csta_play_message},
    {"getforwarding", csta_get_forwarding},
    {"setforwarding", csta_set_forwarding},
    {"directedpickupcall", csta_not_supported},
    {"getagentstate", csta_get_agent_state},
    {"getpresencestate", csta_get_presence_state},
};
// The count has to be computed here, where the array is complete; the header declares it without a
// size, and sizeof would not compile there.
const int csta_request_count = int(sizeof csta_request_table / sizeof csta_request_table[0]);

// For requests that have a table row but no implementation. The client sees the same error as for
// an unknown name, but the "Unsupported CSTA request" line is not logged, since a handler was
// found.
void csta_not_supported(csta_request& request)
{
    request.answer = csta_error_answer(request.header, "serviceNotSupported");
}

csta_request_handler csta_find_handler(const shared_string& name)
{
    const shared_string lower = local_lower_name(name);
    for (int i = 0; i < csta_request_count; ++i)
        if (lower.equals(csta_request_table[i].name))
            return csta_request_table[i].handler;
    return nullptr;
}

// One call may handle several frames or none, depending on how much input has arrived. The hold
// flag is tested again before each frame, because the request just handled may have set it.
void csta_process_request(http_request& c)
{
    // A failed login's hold holds the frames behind it too (they are
    // handled when it ends).
    while (c.input.length() > 8 && !c.requests_held) {
        // The length is a big-endian 16 bit number that includes the header: bytes 0x01 and 0x2C
        // give 300, which is 8 header bytes and 292 bytes of XML. The casts to uint8_t keep a byte
        // of 0x80 or more from being sign-extended where char is signed.
        const int length = (int(uint8_t(c.input.at(2))) << 8) | int(uint8_t(c.input.at(3)));
        if (length < 8) {
            // Such a frame cannot hold its own header and would never leave
            // the buffer: the stream is out of step, the connection ends.
            if (csta_log_on(c.domain, 3)) {
                shared_string line;
                csta_log(c.domain, 3,
                         format_text(line, "CSTA: invalid frame length %d", 1, format_arg_int(length)));
            }
            c.input.clear();
            // The connection object is gone after this call, so the log line and the clearing come
            // before it and nothing may touch c after it.
            delete_connection(c.id);
            return;
        }
        // An incomplete frame stays in the buffer untouched, and the next call reads its length
        // again.
        if (c.input.length() < length)
            return;
        const shared_string header = c.input.left(8);
        const shared_string xml = c.input.substr(8, length - 8);
        // The frame is removed before it is handled, so the buffer already starts at the next
        // frame while the handler runs.
        c.input = c.input.substr_from(length);
        handle_frame(c, header, xml);
    }
}

std::vector<csta_child> csta_children(const shared_string& content)
{
    std::vector<csta_child> out;
    shared_string rest = content;
    while (rest.find("<") >= 0) {
        // The loop depends on each call taking its piece off the front of rest; it ends when no
        // "<" is left.
        const shared_string piece = xml_take_element(rest);
        // Text between the children is passed over.
        const int start = piece.find("<");
        if (start < 0)
            continue;
        const xml_element element(piece.substr_from(start));
        if (element.name.empty())
            continue;
        out.push_back(csta_child{local_lower_name(element.name), element.content});
    }
    return out;
}

shared_string csta_value(const csta_child& child) { return xml_unescape(child.content); }

shared_string csta_device_name(const shared_string& value)
{
    const int at = value.find("@");
    return at >= 0 ? value.left(at) : value;
}

// Children may come in any order and unknown ones are ignored. An absent child leaves its field
// empty, and when one is repeated the last value stays.
csta_connection csta_read_connection(const shared_string& content)
{
    csta_connection out;
    for (const csta_child& child : csta_children(content)) {
        if (child.name.equals("callid"))
            out.call_id = csta_value(child);
        else if (child.name.equals("deviceid"))
            out.device = csta_device_name(csta_value(child));
    }
    return out;
}

shared_string csta_empty_answer(const shared_string& header, const char* name)
{
    shared_string xml;
    format_text(xml, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<%s xmlns=\"%s\"/>", 2, format_arg_text(name),
                format_arg_string(shared_string(csta_ns_ed4)));
    return csta_frame_message(header.substr(4, 4), xml);
}

bool csta_may_act(const csta_request& request, int32_t account)
{
    return request.own_account == 0 || request.own_account == account;
}

// Copies the text in stretches: done marks the end of what has been dealt with, at is the scan
// position. For "<password>abc</password>" the tag closes at index 9 and the next "<" is at 13, so
// "<password>" and "****" are appended, done becomes 13, and the final append adds "</password>".
shared_string csta_mask_secrets(const shared_string& xml)
{
    shared_string out;
    int done = 0;
    const int n = xml.length();
    // A plain scan over the tags: the text after the start tag of an
    // element whose local name is "password" or "sessionID", up to the next
    // "<", is replaced.
    int at = 0;
    while (at < n) {
        if (xml.at(at) != '<' || xml.at(at + 1) == '/') {
            ++at;
            continue;
        }
        // The name ends at a blank, ">" or "/", so a start tag with attributes is recognised like
        // a plain one.
        int end = at + 1;
        while (end < n && !is_blank(xml.at(end)) && xml.at(end) != '>' && xml.at(end) != '/')
            ++end;
        const shared_string tag = local_lower_name(xml.substr(at + 1, end - at - 1));
        int close = end;
        while (close < n && xml.at(close) != '>')
            ++close;
        if (close >= n)
            break;
        const bool password = tag.equals("password");
        // A self-closing element has no text of its own; without the test for "/" the text behind
        // it would be replaced instead.
        if ((password || tag.equals("sessionid")) && xml.at(close - 1) != '/') {
            int next = close + 1;
            while (next < n && xml.at(next) != '<')
                ++next;
            out.append(xml.substr(done, close + 1 - done));
            // A password becomes four stars whatever its length, so the log does not reveal how
            // long it was.
            out.append(password ? shared_string("****") : session_id_for_log(xml.substr(close + 1, next - close - 1)));
            done = next;
            at = next;
            continue;
        }
        at = close + 1;
    }
    // Each replacement moves done past a whole tag, so 0 means that nothing was replaced and the
    // input can be returned as it is.
    if (done == 0)
        return xml;
    out.append(xml.substr_from(done));
    return out;
}

// The device list is inserted as ready XML, so the caller must have escaped the values in it.
shared_string csta_switching_function_devices(const shared_string& service_ref, const shared_string& devices)
{
    shared_string xml;
    return format_text(xml,
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                       "<SwitchingFunctionDevices xmlns=\"%s\">\r\n"
                       "<serviceCrossRefID>%m</serviceCrossRefID>\r\n"
                       "<lastSegment>true</lastSegment><deviceList>%s</deviceList></SwitchingFunctionDevices>",
                       3, format_arg_string(shared_string(csta_ns_ed4)), format_arg_string(service_ref), format_arg_string(devices));
}

} // namespace pbx
