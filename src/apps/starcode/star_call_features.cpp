// The feature codes that act on calls, agent groups and recordings: agent
// login and logout, the recording player and recorder, intercom, the
// mailbox codes, park, the ad-hoc conference, transfer, the cell phone,
// barge, teach, mix-in and listen, the wake-up call of another room, the
// room clean-up, the call menu and the outbound call list. Each gives true
// with its state word when it applied, false to let the next code be tested.
#include <set>
#include <string>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "apps/acd/acd.h"
#include "apps/attendant/attendant.h"
#include "apps/common/app_api.h"
#include "apps/common/call_app.h"
#include "apps/flags/permissions.h"
#include "apps/mailbox/greetings.h"
#include "apps/park/park.h"
#include "apps/starcode/star_code.h"
#include "bus/incall_msgs.h"
#include "bus/media_cmds.h"
#include "call/call_log.h"
#include "call/hangup.h"
#include "call/recording.h"
#include "call/routing/dial.h"
#include "call/routing/ring.h"
#include "call/routing/star_codes.h"
#include "call/tracking_state.h"
#include "core/text_utils.h"
#include "core/url_encode.h"
#include "db/neighbours.h"
#include "presence/dialog_state.h"
#include "sip/name_addr.h"

namespace pbx {

namespace {

shared_string starcall_code(int32_t domain, const char* column)
{
    return tables::domains.get(domain, shared_string(column));
}

bool starcall_prefix(const shared_string& code, const shared_string& column_text, shared_string& rest)
{
    if (column_text.empty() || code.length() < column_text.length() ||
        code.left(column_text.length()).not_equals(column_text))
        return false;
    rest = code.substr_from(column_text.length());
    return true;
}

shared_string starcall_type(int32_t account) { return tables::users.get(account, shared_string("type")); }

// The account's setting, else the domain's column.
shared_string starcall_own_or_domain(int32_t account, int32_t domain, const char* name)
{
    const shared_string own = get_account_setting(account, shared_string(name));
    return own.empty() ? tables::domains.get(domain, shared_string(name)) : own;
}

// Hands the call to the account's mailbox and runs one entry on it.
template <class Entry>
void starcall_to_mailbox(int32_t call, int32_t owner, Entry&& entry)
{
    set_call_owner(call, owner, shared_string("mailbox"), 0);
    mailbox box(call);
    entry(box);
}

// Moves a call of the account into the conference room: only the far leg
// stays, answered, without music, and joins the room.
void starcall_into_room(int32_t call, int32_t far, int32_t room, int32_t account)
{
    tables::cobjs.set(call, shared_string("leg"), shared_string(far), true, false);
    disconnect_other_legs(call, far, 486, shared_string("Busy Here"));
    const shared_string port = tables::legs.get(far, shared_string("id"));
    post_dialog_state(far, port, shared_string(), false, false, false, shared_string(), 200, shared_string("Ok"),
                      false);
    post_set_moh(port, shared_string(), shared_string(), 0, -512);
    set_call_owner(call, room, shared_string("conference"), 0);
    conference joined(call);
    joined.join_room(account);
}

// The tapping features: word, log name.
struct starcall_tap {
    const char* column;
    const char* word;
    const char* name;
};
constexpr starcall_tap starcall_taps[] = {{"code_barge", "barge", "Call barge in"},
                                          {"code_teach", "teach", "Teach"},
                                          {"code_mixin", "mixin", "Mixin"},
                                          {"code_listen", "listen", "Listen"}};

std::string starcall_text(const char* a, const char* b)
{
    return std::string(a) + b;
}

} // namespace

bool star_code::agent_feature(const shared_string& code, shared_string& word)
{
    const shared_string login_code = starcall_code(domain, "code_agent_login");
    const shared_string logout_code = starcall_code(domain, "code_agent_logout");
    const shared_string toggle_code = starcall_code(domain, "code_agent_toggle");
    const bool login = !login_code.empty() && login_code.equals(code);
    const bool logout = !logout_code.empty() && logout_code.equals(code);
    const bool toggle = (!toggle_code.empty() && toggle_code.equals(code)) || (login && logout);
    const shared_string address = account_address(account);
    if (toggle || login || logout) {
        const bool out = toggle ? acd_agent_logged_in_any(account) : logout;
        // A group that refused (the most groups an agent may be in, a
        // group's minimum staffing) has logged why; the caller hears it.
        const bool done =
            out ? accounts_neighbours.acd_agent_logout_all(account) : accounts_neighbours.acd_agent_login_all(account);
        if (!done) {
            word = shared_string("unavail");
            return true;
        }
        accounts_neighbours.email_extension_status(account);
        log_call_line(domain, log_category_app, 5, out ? "Agent %s logged out" : "Agent %s logged in", address);
        i1 = shared_string();
        word = shared_string(out ? "agent_logout" : "agent_login");
        return true;
    }
    shared_string rest;
    shared_string other;
    const bool login_prefix = starcall_prefix(code, login_code, rest);
    const bool logout_prefix = starcall_prefix(code, logout_code, other);
    shared_string toggle_rest;
    const bool toggle_prefix = starcall_prefix(code, toggle_code, toggle_rest);
    if (!login_prefix)
        rest = logout_prefix ? other : toggle_rest;
    if (!login_prefix && !logout_prefix && !toggle_prefix)
        return false;
    const int32_t group = find_account(domain, rest);
    if (group == 0 || !is_acd(group))
        return false;
    bool out = logout_prefix && !login_prefix;
    if (toggle_prefix || (login_prefix && logout_prefix))
        out = acd_agent_logged_in(account, group);
    const shared_string group_address = account_address(group);
    if (out) {
        log_call_line(domain, log_category_app, 5, "Agent %s trying to log out of %s", address, group_address);
        if (!acd_agent_logout(account, group)) {
            log_call_line(domain, log_category_app, 5, "Agent %s could not log out of %s", address, group_address);
            word = shared_string("unavail");
            return true;
        }
    } else {
        log_call_line(domain, log_category_app, 5, "Agent %s trying to log in to %s", address, group_address);
        if (!acd_agent_login(account, group)) {
            log_call_line(domain, log_category_app, 5, "Agent %s could not log into %s", address, group_address);
            word = shared_string("unavail");
            return true;
        }
    }
    accounts_neighbours.email_extension_status(account);
    i1 = rest;
    word = shared_string(out ? "agent_logout" : "agent_login");
    return true;
}

bool star_code::recordings_feature(const shared_string& code, shared_string& word)
{
    const shared_string column = starcall_code(domain, "code_play_recs");
    shared_string rest;
    if (!starcall_prefix(code, column, rest))
        return false;
    i2 = shared_string();
    i3 = shared_string();
    if (rest.empty()) {
        i1 = shared_string();
        const bool allowed = !get_account_setting(account, shared_string("playrec")).empty();
        word = shared_string(allowed ? "rec_play1" : "not_allowed");
        return true;
    }
    i1 = rest;
    const int32_t other = find_account(domain, rest);
    const bool allowed = recording_enabled_in_domain(domain) && other > 0 &&
                         check_permission(account, other, shared_string("playrec"), false);
    word = shared_string(allowed ? "rec_play1" : "not_allowed");
    return true;
}

bool star_code::intercom_feature(const shared_string& code, shared_string& word)
{
    shared_string rest;
    if (!starcall_prefix(code, starcall_code(domain, "code_intercom"), rest))
        return false;
    word = shared_string(rest.empty() ? "ie" : "not_allowed");
    return true;
}

bool star_code::mailbox_feature(const shared_string& code, bool flag, shared_string& word)
{
    shared_string rest;
    if (starcall_prefix(code, starcall_code(domain, "code_govm"), rest)) {
        const int32_t box = rest.empty() ? 0 : find_account(domain, rest);
        word = shared_string("mailbox");
        if (box > 0 && is_extension(box)) {
            const int32_t call = cobj;
            cobj = 0;
            starcall_to_mailbox(call, box, [](mailbox& m) { m.answer(false, 0); });
            word = shared_string();
        }
        return true;
    }
    if (starcall_prefix(code, starcall_code(domain, "code_readvm"), rest)) {
        i1 = rest;
        word = shared_string("readvm");
        return true;
    }
    const shared_string rec_code = starcall_code(domain, "code_rec");
    if (!starcall_prefix(code, rec_code, rest))
        return false;
    if (!flag) {
        const shared_string ask = tables::domains.get(domain, shared_string("mb_enter_pin"));
        const bool asks = ask.equals("always") ||
                          (!ask.equals("false") && !get_account_setting(account, shared_string("mb_pin")).empty());
        if (asks) {
            i2 = code;
            i1 = shared_string();
            word = shared_string("pin");
            return true;
        }
    }
    const bool mailbox_off = get_account_setting(account, shared_string("mb_enable")).equals("false");
    const auto hand_over = [this, &word](void (mailbox::*entry)()) {
        const int32_t call = cobj;
        cobj = 0;
        starcall_to_mailbox(call, account, [entry](mailbox& m) { (m.*entry)(); });
        word = shared_string();
    };
    if (rest.empty() || rest.at(0) == '*') {
        if (mailbox_off) {
            word = shared_string("unavail");
            return true;
        }
        if (rest.empty()) {
            hand_over(&mailbox::record_greeting);
            return true;
        }
        const shared_string greeting = rest.substr_from(1);
        if (greeting.equals("0")) {
            hand_over(&mailbox::record_name);
            return true;
        }
        const int32_t number = greeting.to_int();
        if (number == 9) {
            hand_over(&mailbox::record_start);
            return true;
        }
        std::set<std::string> greetings;
        for (const shared_string& g : split_words(get_account_setting(account, shared_string("personal_greetings")), ' '))
            if (!g.empty())
                greetings.insert(std::string(view_of(g)));
        std::set<std::string> with = greetings;
        with.insert(std::to_string(number));
        greetings.erase(std::to_string(number));
        const auto joined = [](const std::set<std::string>& words) {
            std::string out;
            for (const std::string& w : words)
                out += (out.empty() ? "" : " ") + w;
            return shared_string(out.data(), int(out.size()));
        };
        shared_string descriptor;
        format_text(descriptor, "%s %d %s %s %s %s", 6, format_arg_string(shared_string("extensions")),
                    format_arg_int(tables::users.get(account, shared_string("id")).to_int()),
                    format_arg_string(greeting_personal_file(account, shared_string(number))),
                    format_arg_string(shared_string("personal_greetings")),
                    format_arg_string(url_encode(joined(with))), format_arg_string(url_encode(joined(greetings))));
        i1 = descriptor;
        word = shared_string("prerec");
        return true;
    }
    const shared_string target_name = rest.field(0, '*');
    const shared_string n_text = rest.field(1, '*');
    const int32_t n = n_text.to_int();
    const int32_t target = find_account(domain, target_name);
    word = shared_string("unavail");
    if (target == 0)
        return true;
    const shared_string type = starcall_type(target);
    const int32_t row = tables::users.get(target, shared_string("id")).to_int();
    const std::string a = std::to_string(target);
    std::string file;
    std::string column;
    shared_string list;
    if (type.equals("attendants")) {
        if (n >= 1 && n <= 5) {
            file = "recordings/att" + std::to_string(n) + "_" + a + ".wav";
            column = "wf" + std::to_string(n);
        } else {
            file = "recordings/att" + a + ".wav";
            column = "wavfile";
        }
        list = tables::attendants.get(row, shared_string("admin"));
    } else if (type.equals("ivrnodes")) {
        file = "recordings/ivr" + a + ".wav";
        column = "wavfile";
        list = tables::ivrnodes.get(row, shared_string("admin"));
    } else if (type.equals("acds")) {
        const int32_t k = n >= 0 && n <= 9 ? n : 0;
        file = "recordings/acd" + std::to_string(k) + "_" + a + ".wav";
        column = "wavfile" + std::to_string(k);
        list = tables::acds.get(row, shared_string("admin"));
    } else if (type.equals("hoots")) {
        file = "recordings/pag" + a + ".wav";
        column = "wavfile";
        list = tables::hoots.get(row, shared_string("perm"));
    } else {
        // Alerts included: nothing would be stored for them, so the caller
        // is not led through a recording that is thrown away.
        return true;
    }
    const std::string descriptor = std::string(view_of(type)) + " " + std::to_string(row) + " " + file + " " + column;
    i1 = shared_string(descriptor.data(), int(descriptor.size()));
    if (list.empty() || match_any_pattern(account_name(account), list))
        word = shared_string("prerec");
    return true;
}

bool star_code::park_feature(const shared_string& code, shared_string& word)
{
    shared_string rest;
    if (!starcall_prefix(code, starcall_code(domain, "code_park"), rest))
        return false;
    if (!rest.empty())
        log_call_line(domain, log_category_app, 5, "Attempting to park call on %s", rest);
    const shared_string orbits = starcall_own_or_domain(account, domain, "orbits");
    if (!orbits.empty())
        log_call_line(domain, log_category_app, 5, "Using park orbits %s", orbits);
    if (rest.empty() && orbits.equals("*")) {
        word = shared_string("pe");
        return true;
    }
    const int32_t orbit = park_call(domain, account, leg, rest);
    if (orbit == 0) {
        word = shared_string("park_failed");
        return true;
    }
    i1 = account_name(orbit);
    star_code_post_cid(leg, orbit);
    word = shared_string("park");
    return true;
}

bool star_code::call_feature(const shared_string& code, shared_string& word)
{
    shared_string rest;
    if (starcall_prefix(code, starcall_code(domain, "code_conf"), rest)) {
        int32_t room = 0;
        const shared_string open("open");
        if (rest.empty()) {
            for (const int32_t c : search_users(shared_string("domain"), shared_string(domain), shared_string("type"),
                                                shared_string("conferences")))
                if (tables::conferences.get(tables::users.get(c, shared_string("id")).to_int(), shared_string("type"))
                        .equals(open)) {
                    room = c;
                    break;
                }
        } else {
            const int32_t named = find_account(domain, rest);
            if (named > 0 && starcall_type(named).equals("conferences") &&
                tables::conferences.get(tables::users.get(named, shared_string("id")).to_int(), shared_string("type"))
                    .equals(open))
                room = named;
        }
        word = shared_string("unavail");
        if (room == 0) {
            log_call_line(domain, log_category_app, 5, "Conference: No suitable conference room found");
            return true;
        }
        const resultset legs = tables::legs.list(shared_string("ext"), shared_string(account));
        if (legs.empty()) {
            log_call_line(domain, log_category_app, 5, "Conference: No calls found");
            return true;
        }
        for (const int32_t l : legs) {
            if (l == leg)
                continue;
            const int32_t call = tables::legs.get(l, shared_string("ref")).to_int();
            const int32_t far = find_other_leg(call, l);
            if (far == 0) {
                // The far party has gone: nothing of that call could join.
                log_call_line(domain, log_category_app, 5, "Conference: cobj %d has no other party", call);
                continue;
            }
            set_call_object_state(cobj, shared_string());
            starcall_into_room(call, far, room, account);
        }
        const int32_t own = cobj;
        cobj = 0;
        set_call_object_state(own, shared_string());
        set_call_owner(own, room, shared_string("conference"), 0);
        conference joined(own);
        joined.join_room(account);
        word = shared_string("trans");
        return true;
    }
    if (starcall_prefix(code, starcall_code(domain, "code_transfer"), rest)) {
        word = shared_string("unavail");
        if (rest.empty()) {
            log_call_line(domain, log_category_app, 5, "Transfer: No destination behind the code");
            return true;
        }
        const int32_t other = find_other_call_of_extension(account, leg);
        if (other == 0)
            return true;
        const shared_string number = db_neighbours.normalize_phone_number(domain, rest);
        const int32_t call = tables::legs.get(other, shared_string("ref")).to_int();
        const int32_t far = find_other_leg(call, other);
        if (far > 0) {
            tables::cobjs.set(call, shared_string("leg"), shared_string(far), true, false);
            disconnect_other_legs(call, far, 486, shared_string("Busy Here"));
            dial_number(account, get_dial_plan(account), call, number);
            word = shared_string("trans");
            return true;
        }
        // No far party: the cell-phone codes are tested next.
    }
    const shared_string c2 = starcall_code(domain, "code_c2");
    const shared_string c3 = starcall_code(domain, "code_c3");
    if ((!c2.empty() && c2.equals(code)) || (!c3.empty() && c3.equals(code) && !has_trunk_leg(account))) {
        word = shared_string("unavail");
        const shared_string cell_code = starcall_code(domain, "code_callcell");
        if (get_account_setting(account, shared_string("cell_dis")).empty() || cell_code.empty())
            return true;
        const int32_t other = find_other_call_of_extension(account, leg);
        if (other == 0 || !tables::legs.get(other, shared_string("trunk")).empty())
            return true;
        const int32_t call = tables::legs.get(other, shared_string("ref")).to_int();
        const int32_t far = find_other_leg(call, other);
        if (far == 0)
            return true;
        tables::cobjs.set(call, shared_string("leg"), shared_string(far), true, false);
        disconnect_other_legs(call, far, 486, shared_string("Busy Here"));
        shared_string number = cell_code;
        number.append(account_name(account));
        dial_number(account, get_dial_plan(account), call, number);
        word = shared_string("trans");
        return true;
    }
    for (const starcall_tap& t : starcall_taps) {
        if (!starcall_prefix(code, starcall_code(domain, t.column), rest))
            continue;
        const int32_t target = find_account(domain, rest);
        if (target == 0) {
            log_call_line(domain, log_category_app, 5,
                          starcall_text(t.name, " to %s failed, user not found").c_str(), rest);
            continue;
        }
        if (!check_permission(account, target, shared_string(t.word), false)) {
            log_call_line(domain, log_category_app, 5,
                          starcall_text(t.name, " to %s failed, permission denied").c_str(), rest);
            continue;
        }
        const bool barge = std::string(t.word) == "barge";
        resultset candidates;
        if (is_extension(target)) {
            candidates = tables::legs.list(shared_string("ext"), shared_string(target));
        } else if (barge) {
            const resultset owned = tables::cobjs.list(shared_string("iu"), shared_string(target));
            if (owned.size() == 1)
                for (const int32_t c : owned)
                    candidates = tables::legs.list(shared_string("ref"), shared_string(c));
        }
        int32_t found = 0;
        for (const int32_t l : candidates) {
            const shared_string leg_state = tables::legs.get(l, shared_string("state"));
            if (leg_state.equals("connected") || (barge && leg_state.equals("onhold"))) {
                found = l;
                break;
            }
        }
        if (found == 0) {
            log_call_line(domain, log_category_app, 5, starcall_text(t.name, ": No call found").c_str());
            continue;
        }
        call_tap(found, leg, shared_string(t.word));
        if (barge) {
            name_addr from = name_addr::from_text(tables::legs.get(leg, shared_string("from")));
            from.set_display_name(account_display_name(target));
            sip_uri uri = from.uri();
            uri.set_user(account_name(target));
            from.set_uri(uri);
            post_dialog_cid(tables::legs.get(leg, shared_string("id")), from.to_string());
        }
        word = shared_string("tap");
        return true;
    }
    if (starcall_prefix(code, starcall_code(domain, "code_wakeup"), rest)) {
        if (rest.empty()) {
            word = shared_string("wkw");
            return true;
        }
        const int32_t room = find_account(domain, rest);
        word = shared_string("unavail");
        if (room > 0 && is_extension(room) && check_permission(account, room, shared_string("cleanup"), false)) {
            account = room;
            tables::cobjs.set(cobj, shared_string("iu"), shared_string(room), true, false);
            word = shared_string("wkw");
        }
        return true;
    }
    return false;
}

bool star_code::room_feature(const shared_string& code, shared_string& word)
{
    shared_string rest;
    if (starcall_prefix(code, starcall_code(domain, "code_cleanup"), rest)) {
        const int32_t room = rest.empty() ? 0 : find_account(domain, rest);
        if (room == 0 || !is_extension(room)) {
            i1 = shared_string(account);
            word = shared_string("cleanup");
        } else if (check_permission(account, room, shared_string("cleanup"), false)) {
            i1 = shared_string(room);
            word = shared_string("cleanup");
        } else {
            log_call_line(domain, log_category_app, 5, "Cleaning up of extension %s failed, permission denied", rest);
            word = shared_string("not_allowed");
        }
        return true;
    }
    if (starcall_prefix(code, starcall_code(domain, "code_cm"), rest)) {
        i3 = shared_string();
        word = shared_string("cm");
        return true;
    }
    if (starcall_prefix(code, starcall_code(domain, "code_ob"), rest)) {
        const int32_t list = rest.empty() ? 0 : find_account(domain, rest);
        if (list > 0) {
            i1 = shared_string(list);
            word = shared_string("ob");
        } else {
            word = shared_string("unavail");
        }
        return true;
    }
    return false;
}

} // namespace pbx
