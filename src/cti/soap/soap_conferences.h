#pragma once
// The SOAP operations on scheduled conferences, on behalf of a moderator
// (Extension of Domain): plan one, change it, cancel it. Every session may
// ask, for the moderators it may act for (soap_session_may_act). Each takes
// the content of its operation element and answers with the whole envelope.
#include "core/shared_string.h"

namespace pbx {

struct web_session;

// Extension, Domain, Room, Date, StartTime, EndTime, Participants, Numbers,
// Initiate, Record, Name: the new schedule's id, 0 when none was made.
shared_string soap_schedule_conference(const shared_string& content, const web_session& session);
// Id and the fields to change; a schedule of another moderator, an
// unreadable time or a room that is no conference room changes nothing.
// Answers the Id.
shared_string soap_modify_conference(const shared_string& content, const web_session& session);
// Id, Extension, Domain: deletes the schedule when the account moderates
// it. Answers the Id.
shared_string soap_delete_conference(const shared_string& content, const web_session& session);

} // namespace pbx
