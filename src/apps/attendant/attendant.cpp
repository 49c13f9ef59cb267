/*
 * Brings a call into the auto attendant: it screens the caller, resets what an earlier pass left,
 * and then either hands the call to an extension or starts the greeting, the wait state or the
 * name search. Free functions taking a call id build an attendant object for that call and run one
 * step on it. Both entries, start and welcome, save whether the call was connected before
 * clear_for_entry sets it idle, because the first state depends on it.
 */
#include "apps/attendant/attendant.h"

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "accounts/number_forms.h"
#include "apps/common/app_api.h"
#include "apps/neighbours.h"
#include "call/call_log.h"
#include "call/call_object.h"
#include "call/dialplan/evaluate.h"
#include "call/hangup.h"
#include "call/leg_event.h"
#include "call/neighbours.h"
#include "call/routing/dial.h"
#include "call/routing/screening.h"
#include "call/tracking_state.h"
#include "core/logging.h"
#include "core/regex.h"
#include "db/neighbours.h"
#include "sip/name_addr.h"

namespace pbx {

namespace {

shared_string cobj_column(int32_t call, const char* column) { return tables::cobjs.get(call, shared_string(column)); }

// "recordings/att<number>_<account>.wav"
shared_string numbered_greeting(int32_t account, const shared_string& number)
{
    // A text with a blank or a minus sign is refused even if is_number accepts it. Number 3 of
    // account 12 gives "recordings/att3_12.wav".
    if (number.empty() || !number.is_number() || number.find(" ") >= 0 || number.find("-") >= 0)
        return shared_string();
    shared_string out("recordings/att");
    out.append(number);
    out.append("_");
    out.append(shared_string(account));
    out.append(".wav");
    return out;
}

int32_t name_recordings = 0;

// Whether more keys after the typed ones can still select the entry: the
// keys begin with them, an "X" standing for any digit. From a list or an
// alternative on the keys can no longer be followed character by
// character, and any continuation counts.
bool could_extend_to(const shared_string& keys, const shared_string& typed, bool star_is_pattern)
{
    // Typed "12" fits keys "12X", "13" fails at its second character, and "123" fails against "12"
    // because the typed text is longer. Nothing typed, or exactly the keys, gives true as well.
    for (int i = 0; i < typed.length(); ++i) {
        if (i >= keys.length())
            return false;
        const char k = keys.at(i);
        const char t = typed.at(i);
        if (k == '[' || k == '|' || (k == '*' && star_is_pattern))
            return true;
        if ((k == 'X' || k == 'x') ? (t < '0' || t > '9') : k != t)
            return false;
    }
    return true;
}

} // namespace

shared_string attendant_setting(int32_t settings_row, const char* column)
{
    if (settings_row == 0)
        return shared_string();
    return tables::attendants.get(settings_row, shared_string(column));
}

// Takes the call away from the attendant and leaves it with the given leg. The action URL is
// called first, while the nine columns cleared in the loop still have their values.
void attendant_release(int32_t call, int32_t leg)
{
    call_action_url(call);
    set_call_owner(call, 0, shared_string("attendant"), 0);
    for (const char* column : {"is", "if", "i1", "i2", "i3", "i4", "i5", "i6", "i7"})
        tables::cobjs.set(call, shared_string(column), shared_string(), false, false);
    tables::cobjs.set(call, shared_string("leg"), shared_string(leg), true, false);
    post_set_moh(tables::legs.get(leg, shared_string("id")), shared_string(), shared_string(), 0, -512);
}

bool attendant_state_ringing(const shared_string& state)
{
    return state.equals("noise") || state.equals("ringing") || state.equals("redirecting");
}

// out is written on success alone and whatever it held is then replaced, so a caller's default
// survives a false result. Success needs a value in column and, if a condition column is given, an
// account of that name in the domain whose service flag state is "true".
bool attendant_setting_if_unset(int32_t domain, int32_t settings_row, const char* column,
                                const char* condition_column, shared_string& out)
{
    const shared_string value = attendant_setting(settings_row, column);
    if (value.empty())
        return false;
    if (condition_column == nullptr || *condition_column == 0) {
        out = value;
        return true;
    }
    const shared_string condition = attendant_setting(settings_row, condition_column);
    if (condition.empty())
        return false;
    const int32_t flag = find_account(domain, condition);
    if (flag == 0)
        return false;
    if (!accounts_neighbours.service_flag_state(flag).equals("true"))
        return false;
    out = value;
    return true;
}

// Blank-separated prompt names for a pause code. The empty code is tested before to_int so that it
// cannot be taken for code 0; it gives the same prompt as code 2 and as unlisted numbers, which
// reach the default.
shared_string attendant_gap_prompt(const shared_string& code)
{
    if (code.empty())
        return shared_string("space20");
    switch (code.to_int()) {
    case 0: return shared_string("space5");
    case 1: return shared_string("space10");
    case 3: return shared_string("space20 space10");
    case 4: return shared_string("space20 space20");
    case 5: return shared_string("space20 space20 space10");
    default: return shared_string("space20");
    }
}

// For account 12, "wavfile" gives "recordings/att12.wav" and "wf3" gives "recordings/att3_12.wav".
// A bare "wf" or any other column name gives the empty text.
shared_string attendant_recording_name(int32_t account, const shared_string& column)
{
    if (column.equals("wavfile"))
        return attendant_recording_name2(account);
    if (column.length() > 2 && column.left(2).equals("wf"))
        return numbered_greeting(account, column.substr_from(2));
    return shared_string();
}

shared_string attendant_recording_name1(int32_t account, const shared_string& number)
{
    return numbered_greeting(account, number);
}

shared_string attendant_recording_name2(int32_t account)
{
    shared_string out("recordings/att");
    out.append(shared_string(account));
    out.append(".wav");
    return out;
}

shared_string attendant_caller_number(int32_t call, int32_t domain)
{
    const name_addr from = name_addr::from_text(cobj_column(call, "from"));
    const sip_uri& uri = from.uri();
    const shared_string number = uri.scheme().equals("tel") ? uri.host() : uri.user();
    if (number.empty())
        return shared_string();
    return to_global_number(domain, 0, number);
}

bool has_mailbox(int32_t account)
{
    if (!is_extension(account))
        return false;
    const shared_string enable = get_account_setting(account, shared_string("mb_enable"));
    return !enable.equals("false") && !enable.equals("fax");
}

int32_t attendant_next_name_recording() { return ++name_recordings; }

void attendant_start_call(int32_t call, int32_t account, int32_t flag, int32_t alias)
{
    attendant(call).start(account, flag != 0, alias);
}

void attendant_play_state_of_call(int32_t call, const shared_string& state) { attendant(call).play_state(state); }

void attendant_audio_end_of_call(int32_t call) { attendant(call).on_audio_end(); }

shared_string attendant_prompts_of_call(int32_t call) { return attendant(call).get_prompts(); }

void attendant_timeout_of_call(int32_t call, const shared_string& name, const shared_string& argument)
{
    attendant(call).on_timeout(name, argument);
}

bool attendant_answer_of_call(int32_t call, const leg_event& event, bool internal)
{
    return attendant(call).on_answer(event.port, internal);
}

void attendant_response_of_call(int32_t call, int32_t code, const leg_event& event, const shared_string& contact)
{
    attendant(call).on_response(code, event.port, contact);
}

void attendant_hangup_of_call(int32_t call, int32_t leg, int32_t main_leg) { attendant(call).on_hangup(leg, main_leg); }

void attendant_hold_of_call(int32_t, int32_t leg, int32_t domain, shared_string& source, shared_string& seek,
                            int32_t& volume, int32_t& moh_row)
{
    attendant::on_hold(leg, domain, source, seek, volume, moh_row);
}

void attendant_set_transfer_back(int32_t call, const shared_string& extension_name)
{
    attendant a(call);
    a.return_extension = extension_name;
}

// ---- attendant: entry and languages ----

void attendant::start_timeout()
{
    if (settings_row == 0)
        return;
    // "hangup" is in seconds, and 0 leaves the call without this timer. clear_for_entry clears the
    // call's timers, so it has to run before this.
    const int32_t seconds = attendant_setting(settings_row, "hangup").to_int();
    if (seconds != 0)
        set_call_timer(cobj, int64_t(seconds) * 1000, shared_string("timeout"), shared_string());
}

// Resets the data of an earlier pass before the cell phone check. False means that the caller has
// to return at once without going on. number is not reset here, so start and welcome can set it
// beforehand.
bool attendant::enter(bool cell_check)
{
    target_account = 0;
    destination = shared_string();
    name_file = shared_string();
    collected = shared_string();
    name_letters = shared_string();
    return_extension = shared_string();
    loop_count = 0;
    if (cell_check && cell_phone_caller())
        return false;
    set_first_language();
    return true;
}

void attendant::set_first_language()
{
    const shared_string first = attendant_setting(settings_row, "first_lang");
    if (first.empty())
        return;
    log_call_line(domain, log_category_app, 7, "Attendant: Set language to first language %s", first);
    tables::cobjs.set(cobj, shared_string("lang"), first, true, false);
}

namespace {

// The start shared by start and welcome: no time accounting, no other leg,
// no ordinary timer, the call idle.
void clear_for_entry(int32_t call)
{
    set_call_object_state(call, shared_string());
    disconnect_other_legs(call, 0, 486, shared_string("Busy Here"));
    clear_call_timers(call, false);
    set_call_state(call, call_state_idle);
}

} // namespace

// A flagged caller is dropped or redirected before anything else is decided. A call to an
// extension then ends in check_hours, a refusal or a forward; a call to the attendant itself goes
// through night service to the key input, timer and first state.
void attendant::start(int32_t extension, bool cell_check, int32_t alias_row)
{
    // Whether the call was answered before it came here (the entry sets it
    // idle).
    const bool was_connected = cobj_column(cobj, "state").equals(call_state_connected);
    clear_for_entry(cobj);

    if (is_spam_call(cobj, account, domain)) {
        // The destination of rejected callers belongs to the auto attendant
        // that owns the call; a call to an extension has none.
        shared_string to;
        if (is_attendant(account))
            to = db_neighbours.normalize_phone_number(domain, attendant_setting(settings_row, "anonymous_dest"));
        if (to.empty()) {
            const shared_string caller = attendant_caller_number(cobj, domain);
            log_call_line(domain, log_category_app, 5, "Attendant: Caller %s is on black list, dropping the call",
                          caller);
            if (is_extension(extension))
                apps_neighbours.email_blacklist_drop(extension, caller);
            else
                apps_neighbours.email_blacklist_drop_domain(caller, domain);
            set_call_state(cobj, call_state_idle);
            hangup_call(cobj, 486, shared_string("Number Blacklisted"), false);
            return;
        }
        log_call_line(domain, log_category_app, 7,
                      "Attendant: Call being redirected to %s because of suspected SPAM detection", to);
        dial_number(account, get_dial_plan(account), cobj, to);
        cobj = 0;
        return;
    }

    number = extension == 0 ? shared_string() : account_name(extension);
    alias = alias_row;
    if (!enter(cell_check))
        return;

    if (extension != 0) {
        const int32_t caller_extension = tables::legs.get(leg, shared_string("ext")).to_int();
        if (caller_extension == 0 ||
            call_control.check_permission(extension, caller_extension, shared_string("pcall"), 1)) {
            target_account = extension;
            check_hours(0);
            return;
        }
        // A caller who is already connected can hear the refusal as a prompt. One who is not gets
        // the busy forward or, failing that, a 403.
        if (was_connected) {
            play_state(shared_string("pdenied"));
            return;
        }
        const shared_string busy_to =
            db_neighbours.normalize_phone_number(domain, get_account_setting(extension, shared_string("cfb")));
        bool taken = false;
        if (!busy_to.empty()) {
            // A forward to the extension itself or back to the caller is
            // never taken; otherwise the forward's time condition decides.
            const int32_t named = find_account(domain, busy_to);
            // A destination that is no account of the domain gives 0, which equals neither id
            // because both are nonzero here, so an outside number passes. The time condition is
            // evaluated only after both comparisons have passed.
            taken = named != extension && named != caller_extension &&
                    time_condition(domain, extension, get_account_setting(extension, shared_string("cfb_times")), leg,
                                   get_account_setting(extension, shared_string("cfb_numbers")));
        }
        if (taken) {
            target_account = extension;
            redirect(busy_to, shared_string("user-busy"));
            return;
        }
        set_call_state(cobj, call_state_idle);
        hangup_call(cobj, 403, shared_string("Forbidden"), false);
        return;
    }

    if (night_service())
        return;
    key_input();
    start_timeout();
    if (settings_row != 0 && attendant_setting(settings_row, "name_trigger").to_lower().equals("start")) {
        name_letters = shared_string();
        play_state(shared_string("search_name"));
        return;
    }
    play_first_state(was_connected);

    shared_string source, seek;
    int32_t volume = 100;
    play_moh(source, seek, volume);
    // The volume arrives in percent and is sent scaled by 65536: 100 gives 65536 and 50 gives
    // 32768. The product is formed in 64 bits since it would leave 32 bits from a volume of 32768
    // on.
    post_set_moh(call_id, source, seek, int32_t(int64_t(volume) * 65536 / 100), 4);

    call_progress(run_state());
    announce_entry();
}

// Chooses "wait" when the call was not connected before, came in over a trunk and answer_wait is
// set; a single miss, such as a call without a trunk, gives "welcome". The old connection state
// has to be passed in because the call is idle by now.
void attendant::play_first_state(bool was_connected)
{
    const bool waits = !was_connected &&
                       !tables::legs.get(leg, shared_string("trunk")).empty() &&
                       !attendant_setting(settings_row, "answer_wait").empty();
    set_call_state(cobj, call_state_connected);
    state = shared_string(waits ? "wait" : "welcome");
    set_call_object_state(cobj, shared_string("dt"));
}

void attendant::announce_entry()
{
    if (settings_row != 0)
        apps_neighbours.announce_call(cobj, attendant_setting(settings_row, "announce"));
}

// The entry by number text. Unlike start it makes no blacklist or permission check and sends no
// music; an empty number leads to the greeting.
void attendant::welcome(const shared_string& number_text, bool cell_check)
{
    const bool was_connected = cobj_column(cobj, "state").equals(call_state_connected);
    clear_for_entry(cobj);
    number = number_text;
    if (!enter(cell_check))
        return;
    if (!number.empty()) {
        target_account = find_account(domain, number);
        check_hours(0);
        return;
    }
    if (night_service())
        return;
    start_timeout();
    if (settings_row != 0 && attendant_setting(settings_row, "name_trigger").to_lower().equals("start")) {
        name_letters = shared_string();
        play_state(shared_string("search_name"));
        return;
    }
    play_first_state(was_connected);
    call_progress(run_state());
    announce_entry();
}

// Tests one menu entry against the typed number, in order: exact keys, a pattern, and keys ending
// in "#". True means the entry decided: action is "r" with the destination in number, or "l" after
// a change of language. With false the number is unchanged. partial is raised but not reset here,
// so one flag can be carried over several entries.
bool attendant::language_key(int entry, const shared_string& key, bool& partial, shared_string& action)
{
    char input_column[] = "input_0", prompt_column[] = "prompt_0", code_column[] = "code_0";
    // The digit replaces the 0 at the end of each name: entry 3 reads "input_3", "prompt_3" and
    // "code_3". One character has room for 0 to 9 only.
    input_column[6] = prompt_column[7] = code_column[5] = char('0' + entry);
    const shared_string keys = attendant_setting(settings_row, input_column);
    if (keys.empty())
        return false;
    const shared_string code = attendant_setting(settings_row, code_column);
    if (!number.empty() && number.equals(keys)) {
        if (!code.empty()) {
            number = db_neighbours.normalize_phone_number(domain, code);
            action = shared_string("r");
            return true;
        }
        // Switches between the two languages: with "second_lang" active the first comes next, with
        // anything else the second. The number is emptied so that the next keys start a new input.
        if (attendant_setting(settings_row, prompt_column).equals("lang")) {
            const shared_string second = attendant_setting(settings_row, "second_lang");
            const shared_string next =
                cobj_column(cobj, "lang").equals(second) ? attendant_setting(settings_row, "first_lang") : second;
            tables::cobjs.set(cobj, shared_string("lang"), next, true, false);
            number = shared_string();
            action = shared_string("l");
            return true;
        }
    }
    const bool star_is_pattern = !attendant_setting(settings_row, "special_key").equals("false");
    // Looks for the first character that makes the keys a pattern; that one hit triggers a single
    // match of the complete keys, then the loop ends. Plain digits such as "12" skip the match.
    for (int i = 0; i < keys.length(); ++i) {
        const char c = keys.at(i);
        if (c != 'X' && c != 'x' && c != '[' && c != ']' && c != '|' && !(c == '*' && star_is_pattern))
            continue;
        bool simple = false;
        shared_string match;
        dialplan_simple_match(domain, keys, number, simple, match);
        if (simple && !match.empty()) {
            const regex_replacement_map none;
            number = db_neighbours.normalize_phone_number(domain, dialplan_extension_from_match(match, code, none));
            action = shared_string("r");
            return true;
        }
        break;
    }
    if (key.equals("#") && !code.empty()) {
        // With keys "12#" the number holds "12" when "#" is pressed, so the "#" is appended before
        // comparing.
        shared_string typed = number;
        typed.append("#");
        if (typed.equals(keys)) {
            number = code;
            action = shared_string("r");
            return true;
        }
    }
    if (could_extend_to(keys, number, star_is_pattern))
        partial = true;
    return false;
}

} // namespace pbx
