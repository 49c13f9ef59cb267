#pragma once
// Session recording metadata: what a call port that records a call for an
// outside session recording server tells that server about the recorded
// call. The recording dialog's INVITE carries the document (content type
// "application/rs-metadata+xml", namespace
// "urn:ietf:params:xml:ns:recording:1") beside its SDP.
//
// Each port slot has one record; it is filled when the recording dialog is
// set up (siprec_session_init) and belongs to the dialog whose Call-ID is
// its session id: a slot that was cleared and taken by another call sends
// nothing, since the new Call-ID differs. Used with srv_run_mutex held.
#include <cstdint>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

class call_port;

struct siprec_group {
    shared_string group_id;
    shared_string associate_time;
    shared_string disassociate_time;
};

struct siprec_session {
    shared_string session_id;
    std::vector<shared_string> sip_session_ids;
    std::vector<shared_string> reasons;
    shared_string group_ref;
    shared_string start_time;
    shared_string stop_time;

    // The session element with its inner lines.
    void write(shared_string& out) const;
};

struct siprec_name {
    shared_string aor;
    shared_string name;
};

struct siprec_participant {
    shared_string participant_id;
    std::vector<siprec_name> names;

    void write(shared_string& out) const;
};

struct siprec_stream {
    shared_string stream_id;
    shared_string session_id;
    shared_string label;
};

struct siprec_session_assoc {
    shared_string session_id;
    shared_string associate_time;
    shared_string disassociate_time;
};

struct siprec_participant_session_assoc {
    shared_string participant_id;
    shared_string session_id;
    shared_string associate_time;
    shared_string disassociate_time;
};

struct siprec_stream_assoc {
    shared_string participant_id;
    std::vector<shared_string> send;
    std::vector<shared_string> recv;

    void write(shared_string& out) const;
};

struct siprec_metadata {
    shared_string start_time;
    shared_string end_time;
    std::vector<siprec_group> groups;
    siprec_session session;
    std::vector<siprec_participant> participants;
    std::vector<siprec_stream> streams;
    std::vector<siprec_session_assoc> session_recording_assocs;
    std::vector<siprec_participant_session_assoc> participant_session_assocs;
    std::vector<siprec_stream_assoc> participant_stream_assocs;

    // The whole document.
    shared_string write() const;
    void clear() { *this = siprec_metadata(); }
};

// UTC seconds as "YYYY-MM-DDThh:mm:ssZ".
shared_string siprec_time(int64_t utc_seconds);

// The record of a port slot; null for an index outside the table.
siprec_metadata* siprec_record(int32_t port);

// Fills the record for the recording dialog with that Call-ID: the start
// time (now), the session id, and one participant for the recorded port
// and for each port that listens into it, in ascending port number, each
// only while in use (its Call-ID, and the URI and display name of its
// remote party).
void siprec_session_init(siprec_metadata& record, const shared_string& call_id, int32_t recorded_port);

// The document for the port's INVITE: empty unless the port's record
// belongs to its dialog (session id equal to the port's Call-ID). A record
// left from an earlier call of the slot is emptied here.
shared_string recording_metadata(call_port& port);

// The target port takes over the source port's record (a port's state
// copied onto another).
void siprec_copy(int32_t target, int32_t source);

} // namespace pbx
