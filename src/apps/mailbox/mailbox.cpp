#include "apps/mailbox/mailbox.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <utility>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "accounts/number_forms.h"
#include "apps/attendant/attendant.h"
#include "apps/common/app_api.h"
#include "apps/mailbox/greetings.h"
#include "apps/mailbox/message_store.h"
#include "apps/mailbox/neighbours.h"
#include "call/hangup.h"
#include "call/tracking_state.h"
#include "call/routing/ring.h"
#include "core/format_text.h"
#include "core/settings_reader.h"
#include "core/string_lists.h"
#include "core/time_ms.h"
#include "db/prompt_languages.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"

namespace pbx {

namespace {

constexpr int setting_mailbox_callback = 371;
constexpr int setting_t38_enabled = 389;
constexpr int setting_max_mb_duration = 399;

shared_string domain_column(int32_t domain, const char* name)
{
    return domain > 0 ? tables::domains.get(domain, shared_string(name)) : shared_string();
}
shared_string account_setting(int32_t account, const char* name)
{
    return account > 0 ? get_account_setting(account, shared_string(name)) : shared_string();
}
shared_string leg_column(int32_t leg, const char* name)
{
    return leg > 0 ? tables::legs.get(leg, shared_string(name)) : shared_string();
}

bool is_state(const shared_string& state, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (state.equals(name))
            return true;
    return false;
}

bool is_recording_state(const shared_string& state)
{
    return is_state(state, {"record", "name_rec", "greet_rec", "rec2", "move_rec2"});
}

// An optionally signed decimal with at least one digit and nothing else.
bool signed_decimal(const shared_string& text, int64_t& value)
{
    int i = text.at(0) == '-' || text.at(0) == '+' ? 1 : 0;
    if (i >= text.length())
        return false;
    int64_t v = 0;
    for (; i < text.length(); ++i) {
        const char c = text.at(i);
        if (c < '0' || c > '9')
            return false;
        if (v < 100000000000LL)
            v = v * 10 + (c - '0');
    }
    value = text.at(0) == '-' ? -v : v;
    return true;
}

// The row id of the first entry of a message queue ("<row>:<number> ...").
int32_t first_queue_id(const shared_string& queue) { return queue.field(0, ' ').field(0, ':').to_int(); }

// L: the longest recording in seconds.
int32_t max_recording_seconds(int32_t domain)
{
    shared_string value = domain_column(domain, "max_mb_duration");
    if (value.empty())
        value = ctrl_read_registry(setting_max_mb_duration);
    if (value.empty())
        value = shared_string("300");
    return value.to_int();
}

} // namespace

shared_string mailbox_call_state_for(const shared_string& state)
{
    return shared_string(state.equals("record") ? "dt" : "dw");
}

bool mailbox_play_envelope(int32_t domain, int32_t account)
{
    const shared_string own = account_setting(account, "mb_play_env");
    if (own.equals("true"))
        return true;
    if (own.equals("false"))
        return false;
    return domain_column(domain, "play_envelope").equals("true");
}

shared_string mailbox_setting(int32_t domain, int32_t account, const char* name)
{
    shared_string value = account_setting(account, name);
    if (value.empty())
        value = domain_column(domain, name);
    return value;
}

bool caller_is_owner_cell(int32_t domain, int32_t account, int32_t call)
{
    const shared_string number = name_addr::from_text(tables::cobjs.get(call, shared_string("from"))).uri().number();
    if (number.empty())
        return false;
    const shared_string global = to_global_number_for_domain(domain, number);
    return !global.empty() && find_cell_phone_owner(domain, global) == account;
}

void mailbox_audio_end_of_call(int32_t call)
{
    mailbox box(call);
    box.on_audio_end();
}

// ---- the object's steps ----

shared_string mailbox::language() const { return get_call_language(cobj); }

void mailbox::set_inactivity_timer(int32_t seconds)
{
    set_call_timer(cobj, (int64_t(seconds) + 300) * 1000, shared_string("inactive"), shared_string());
}

bool mailbox::callback_allowed(const shared_string& number) const
{
    if (number.length() < 6 || leg_column(leg, "trunk").empty())
        return true;
    return ctrl_read_registry(setting_mailbox_callback).equals("true");
}

void mailbox::end_call()
{
    set_call_object_state(cobj, shared_string());
    post_dialog_state(leg, call_id, shared_string(), false, false, false, shared_string(), 487,
                      shared_string("Temporarily Unavailable"), false);
}

void mailbox::count_text()
{
    const message_counts c = mailbox_count_messages(account);
    message_queue = c.queue;
    counts = shared_string(c.new_count);
    for (const int32_t n : {c.saved, c.new_urgent, c.saved_urgent}) {
        counts.append(" ");
        counts.append(shared_string(n));
    }
    counted = true;
}

shared_string mailbox::state_after_menu()
{
    count_text();
    return shared_string(message_queue.empty() ? "menu" : "read_messages");
}

void mailbox::delete_unfinished()
{
    const resultset rows =
        tables::messages.list2(shared_string("user"), shared_string(account), shared_string("type"), shared_string("msg"));
    std::vector<int32_t> ids;
    for (resultset::iterator it = rows.begin(); *it >= 0; it.next())
        ids.push_back(*it);
    for (const int32_t id : ids)
        message_delete(id);
}

void mailbox::full_check(int32_t count)
{
    const shared_string policy = mailbox_setting(domain, account, "mb_policy");
    const resultset rows = tables::messages.list(shared_string("user"), shared_string(account));
    std::vector<int32_t> doomed;
    int64_t days = 0;
    if (signed_decimal(policy, days)) {
        // No age limit for 0 or less: the messages stay until deleted.
        if (days <= 0)
            return;
        const int64_t now = int64_t(time_ms::now().value);
        for (resultset::iterator it = rows.begin(); *it >= 0; it.next()) {
            const int64_t start = int64_t(time_ms::parse(tables::messages.get(*it, shared_string("start"))).value);
            if ((now - start) / 1000 > days * 86400)
                doomed.push_back(*it);
        }
    } else if (policy.equals("room") && count > 0) {
        std::vector<std::pair<uint64_t, int32_t>> by_start;
        for (resultset::iterator it = rows.begin(); *it >= 0; it.next())
            by_start.emplace_back(time_ms::parse(tables::messages.get(*it, shared_string("start"))).value, *it);
        std::sort(by_start.begin(), by_start.end());
        for (size_t i = 0; i < by_start.size() && i < size_t(count); ++i)
            doomed.push_back(by_start[i].second);
    }
    for (const int32_t id : doomed)
        message_delete(id);
}

shared_string mailbox::first_state(bool owner)
{
    if (owner) {
        const shared_string extension = leg_column(leg, "ext");
        const bool own_hotel_phone = account != 0 && extension.to_int() == account && leg_column(leg, "trunk").empty() &&
                                     account_setting(account, "euse").equals("hotel");
        full_check(0);
        const shared_string enter_pin = domain_column(domain, "mb_enter_pin");
        const bool inbound = leg_column(leg, "inbound").not_equals("false");
        const bool asks = (enter_pin.equals("always") ||
                           (enter_pin.not_equals("false") && !account_setting(account, "mb_pin").empty())) &&
                          !own_hotel_phone && inbound;
        if (asks) {
            digits = shared_string();
            return shared_string("ask_pin");
        }
        if (account_setting(account, "name_use").empty() && !own_hotel_phone && inbound)
            return shared_string("name_greet");
        return state_after_menu();
    }
    int32_t limit = 999999;
    const shared_string own = tables::extensions.get(tables::users.get(account, shared_string("id")).to_int(),
                                                     shared_string("mb_size"));
    int64_t value = 0;
    if (signed_decimal(own, value))
        limit = int32_t(value);
    else if (signed_decimal(domain_column(domain, "mb_size"), value))
        limit = int32_t(value);
    const shared_string user(account);
    int32_t n = tables::messages.count(shared_string("user"), user);
    full_check(n >= limit ? n - limit + 1 : 0);
    n = tables::messages.count(shared_string("user"), user);
    if (limit <= 0)
        return shared_string("anorec");
    if (n < limit)
        return shared_string("announcement");
    mailbox_neighbours.email_mailbox_full(account, n);
    return shared_string("full");
}

void mailbox::play_state(const shared_string& new_state)
{
    const int32_t limit = max_recording_seconds(domain);
    if (is_state(state, {"read_short", "read_env"}) || new_state.equals("record"))
        set_inactivity_timer(limit < 1 ? 3300 : limit);
    if (new_state.equals("menu"))
        delete_unfinished();
    set_call_object_state(cobj, mailbox_call_state_for(new_state));
    if (new_state.not_equals(state) && state.equals("record"))
        message_too_short(0);
    const shared_string old_state = state;
    state = new_state;
    if (is_state(state, {"read_short", "read_env"}))
        speed = shared_string("1");
    else if (state.equals("wait_pin"))
        set_call_timer(cobj, 5000, shared_string("nopin"), shared_string());
    if (is_state(old_state, {"read_short", "read_env"}))
        post_playback_speed(call_id, 1);
    prompts = state_prompts(0);
    if (prompts.empty()) {
        start_recording_state();
        return;
    }
    if (is_recording_state(old_state))
        post_set_recording(call_id, shared_string("mailbox"), shared_string(), false, false, shared_string());
    play_pending();
}

void mailbox::start_recording_state()
{
    const int32_t limit = max_recording_seconds(domain);
    auto answer = [this] {
        post_dialog_state(leg, call_id, shared_string(), false, false, false, shared_string(), 200, shared_string("Ok"),
                          false);
    };
    auto record = [this](const shared_string& file, bool compress) {
        post_set_recording(call_id, shared_string("mailbox"), file, compress, false, shared_string());
    };
    if (state.equals("record")) {
        message_id = message_create(cobj, account, shared_string("com"), shared_string("wav"));
        answer();
        record(tables::messages.get(message_id, shared_string("filename")),
               domain_column(domain, "mb_compress").not_equals("false"));
        if (limit > 0)
            set_call_timer(cobj, int64_t(limit) * 1000, shared_string("stop"), shared_string());
    } else if (state.equals("rec2")) {
        answer();
        message_id = message_create(cobj, account, shared_string("msg"), shared_string("wav"));
        record(tables::messages.get(message_id, shared_string("filename")), false);
    } else if (state.equals("name_rec")) {
        answer();
        record(greeting_name_file(account), false);
    } else if (state.equals("greet_rec")) {
        answer();
        string_set words = split_set(account_setting(account, "personal_greetings"), ' ');
        words.insert(shared_string("1"));
        set_account_setting(account, shared_string("personal_greetings"), join_set(words, ' '));
        record(greeting_personal_file(account, shared_string("1")), false);
    } else if (state.equals("move_rec2")) {
        const int32_t m = first_queue_id(message_queue);
        if (m == 0)
            return;
        shared_string file;
        format_text(file, "%s/comment%d.wav", 2, format_arg_text("recordings"), format_arg_int(m));
        tables::messages.set(m, shared_string("comment"), file, true, false);
        answer();
        record(file, true);
        if (limit > 0)
            set_call_timer(cobj, int64_t(limit) * 1000, shared_string("comment"), shared_string());
    }
}

bool mailbox::play_pending()
{
    if (prompts.empty())
        return false;
    if (!is_state(state, {"read_short", "read_env"}) || speed.empty()) {
        post_dialog_state(leg, call_id, prompts, false, true, false, shared_string(), 200, shared_string("Ok"), false);
        prompts = shared_string();
        return true;
    }
    const shared_string first = prompts.field(0, ' ');
    post_play_file(call_id, first, false, speed.to_int());
    prompts = prompts.rest(1, ' ').trim_set(shared_string(" \t\r\n"));
    return true;
}

void mailbox::advance_message(bool drop)
{
    table& messages = tables::messages;
    for (;;) {
        if (drop)
            message_queue = message_queue.rest(1, ' ');
        if (message_queue.empty()) {
            play_state(shared_string("menu"));
            return;
        }
        message_id = first_queue_id(message_queue);
        if (messages.exists(message_id))
            break;
        drop = true;
    }
    if (messages.get(message_id, shared_string("delcopy")).equals("true")) {
        // Copies of one voice mail share its call id; an empty call id
        // links nothing (copies, moved messages, pages and recordings all
        // carry one).
        const shared_string linked = messages.get(message_id, shared_string("callid"));
        if (!linked.empty()) {
            const resultset same = messages.list(shared_string("callid"), linked);
            std::vector<int32_t> others;
            for (resultset::iterator it = same.begin(); *it >= 0; it.next())
                if (*it != message_id)
                    others.push_back(*it);
            for (const int32_t id : others) {
                const int32_t owner = messages.get(id, shared_string("user")).to_int();
                message_delete(id);
                accounts_neighbours.mwi_update(owner);
            }
        }
    }
    play_state(shared_string("read_short"));
}

void mailbox::start_fax()
{
    clear_call_timers(cobj, true);
    const int32_t m = message_create(cobj, account, shared_string("fax"), shared_string("pdf"));
    const int32_t trunk = leg_column(leg, "trunk").to_int();
    const shared_string t38 = trunk > 0 ? tables::trunks.get(trunk, shared_string("t38_enabled"))
                                        : ctrl_read_registry(setting_t38_enabled);
    post_start_t38(call_id, tables::messages.get(m, shared_string("filename")), false, t38.not_equals("false"));
}

void mailbox::on_audio_end()
{
    if (play_pending())
        return;
    const shared_string& s = state;
    auto go = [this](const char* next) { play_state(shared_string(next)); };
    if (is_state(s, {"menu", "name_greet", "name_postrec", "greet_postrec", "after_recording", "move_mb2"})) {
        play_state(shared_string(state));
    } else if (is_state(s, {"announcement", "announcement3"})) {
        if (account_setting(account, "mb_enable").equals("fax"))
            end_call();
        else
            go("record");
    } else if (is_state(s, {"anorec", "annfax", "full", "thanks", "thanks2"})) {
        end_call();
    } else if (s.equals("record")) {
        go("thanks");
    } else if (s.equals("read_messages")) {
        advance_message(false);
    } else if (is_state(s, {"read_short", "read_env"})) {
        go("next_message");
    } else if (s.equals("next_message")) {
        const int32_t finished = first_queue_id(message_queue);
        advance_message(true);
        if (finished > 0 && tables::messages.exists(finished))
            tables::messages.set(finished, shared_string("new"), shared_string("false"), true, false);
    } else if (is_state(s, {"message_deleted", "move_confirm"})) {
        advance_message(false);
    } else if (s.equals("rec1")) {
        go("rec2");
    } else if (s.equals("name_prerec")) {
        go("name_rec");
    } else if (s.equals("greet_prerec")) {
        go("greet_rec");
    } else if (is_state(s, {"name_rec", "name_play"})) {
        go("name_postrec");
    } else if (is_state(s, {"greet_rec", "greet_play"})) {
        go("greet_postrec");
    } else if (s.equals("wrong_pin")) {
        go("ask_pin");
    } else if (s.equals("move_rec1")) {
        go("move_rec2");
    } else if (s.equals("move_rec2")) {
        go(optional_prompt_available(shared_string("$a/mb_to_move2.wav"), language()) ? "move_mb2" : "move_confirm");
    } else if (s.equals("mm1")) {
        go("mm3");
    } else if (is_state(s, {"mm2", "cc2"})) {
        go(message_queue.empty() ? "menu" : "move_mb2");
    } else if (s.equals("mm3")) {
        if (tables::messages.exists(message_id) &&
            tables::messages.get(message_id, shared_string("type")).equals("msg"))
            go("menu");
        else
            advance_message(false);
    } else if (s.equals("fax")) {
        start_fax();
    }
}

} // namespace pbx
