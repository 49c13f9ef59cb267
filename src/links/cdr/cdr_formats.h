#pragma once
// The forms in which the record of a finished call leg leaves the system:
// the JSON document and the SOAP body posted over HTTP(S), the mail, the
// line of a CSV file (and the file's name), and the fixed-format line for
// call-accounting receivers over TCP. Each is built in one pass from the
// leg's values; names of the domain, trunks and accounts are looked up when
// the form is built. Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The values of one leg, read once by the CDR writer. Times are stored time
// texts ("seconds.ms"); wait, ring and hold times are milliseconds as
// decimal texts; every text may be empty.
struct cdr_leg {
    shared_string trunk_id;        // as text
    shared_string trunk_name;      // when the trunk id is a number
    int32_t extension = 0;         // the extension that took part, 0 for none
    shared_string extension_text;  // the same as text
    int32_t domain = 0;
    shared_string primary_call_id;
    shared_string call_id;
    shared_string direction_word;  // "in" or "out"
    shared_string direction;       // "I" or "O"
    shared_string start, connect, end;
    shared_string from, to;        // name-addr texts
    shared_string cmc;
    shared_string remote_party, local_party;
    shared_string cost;
    shared_string source;          // the leg's source address
    shared_string quality_report;  // the last RTCP-XR report
    int quality = 127;             // cdr_quality of the report
    shared_string language;
    shared_string ivr_user;        // an account id as text
    shared_string ivr_extension;
    shared_string call_type;
    shared_string charged_account; // an account id as text
    shared_string start_seconds;   // whole seconds of the call's start
    shared_string wait_time, ring_time, hold_time;
    shared_string idle;
    int32_t duration = 0;          // seconds from connect to end, 0 unconnected
    int recordings = 0;            // the number of recording entries
    // The recording lists, joined with single blanks.
    shared_string record_ids, record_locations, record_users, record_agents;
};

// The JSON document: "action" and 32 members, every value a string.
shared_string cdr_json_document(const cdr_leg& leg);

// The SOAP body: the <sns:CDR> element, for soap_wrap_envelope.
shared_string cdr_soap_body(const cdr_leg& leg);

// The mail: its text (lines ended by CR LF), and the multipart body of the
// text and the quality report as two Base64 text parts with its content
// type and subject.
shared_string cdr_mail_text(const cdr_leg& leg);
struct cdr_mail {
    shared_string body;
    shared_string content_type;
    shared_string subject;
};
cdr_mail cdr_mail_form(const cdr_leg& leg);

// The CSV line of the leg, with its CR LF, in the 19 fields of the file's
// header, separated by the setting "cdr_field_seperator". A field that
// holds the separator, a double quote, CR or LF is put in double quotes
// with its inner quotes doubled; every other field goes as it is. Empty
// for domain 0.
shared_string cdr_format_line(const cdr_leg& leg);

// The CSV file of a domain by the pattern: "$$" '$', "$c" "cdr", "$d" the
// local date YYYYMMDD, "$h" the local hour, "$m" the domain's name (each
// code also upper case); '$' with any other character, or last, vanishes.
// A result with a ".." segment is refused: empty, like an empty pattern.
shared_string cdr_file_path(const shared_string& pattern, const shared_string& domain, const shared_string& zone);

// The fixed-format line: the format copied, each "$[width]code" or
// "$[width](name)" replaced by its value, aligned by cdr_fixed_field.
// Control characters in values become blanks first, so that a value never
// splits the record.
shared_string cdr_fixed_line(const shared_string& format, const cdr_leg& leg);

// The number of a party (a name-addr text): its URI's user part, or the
// number of a "tel" URI; the translated "anonymous" of the domain's web
// language when there is none.
shared_string cdr_party_number(int32_t domain, const shared_string& party);

} // namespace pbx
