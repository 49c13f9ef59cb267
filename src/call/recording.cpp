#include "call/recording.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "bus/media_cmds.h"
#include "bus/tlv.h"
#include "call/call_log.h"
#include "call/leg_lists.h"
#include "call/hangup.h"
#include "call/neighbours.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "plat/clock.h"
#include "presence/call_list.h"

namespace pbx {

uint64_t (*recording_clock_ms)() = [] { return time_ms::now().value; };

namespace {

const shared_string recording_col_id("id");
const shared_string recording_col_ref("ref");
const shared_string recording_col_cid("cid");
const shared_string recording_col_ext("ext");
const shared_string col_rm("rm");
const shared_string col_reci("reci");
const shared_string recording_col_domain("domain");
const shared_string recording_col_cmc("cmc");

const char* const rec_start_message = "{\"action\":\"rec-start\"}";

std::vector<int32_t> recording_legs_of(int32_t call)
{
    std::vector<int32_t> out;
    for (int32_t leg : tables::legs.list(recording_col_ref, shared_string(call)))
        out.push_back(leg);
    return out;
}

// `rm` as its words, in order, without repeats.
struct mode_words {
    std::vector<std::string> words;

    explicit mode_words(const shared_string& text)
    {
        const std::string_view v = view_of(text);
        size_t i = 0;
        while (i < v.size()) {
            while (i < v.size() && (v[i] == ' ' || v[i] == '\t'))
                ++i;
            size_t j = i;
            while (j < v.size() && v[j] != ' ' && v[j] != '\t')
                ++j;
            if (j > i)
                add(std::string(v.substr(i, j - i)));
            i = j;
        }
    }
    bool has(const char* word) const
    {
        for (const std::string& w : words)
            if (w == word)
                return true;
        return false;
    }
    void add(const std::string& word)
    {
        if (!has(word.c_str()))
            words.push_back(word);
    }
    void remove(const char* word)
    {
        std::erase(words, std::string(word));
    }
    shared_string text() const
    {
        std::string out;
        for (const std::string& w : words) {
            if (!out.empty())
                out += ' ';
            out += w;
        }
        return shared_string(out.data(), int(out.size()));
    }
};

// The fields of a numeric local-time text ("2026 01 05 09:07:03 2").
struct time_fields {
    shared_string year, month, day, hour, minute, second;

    explicit time_fields(const shared_string& text)
    {
        year = text.field(0, ' ');
        month = text.field(1, ' ');
        day = text.field(2, ' ');
        const shared_string clock = text.field(3, ' ');
        hour = clock.field(0, ':');
        minute = clock.field(1, ':');
        second = clock.field(2, ':');
    }
};

shared_string two_digits(int value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d", value);
    return shared_string(buffer);
}

// The current time in UTC as "year-month-dayThour:minute:second".
shared_string utc_stamp()
{
    plat::broken_time t;
    plat::utc_time(recording_clock_ms(), t);
    shared_string out(t.year);
    out.append('-');
    out.append(two_digits(t.month));
    out.append('-');
    out.append(two_digits(t.day));
    out.append('T');
    out.append(two_digits(t.hour));
    out.append(':');
    out.append(two_digits(t.minute));
    out.append(':');
    out.append(two_digits(t.second));
    return out;
}

bool is_absolute(const shared_string& name) { return name.at(0) == '/'; }

// Whether a "/"-separated component of the name is "..".
bool has_parent_step(std::string_view name)
{
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos)
            end = name.size();
        if (name.substr(start, end - start) == "..")
            return true;
        start = end + 1;
    }
    return false;
}

shared_string leg_text(int32_t leg, const shared_string& column) { return tables::legs.get(leg, column); }

} // namespace

shared_string recording_name_part(const shared_string& value)
{
    const std::string_view v = view_of(value);
    std::string out;
    out.reserve(v.size());
    for (size_t i = 0; i < v.size();) {
        const unsigned char c = static_cast<unsigned char>(v[i]);
        if (c == '.') {
            size_t j = i;
            while (j < v.size() && v[j] == '.')
                ++j;
            out += j - i >= 2 ? "_" : ".";
            i = j;
            continue;
        }
        out += c == '/' || c == '\\' || c < 0x20 || c == 0x7f ? '_' : char(c);
        ++i;
    }
    return shared_string(out.data(), int(out.size()));
}

bool recording_enabled_in_domain(int32_t domain)
{
    if (!tables::domains.exists(domain))
        return true;
    const shared_string enabled = tables::domains.get(domain, shared_string("rec_enabled"));
    if (enabled.empty())
        return ctrl_read_registry(setting_rec_default_enabled).equals("true");
    return enabled.equals("true");
}

bool get_account_or_domain_flag(int32_t account, const shared_string& account_column, int32_t domain,
                                const shared_string& domain_column)
{
    if (!recording_enabled_in_domain(domain))
        return false;
    if (account != 0) {
        const shared_string type = tables::users.get(account, shared_string("type"));
        const int32_t row = tables::users.get(account, recording_col_id).to_int();
        const table* t = type.equals("extensions") ? &tables::extensions
                         : type.equals("acds")     ? &tables::acds
                         : type.equals("hunts")    ? &tables::hunts
                                                   : nullptr;
        if (t) {
            const shared_string value = t->get(row, account_column);
            if (value.equals("true"))
                return true;
            if (value.equals("false"))
                return false;
        }
    }
    return tables::domains.get(domain, domain_column).equals("true");
}

void recording_time_name(shared_string& time_text, const shared_string& zone)
{
    if (!time_text.empty())
        return;
    time_text = accounts_neighbours.format_local_time_numeric(uint32_t(recording_clock_ms() / 1000), zone);
}

// The codes:
//   $$ "$"                        a  the account's name
//   b, e  minute (two digits)     c  client matter code, else "%cmc%"
//   d  year, month, day           g  now in UTC, "YYYY-MM-DDThh:mm:ss"
//   h  hour                       i  direction ("i" or "o")
//   k  domain's `rec_custid`      l  the leg's SIP Call-ID
//   m  month                      n  from text
//   o  domain's name              p  from text when incoming, else to text
//   r  "recordings"               s  domain's `rec_siteid`
//   t  hour, minute, second       u  to text
//   w  day of the month           y  year
//   x  the other account's name; when empty, the literal text written
//      since the previous code goes too
// Any other character after "$", or none, vanishes with the "$". k and s
// give nothing in the short name. The recording time is the local time in
// the zone, read once when the first code needs it.
shared_string recording_file_name(const shared_string& name_template, int32_t domain, int32_t account,
                                  const shared_string& direction, const shared_string& from,
                                  const shared_string& to, const shared_string& zone, const shared_string& cmc,
                                  const shared_string& call_id, const shared_string& other_name, bool short_name)
{
    const std::string_view t = view_of(name_template);
    std::string out;
    size_t code_end = 0; // where the text since the previous code starts
    shared_string time_text;
    auto time = [&]() {
        recording_time_name(time_text, zone);
        return time_fields(time_text);
    };
    auto put = [&](const shared_string& value) { out += view_of(value); };
    auto put_value = [&](const shared_string& value) { put(recording_name_part(value)); };

    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] != '$') {
            out += t[i];
            continue;
        }
        const char code = i + 1 < t.size() ? char(std::tolower(static_cast<unsigned char>(t[i + 1]))) : 0;
        ++i;
        switch (code) {
        case '$': out += '$'; break;
        case 'a': put_value(account_name(account)); break;
        case 'b':
        case 'e': put(time().minute); break;
        case 'c': put(cmc.empty() ? shared_string(cmc_placeholder) : recording_name_part(cmc)); break;
        case 'd': {
            const time_fields f = time();
            put(f.year);
            put(f.month);
            put(f.day);
            break;
        }
        case 'g': put(utc_stamp()); break;
        case 'h': put(time().hour); break;
        case 'i': put_value(direction); break;
        case 'k':
            if (!short_name)
                put_value(tables::domains.get(domain, shared_string("rec_custid")));
            break;
        case 'l': put_value(call_id); break;
        case 'm': put(time().month); break;
        case 'n': put_value(from); break;
        case 'o': put_value(tables::domains.get(domain, shared_string("name"))); break;
        case 'p': put_value(direction.equals("i") ? from : to); break;
        case 'r': out += "recordings"; break;
        case 's':
            if (!short_name)
                put_value(tables::domains.get(domain, shared_string("rec_siteid")));
            break;
        case 't': {
            const time_fields f = time();
            put(f.hour);
            put(f.minute);
            put(f.second);
            break;
        }
        case 'u': put_value(to); break;
        case 'w': put(time().day); break;
        case 'x':
            if (other_name.empty())
                out.resize(code_end);
            else
                put_value(other_name);
            break;
        case 'y': put(time().year); break;
        default: break;
        }
        code_end = out.size();
    }
    shared_string name(out.data(), int(out.size()));
    // Cleaned values cannot hold a separator or "..", but empty values and
    // neighbouring codes can still make the name absolute or join single
    // dots into a parent step.
    if ((is_absolute(name) && !is_absolute(name_template)) ||
        (has_parent_step(out) && !has_parent_step(t))) {
        log_call_line(domain, log_category_app, 2,
                      "Recording file name %s would leave the recordings tree, not recorded", name);
        return shared_string();
    }
    return name;
}

bool add_recording_entry(int32_t leg, int32_t account, int32_t other, const shared_string& mode,
                         const shared_string& file, const shared_string& codec)
{
    recording_list list;
    reci_list_parse(leg_text(leg, col_reci), list);
    for (const recording_entry& e : list)
        if (e.file.equals(file))
            return false;
    recording_entry e;
    e.kind = mode;
    e.file = file;
    e.format = codec;
    e.active = true;
    e.agent = other;
    e.account = account;
    e.start = hex_of_8_bytes(uint64_t(ticks_now()));
    list.push_back(e);
    tables::legs.set(leg, col_reci, reci_list_format(list), false, false);
    return true;
}

shared_string recording_announcement(int32_t domain)
{
    if (tables::domains.get(domain, shared_string("rec_message")).equals("true"))
        return shared_string("$a/bi_recording.wav");
    return shared_string();
}

void start_leg_recording(int32_t call, int32_t leg, int32_t account, const shared_string& direction, int32_t other,
                         bool announce)
{
    const int32_t domain = account_domain(account);
    if (get_account_setting(account, shared_string("euse")).equals("hotel") &&
        !tables::domains.get(domain, shared_string("roomrec")).equals("true"))
        return;
    if (!recording_enabled_in_domain(domain))
        return;

    const shared_string name_template = ctrl_read_registry(setting_record_location);
    if (!name_template.empty()) {
        const bool compress = !ctrl_read_registry(setting_record_compress).equals("false");
        const shared_string cmc = tables::cobjs.get(call, recording_col_cmc);
        const shared_string call_id = leg_text(leg, recording_col_cid);
        const shared_string from = caller_address_text(domain, tables::cobjs.get(call, shared_string("from")));
        const shared_string to = caller_address_text(domain, leg_text(leg, shared_string("to")));
        const shared_string zone = is_extension(account) ? accounts_neighbours.get_account_timezone(account)
                                                         : db_neighbours.get_domain_timezone(domain);
        const shared_string other_name = other != 0 ? account_name(other) : shared_string();

        const shared_string full = recording_file_name(name_template, domain, account, direction, from, to, zone, cmc,
                                                       call_id, other_name, false);
        const shared_string codec(compress ? "gsm" : "linear");
        if (full.empty() || !add_recording_entry(leg, account, other, shared_string("tape"), full, codec))
            return;
        shared_string short_name = recording_file_name(name_template, domain, account, direction, from, to, zone,
                                                       cmc, call_id, other_name, true);
        // A short name that was refused (the identifiers it leaves out held
        // its start together): the recording starts under the full name.
        if (short_name.empty())
            short_name = full;
        log_call_line(domain, log_category_app, 8, "The call %d, leg %d is being recorded at %s", call, leg, full);
        const shared_string prompts = announce ? recording_announcement(domain) : shared_string();
        post_set_recording(call_id, shared_string("tape"), short_name, compress, false, prompts);
        if (!short_name.equals(full))
            post_record_filename(call_id, full);
    }
    call_control.send_websocket_to_account(account, shared_string(rec_start_message));
}

void change_leg_recording(const shared_string& port, const shared_string& action)
{
    int32_t leg = port.empty() ? 0 : tables::legs.find(recording_col_id, port);
    if (leg == 0 && !port.empty())
        leg = tables::legs.find(recording_col_cid, port);
    if (leg == 0) {
        log_global_text(log_category_sip, 1, "Record: Call %s not found", port);
        return;
    }
    const int32_t ext = leg_text(leg, recording_col_ext).to_int();
    if (!is_extension(ext))
        return;
    mode_words rm(leg_text(leg, col_rm));
    const int32_t call = leg_text(leg, recording_col_ref).to_int();
    const int32_t domain = tables::cobjs.get(call, recording_col_domain).to_int();
    const shared_string reference = leg_text(leg, recording_col_id);

    if (action.equals("on")) {
        if (rm.has("mute")) {
            for (int32_t l : recording_legs_of(call))
                post_mute_recording(leg_text(l, recording_col_id), false);
            rm.remove("mute");
            log_call_global(log_category_app, 8, "The call %d, leg %d un-mute", call, leg);
        } else {
            const int32_t message = call_control.message_create(call, ext, shared_string("rec"), shared_string("wav"));
            const shared_string file = tables::messages.get(message, shared_string("filename"));
            if (message == 0 || file.empty()) {
                // Without a message there is nothing to record into; an empty
                // name would only stop the recording.
                log_call_global(log_category_app, 4, "The call %d, leg %d: no message to record into", call, leg);
            } else {
                post_set_recording(reference, shared_string("record"), file, true, false,
                                   recording_announcement(domain));
                log_call_global(log_category_app, 8, "The call %d, leg %d is being recorded at %s", call, leg, file);
                rm.add("adhoc");
            }
        }
    } else if (action.equals("off")) {
        bool automatic = false;
        if (!rm.has("adhoc"))
            for (int32_t l : recording_legs_of(call))
                automatic = automatic || !leg_text(l, col_reci).empty();
        if (automatic) {
            for (int32_t l : recording_legs_of(call))
                post_mute_recording(leg_text(l, recording_col_id), true);
            rm.add("mute");
            log_call_global(log_category_app, 8, "The call %d, leg %d mute", call, leg);
        } else {
            post_set_recording(reference, shared_string("record"), shared_string(), true, false, shared_string());
            recording_list list;
            reci_list_parse(leg_text(leg, col_reci), list);
            bool changed = false;
            const int64_t now = ticks_now();
            for (recording_entry& e : list) {
                // A finished ad-hoc recording keeps the duration it has.
                if (!e.kind.equals("record") || !e.duration.empty())
                    continue;
                const int64_t start = int64_t(counter_of_hex(e.start));
                e.duration = shared_string((now - start + counter_frequency / 2) / counter_frequency);
                changed = true;
            }
            if (changed)
                tables::legs.set(leg, col_reci, reci_list_format(list), false, false);
            log_call_global(log_category_app, 8, "The call %d, leg %d recording off", call, leg);
            rm.remove("adhoc");
        }
    }
    tables::legs.set(leg, col_rm, rm.text(), false, false);
    send_acd_user_state(domain);
}

void set_client_matter_code(int32_t call, const shared_string& code)
{
    tables::cobjs.set(call, recording_col_cmc, code, false, false);
    const shared_string placeholder(cmc_placeholder);
    const std::string value(view_of(recording_name_part(code)));
    for (int32_t leg : recording_legs_of(call)) {
        recording_list list;
        reci_list_parse(leg_text(leg, col_reci), list);
        bool changed = false;
        for (recording_entry& e : list) {
            const int at = e.file.find(placeholder);
            if (at < 0)
                continue;
            std::string name(view_of(e.file));
            name.replace(size_t(at), size_t(placeholder.length()), value);
            e.file = shared_string(name.data(), int(name.size()));
            post_record_filename(leg_text(leg, recording_col_id), e.file);
            changed = true;
        }
        if (changed)
            tables::legs.set(leg, col_reci, reci_list_format(list), false, false);
    }
}

void on_turn_recording(const shared_string& body)
{
    const tlv_last_fields f(body);
    const shared_string& value = f.values[media_cmd_fields::tag_record_header];
    if (log_enabled(log_category_soap, 6)) {
        shared_string text;
        format_text(text, "Turn recording %s", 1, format_arg_string(value));
        log_add_message_global(0, text, shared_string(), log_category_soap, 6);
    }
    change_leg_recording(f.values[tag_reference], value);
}

} // namespace pbx
