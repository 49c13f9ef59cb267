// A conference caller's way from the first prompt to the conversation: the
// first state, the language menu, the welcome and PIN prompts, the name
// recording and the announcement of the others in the room.
#include "apps/conference/conference.h"

#include <limits>
#include <map>
#include <string>

#include "accounts/account_settings.h"
#include "apps/common/call_app.h"
#include "apps/common/say.h"
#include "bus/media_cmds.h"
#include "call/call_object.h"
#include "call/call_timers.h"
#include "call/hangup.h"
#include "call/incall_ctrl.h"
#include "call/tracking_state.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "db/settings_catalogue.h"
#include "db/settings_store.h"
#include "db/table.h"

namespace pbx {

namespace {

const shared_string conf_col_id("id");
const shared_string conf_col_iu("iu");
const shared_string conf_col_i3("i3");
const shared_string conf_col_i4("i4");
const shared_string conf_col_is("is");
const shared_string conf_col_ext("ext");
const shared_string conf_col_sc("sc");
const shared_string conf_col_lang("lang");
const shared_string conf_col_name("name");
const shared_string conf_col_context("context");
const shared_string conf_col_domain("domain");
const shared_string conf_busy("Busy Here");
const shared_string conf_ok("Ok");
const shared_string conf_recname("recname");

// The process-wide state of the rooms: the group of each room, and the
// number of the next name recording.
struct conf_process {
    std::map<std::string, int32_t> groups;
    std::map<int32_t, std::string> keys_of_groups;
    int32_t next_group = 1;
    int32_t next_name = 1;
};
conf_process& conf_state()
{
    static conf_process made;
    return made;
}

std::string conf_group_key(int32_t room_account, const shared_string& room)
{
    std::string key = std::to_string(room_account);
    key += ':';
    key.append(room.data(), size_t(room.length()));
    return key;
}

bool conf_in_menu(const shared_string& state)
{
    for (const char* s : {"sellang", "welcome", "enterpin", "wrongpin", "ask", "rec"})
        if (state.equals(s))
            return true;
    return false;
}

} // namespace

// ---- mixing groups ----

int32_t conference_group(int32_t room_account, const shared_string& room)
{
    conf_process& p = conf_state();
    const std::string key = conf_group_key(room_account, room);
    const auto found = p.groups.find(key);
    if (found != p.groups.end())
        return found->second;
    while (p.keys_of_groups.count(p.next_group) != 0 || p.next_group <= 0)
        p.next_group = p.next_group >= std::numeric_limits<int32_t>::max() || p.next_group <= 0 ? 1 : p.next_group + 1;
    const int32_t group = p.next_group;
    p.next_group = group == std::numeric_limits<int32_t>::max() ? 1 : group + 1;
    p.groups[key] = group;
    p.keys_of_groups[group] = key;
    return group;
}

int32_t conference_group_find(int32_t room_account, const shared_string& room)
{
    const conf_process& p = conf_state();
    const auto found = p.groups.find(conf_group_key(room_account, room));
    return found == p.groups.end() ? 0 : found->second;
}

void conference_group_release(int32_t room_account, const shared_string& room)
{
    conf_process& p = conf_state();
    const auto found = p.groups.find(conf_group_key(room_account, room));
    if (found == p.groups.end())
        return;
    p.keys_of_groups.erase(found->second);
    p.groups.erase(found);
}

void conference_reset_process_state() { conf_state() = conf_process(); }

std::vector<shared_string> conference_languages(int32_t room_account)
{
    std::vector<shared_string> out;
    const int32_t row = tables::users.get(room_account, conf_col_id).to_int();
    const shared_string offered = tables::conferences.get(row, shared_string("conflangs"));
    const shared_string audio = settings_store_read(setting_languages_audio);
    for (const shared_string& word : split_words(offered, ' '))
        if (word_in_list(audio, word))
            out.push_back(word);
    return out;
}

// ---- the call events ----

void conference_start_of_call(int32_t call)
{
    conference c(call);
    c.start();
}

void conference_audio_end_of_call(int32_t call)
{
    conference c(call);
    c.on_audio_end();
}

void conference_timeout_of_call(int32_t call)
{
    conference c(call);
    c.on_timeout();
}

void conference_dtmf_of_call(int32_t call, const shared_string& key)
{
    conference c(call);
    c.on_dtmf(key);
}

void conference_hangup_of_call(int32_t call)
{
    conference c(call);
    c.on_hangup();
}

// ---- the object ----

shared_string conference::room_setting(const char* column) const
{
    const int32_t row = tables::users.get(account, conf_col_id).to_int();
    return row == 0 ? shared_string() : tables::conferences.get(row, shared_string(column));
}

shared_string conference::rule(const char* column) const
{
    if (schedule != 0) {
        const shared_string own = tables::schedules.get(schedule, shared_string(column));
        if (!own.empty())
            return own;
    }
    return room_setting(column);
}

void conference::set_room(const shared_string& key)
{
    room = key;
    tables::cobjs.set(cobj, conf_col_i4, room, false, false);
}

bool conference::needs_pin() const
{
    return room_setting("type").equals("scheduled") || !room_setting("upin").empty() || !room_setting("pin").empty();
}

int32_t conference::participants(bool in_conversation) const
{
    int32_t n = 0;
    bool self_seen = false;
    for (const int32_t row : tables::cobjs.list(conf_col_iu, shared_string(account))) {
        const bool self = row == cobj;
        self_seen = self_seen || self;
        if (!room.empty() && !(self ? room : tables::cobjs.get(row, conf_col_i4)).equals(room))
            continue;
        if (in_conversation && !(self ? state : tables::cobjs.get(row, conf_col_is)).equals("conference"))
            continue;
        ++n;
    }
    if (!self_seen && (!in_conversation || state.equals("conference")))
        ++n;
    return n;
}

std::vector<int32_t> conference::others_in_room() const
{
    std::vector<int32_t> out;
    if (room.empty())
        return out;
    for (const int32_t row : tables::cobjs.list(conf_col_iu, shared_string(account)))
        if (row != cobj && tables::cobjs.get(row, conf_col_i4).equals(room))
            out.push_back(row);
    return out;
}

shared_string conference::initial_state() const
{
    const shared_string limit = room_setting("limit");
    if (limit.is_number() && participants(false) > limit.to_int())
        return shared_string("later");
    const int32_t caller = tables::legs.get(leg, conf_col_ext).to_int();
    if (caller != 0) {
        const shared_string use = get_account_setting(caller, shared_string("euse"));
        if (use.equals("hotel") || use.equals("resident"))
            return shared_string("later");
    }
    return shared_string(room_setting("conflangs").empty() ? "welcome" : "sellang");
}

shared_string conference::state_prompts()
{
    std::string list;
    if (state.equals("sellang")) {
        int number = 1;
        for (const shared_string& language : conference_languages(account)) {
            const std::string folder = "audio_" + std::string(view_of(language)) + "/";
            list += folder + "bi_for_language.wav ";
            list += folder + "bi_press_" + std::to_string(number) + ".wav ";
            list += folder + "mb_record_menu4b.wav ";
            ++number;
        }
    } else if (state.equals("welcome")) {
        if (!room_setting("intro").equals("none") || needs_pin()) {
            list = "space10 $a/co_welcome_conference.wav";
        } else {
            set_room(shared_string(-account));
            enter(shared_string("conference"));
        }
    } else if (state.equals("enterpin")) {
        list = "$a/co_enter_pin.wav";
    } else if (state.equals("wrongpin")) {
        list = "$a/co_wrong_pin.wav";
    } else if (state.equals("later")) {
        list = "$a/aa_try_later.wav";
    } else if (state.equals("ask")) {
        list = "$a/co_say_name.wav $m/mb_beep.wav";
    } else if (state.equals("entconf")) {
        list = "$a/co_right_pin.wav";
        const int32_t n = participants(true);
        if (n == 0) {
            list += " $a/co_only_one.wav";
        } else if (n == 1) {
            list += " $a/co_there_is.wav";
        } else {
            list += " $a/co_there_are.wav ";
            list += view_of(say_number(n, tables::cobjs.get(cobj, conf_col_lang)));
            list += " $a/co_more_participants.wav";
        }
        const shared_string record =
            schedule != 0 ? tables::schedules.get(schedule, shared_string("record")) : room_setting("record");
        if (record.equals("true"))
            list += " $a/co_record.wav";
    }
    return shared_string(list.data(), int(list.size()));
}

bool conference::play_next_prompt()
{
    if (prompts.empty())
        return false;
    const int blank = prompts.find(" ");
    const shared_string first = blank < 0 ? prompts : prompts.left(blank);
    prompts = blank < 0 ? shared_string() : prompts.substr_from(blank + 1).trim_set(shared_string(" \t\r\n"));
    if (first.empty())
        return play_next_prompt();
    post_dialog_state(leg, call_id, first, false, true, false, shared_string(), 200, conf_ok, false);
    return true;
}

void conference::start()
{
    set_call_object_state(cobj, shared_string());
    disconnect_other_legs(cobj, leg, 486, conf_busy);
    set_call_state(cobj, "connected");
    tables::cobjs.set(cobj, conf_col_sc, shared_string("200"), false, false);
    digits = shared_string();
    command = shared_string();
    role = shared_string();
    schedule = 0;
    const shared_string language = room_setting("language");
    if (!language.empty())
        tables::cobjs.set(cobj, conf_col_lang, language, false, false);
    state = initial_state();
    tables::cobjs.set(cobj, conf_col_is, state, false, false);
    prompts = state_prompts();
    play_next_prompt();
    set_call_timer(cobj, 90000, shared_string(), shared_string());
}

void conference::enter(const shared_string& new_state)
{
    if (new_state.equals(state))
        return;
    const bool to_conversation = new_state.equals("conference");
    set_call_object_state(cobj, shared_string(to_conversation ? "dt" : "dw"));
    if (state.equals("rec"))
        post_set_recording(call_id, conf_recname, shared_string(), false, false, shared_string());
    if (new_state.equals("rec")) {
        conf_process& p = conf_state();
        name_file = shared_string(("recordings/conf" + std::to_string(p.next_name++) + ".wav").c_str());
        shared_string context("c:");
        context.append(room);
        int32_t wiper = tables::wipers.find(conf_col_name, name_file);
        if (wiper == 0) {
            wiper = tables::wipers.create(false);
            tables::wipers.set(wiper, conf_col_domain, shared_string(domain), false, false);
            tables::wipers.set(wiper, conf_col_name, name_file, false, false);
        }
        tables::wipers.set(wiper, conf_col_context, context, false, false);
        tables::wipers.write_row(wiper, false);
        post_dialog_state(leg, call_id, shared_string(), false, false, false, shared_string(), 200, conf_ok, false);
        post_set_recording(call_id, conf_recname, name_file, false, false, shared_string());
    }
    state = new_state;
    tables::cobjs.set(cobj, conf_col_is, state, false, false);
    if (to_conversation) {
        enter_conversation();
        return;
    }
    prompts = state_prompts();
    if (!prompts.empty())
        play_next_prompt();
}

void conference::ask_name()
{
    // A dial-out of a booking joins the booking's room: its account and its
    // moderator PIN, whatever the system-made call set before.
    if (schedule != 0 && tables::schedules.exists(schedule)) {
        const int32_t room_account = tables::schedules.get(schedule, conf_col_id).to_int();
        if (room_account != 0 && room_account != account) {
            account = room_account;
            tables::cobjs.set(cobj, conf_col_iu, shared_string(account), false, false);
        }
        set_room(tables::schedules.get(schedule, shared_string("mpin")));
    }
    const shared_string intro = room_setting("intro");
    if (intro.equals("ask_name"))
        enter(shared_string("ask"));
    else if (intro.equals("none"))
        enter(shared_string("conference"));
    else
        enter(shared_string("entconf"));
}

void conference::join_room(int32_t room_account)
{
    set_call_state(cobj, "connected");
    digits = shared_string();
    command = shared_string();
    role = shared_string();
    schedule = 0;
    set_room(shared_string(-room_account));
    ask_name();
}

void conference::on_audio_end()
{
    if (play_next_prompt())
        return;
    if (state.equals("welcome")) {
        if (!needs_pin()) {
            set_room(shared_string(-account));
            ask_name();
        } else {
            enter(shared_string("enterpin"));
        }
    } else if (state.equals("wrongpin")) {
        enter(shared_string("enterpin"));
    } else if (state.equals("entconf")) {
        command = shared_string();
        enter(shared_string("conference"));
    } else if (state.equals("ask")) {
        enter(shared_string("rec"));
    } else if (state.equals("later")) {
        // A caller the room turned away is told so and the call ends.
        hangup_call(cobj, 486, conf_busy, false);
    }
}

void conference::on_timeout()
{
    if (conf_in_menu(state))
        hangup_call(cobj, 486, conf_busy, false);
}

} // namespace pbx
