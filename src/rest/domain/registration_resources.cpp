/*
 * Shows registrations per domain and per account, adds and deletes records, and reports an
 * account's registration history. In "registrations" a row with an empty event is a phone's
 * registration and one with an event a subscription; "fcmregs" holds push tokens. The domain list
 * covers just rows with an empty event, while the account list joins both tables and removes
 * expired rows on the way. Both lists measure time against one tick count per answer. A POST must
 * pass registration_record_is_safe before a row is created, and the gauges are refreshed after the
 * row is written.
 */
#include "rest/domain/registration_resources.h"

#include <string>
#include <unordered_map>

#include "accounts/account_accessors.h"
#include "accounts/account_phones.h"
#include "accounts/account_settings.h"
#include "core/clock_source.h"
#include "core/json_value.h"
#include "core/resultset.h"
#include "core/time_ms.h"
#include "core/usage.h"
#include "db/schema.h"
#include "db/table.h"
#include "core/settings_reader.h"
#include "presence/reg_control.h"
#include "presence/registration_history.h"
#include "rest/access.h"
#include "rest/domain/domain_json.h"
#include "rest/form_fields.h"
#include "rest/rest_common.h"
#include "web/http_request.h"

namespace pbx {

namespace {

struct registration_columns {
    shared_string domain{"domain"}, event{"event"}, from{"from"}, to{"to"}, fuser{"fuser"}, tuser{"tuser"};
    shared_string start{"start"}, date{"date"}, contact{"contact"}, adr{"adr"}, www{"www"}, un{"un"};
    // The last member stays empty: it is the value to match when looking for rows without an
    // event.
    shared_string user_agent{"user_agent"}, user{"user"}, token{"token"}, ua{"ua"}, euse{"euse"}, empty;
};

const registration_columns& registration_col()
{
    static const registration_columns names;
    return names;
}

void registration_member_text(std::string& out, const char* name, const shared_string& value)
{
    out += ",\"";
    out += name;
    out += "\":";
    put_json_string(out, value);
}

void member_number(std::string& out, const char* name, int64_t value)
{
    out += ",\"";
    out += name;
    out += "\":";
    out += std::to_string(value);
}

// An account's name, looked up once per answer: a phone registers several
// lines and an account several phones.
const shared_string& cached_name(std::unordered_map<int32_t, shared_string>& names, int32_t account)
{
    // The returned reference points into the map. Elements of an unordered_map keep their place
    // when others are added, so it stays valid while the map lives.
    auto found = names.find(account);
    if (found == names.end())
        found = names.emplace(account, account_name(account)).first;
    return found->second;
}

void domain_object(std::string& out, int32_t row, int64_t now, std::unordered_map<int32_t, shared_string>& names)
{
    const registration_columns& n = registration_col();
    const table& regs = tables::registrations;
    const int32_t account = regs.get(row, n.fuser).to_int();
    const shared_string date = regs.get(row, n.date);
    const shared_string start = regs.get(row, n.start);
    out += "{\"id\":";
    out += std::to_string(account);
    registration_member_text(out, "user", cached_name(names, account));
    registration_member_text(out, "ua", regs.get(row, n.user_agent));
    const int64_t left = date.empty() ? 0 : counter_seconds_until(date, now);
    // With 3630 seconds left and a grace of 30, "duration" is 3630 and "expires" 3600. Without a
    // date both are 0; the grace is then not subtracted.
    member_number(out, "duration", left);
    // The binding outlives the phone's own expiry by the grace the registrar
    // adds; "expires" counts to the phone's expiry, as the phone sees it.
    member_number(out, "expires", date.empty() ? 0 : left - ctrl_read_registry(setting_reg_grace).to_int());
    member_number(out, "total", start.empty() ? 0 : counter_seconds_since(start, now));
    registration_member_text(out, "www", regs.get(row, n.www));
    registration_member_text(out, "username", regs.get(row, n.un));
    registration_member_text(out, "contact", regs.get(row, n.contact));
    registration_member_text(out, "adr", regs.get(row, n.adr));
    out += '}';
}

// The account's rows and push registrations; bindings with less than a
// second left are removed on the way.
shared_string account_registrations_json(int32_t account, int64_t now)
{
    const registration_columns& n = registration_col();
    table& regs = tables::registrations;
    const shared_string account_text(account);
    std::string out = "[";
    bool first = true;
    auto separate = [&] {
        if (!first)
            out += ',';
        first = false;
    };
    const resultset rows = regs.list(n.fuser, account_text);
    for (resultset::iterator it = rows.begin(); *it > 0; it.next()) {
        const int32_t row = *it;
        const shared_string date = regs.get(row, n.date);
        int64_t left = 0;
        // A row without a date has no end here: it is listed with an empty duration and kept. With
        // a date, less than one second left counts as expired, so a GET can also delete rows.
        if (!date.empty()) {
            left = counter_seconds_until(date, now);
            if (left < 1) {
                delete_registration(row);
                continue;
            }
        }
        // Called after the expiry test, so a removed row leaves no comma behind.
        separate();
        out += "{\"id\":";
        out += std::to_string(row);
        const shared_string event = regs.get(row, n.event);
        registration_member_text(out, "event", event.empty() ? shared_string("REGISTER") : event);
        const shared_string tuser = regs.get(row, n.tuser);
        const int32_t target = tuser.to_int();
        // A nonzero number in tuser is taken as an account id and gives that account's name; other
        // text goes out as stored.
        registration_member_text(out, "to", target != 0 ? account_name(target) : tuser);
        registration_member_text(out, "adr", regs.get(row, n.adr));
        registration_member_text(out, "contact", regs.get(row, n.contact));
        registration_member_text(out, "user-agent", regs.get(row, n.user_agent));
        registration_member_text(out, "duration", date.empty() ? shared_string() : shared_string(std::to_string(left).c_str()));
        out += '}';
    }
    const table& push = tables::fcmregs;
    const resultset tokens = push.list(n.user, account_text);
    const shared_string name = account_name(account);
    // The ids here number fcmregs rows and can equal ids from the loop above. The event "wakeup"
    // tells them apart, and a client has to send it back with DELETE so that the right table is
    // used.
    for (resultset::iterator it = tokens.begin(); *it > 0; it.next()) {
        separate();
        out += "{\"id\":";
        out += std::to_string(*it);
        registration_member_text(out, "event", shared_string("wakeup"));
        registration_member_text(out, "to", name);
        registration_member_text(out, "contact", push.get(*it, n.token));
        registration_member_text(out, "user-agent", push.get(*it, n.ua));
        registration_member_text(out, "token", push.get(*it, n.token));
        out += '}';
    }
    out += ']';
    return shared_string(out.data(), int(out.size()));
}

bool has_control_character(const shared_string& text)
{
    // The bytes are taken as unsigned; where char is signed, a UTF-8 byte such as 0xC3 would
    // otherwise be negative and count as below 0x20.
    for (unsigned char ch : view_of(text))
        if (ch < 0x20 || ch == 0x7f)
            return true;
    return false;
}

// A token as SIP headers write it: letters, digits and -.!%*_+`'~.
bool is_token(const shared_string& text)
{
    // Because an empty text is refused, a POST without an "event" fails too.
    if (text.empty())
        return false;
    // "message-summary" passes, while "a b" and "x;y" fail on the space and the semicolon. The
    // ranges are compared directly, so the result does not depend on the locale.
    for (unsigned char ch : view_of(text)) {
        const bool alnum = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
        if (!alnum && std::string_view("-.!%*_+`'~").find(char(ch)) == std::string_view::npos)
            return false;
    }
    return true;
}

bool has_scheme(const shared_string& adr)
{
    const std::string_view text = view_of(adr);
    // "sips:" needs its own entry, since it differs from "sip:" at the fourth character. Capitals
    // are folded, so "SIP:40@host" matches as well. Just the start of the text is compared; what
    // follows the scheme is not looked at.
    for (std::string_view scheme : {"sip:", "sips:", "http://", "https://"}) {
        if (text.size() < scheme.size())
            continue;
        bool same = true;
        for (size_t i = 0; i < scheme.size() && same; ++i) {
            char ch = text[i];
            if (ch >= 'A' && ch <= 'Z')
                ch = char(ch - 'A' + 'a');
            same = ch == scheme[i];
        }
        if (same)
            return true;
    }
    return false;
}

// The registration gauges of the system, the domain and the account after
// a change of "registrations".
void refresh_registration_gauges(int32_t domain, int32_t account, int64_t now)
{
    const registration_columns& n = registration_col();
    const table& regs = tables::registrations;
    // Counting the empty event gives the registrations, size() all rows: five rows, two of them
    // with an event, report 3 and 5. The domain and account calls below take the total first and
    // then the rows with an empty event.
    usage_set_global_gauge("registrations_global", regs.count(n.event, n.empty), now);
    usage_set_global_gauge("subscriptions_global", regs.size(), now);
    const shared_string d(domain);
    usage_set_domain_registrations(now, domain, regs.count(n.domain, d), regs.count2(n.domain, d, n.event, n.empty));
    const shared_string a(account);
    usage_set_user_registrations(now, account, regs.count(n.fuser, a), regs.count2(n.fuser, a, n.event, n.empty));
}

void add_registration_record(http_request& c, int32_t account, const shared_string& body)
{
    const registration_columns& n = registration_col();
    const json_value request(body);
    if (!is_extension(account)) {
        send_unsupported_call(c, "REST: Unsupported call");
        return;
    }
    const shared_string euse = get_account_setting(account, n.euse);
    // An account with one of these three uses is answered as not found, before the members of the
    // body are looked at.
    if (euse.equals("noreg") || euse.equals("mailbox") || euse.equals("app")) {
        send_not_found(c);
        return;
    }
    const shared_string adr = request.get_string("adr");
    const shared_string event = request.get_string("event");
    // The contact goes into the request line and the event into the Event
    // header of a NOTIFY: neither may carry more than it says.
    if (adr.empty() || !registration_record_is_safe(adr, event)) {
        answer_json(c, shared_string("false"));
        return;
    }
    table& regs = tables::registrations;
    const int32_t domain = account_domain(account);
    const shared_string name = account_name(account);
    const shared_string account_text(account);
    const int32_t row = regs.create(false);
    regs.set(row, n.domain, shared_string(domain), false, false);
    regs.set(row, n.from, name, false, false);
    regs.set(row, n.to, name, false, false);
    // The account is both sender and target, so either comparison in delete_registration_record
    // matches the row. No date is set here; a row without one is not expired by
    // account_registrations_json.
    regs.set(row, n.fuser, account_text, false, false);
    regs.set(row, n.tuser, account_text, false, false);
    regs.set(row, n.contact, adr, false, false);
    // The check above refused an empty event, so this row counts as a subscription and stays out
    // of the domain list, which looks for empty events.
    regs.set(row, n.event, event.to_lower(), false, false);
    regs.write_row(row, false);
    // Must follow the sets above, as the counts are taken from the table and have to include the
    // new row under its domain, account and event.
    refresh_registration_gauges(domain, account, ticks_now());
    answer_json(c, shared_string("true"));
}

void delete_registration_record(http_request& c, int32_t account, const shared_string& query)
{
    const registration_columns& n = registration_col();
    shared_string id_text, event;
    get_form_fields2(query, "id", id_text, "event", event);
    const int32_t id = id_text.to_int();
    const shared_string account_text(account);
    // The event picks the table: id=7&event=wakeup means row 7 of fcmregs, id=7 alone row 7 of
    // "registrations". A missing or non-positive id deletes nothing.
    if (id > 0 && event.equals("wakeup")) {
        // The id comes from the request, so the row must carry this account's id before it goes;
        // the other branch compares fuser and tuser for the same reason.
        if (tables::fcmregs.exists(id) && tables::fcmregs.get(id, n.user).equals(account_text))
            tables::fcmregs.remove(id);
    } else if (id > 0 && tables::registrations.exists(id)) {
        const table& regs = tables::registrations;
        if (regs.get(id, n.fuser).equals(account_text) || regs.get(id, n.tuser).equals(account_text))
            delete_registration(id);
    }
    // The answer is the same for an unknown id or a row of another account, so "true" does not
    // confirm that something was deleted.
    answer_json(c, shared_string("true"));
}

} // namespace

shared_string domain_registrations_json(int32_t domain, int64_t now)
{
    const registration_columns& n = registration_col();
    const table& regs = tables::registrations;
    std::unordered_map<int32_t, shared_string> names;
    std::string out = "[";
    bool first = true;
    // Walks the rows of this domain whose event is empty, which leaves out subscriptions and
    // records added by POST.
    for (int32_t row = regs.find2(n.domain, shared_string(domain), n.event, n.empty); row > 0;
         row = regs.next_same2(row, n.domain, n.event)) {
        if (!first)
            out += ',';
        first = false;
        domain_object(out, row, now, names);
    }
    out += ']';
    return shared_string(out.data(), int(out.size()));
}

void rest_domain_registrations(http_request& c, int32_t domain, const shared_string& method)
{
    if (!is_domain_admin(c, domain)) {
        send_permission_denied(c);
        return;
    }
    if (!method.equals("GET")) {
        send_unsupported_call(c, "REST: Unsupported call for domain admins");
        return;
    }
    answer_json(c, domain_registrations_json(domain, ticks_now()));
}

bool registration_record_is_safe(const shared_string& adr, const shared_string& event)
{
    // A line break in either text would end the header line it is written to, hence the control
    // character tests. The event must also be a token and the address start with a known scheme:
    // "sip:40@host" passes, "40@host" does not.
    return !has_control_character(adr) && !has_control_character(event) && is_token(event) && has_scheme(adr);
}

void rest_user_registration(http_request& c, int32_t account, const shared_string& method,
                            const shared_string& query, const shared_string& body)
{
    if (!is_user(c, account)) {
        send_plain_permission_denied(c);
        return;
    }
    if (method.equals("GET"))
        answer_json(c, account_registrations_json(account, ticks_now()));
    else if (method.equals("POST"))
        add_registration_record(c, account, body);
    else if (method.equals("DELETE"))
        delete_registration_record(c, account, query);
    else
        send_unsupported_call(c, "REST: Unsupported call");
}

void rest_user_reghist(http_request& c, int32_t account, const shared_string& method, const shared_string& query)
{
    if (!is_user(c, account)) {
        send_permission_denied(c);
        return;
    }
    if (!method.equals("GET")) {
        send_unsupported_call(c, "REST: Unsupported call");
        return;
    }
    shared_string duration_text, gap_text, format;
    get_form_fields3(query, "duration", duration_text, "gap", gap_text, "format", format);
    const int64_t duration = duration_text.to_int();
    const int64_t gap = gap_text.to_int();
    // Wall-clock milliseconds, unlike the ticks behind the lists, because the value is set against
    // the times stored in the history.
    const uint64_t now_ms = time_ms::now().value;
    if (format.equals("summary") && duration <= 0) {
        // Without a duration the window reaches back to the oldest entry; a
        // window of no length has no share registered.
        auto found = registration_history.find(account);
        // The tests run left to right, so front() is reached just for an existing, filled history.
        // Both times are cut to whole seconds first: an entry at 10100 ms and a present of 10900
        // ms give 10 - 10 = 0, an empty window. The signed casts keep an entry later than now
        // negative instead of letting it wrap to a huge length.
        const bool empty_window = found == registration_history.end() || found->second.empty() ||
                                  int64_t(now_ms / 1000) - int64_t(found->second.front().time / 1000) <= 0;
        if (empty_window) {
            answer_json(c, shared_string("{\"registered\":false,\"total\":0,\"percent\":0}"));
            return;
        }
    }
    shared_string out;
    registration_statistics_json(out, account, duration, gap, format, now_ms);
    answer_json(c, out);
}

} // namespace pbx
