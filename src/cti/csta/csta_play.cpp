/*
 * Starts audio files on the legs of a call for a CSTA client and sends the monitors the events
 * that follow. csta_play_message checks the file name, then the account, then the call, and only
 * after that posts the media command and writes the message text to the account's monitors.
 * csta_stop_event later reads that text to decide which monitors get a StopEvent, and empties it,
 * so the monitor rows carry the link between a playback and its end. csta_dtmf_detected_event
 * stands apart: it reports keys to the monitors whether or not a message is noted on them.
 */
#include "cti/csta/csta_play.h"

#include "accounts/account_accessors.h"
#include "bus/media_cmds.h"
#include "core/format_text.h"
#include "core/resultset.h"
#include "cti/csta/csta_devices.h"
#include "cti/csta/csta_dispatch.h"
#include "cti/csta/csta_events.h"
#include "cti/csta/csta_transport.h"
#include "db/schema.h"
#include "db/table.h"

namespace pbx {

namespace {

// Read from two tables: on a leg it gives the id handed to the media command, on a call object the
// callID written into the events.
const shared_string play_col_id("id");
const shared_string play_col_cid("cid");
const shared_string play_col_ref("ref");
const shared_string play_col_iu("iu");
const shared_string col_m("m");
const shared_string play_col_d("d");

// Callers pass the row id of the leg; the media command is given the leg's "id" column instead.
void play(int32_t leg, const shared_string& file)
{
    post_play_file(tables::legs.get(leg, play_col_id), file, true, -1);
}

// The pattern must take its arguments as file, message and monitor id, in that order, because the
// three are passed in fixed places. An empty message leaves the column empty, and stop_monitors
// then has no StopEvent to send for that monitor.
void mark_monitors(int32_t domain, int32_t account, const char* pattern, const shared_string& file,
                   const shared_string& message)
{
    for (int32_t monitor : csta_monitors_of(account)) {
        if (csta_log_on(domain, 5)) {
            shared_string line;
            csta_log(domain, 5,
                     format_text(line, pattern, 3, format_arg_string(file), format_arg_string(message),
                                 format_arg_int(monitor)));
        }
        // A text still noted from an earlier PlayMessage is overwritten, so after two requests in
        // a row only the newer message is reported at the stop.
        csta_monitors.set(monitor, col_m, message, true, true);
    }
}

// Only sets a flag on the call object, given by its row id; the playback itself is not touched
// here.
void stop_on_key(int32_t domain, int32_t call)
{
    if (csta_log_on(domain, 8)) {
        shared_string line;
        csta_log(domain, 8, format_text(line, "Termination for %d set to DTMF", 1, format_arg_int(call)));
    }
    tables::cobjs.set(call, shared_string("dtmf"), shared_string("true"), true, true);
}

// The StopEvent of every monitor of the account that has a message playing.
void stop_monitors(int32_t account, const shared_string& call_id)
{
    for (int32_t monitor : csta_monitors_of(account)) {
        const shared_string message = csta_monitors.get(monitor, col_m);
        // An empty column means nothing is waiting to be reported: no message was noted, or an
        // earlier stop already reported it. A repeated stop therefore sends nothing.
        if (message.empty())
            continue;
        // This function is not given a domain, so the line is logged under domain 0.
        if (csta_log_on(0, 5)) {
            shared_string line;
            csta_log(0, 5, format_text(line, "CSTA Stop: %d %s", 2, format_arg_int(monitor), format_arg_string(message)));
        }
        shared_string xml;
        format_text(xml,
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                    "<StopEvent xmlns=\"%s\">\r\n"
                    "  <monitorCrossRefID>%d</monitorCrossRefID>\r\n"
                    "  <connection><callID>%m</callID><deviceID>%m</deviceID></connection>\r\n"
                    "  <message>%m</message>\r\n"
                    "  <cause>End of Message Detected</cause>\r\n"
                    "</StopEvent>",
                    5, format_arg_string(shared_string(csta_ns_ed3)), format_arg_int(monitor),
                    format_arg_string(call_id), format_arg_string(csta_monitors.get(monitor, play_col_d)),
                    format_arg_string(message));
        // The text is already in the xml by now. Emptying the column is what keeps the next stop
        // from reporting the same message again.
        csta_monitors.set(monitor, col_m, shared_string(), true, true);
        csta_send_to_monitor(monitor, xml);
    }
}

} // namespace

// Goes through the name once and looks at each piece between slashes or backslashes. "a/../b" is
// refused because the piece from index 2 to 4 is exactly two dots, while "a..b" and "..." pass. An
// empty name passes too.
bool csta_file_name_allowed(const shared_string& name)
{
    const int n = name.length();
    if (n > 0 && (name.at(0) == '/' || name.at(0) == '\\'))
        return false;
    int segment = 0;
    // Runs one step past the last character, so that the end of the name closes the last piece as
    // well. In "a/.." the piece starts at 2 and is checked at i = 4, where no separator follows.
    for (int i = 0; i <= n; ++i) {
        if (i < n && name.at(i) == '\0')
            return false;
        // The test for the end comes first, so at(n) is not read.
        if (i == n || name.at(i) == '/' || name.at(i) == '\\') {
            if (i - segment == 2 && name.at(segment) == '.' && name.at(segment + 1) == '.')
                return false;
            segment = i + 1;
        }
    }
    return true;
}

// A path that returns early has set its error answer before it leaves; the positive answer is
// built once, at the end. A device that is neither an IVR node nor an extension has nothing played
// and gets that positive answer.
void csta_play_message(csta_request& request)
{
    csta_connection connection;
    shared_string file;
    shared_string message;
    shared_string termination;
    // The elements may come in any order, and a repeated one replaces the value read before it.
    for (const csta_child& child : csta_children(request.content)) {
        if (child.name.equals("overconnection"))
            connection = csta_read_connection(child.content);
        else if (child.name.equals("extensions.playmessage"))
            file = csta_value(child);
        else if (child.name.equals("messagetobeplayed"))
            message = csta_value(child);
        else if (child.name.equals("termination"))
            termination = csta_value(child).to_lower();
    }
    const int32_t domain = request.domain;
    if (csta_log_on(domain, 8)) {
        shared_string line;
        csta_log(domain, 8,
                 format_text(line, "CSTA PlayMessage (%s, %s, %s, %s)", 4, format_arg_string(connection.device),
                             format_arg_string(connection.call_id), format_arg_string(file),
                             format_arg_string(message)));
    }
    // Comes before the account lookup, so a refused name gets the same answer whatever device was
    // named.
    if (!csta_file_name_allowed(file)) {
        if (csta_log_on(domain, 4)) {
            shared_string line;
            csta_log(domain, 4, format_text(line, "PlayMessage: refused file name %s", 1, format_arg_string(file)));
        }
        request.answer = csta_error_answer(request.header, "privilegeViolation");
        return;
    }
    const int32_t account = find_account(domain, connection.device);
    if (account > 0 && !csta_may_act(request, account)) {
        if (csta_log_on(domain, 4)) {
            shared_string line;
            csta_log(domain, 4, format_text(line, "CSTA: the session may not control the calls of %s", 1,
                                            format_arg_string(connection.device)));
        }
        request.answer = csta_error_answer(request.header, "privilegeViolation");
        return;
    }
    const bool on_key = termination.equals("dtmfdigitdetected");
    const shared_string domain_text(domain);
    if (account > 0 && is_ivrnode(account)) {
        // Only legs of the node's own calls in the session's domain.
        const shared_string node_text(account);
        // The matching legs are gathered before anything plays, so that a call ID with no matching
        // leg can be answered with an error and no media command has gone out yet.
        resultset legs;
        for (int32_t leg : tables::legs.list(play_col_cid, connection.call_id)) {
            const int32_t call = tables::legs.get(leg, play_col_ref).to_int();
            // A leg without a call object is passed over. Domain and node are compared as text,
            // which is why both ids were turned into strings above.
            if (call > 0 && tables::cobjs.get(call, shared_string("domain")).equals(domain_text) &&
                tables::cobjs.get(call, play_col_iu).equals(node_text))
                legs.insert(leg);
        }
        if (legs.empty()) {
            request.answer = csta_error_answer(request.header, "invalidCallID");
            return;
        }
        for (int32_t leg : legs) {
            const int32_t call = tables::legs.get(leg, play_col_ref).to_int();
            play(leg, file);
            // Runs once per leg but writes the same text each time, so two matching legs still
            // leave one message on each monitor.
            mark_monitors(domain, account, "CSTA PlayMessage to IVR node: %s %s (%d)", file, message);
            if (on_key)
                stop_on_key(domain, call);
        }
    } else if (account > 0 && is_extension(account)) {
        const int32_t first = csta_leg_of_domain(domain, connection.call_id);
        // Another user's call is out of reach of an account login, whatever
        // device it is named with.
        if (first > 0 && !csta_may_control_leg(request.own_account, account, first)) {
            if (csta_log_on(domain, 4)) {
                shared_string line;
                csta_log(domain, 4, format_text(line, "CSTA: call %s is not a call of %s", 2,
                                                format_arg_string(connection.call_id),
                                                format_arg_string(connection.device)));
            }
            request.answer = csta_error_answer(request.header, "privilegeViolation");
            return;
        }
        // Without a leg nothing plays, but the monitors still note the
        // message and the answer is positive.
        if (first > 0) {
            // The file goes to the other legs of the call and not to the named one: with legs A
            // and B on the call and A named, only B is played to.
            const shared_string call = tables::legs.get(first, play_col_ref);
            for (int32_t leg : tables::legs.list(play_col_ref, call))
                if (leg != first)
                    play(leg, file);
            // For a leg that barges in, "listener" holds the leg it listens to. The file then also
            // goes to all legs of that other call, the listened one included.
            const int32_t listened = tables::legs.get(first, shared_string("listener")).to_int();
            if (tables::legs.get(first, shared_string("tap")).equals("barge") && listened != 0)
                for (int32_t leg : tables::legs.list(play_col_ref, tables::legs.get(listened, play_col_ref)))
                    play(leg, file);
        }
        mark_monitors(domain, account, "CSTA PlayMessage to extension: %s %s (%d)", file, message);
        if (on_key && first > 0)
            stop_on_key(domain, tables::legs.get(first, play_col_ref).to_int());
    }
    shared_string xml;
    format_text(xml, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<PlayMessageResponse xmlns=\"%s\"/>", 1,
                format_arg_string(shared_string(csta_ns_ed3)));
    // Bytes 4 to 7 of the request header are the invoke id. Sending it back lets the client match
    // the answer to its request.
    request.answer = csta_frame_message(request.header.substr(4, 4), xml);
}

// Works in two steps: first the monitors of the IVR node that holds the call, then those of the
// extension whose leg listens to the call's primary leg, if there is one.
void csta_stop_event(int32_t call)
{
    const int32_t node = tables::cobjs.get(call, play_col_iu).to_int();
    if (node <= 0 || !is_ivrnode(node))
        return;
    stop_monitors(node, tables::cobjs.get(call, play_col_id));
    const shared_string primary = tables::cobjs.get(call, shared_string("leg"));
    // The primary leg is looked for in the "listener" column of the other legs. An empty id is not
    // searched for, since it could match a leg that listens to nobody.
    const int32_t listener = primary.empty() ? 0 : tables::legs.find(shared_string("listener"), primary);
    if (listener <= 0)
        return;
    // The listener's own call ID is sent here, not the node's, because these monitors belong to
    // the extension and its leg has a "cid" of its own.
    stop_monitors(tables::legs.get(listener, shared_string("ext")).to_int(), tables::legs.get(listener, play_col_cid));
}

// The keys go out together in a single dtmfChar element, one event for each monitor. The domain is
// taken from the account and serves only the log.
void csta_dtmf_detected_event(int32_t account, int32_t call, const shared_string& keys)
{
    const shared_string call_id = tables::cobjs.get(call, play_col_id);
    const resultset monitors = csta_monitors_of(account);
    const int32_t domain = account_domain(account);
    if (csta_log_on(domain, 5)) {
        shared_string line;
        csta_log(domain, 5,
                 format_text(line, "DTMF %s %s (%d)", 3, format_arg_string(call_id), format_arg_string(keys),
                             format_arg_int(monitors.size())));
    }
    for (int32_t monitor : monitors) {
        shared_string xml;
        format_text(xml,
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                    "<DtmfDetectedEvent xmlns=\"%s\">\r\n"
                    "  <monitorCrossRefID>%d</monitorCrossRefID>\r\n"
                    "  <overConnection><callID>%m</callID><deviceID>%m</deviceID></overConnection>\r\n"
                    "  <dtmfChar>%m</dtmfChar>\r\n"
                    "</DtmfDetectedEvent>",
                    5, format_arg_string(shared_string(csta_ns_ed3)), format_arg_int(monitor),
                    format_arg_string(call_id), format_arg_string(csta_monitors.get(monitor, play_col_d)),
                    format_arg_string(keys));
        csta_send_to_monitor(monitor, xml);
    }
}

} // namespace pbx
