// The session recording metadata document and the records of the port
// slots.
#include "callport/siprec.h"

#include <cstdio>
#include <set>

#include "callport/port_table.h"
#include "core/text_escape.h"
#include "plat/clock.h"

namespace pbx {

namespace {

// One record per slot of the port table.
siprec_metadata records[port_table_size];

// Appends text with every "%m" replaced by the next value, XML-escaped.
void put(shared_string& out, const char* text, std::initializer_list<const shared_string*> values)
{
    auto value = values.begin();
    for (const char* p = text; *p; ++p) {
        if (p[0] == '%' && p[1] == 'm' && value != values.end()) {
            out.append(xml_escape(**value));
            ++value;
            ++p;
        } else {
            out.append(*p);
        }
    }
}

// A line with one value, written only when the value is not empty.
void optional(shared_string& out, const char* text, const shared_string& value)
{
    if (!value.empty())
        put(out, text, {&value});
}

void write_times(shared_string& out, const shared_string& associate, const shared_string& disassociate)
{
    optional(out, "    <associate-time>%m</associate-time>\n", associate);
    optional(out, "    <disassociate-time>%m</disassociate-time>\n", disassociate);
}

} // namespace

void siprec_session::write(shared_string& out) const
{
    put(out, "  <session session_id=\"%m\">\n", {&session_id});
    for (const shared_string& id : sip_session_ids)
        put(out, "    <sipSessionID>%m</sipSessionID>\n", {&id});
    for (const shared_string& reason : reasons)
        put(out, "    <reason>%m</reason>\n", {&reason});
    optional(out, "    <group-ref>%m</group-ref>\n", group_ref);
    optional(out, "    <start-time>%m</start-time>\n", start_time);
    optional(out, "    <stop-time>%m</stop-time>\n", stop_time);
    out.append("  </session>\n");
}

void siprec_participant::write(shared_string& out) const
{
    put(out, "  <participant participant_id=\"%m\">\n", {&participant_id});
    for (const siprec_name& n : names)
        put(out, "    <nameID aor=\"%m\"><name>%m</name></nameID>\n", {&n.aor, &n.name});
    out.append("  </participant>\n");
}

void siprec_stream_assoc::write(shared_string& out) const
{
    put(out, "  <participantstreamassoc participant_id=\"%m\">\n", {&participant_id});
    for (const shared_string& id : send)
        put(out, "    <send>%m</send>\n", {&id});
    for (const shared_string& id : recv)
        put(out, "    <recv>%m</recv>\n", {&id});
    out.append("  </participantstreamassoc>\n");
}

shared_string siprec_metadata::write() const
{
    shared_string out;
    out.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<recording xmlns=\"urn:ietf:params:xml:ns:recording:1\">\n"
               "  <datamode>complete</datamode>\n");
    optional(out, "  <start-time>%m</start-time>\n", start_time);
    optional(out, "  <end-time>%m</end-time>\n", end_time);
    for (const siprec_group& g : groups) {
        put(out, "  <group group_id=\"%m\">\n", {&g.group_id});
        write_times(out, g.associate_time, g.disassociate_time);
        out.append("  </group>\n");
    }
    session.write(out);
    for (const siprec_participant& p : participants)
        p.write(out);
    for (const siprec_stream& s : streams) {
        put(out, "  <stream stream_id=\"%m\" session_id=\"%m\">\n", {&s.stream_id, &s.session_id});
        optional(out, "    <label>%m</label>\n", s.label);
        out.append("  </stream>\n");
    }
    for (const siprec_session_assoc& a : session_recording_assocs) {
        put(out, "  <sessionrecordingassoc session_id=\"%m\">\n", {&a.session_id});
        write_times(out, a.associate_time, a.disassociate_time);
        out.append("  </sessionrecordingassoc>\n");
    }
    for (const siprec_participant_session_assoc& a : participant_session_assocs) {
        put(out, "  <participantsessionassoc participant_id=\"%m\" session_id=\"%m\">\n",
            {&a.participant_id, &a.session_id});
        write_times(out, a.associate_time, a.disassociate_time);
        out.append("  </participantsessionassoc>\n");
    }
    for (const siprec_stream_assoc& a : participant_stream_assocs)
        a.write(out);
    out.append("</recording>");
    return out;
}

shared_string siprec_time(int64_t utc_seconds)
{
    plat::broken_time t;
    if (utc_seconds < 0 || !plat::utc_time(uint64_t(utc_seconds) * 1000, t))
        t = plat::broken_time{1970, 1, 1};
    char text[48];
    const int n = snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day, t.hour,
                           t.minute, t.second);
    return shared_string(text, n);
}

siprec_metadata* siprec_record(int32_t port) { return is_port_index(port) ? &records[port] : nullptr; }

void siprec_session_init(siprec_metadata& record, const shared_string& call_id, int32_t recorded_port)
{
    record.clear();
    record.start_time = siprec_time(int64_t(plat::system_time_ms() / 1000));
    record.session.session_id = call_id;
    record.session.session_id.isolate();
    const call_port* recorded = port_at(recorded_port);
    if (!recorded)
        return;
    std::set<int32_t> ports(recorded->listen_targets.begin(), recorded->listen_targets.end());
    ports.insert(recorded_port);
    for (const int32_t index : ports) {
        const call_port* p = port_at(index);
        if (!p || p->port_index != index)
            continue;
        siprec_participant participant;
        participant.participant_id = p->call_id;
        participant.participant_id.isolate();
        siprec_name name;
        name.aor = p->remote_party.uri().to_string();
        name.aor.isolate();
        name.name = p->remote_party.display_name();
        name.name.isolate();
        participant.names.push_back(name);
        record.participants.push_back(participant);
    }
}

shared_string recording_metadata(call_port& port)
{
    siprec_metadata* record = siprec_record(port.port_index);
    if (!record || record->session.session_id.empty())
        return shared_string();
    if (!record->session.session_id.equals(port.call_id)) {
        record->clear();
        return shared_string();
    }
    return record->write();
}

void siprec_copy(int32_t target, int32_t source)
{
    siprec_metadata* to = siprec_record(target);
    const siprec_metadata* from = siprec_record(source);
    if (to && from && to != from)
        *to = *from;
}

} // namespace pbx
