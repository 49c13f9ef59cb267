/*
 * Renders one cdr_leg as a JSON document, a SOAP body, a mail, a CSV line or a line laid out by a
 * format string, and expands the pattern of a CDR file path. Many of the leg's times and ids are
 * texts in which empty means absent: the SOAP body and the mail drop such optional items, while
 * JSON and CSV keep a place for every value. The helpers at the top do the conversions and the
 * quoting for these forms. Settings and the names of domains, accounts and trunks are looked up
 * during the call, and no result is kept for the next one.
 */
#include "links/cdr/cdr_formats.h"

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "accounts/account_accessors.h"
#include "accounts/account_list.h"
#include "accounts/neighbours.h"
#include "call/cdr_delivery.h"
#include "call/dialplan/cdr_json.h"
#include "call/dialplan/languages.h"
#include "call/recording.h"
#include "core/encoding.h"
#include "core/mime.h"
#include "core/settings_reader.h"
#include "core/text_escape.h"
#include "core/text_utils.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "links/cdr/cdr_time.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"

namespace pbx {

namespace {

// Read as a number and compared with a leg's quality, so it is on the same scale, ten times the
// opinion score.
constexpr int setting_mos_threshold = 41;
constexpr int setting_cdr_field_seperator = 213;
constexpr int setting_cdr_call_quality_report = 306;

shared_string to_shared(const std::string& s) { return shared_string(s.data(), int(s.size())); }

void put(std::string& out, const shared_string& value) { out += view_of(value); }

// Whole seconds of a stored time text.
uint32_t seconds_of(const shared_string& time) { return time.to_unsigned(); }

// A millisecond text rounded to whole seconds (empty counts as 0).
int32_t seconds_of_ms(const shared_string& ms) { return int32_t((int64_t(ms.to_int()) + 500) / 1000); }

// Takes 64 bits so that the difference of two 32-bit durations can be passed without overflow.
shared_string decimal(int64_t value) { return to_shared(std::to_string(value)); }

// n seconds as hours (no leading zeros), minutes and seconds: 65 -> 0:01:05.
shared_string hhmmss(int64_t n)
{
    if (n < 0)
        n = 0;
    // Even the largest 64-bit count gives only 16 digits of hours, so the text always fits in 40
    // characters.
    char text[40];
    // The remainders are taken in 64 bits before the casts, so a large n is not cut to int first.
    const int length = std::snprintf(text, sizeof text, "%lld:%02d:%02d", static_cast<long long>(n / 3600),
                                     int(n % 3600 / 60), int(n % 60));
    return shared_string(text, length);
}

shared_string utc_stamp(const shared_string& time) { return cdr_timestamp(seconds_of(time), shared_string()); }

// <name>value</name>
void element(std::string& out, const char* name, const shared_string& value)
{
    // The value goes in as it is and must hold no markup characters such as < or &; other text
    // goes through escaped_element.
    out += '<';
    out += name;
    out += '>';
    put(out, value);
    out += "</";
    out += name;
    out += '>';
}

void escaped_element(std::string& out, const char* name, const shared_string& value)
{
    element(out, name, xml_escape(value));
}

void mail_line(std::string& out, const char* name, const shared_string& value)
{
    out += name;
    out += ": ";
    put(out, value);
    out += "\r\n";
}

// A CSV field: quoted only when it holds the separator, a quote or CR/LF.
void csv_field(std::string& out, const shared_string& value, std::string_view separator)
{
    const std::string_view v = view_of(value);
    // An empty separator would be found at position 0 of every text and force quotes on each
    // field, so it is ruled out before the search.
    const bool quote = v.find_first_of("\"\r\n") != std::string_view::npos ||
                       (!separator.empty() && v.find(separator) != std::string_view::npos);
    if (!quote) {
        out += v;
        return;
    }
    out += '"';
    for (char c : v) {
        // A quote inside the field is doubled: with a comma as separator, a,"b" becomes "a,""b""".
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

} // namespace

shared_string cdr_json_document(const cdr_leg& leg)
{
    const shared_string zone = db_neighbours.get_domain_timezone(leg.domain);
    // The values carry no names, so the position alone tells cdr_json_text which member each
    // belongs to. A new value has to go in at the place of its member; leaving one out still
    // compiles, moves the later ones up and leaves an empty text at the end. Absent items keep
    // their place here, and an empty ring, hold or wait time becomes 0.
    const std::array<shared_string, cdr_json_member_count> values = {
        installation_id(),
        leg.primary_call_id,
        leg.call_id,
        leg.from,
        leg.to,
        leg.direction,
        leg.remote_party,
        leg.local_party,
        leg.trunk_name,
        leg.trunk_id,
        leg.cost,
        leg.cmc,
        domain_name(leg.domain),
        cdr_datetime(seconds_of(leg.start), shared_string()),
        cdr_datetime(seconds_of(leg.connect), shared_string()),
        cdr_datetime(seconds_of(leg.end), shared_string()),
        cdr_datetime(seconds_of(leg.start), zone),
        hhmmss(leg.duration),
        decimal(leg.duration),
        leg.record_locations,
        leg.record_ids,
        leg.record_users,
        leg.call_type,
        account_name(leg.extension),
        account_display_name(leg.extension),
        leg.idle,
        decimal(seconds_of_ms(leg.ring_time)),
        decimal(seconds_of_ms(leg.hold_time)),
        decimal(seconds_of_ms(leg.wait_time)),
        account_name(leg.ivr_user.to_int()),
        leg.source,
        leg.quality_report,
    };
    shared_string out;
    return cdr_json_text(out, values);
}

shared_string cdr_soap_body(const cdr_leg& leg)
{
    // Decided by the connect text and not by the duration, so an answered call of 0 seconds still
    // gets its connect time and durations.
    const bool connected = !leg.connect.empty();
    std::string out;
    // Only a first guess that saves regrowing: escaping can more than double a text, and the
    // string then grows by itself.
    out.reserve(1024 + size_t(leg.quality_report.length()) * 2);
    out += "<sns:CDR>";
    escaped_element(out, "PrimaryCallID", leg.primary_call_id);
    escaped_element(out, "CallID", leg.call_id);
    escaped_element(out, "From", leg.from);
    escaped_element(out, "To", leg.to);
    escaped_element(out, "Direction", leg.direction);
    escaped_element(out, "Type", leg.call_type);
    // The text holds an account number. It is tested before the conversion because an empty one
    // would count as 0 and look up account 0.
    if (!leg.ivr_user.empty())
        escaped_element(out, "AccountNumber", account_address(leg.ivr_user.to_int()));
    escaped_element(out, "RemoteParty", leg.remote_party);
    escaped_element(out, "LocalParty", leg.local_party);
    escaped_element(out, "TrunkName", leg.trunk_name);
    element(out, "TrunkID", leg.trunk_id);
    if (!leg.cost.empty())
        escaped_element(out, "Cost", leg.cost);
    if (!leg.cmc.empty())
        escaped_element(out, "CMC", leg.cmc);
    escaped_element(out, "Domain", domain_name(leg.domain));
    escaped_element(out, "LocalTime",
                    cdr_timestamp(seconds_of(leg.start), db_neighbours.get_domain_timezone(leg.domain)));
    element(out, "TimeStart", utc_stamp(leg.start));
    if (!leg.ring_time.empty())
        element(out, "RingDuration", decimal(seconds_of_ms(leg.ring_time)));
    if (!leg.hold_time.empty())
        element(out, "HoldDuration", decimal(seconds_of_ms(leg.hold_time)));
    if (leg.extension != 0)
        escaped_element(out, "Extension", account_address(leg.extension));
    if (connected) {
        element(out, "TimeConnected", utc_stamp(leg.connect));
        element(out, "DurationHHMMSS", hhmmss(leg.duration));
        element(out, "Duration", decimal(leg.duration));
    }
    element(out, "TimeEnd", utc_stamp(leg.end));
    // The source and the report come from outside: escaped like the rest.
    if (!leg.source.empty())
        escaped_element(out, "IPAdr", leg.source);
    if (!leg.idle.empty())
        element(out, "IdleDuration", leg.idle);
    if (leg.recordings > 0)
        escaped_element(out, "RecordLocation", leg.record_locations);
    // Written even without recordings, then as an empty element, while RecordLocation and
    // RecordUser are left out in that case.
    escaped_element(out, "RecordingId", leg.recordings > 0 ? leg.record_ids : shared_string());
    if (leg.recordings > 0)
        escaped_element(out, "RecordUser", leg.record_users);
    if (!leg.quality_report.empty())
        escaped_element(out, "Quality", leg.quality_report);
    out += "</sns:CDR>";
    return to_shared(out);
}

shared_string cdr_mail_text(const cdr_leg& leg)
{
    std::string out;
    out.reserve(512);
    const int threshold = ctrl_read_registry(setting_mos_threshold).to_int();
    // The alert comes first in the text and needs a score strictly below the threshold: with a
    // threshold of 36, a score of 35 alerts and 36 does not. 127 means that the leg has no score
    // and must not be compared as if it were one.
    if (leg.quality != 127 && leg.quality < threshold)
        out += "Alert: true\r\n";
    mail_line(out, "From", leg.from);
    mail_line(out, "To", leg.to);
    mail_line(out, "Primary-CID", leg.primary_call_id);
    mail_line(out, "Call-ID", leg.call_id);
    mail_line(out, "Direction", leg.direction);
    mail_line(out, "Type", leg.call_type);
    mail_line(out, "Remote", leg.remote_party);
    mail_line(out, "Local", leg.local_party);
    mail_line(out, "TrunkName", leg.trunk_name);
    mail_line(out, "TrunkID", leg.trunk_id);
    mail_line(out, "Domain", domain_name(leg.domain));
    mail_line(out, "LocalTime", cdr_timestamp(seconds_of(leg.start), db_neighbours.get_domain_timezone(leg.domain)));
    mail_line(out, "Start", utc_stamp(leg.start));
    if (!leg.connect.empty()) {
        mail_line(out, "Connect", utc_stamp(leg.connect));
        mail_line(out, "DurationHHMMSS", hhmmss(leg.duration));
        mail_line(out, "DurationSec", decimal(leg.duration));
    }
    mail_line(out, "End", utc_stamp(leg.end));
    // The stored number itself, not the account's address that the SOAP body writes under the same
    // name.
    if (!leg.ivr_user.empty())
        mail_line(out, "AccountNumber", leg.ivr_user);
    if (!leg.cost.empty())
        mail_line(out, "Cost", leg.cost);
    if (!leg.source.empty())
        mail_line(out, "IPAdr", leg.source);
    if (leg.recordings > 0) {
        mail_line(out, "RecordLocation", leg.record_locations);
        mail_line(out, "RecordUsers", leg.record_users);
        mail_line(out, "RecordAgents", leg.record_agents);
    }
    if (!leg.cmc.empty())
        mail_line(out, "CMC", leg.cmc);
    return to_shared(out);
}

cdr_mail cdr_mail_form(const cdr_leg& leg)
{
    static const shared_string encoding_name("Content-Transfer-Encoding");
    static const shared_string base64("base64");
    static const shared_string text_plain("text/plain");
    cdr_mail mail;
    // One boundary serves the whole mail: it opens both parts, ends the body and is repeated in
    // content_type, where a reader looks it up to split the parts.
    const shared_string boundary = mime_make_boundary();
    mail.body = "This is a multi-part message in MIME format.\r\n\r\n";
    mime_add_boundary(mail.body, boundary);
    mime_add_header(mail.body, encoding_name, base64);
    mime_add_part(mail.body, text_plain, base64_encode(cdr_mail_text(leg), 18), true);
    mime_add_boundary(mail.body, boundary);
    mime_add_header(mail.body, encoding_name, base64);
    // This part is added even when the report is empty, so these mails have two parts in every
    // case.
    mime_add_part(mail.body, text_plain, base64_encode(leg.quality_report, 18), true);
    mime_end_boundary(mail.body, boundary);
    mail.content_type = "multipart/mixed;boundary=\"";
    mail.content_type.append(boundary);
    mail.content_type.append("\"");
    mail.subject = "Trunk CDR for call with ";
    mail.subject.append(leg.remote_party);
    return mail;
}

shared_string cdr_format_line(const cdr_leg& leg)
{
    // A leg without a domain has no line at all: the result is empty, without even the line end.
    if (leg.domain == 0)
        return shared_string();
    // Held in a variable of its own because separator is only a view into it; a view of a
    // temporary would dangle.
    const shared_string separator_setting = ctrl_read_registry(setting_cdr_field_seperator);
    const std::string_view separator = view_of(separator_setting);
    const shared_string zone = db_neighbours.get_domain_timezone(leg.domain);
    // The setting only decides whether the report's column is filled. The column itself stays, so
    // the later ones keep their positions.
    const bool with_report = ctrl_read_registry(setting_cdr_call_quality_report).equals("true");
    // This order is the column order of the file, so a reader that goes by position depends on it.
    // Absent values stay as empty fields. The array size and the bound of the loop below have to
    // change together.
    const shared_string fields[19] = {
        domain_name(leg.domain),
        leg.primary_call_id,
        leg.call_id,
        caller_display_text(leg.from, leg.domain, shared_string()),
        caller_display_text(leg.to, leg.domain, shared_string()),
        leg.direction,
        leg.call_type,
        cdr_timestamp(seconds_of(leg.start), zone),
        leg.connect.empty() ? shared_string() : cdr_timestamp(seconds_of(leg.connect), zone),
        cdr_timestamp(seconds_of(leg.end), zone),
        leg.trunk_id.is_number() ? leg.trunk_name : shared_string(),
        leg.local_party,
        leg.remote_party,
        leg.record_locations,
        leg.cmc,
        leg.source,
        with_report ? leg.quality_report : shared_string(),
        leg.ivr_extension,
        leg.ivr_user,
    };
    std::string out;
    out.reserve(512);
    for (int i = 0; i < 19; ++i) {
        // Written before each field but the first, which gives 18 separators for 19 fields,
        // however many of them are empty.
        if (i > 0)
            out += separator;
        csv_field(out, fields[i], separator);
    }
    out += "\r\n";
    return to_shared(out);
}

// Copies the pattern and replaces each $ code, in either case: $$ is a dollar sign, $c the word
// cdr, $d the date, $h the hour and $m the domain's name. The finished path is then checked
// segment by segment. An empty result means that the path was refused or that nothing was left of
// the pattern.
shared_string cdr_file_path(const shared_string& pattern, const shared_string& domain, const shared_string& zone)
{
    const std::string_view p = view_of(pattern);
    std::string out;
    shared_string time_text; // read once, at the first date or hour code
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i] != '$') {
            out += p[i];
            continue;
        }
        // Steps to the letter after the dollar sign. A lone dollar sign at the end of the pattern
        // is dropped.
        if (++i == p.size())
            break;
        switch (p[i]) {
        case '$':
            out += '$';
            break;
        case 'c':
        case 'C':
            out += "cdr";
            break;
        case 'd':
        case 'D':
            // The date is the first three blank-separated fields joined without blanks, and the
            // hour is the fourth field up to its colon: a text "A B C 14:05" would give ABC for $d
            // and 14 for $h.
            recording_time_name(time_text, zone);
            put(out, time_text.field(0, ' '));
            put(out, time_text.field(1, ' '));
            put(out, time_text.field(2, ' '));
            break;
        case 'h':
        case 'H':
            recording_time_name(time_text, zone);
            put(out, time_text.field(3, ' ').field(0, ':'));
            break;
        case 'm':
        case 'M':
            put(out, domain_name(domain.to_int()));
            break;
        // An unknown code vanishes together with its dollar sign, so "a$zb" gives "ab".
        default:
            break;
        }
    }
    // A domain administrator's target must not climb out of the CDR tree
    // (the file layer takes a backslash for a slash as well).
    size_t segment = 0;
    // Runs on the expanded text, so that a ".." brought in by the domain's name is seen as well as
    // one in the pattern. After the last segment next is out.size() and segment becomes one more,
    // which ends the loop; a segment equal to the size is an empty last one and still a valid
    // position for compare.
    while (segment <= out.size()) {
        size_t next = out.find_first_of("/\\", segment);
        if (next == std::string::npos)
            next = out.size();
        // Only a whole segment counts: "a/../b" is refused at its second segment, while "a..b"
        // passes.
        if (out.compare(segment, next - segment, "..") == 0)
            return shared_string();
        segment = next + 1;
    }
    return to_shared(out);
}

// Gives the number in the party's SIP URI. When the party is empty or its URI has no number, the
// result is the word for "anonymous" in the web language of the domain, so a caller has to expect
// a translated word where it might look for digits.
shared_string cdr_party_number(int32_t domain, const shared_string& party)
{
    shared_string number;
    if (!party.empty()) {
        const name_addr address = name_addr::from_text(party);
        number = address.uri().number();
    }
    if (!number.empty())
        return number;
    static const shared_string page("usr_core_files.htm");
    static const shared_string key("anonymous");
    return accounts_neighbours.dict_translate(page, key, get_domain_web_language(domain));
}

namespace {

// The items a fixed-line format can ask for. none marks an unknown code or name; each other item
// needs an entry in fixed_codes to be reachable and a case in fixed_text to give a value.
enum class fixed_value {
    none, dollar, primary_call_id, call_id, call_type, domain, lang, sip_from, sip_to, calling, called, ivr_user,
    trunk, account, charge, redirect_dest, start_time, talk_duration, ring_duration, hold_duration, wait_duration,
    cmc, record_location, start_date_time, date, time, extension, direction, remote_call_id, duration,
    extn_duration,
};

// Ties one item to the two ways of writing it in a format, a single letter such as $i or a name
// such as $(call_id).
struct fixed_code {
    char code; // 0: reached by its name only
    const char* name;
    fixed_value value;
};

// Letters and names are compared with their case, unlike the codes of cdr_file_path: $f is the
// whole From and $F only its number. The searches take the first match, so a letter or name used
// twice would hide the later entry.
constexpr fixed_code fixed_codes[] = {
    {'$', "$", fixed_value::dollar},
    {0, "primary_call_id", fixed_value::primary_call_id},
    {'i', "call_id", fixed_value::call_id},
    {'v', "call_type", fixed_value::call_type},
    {'m', "domain", fixed_value::domain},
    {'l', "lang", fixed_value::lang},
    {'f', "sip_from", fixed_value::sip_from},
    {'t', "sip_to", fixed_value::sip_to},
    {'F', "calling", fixed_value::calling},
    {'T', "called", fixed_value::called},
    {'I', "ivr_user", fixed_value::ivr_user},
    {'x', "trunk", fixed_value::trunk},
    {'R', "account", fixed_value::account},
    {'g', "charge", fixed_value::charge},
    {'r', "redirect_dest", fixed_value::redirect_dest},
    {'S', "start_time", fixed_value::start_time},
    {'C', "talk_duration", fixed_value::talk_duration},
    {'A', "ring_duration", fixed_value::ring_duration},
    {'E', "hold_duration", fixed_value::hold_duration},
    {'W', "wait_duration", fixed_value::wait_duration},
    {'M', "cmc", fixed_value::cmc},
    {0, "record_location", fixed_value::record_location},
    {'w', "start_date_time", fixed_value::start_date_time},
    {'b', "date", fixed_value::date},
    {'B', "time", fixed_value::time},
    {'e', "extension", fixed_value::extension},
    {'o', "direction", fixed_value::direction},
    {'c', "remote_call_id", fixed_value::remote_call_id},
    {'d', "duration", fixed_value::duration},
    {'s', "extn_duration", fixed_value::extn_duration},
};

fixed_value fixed_by_code(char code)
{
    // Without the test for 0, a zero byte after the dollar sign would match the first entry that
    // has no letter and print primary_call_id.
    for (const fixed_code& c : fixed_codes)
        if (c.code == code && code != 0)
            return c.value;
    return fixed_value::none;
}

// The whole name has to match, so a shortened name gives none. The dollar entry can be reached
// here too, as $($).
fixed_value fixed_by_name(std::string_view name)
{
    for (const fixed_code& c : fixed_codes)
        if (name == c.name)
            return c.value;
    return fixed_value::none;
}

// Empty for an empty text, else f of the text.
template <class F>
shared_string unless_empty(const shared_string& text, F f)
{
    return text.empty() ? shared_string() : f(text);
}

// An empty time stays blank instead of turning into 0. Otherwise the value is rounded: 1499 gives
// 1 and 1500 gives 2.
shared_string seconds_text(const shared_string& ms)
{
    return unless_empty(ms, [](const shared_string& t) { return decimal(seconds_of_ms(t)); });
}

// The value of one code; start_stamp is the 14-digit local start in the
// system's default zone, made on first use.
shared_string fixed_text(fixed_value v, const cdr_leg& leg, shared_string& start_stamp)
{
    // The stamp is stored with the caller, so the three codes that use it share one conversion
    // within a line, and a format without them does not read the time zone setting.
    auto local_start = [&]() -> const shared_string& {
        if (start_stamp.empty())
            start_stamp = cdr_timestamp(leg.start_seconds.to_unsigned(), ctrl_read_registry(setting_timezone));
        return start_stamp;
    };
    // Any word other than "in" counts as outbound, an empty one included.
    const bool inbound = leg.direction_word.equals("in");
    switch (v) {
    case fixed_value::none: return shared_string();
    case fixed_value::dollar: return shared_string("$");
    case fixed_value::primary_call_id: return leg.primary_call_id;
    case fixed_value::call_id: return leg.call_id;
    case fixed_value::call_type: return leg.call_type;
    case fixed_value::domain: return domain_name(leg.domain);
    case fixed_value::lang: return leg.language;
    case fixed_value::sip_from: return leg.from;
    case fixed_value::sip_to: return leg.to;
    case fixed_value::calling: return cdr_party_number(leg.domain, leg.from);
    case fixed_value::called: return cdr_party_number(leg.domain, leg.to);
    case fixed_value::ivr_user:
        return unless_empty(leg.ivr_user, [](const shared_string& t) { return account_address(t.to_int()); });
    case fixed_value::trunk:
        return unless_empty(leg.trunk_id, [](const shared_string& t) {
            static const shared_string name("name");
            return tables::trunks.get(t.to_int(), name);
        });
    // account and charge both start from charged_account: the first gives the account's address,
    // the second its name.
    case fixed_value::account:
        return unless_empty(leg.charged_account, [](const shared_string& t) { return account_address(t.to_int()); });
    case fixed_value::charge:
        return unless_empty(leg.charged_account, [](const shared_string& t) { return account_name(t.to_int()); });
    case fixed_value::redirect_dest: return leg.remote_party;
    case fixed_value::start_time: return leg.start_seconds;
    case fixed_value::talk_duration: return decimal(leg.duration);
    case fixed_value::ring_duration: return seconds_text(leg.ring_time);
    case fixed_value::hold_duration: return seconds_text(leg.hold_time);
    case fixed_value::wait_duration: return seconds_text(leg.wait_time);
    case fixed_value::cmc: return leg.cmc;
    case fixed_value::record_location: return leg.record_locations;
    case fixed_value::start_date_time: return local_start();
    // The stamp has 14 digits: the first 8 are the date and the 6 from position 8 are the time of
    // day.
    case fixed_value::date: return local_start().left(8);
    case fixed_value::time: return local_start().substr(8, 6);
    case fixed_value::extension:
        return unless_empty(leg.extension_text, [](const shared_string& t) { return account_name(t.to_int()); });
    case fixed_value::direction: return shared_string(inbound ? "I" : "O");
    // The other side of the call: the caller for an inbound leg, the called party for an outbound
    // one.
    case fixed_value::remote_call_id: return cdr_party_number(leg.domain, inbound ? leg.from : leg.to);
    case fixed_value::duration: return decimal(leg.duration);
    // The hold time is rounded to seconds before it is subtracted: a duration of 60 with 12600 ms
    // on hold gives 60 - 13 = 47.
    case fixed_value::extn_duration: return decimal(int64_t(leg.duration) - seconds_of_ms(leg.hold_time));
    }
    // Each enumerator returns in the switch, so this is reached only by a value outside the
    // enumeration.
    return shared_string();
}

// A width written with these codes is read but has no effect: cdr_fixed_line passes 0 in its
// place. The stamp, date and time have a length of their own, 14, 8 and 6 digits.
bool width_ignored(fixed_value v)
{
    return v == fixed_value::dollar || v == fixed_value::start_date_time || v == fixed_value::date ||
           v == fixed_value::time;
}

// Control characters become blanks, then the width applies.
void put_fixed(std::string& out, const shared_string& value, int width)
{
    const std::string_view v = view_of(value);
    bool clean = true;
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would be
    // negative there and be taken for control characters.
    for (char c : v)
        clean = clean && static_cast<unsigned char>(c) >= 0x20;
    if (clean) {
        put(out, cdr_fixed_field(value, width));
        return;
    }
    // Each control character is replaced by one blank, so the length stays the same for the width,
    // and a CR or LF in a value cannot break the line. The copy is made only for values that need
    // it.
    std::string blanked(v);
    for (char& c : blanked)
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    put(out, cdr_fixed_field(to_shared(blanked), width));
}

} // namespace

// Walks the format from one dollar sign to the next and copies the text between them unchanged,
// control characters included. A dollar sign is followed by an optional width and then by a letter
// or a name in parentheses: "$10(calling)" puts the caller's number in a field of width 10. No
// line end is added, so the format has to bring its own.
shared_string cdr_fixed_line(const shared_string& format, const cdr_leg& leg)
{
    const std::string_view f = view_of(format);
    std::string out;
    out.reserve(f.size() + 64);
    // Starts empty and is filled by the first date or time code; it belongs to this leg and must
    // not be kept for another.
    shared_string start_stamp;
    size_t i = 0;
    while (i < f.size()) {
        const size_t dollar = f.find('$', i);
        if (dollar == std::string_view::npos) {
            out += f.substr(i);
            break;
        }
        out += f.substr(i, dollar - i);
        i = dollar + 1;
        // Stays 0 when no digits follow, and is then passed on as 0.
        int width = 0;
        while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
            // Further digits are still skipped but no longer counted, so the width ends at 999999
            // at most and cannot overflow an int.
            if (width < 100000)
                width = width * 10 + (f[i] - '0');
            ++i;
        }
        // The format ended after the dollar sign or its width, so there is no code and nothing is
        // written.
        if (i == f.size())
            break;
        fixed_value v;
        if (f[i] == '(') {
            const size_t close = f.find(')', i + 1);
            // With no closing parenthesis the rest of the format is plain text and ends the line:
            // "$5(abc" gives "abc", without the dollar sign, the width or the parenthesis.
            if (close == std::string_view::npos) {
                out += f.substr(i + 1);
                break;
            }
            v = fixed_by_name(f.substr(i + 1, close - i - 1));
            i = close + 1;
        } else {
            // One character is used up whether it is known or not, so the loop always moves on.
            v = fixed_by_code(f[i]);
            ++i;
        }
        // An unknown letter or name writes nothing, not even blanks for its width, so the fields
        // after it move to the left.
        if (v != fixed_value::none)
            put_fixed(out, fixed_text(v, leg, start_stamp), width_ignored(v) ? 0 : width);
    }
    return to_shared(out);
}

} // namespace pbx
