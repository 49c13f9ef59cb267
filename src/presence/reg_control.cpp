#include "presence/reg_control.h"

#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>

#include "accounts/account_accessors.h"
#include "accounts/account_phones.h"
#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "bus/queues.h"
#include "bus/registration_msgs.h"
#include "bus/tlv.h"
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "core/usage.h"
#include "db/schema.h"
#include "net/access_list.h"
#include "net/address.h"
#include "net/neighbours.h"
#include "presence/dialog_info.h"
#include "presence/feature_states.h"
#include "presence/live_contacts.h"
#include "presence/mac_registrations.h"
#include "presence/neighbours.h"
#include "presence/phone_features.h"
#include "presence/registration_history.h"
#include "sip/name_addr.h"
#include "sip/sip_sockets.h"

namespace pbx {

int32_t min_expires_value = 30;
int32_t max_expires_value = 360;

namespace {

// Column names, made once.
struct reg_control_names_type {
    shared_string domain{"domain"}, from{"from"}, to{"to"}, fuser{"fuser"}, tuser{"tuser"}, start{"start"},
        date{"date"}, ad{"ad"}, contact{"contact"}, instance{"instance"}, callid{"callid"}, event{"event"},
        www{"www"}, user_agent{"user_agent"}, adr{"adr"}, socket{"socket"}, body{"body"}, ct{"ct"}, un{"un"},
        type{"type"}, extensions{"extensions"}, euse{"euse"}, max_regs{"max_regs"},
        syslog{"syslog"}, vendor{"vendor"}, check_sync{"check-sync"}, yes{"true"}, no{"false"},
        register_{"REGISTER"}, message_summary{"message-summary"}, dialog{"dialog"},
        feature_event{"as-feature-event"}, code_agent_toggle{"code_agent_toggle"}, code_cfat{"code_cfat"},
        blanks{" \t\r\n"};
};

const reg_control_names_type& reg_control_names()
{
    static const reg_control_names_type n;
    return n;
}

// The star-code columns of a domain in the order they are tried.
const char* const star_code_columns[] = {"code_intercom", "code_dndt", "code_c3", "code_govm",
                                         "code_agent_toggle", "code_pickup", "code_cfat"};

void answer(const register_request& r, int32_t code, const char* reason, int32_t expiry)
{
    post_register_response(r.call_id, r.cseq, code, reason, expiry);
}

// The first ";"-separated field of the Event value, trimmed and in lower case.
shared_string event_of(const shared_string& value)
{
    // A REGISTER names no event.
    if (value.empty())
        return shared_string();
    const int semicolon = value.find(";");
    const shared_string head = semicolon < 0 ? value : value.left(semicolon);
    return head.trim_set(reg_control_names().blanks).to_lower();
}

// The party a From or To names: its domain, its host, its name, its
// account (0 when none) and the URI's user part as written (name is the
// host of a "tel" URI).
using party = named_account;

// "user@host" of the party's URI in lower case, as sip_party_name makes it
// from the same text: empty when the URI has neither.
shared_string party_name(const party& p)
{
    if (p.user.empty() && p.host.empty())
        return shared_string();
    shared_string out = p.user.to_lower();
    out.append('@');
    out.append(p.host);
    return out;
}

// The text up to the '>' that closes a name-addr's URI, when nothing before
// it is quoted: there the first '>' ends the URI, so two texts with the
// same such part hold the same URI, whatever parameters (tags) follow.
// Empty otherwise.
std::string_view bracketed_uri_part(const shared_string& value)
{
    const std::string_view text = view_of(value);
    const size_t close = text.find('>');
    if (close == std::string_view::npos)
        return {};
    const std::string_view part = text.substr(0, close + 1);
    if (part.find('"') != std::string_view::npos || part.find('<') == std::string_view::npos)
        return {};
    return part;
}

// Whether two From or To texts share their name-addr and differ only in
// what follows it: they name the same party.
bool same_uri_part(const shared_string& a, const shared_string& b)
{
    const std::string_view part = bracketed_uri_part(a);
    return !part.empty() && part == bracketed_uri_part(b);
}

// The answers of named_account_of by their key, kept while none of the
// tables the look-ups read changed. Every account that registers has its
// answer here (its policy and its request look it up one after the other,
// with the other accounts' REGISTERs in between); a memo that reaches
// named_account_memo_limit answers starts afresh.
struct key_hash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>()(key); }
};
struct named_account_memo {
    std::unordered_map<std::string, named_account, key_hash, std::equal_to<>> answers;
    uint64_t domain_aliases = 0;
    uint64_t user_aliases = 0;
    uint64_t users = 0;
};

constexpr size_t named_account_memo_limit = 8192;
// Never destroyed: the control half looks up until the process ends.
named_account_memo& named_account_memos = *new named_account_memo;

// The target text of a SUBSCRIBE to a star code of the target domain, with
// the code and the account the rest names; empty when no code matches.
struct star_target {
    shared_string text;
    shared_string code;
    int32_t account = 0;
    const char* column = nullptr;
};

star_target star_code_target(int32_t domain, const shared_string& name, int32_t subscriber)
{
    star_target out;
    for (const char* column : star_code_columns) {
        const shared_string code = tables::domains.get(domain, shared_string(column));
        if (code.empty() || code.length() > name.length() || !name.left(code.length()).equals(code))
            continue;
        out.code = code;
        out.column = column;
        out.account = find_account(domain, name.substr_from(code.length()));
        const std::string_view c(column);
        if (c == "code_agent_toggle") {
            if (out.account != 0)
                format_text(out.text, "%s%d:%d", 3, format_arg_string(code), format_arg_int(out.account),
                            format_arg_int(subscriber));
            else
                format_text(out.text, "%s%d", 2, format_arg_string(code), format_arg_int(subscriber));
        } else if (c == "code_cfat" || c == "code_dndt") {
            // The subscriber's own forwarding and do-not-disturb keys.
            format_text(out.text, "%s%d", 2, format_arg_string(code), format_arg_int(subscriber));
        } else if (out.account != 0) {
            format_text(out.text, "%s%d", 2, format_arg_string(code), format_arg_int(out.account));
        } else {
            out.text = code;
        }
        return out;
    }
    return out;
}

bool plain_uri_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '+';
}

// The end of the run of plain URI characters from at.
size_t plain_run(std::string_view text, size_t at)
{
    while (at < text.size() && plain_uri_char(text[at]))
        ++at;
    return at;
}

// uri_party_of without the parse; false when the value is not of that form.
bool plain_uri_party(const shared_string& value, uri_party& out)
{
    const std::string_view text = view_of(value);
    size_t from = 0;
    if (text.starts_with("<sip:"))
        from = 5;
    else if (text.starts_with("<sips:"))
        from = 6;
    else
        return false;
    const size_t at = plain_run(text, from);
    if (at == from || at >= text.size() || text[at] != '@')
        return false;
    const size_t host_end = plain_run(text, at + 1);
    if (host_end == at + 1)
        return false;
    size_t end = host_end;
    if (end < text.size() && text[end] == ':') {
        const size_t digits = ++end;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        if (end == digits)
            return false;
    }
    if (end >= text.size() || text[end] != '>')
        return false;
    out.user = value.substr(int(from), int(at - from));
    out.host = value.substr(int(at + 1), int(host_end - at - 1));
    return true;
}

shared_string setting(int index) { return ctrl_read_registry(index); }

// The bounds from the settings, stored for the refreshes.
void refresh_bounds()
{
    min_expires_value = setting(setting_min_expires).to_int();
    if (min_expires_value < 1)
        min_expires_value = 30;
    max_expires_value = setting(setting_max_expires).to_int();
    if (max_expires_value < min_expires_value)
        max_expires_value = min_expires_value;
}

int32_t reg_control_grace_seconds(int32_t granted)
{
    return granted > 0 ? setting(setting_reg_grace).to_int() : 0;
}

// The expiry of a binding: "date" and, when bindings are saved, "ad",
// whose write puts the row in its file.
struct expiry_values {
    shared_string date;
    shared_string ad;
    bool save = false;
};

expiry_values expiry_of(int64_t start, int32_t granted)
{
    expiry_values e;
    const int64_t seconds = int64_t(granted) + reg_control_grace_seconds(granted);
    e.date = hex_of_8_bytes(uint64_t(start + seconds * counter_frequency));
    e.save = setting(setting_save_registration).equals("true");
    if (e.save)
        e.ad = time_ms(time_ms::now().value + uint64_t(seconds * 1000)).to_text();
    return e;
}

// Writes the cells with the expiry behind them (at most 18 in all), then
// the row file when bindings are saved, and leaves the row packed: a
// refresh writes its few changed values into the packed row at once.
void write_binding(int32_t row, const table::cell_write* cells, size_t count, const expiry_values& e)
{
    const reg_control_names_type& n = reg_control_names();
    table& t = tables::registrations;
    table::cell_write all[18];
    size_t k = 0;
    for (; k < count && k < 16; ++k)
        all[k] = cells[k];
    all[k++] = {&n.date, &e.date};
    if (e.save)
        all[k++] = {&n.ad, &e.ad};
    // The callers name the columns with the names above, whose addresses
    // never change, and a column's index never changes once it exists: the
    // index of each place is looked up again only when another name comes
    // to that place.
    static const shared_string* place_names[18] = {};
    static int32_t place_indexes[18] = {};
    for (size_t i = 0; i < k; ++i) {
        if (place_names[i] != all[i].column || place_indexes[i] < 0) {
            place_names[i] = all[i].column;
            place_indexes[i] = t.column_index(*all[i].column);
        }
        all[i].index = place_indexes[i];
    }
    t.set_values(row, all, k);
    if (e.save)
        t.write_row(row, false);
    // One block of text per binding instead of one per cell.
    t.compact_row(row);
}

// The "adr" of a binding: "transport:address:port". A transport named as
// transport_name names it is written with the address in one step (the
// same bytes); any other name is joined as written.
shared_string binding_address(const shared_string& transport, const address_port& source)
{
    const int kind = transport_from_name(transport);
    if (kind != 0 && transport_name(kind).equals(transport))
        return transport_ip_port_to_string(kind, source);
    shared_string out(transport);
    out.append(":");
    out.append(ip_port_to_string(source));
    return out;
}

// The comment of the admission a binding gives its source: "REGISTER " and
// the account's address, made in one block.
shared_string admission_comment(int32_t account)
{
    const shared_string address = account_address(account);
    const std::string_view text = view_of(address);
    constexpr std::string_view head = "REGISTER ";
    char bytes[192];
    if (text.size() > sizeof bytes - head.size()) {
        shared_string out(head.data(), int(head.size()));
        out.append(address);
        return out;
    }
    std::memcpy(bytes, head.data(), head.size());
    std::memcpy(bytes + head.size(), text.data(), text.size());
    return shared_string(bytes, int(head.size() + text.size()));
}

// The idle time-out of the connection the binding uses: G + 15 seconds.
void keep_connection(const shared_string& socket, int32_t granted)
{
    // Looked at in place first: most bindings are of UDP, whose sockets
    // have no idle time-out.
    const std::string_view text = view_of(socket);
    const std::string_view kind = text.substr(0, text.find(':'));
    if (kind != "tcp" && kind != "tls" && kind != "ttc" && kind != "ttl")
        return;
    const shared_string first = socket.field(0, ':');
    shared_string id;
    if (first.equals("tcp") || first.equals("tls"))
        id = socket.field(1, ':');
    else if (first.equals("ttc") || first.equals("ttl"))
        id = socket.field(2, ':');
    if (id.empty() || !id.is_number())
        return;
    if (net_neighbours.http_set_timeout)
        net_neighbours.http_set_timeout(id.to_int(), granted + 15);
}

int32_t count_bindings(const shared_string& column, const shared_string& value)
{
    return tables::registrations.count2(column, value, reg_control_names().event, shared_string());
}

// The registration gauges after a new row.
void set_usage_gauges(int32_t domain, int32_t account, int64_t now)
{
    const reg_control_names_type& n = reg_control_names();
    table& t = tables::registrations;
    usage_set_global_gauge("registrations_global", t.count(n.event, shared_string()), now);
    usage_set_global_gauge("subscriptions_global", t.size(), now);
    const shared_string d(domain);
    usage_set_domain_registrations(now, domain, t.count(n.domain, d), count_bindings(n.domain, d));
    const shared_string q(account);
    usage_set_user_registrations(now, account, t.count(n.fuser, q), count_bindings(n.fuser, q));
}

// The row of the binding the request is about; 0 for a new one.
int32_t find_binding_row(const register_request& r, const shared_string& event, const shared_string& target)
{
    const reg_control_names_type& n = reg_control_names();
    table& t = tables::registrations;
    if (!r.instance.empty()) {
        const int32_t row = t.find2(n.instance, r.instance, n.event, event);
        if (row != 0 && t.get(row, n.tuser).equals(target))
            return row;
    }
    if (const int32_t row = t.find2(n.callid, r.call_id, n.event, event))
        return row;
    return t.find3(n.tuser, target, n.contact, r.contact, n.event, event);
}

// The phone configuration check after a new contact.
void check_sync_of_phone(const register_request& r, int32_t domain, int32_t account, int32_t row)
{
    const reg_control_names_type& n = reg_control_names();
    table& macs = tables::macs;
    const int32_t phone = r.user_name.empty() ? 0 : macs.find(n.adr, r.user_name);
    if (phone == 0)
        return;
    const shared_string state = macs.get(phone, n.check_sync);
    const bool no_vendor = macs.get(phone, n.vendor).empty() && state.empty() &&
                           setting(setting_upgrade_check_sync).equals("true");
    if (!no_vendor && !state.equals("false"))
        return;
    if (no_vendor && log_domain_enabled(domain, log_category_register, 4)) {
        shared_string text;
        format_text(text, "MAC %s has no vendor: Request device to reload configuration", 1,
                    format_arg_string(r.user_name));
        log_add_message_domain(domain, text, shared_string(), log_category_register, 4);
    }
    macs.set(phone, n.check_sync, n.yes, true, false);
    const account_neighbours& a = accounts_neighbours;
    a.notify_registration(domain, row, a.jsCheckSync(r.user_agent, false), shared_string(), shared_string());
    if (no_vendor) {
        int32_t minutes = setting(setting_pnp_after).to_int();
        if (minutes < 1)
            minutes = 1;
        presence_neighbours.set_pnp_open(account, minutes);
    }
}

} // namespace

uri_party uri_party_of(const shared_string& value)
{
    uri_party out;
    if (plain_uri_party(value, out))
        return out;
    const name_addr parsed = name_addr::from_text(value);
    const sip_uri& uri = parsed.uri();
    out.user = uri.user();
    out.host = uri.host();
    out.tel = uri.scheme().equals("tel");
    return out;
}

const named_account& named_account_of(const shared_string& value)
{
    std::string_view key = bracketed_uri_part(value);
    if (key.empty())
        key = view_of(value);
    named_account_memo& memo = named_account_memos;
    const uint64_t domain_aliases = tables::domain_alias.changes();
    const uint64_t user_aliases = tables::user_alias.changes();
    const uint64_t users = tables::users.changes();
    if (memo.domain_aliases != domain_aliases || memo.user_aliases != user_aliases || memo.users != users ||
        memo.answers.size() >= named_account_memo_limit) {
        memo.answers.clear();
        memo.domain_aliases = domain_aliases;
        memo.user_aliases = user_aliases;
        memo.users = users;
    }
    if (const auto found = memo.answers.find(key); found != memo.answers.end())
        return found->second;
    named_account out;
    const uri_party parts = uri_party_of(value);
    // Texts of their own: the value's are pieces of a whole message.
    out.host = parts.host.to_lower();
    out.host.isolate();
    out.user = parts.user;
    out.user.isolate();
    if (parts.tel) {
        out.name = parts.host;
        out.name.isolate();
    } else {
        out.name = out.user;
    }
    out.domain = find_domain(out.host);
    out.account = find_account(out.domain, out.name);
    out.domain_text = shared_string(out.domain);
    out.account_text = shared_string(out.account);
    out.party_name = party_name(out);
    return memo.answers.emplace(std::string(key), std::move(out)).first->second;
}

int32_t granted_lifetime(const shared_string& event, int32_t requested, bool browser, int32_t minimum,
                         int32_t maximum)
{
    if (browser)
        return 86400;
    const reg_control_names_type& n = reg_control_names();
    if (event.empty())
        return requested < minimum ? minimum : (requested < maximum ? requested : maximum);
    if (event.equals(n.dialog)) {
        const int32_t value = setting(setting_sub_expires).to_int();
        return value < minimum ? minimum : value;
    }
    const int32_t asked = requested > 5 * minimum ? requested : 5 * minimum;
    return asked < maximum ? asked : maximum;
}

void registration_request(const register_request& r)
{
    const reg_control_names_type& n = reg_control_names();
    const account_neighbours& a = accounts_neighbours;
    table& t = tables::registrations;

    // 1. The event.
    const shared_string event = event_of(r.event);
    const bool registration = event.empty();
    if (!registration && !event.equals(n.message_summary) && !event.equals(n.dialog) &&
        !event.equals(n.feature_event)) {
        answer(r, 489, "Bad Event", 0);
        return;
    }

    // 2-4. The subscriber.
    // The From's answer is read where the memo keeps it; it is copied only
    // when the To names another URI, whose look-up may start the memo afresh.
    const bool to_is_from = same_uri_part(r.to, r.from);
    party from_copy;
    const party* from_answer = &named_account_of(r.from);
    if (!to_is_from) {
        from_copy = *from_answer;
        from_answer = &from_copy;
    }
    const party& from = *from_answer;
    const int32_t subscriber = from.account;
    if (subscriber == 0) {
        if (registration && accept_mac_registration(r, from.name))
            return;
        answer(r, 404, "Not Found", 0);
        if (tables::domains.size() == 1 && from.domain == 0 && log_enabled(log_category_register, 5)) {
            shared_string text;
            format_text(text,
                        "You have only one domain and the domain %s cannot be found, consider using \"localhost\" "
                        "as the domain name",
                        1, format_arg_string(from.host));
            log_add_message_global(0, text, shared_string(), log_category_register, 5);
        }
        return;
    }
    // A disabled account is not found (find_account), so it is answered
    // above.

    // 5. The target.
    // A REGISTER's To names the From's URI: the From's party, not copied.
    const party& to = to_is_from ? from : named_account_of(r.to);
    shared_string target;
    star_target star;
    int32_t target_account = to.account;
    if (to.account != 0) {
        target = to.account_text;
    } else if (to.name.at(0) == '*') {
        star = star_code_target(to.domain, to.name, subscriber);
        target = star.text;
        target_account = star.account;
        if (log_domain_enabled(to.domain, log_category_register, 9)) {
            shared_string text;
            format_text(text, "Registering starcode %s to %s", 2, format_arg_string(to.name),
                        format_arg_string(target));
            log_add_message_domain(to.domain, text, shared_string(), log_category_register, 9);
        }
    }

    // 6. Admission.
    if (target.empty()) {
        answer(r, 404, "Not Found", 0);
        return;
    }
    // A registration binds the contact to the account it names in To; only
    // the account itself may do that, or it would receive another account's
    // calls.
    if (to.domain != from.domain || (registration && target_account != subscriber)) {
        if (to.domain != from.domain && log_enabled(log_category_register, 4)) {
            shared_string text;
            format_text(text, "Registration: %s of %s for %s@%s refused: another domain", 4,
                        format_arg_string(registration ? shared_string("REGISTER") : event),
                        format_arg_string(account_name_addr(subscriber)), format_arg_string(to.name),
                        format_arg_string(to.host));
            log_add_message_global(from.domain, text, shared_string(), log_category_register, 4);
        }
        answer(r, 403, "Forbidden", 0);
        return;
    }
    if (!tables::users.get_equals(subscriber, n.type, n.extensions)) {
        answer(r, 404, "Registration Not Possible", 0);
        return;
    }
    if (event.equals(n.dialog) && !may_subscribe_dialog(target_account, subscriber)) {
        answer(r, 403, "Forbidden", 0);
        return;
    }

    // 7. The start time and the requested lifetime.
    const int64_t start = ticks_now();
    const bool numeric = r.expires.is_number();
    if (!numeric && log_domain_enabled(to.domain, log_category_register, 3)) {
        shared_string text;
        format_text(text, "Registration: Cannot handle expiration %s", 1, format_arg_string(r.expires));
        log_add_message_domain(to.domain, text, shared_string(), log_category_register, 3);
    }
    const int32_t requested = numeric ? r.expires.to_int() : 0;

    // 9. The row.
    int32_t row = find_binding_row(r, event, target);
    bool new_contact = false;
    int32_t expiry = 0;

    if (requested == 0) {
        // 10. Removal.
        if (row != 0)
            delete_registration(row);
        if (target_account != 0)
            a.csta_notify_feature(to.domain, target_account, n.register_, n.no);
        if (registration) {
            shared_string text("Account ");
            text.append(account_name_addr(subscriber));
            text.append(" is removing a registration");
            a.registration_status_mail(subscriber, text);
        }
        answer(r, 200, "Ok", 0);
    } else {
        // 11.1 Account use.
        if (registration) {
            const shared_string use = get_account_setting(subscriber, n.euse);
            if (use.equals("noreg") || use.equals("mailbox") ||
                (use.equals("app") && !presence_neighbours.is_connection_of_kind6(r.connection))) {
                answer(r, 403, "Forbidden", requested);
                return;
            }
        }
        bool created = false;
        if (row == 0) {
            // 11.2 A new binding.
            if (registration) {
                const int32_t count = count_bindings(n.tuser, target);
                shared_string limit = setting(setting_max_regs);
                const shared_string domain_limit = tables::domains.get(from.domain, n.max_regs);
                if (domain_limit.is_number())
                    limit = domain_limit;
                const shared_string account_limit = get_account_setting(subscriber, n.max_regs);
                if (account_limit.is_number())
                    limit = account_limit;
                if (limit.is_number() && count >= limit.to_int()) {
                    answer(r, 403, "Too Many Registrations", requested);
                    return;
                }
                new_contact = true;
                usage_add_event(0, 0, "reg_add", start);
                usage_add_event(from.domain, 0, "reg_add", start);
                usage_add_event(0, subscriber, "reg_add", start);
            }
            row = t.create(false);
            created = true;
        } else if (!registration && (!t.get_equals(row, n.from, r.from) || !t.get_equals(row, n.to, r.to))) {
            // 11.3 A subscription whose tags changed.
            t.set(row, n.from, r.from, false, false);
            t.set(row, n.to, r.to, false, false);
            shared_string text;
            format_text(text, "Account %s changed tags for %s subscription", 2,
                        format_arg_string(account_name_addr(subscriber)), format_arg_string(event));
            a.registration_status_mail(subscriber, text);
        }

        // 12. Writing the binding.
        ctrl_run_mutex.must_own("registration_request", 1);
        refresh_bounds();
        const int32_t granted =
            granted_lifetime(event, requested, is_browser_contact(r.contact), min_expires_value, max_expires_value);
        const shared_string adr = binding_address(r.transport, r.source);
        const shared_string& domain_text = from.domain_text;
        const shared_string& subscriber_text = from.account_text;
        const shared_string start_text = created ? hex_of_8_bytes(uint64_t(start)) : shared_string();
        const table::cell_write cells[] = {
            {&n.domain, &domain_text},     {&n.from, &r.from},
            {&n.to, &r.to},                {&n.fuser, &subscriber_text},
            {&n.tuser, &target},           {&n.event, &event},
            {&n.callid, &r.call_id},       {&n.instance, &r.instance},
            {&n.contact, &r.contact},      {&n.www, &r.web_contact},
            {&n.user_agent, &r.user_agent}, {&n.un, &r.user_name},
            {&n.adr, &adr},                {&n.socket, &r.connection},
            {&n.start, &start_text},
        };
        // "start" is written only into a new row.
        write_binding(row, cells, std::size(cells) - (created ? 0 : 1), expiry_of(start, granted));
        keep_connection(r.connection, granted);
        if (created) {
            // The gauges count the new row with its columns in place.
            set_usage_gauges(from.domain, subscriber, start);
            if (registration) {
                a.csta_notify_feature(from.domain, subscriber, n.register_, n.yes);
                a.set_lastcall(subscriber);
            }
        }
        if (new_contact) {
            shared_string text;
            format_text(text, "Account %s is registering a new contact from %s:%s", 3,
                        format_arg_string(account_name(subscriber)), format_arg_string(r.transport),
                        format_arg_string(ip_port_to_string(r.source)));
            a.registration_status_mail(subscriber, text);
            account_contacts contacts;
            get_account_contacts(contacts, subscriber);
            const int32_t live = contacts.registrations.size();
            account_contacts_release(contacts);
            a.registration_history_add(subscriber, time_ms::now().value, true, r.user_agent, adr, r.contact, live);
            if (get_account_setting(subscriber, n.syslog).equals(n.yes))
                a.syslog_add_source(subscriber, r.source.address);
        }
        expiry = granted;
        answer(r, 200, "Ok", granted);
    }

    // 13. What a binding sets off. The registration proved its From party:
    // the failures that party left at this source are forgiven, those of
    // the other parties stay.
    const int length = r.source.address.length();
    if (registration && length > 0)
        access_list_report_success(r.source, r.transport.equals("udp") ? access_udp : access_tcp,
                                   from.party_name);
    if (r.source.port != 0 && length > 0 && expiry > 0) {
        access_list_add_temporary(r.source, 8 * length + 16, true,
                                  r.transport.equals("udp") ? access_udp : access_tcp, expiry,
                                  admission_comment(subscriber));
    }
    if (!r.body.empty() && event.equals(n.feature_event))
        apply_phone_feature_event(subscriber, row, r.body);
    if (row != 0) {
        if (event.equals(n.message_summary)) {
            a.mwi_notify_account(subscriber, row);
        } else if (event.equals(n.dialog)) {
            if (star.code.empty())
                send_dialog_state_to_subscription(to.account, row);
            else if (star.code.equals(tables::domains.get(from.domain, n.code_agent_toggle)))
                push_user_feature_state(target, subscriber, row);
            else
                push_user_feature_state(star.code, star.account != 0 ? star.account : subscriber, row);
        } else if (event.equals(n.feature_event) && target_account != 0) {
            a.csta_feature_event(target_account, true, true, true, true, row);
        }
    }
    if (new_contact)
        check_sync_of_phone(r, from.domain, subscriber, row);
}

void registration_request_update(const shared_string& call_id, const shared_string& expires, const shared_string& body)
{
    ctrl_run_mutex.must_own("registration_request_update", 0);
    const reg_control_names_type& n = reg_control_names();
    const account_neighbours& a = accounts_neighbours;
    table& t = tables::registrations;
    const int32_t row = call_id.empty() ? 0 : t.find(n.callid, call_id);
    if (row == 0) {
        refresh_mac_registration(call_id);
        return;
    }
    const shared_string event = t.get(row, n.event);
    const int32_t granted =
        granted_lifetime(event, expires.to_int(), false, min_expires_value, max_expires_value);
    write_binding(row, nullptr, 0, expiry_of(ticks_now(), granted));
    keep_connection(t.get(row, n.socket), granted);
    const int32_t subscriber = t.get(row, n.fuser).to_int();
    a.set_lastcall(subscriber);
    if (!body.empty() && event.equals(n.feature_event)) {
        apply_phone_feature_event(subscriber, row, body);
        a.csta_feature_event(subscriber, true, true, true, true, row);
    }
    if (!event.empty())
        a.notify_registration(t.get(row, n.domain).to_int(), row, event, t.get(row, n.ct), t.get(row, n.body));
}

bool registration_is_alive(int32_t row, int64_t now)
{
    const shared_string date = tables::registrations.get(row, reg_control_names().date);
    if (date.empty())
        return true;
    const shared_string bytes = hex_decode(date);
    uint64_t expiry = 0;
    if (bytes.length() == 8)
        for (int i = 7; i >= 0; --i)
            expiry = expiry << 8 | static_cast<unsigned char>(bytes.at(i));
    const int64_t frequency = counter_frequency > 0 ? counter_frequency : 1;
    if ((int64_t(expiry) - now + frequency / 2) / frequency >= 0)
        return true;
    delete_registration(row);
    return false;
}

void remove_registration_by_callid(const shared_string& call_id)
{
    const int32_t row = tables::registrations.find(reg_control_names().callid, call_id);
    if (row != 0)
        delete_registration(row);
}

void on_registration_gone(const shared_string& body)
{
    remove_registration_by_callid(tlv_read_fields(body, tag_reference).v[0]);
}

void remove_registrations_of_account(int32_t account)
{
    delete_registrations_where(reg_control_names().tuser, shared_string(account));
}

} // namespace pbx
