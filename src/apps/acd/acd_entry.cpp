// A call entering an agent group: whether the group takes it (SPAM, the
// call limit, the routing conditions), the preparation of its call object
// and the entry announcements.
#include "accounts/account_accessors.h"
#include "accounts/neighbours.h"
#include "accounts/number_forms.h"
#include "apps/acd/acd.h"
#include "apps/attendant/attendant.h"
#include "apps/common/say.h"
#include "apps/neighbours.h"
#include "call/call_object.h"
#include "call/call_timers.h"
#include "call/caller_records.h"
#include "call/hangup.h"
#include "call/recording.h"
#include "call/routing/dial.h"
#include "call/routing/screening.h"
#include "call/tracking_state.h"
#include "core/format_text.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "presence/dialog_neighbours.h"
#include "web/forms/phone_number.h"

namespace pbx {

namespace {

// Row 0 stands for a group without a settings row. It reads as an empty string in every column, so
// callers can use the result without testing the row first.
shared_string acd_entry_column(int32_t row, const char* column)
{
    return row == 0 ? shared_string() : tables::acds.get(row, shared_string(column));
}

// Sets the column and writes the row at once, so the value doesn't wait for a later write of the
// call object.
void acd_entry_store(int32_t call, const char* column, const shared_string& value)
{
    tables::cobjs.set(call, shared_string(column), value, false, false);
    tables::cobjs.write_row(call, true);
}

// Appends the piece, with " space10 " before it when the list has text.
void acd_entry_append(shared_string& list, const shared_string& piece)
{
    if (!list.empty())
        list.append(" space10 ");
    list.append(piece);
}

// The two tables run in parallel: the entry at index n in the second names the column with the
// flag that can silence the file named at index n in the first. Keep their order and length equal.
const char* const acd_wav_columns[] = {"wavfile0", "wavfile1", "wavfile2", "wavfile3", "wavfile4",
                                       "wavfile5", "wavfile6", "wavfile7", "wavfile8", "wavfile9"};
const char* const acd_flag_columns[] = {"flag0", "flag1", "flag2", "flag3", "flag4",
                                        "flag5", "flag6", "flag7", "flag8", "flag9"};

} // namespace

// Returns the file of one announcement slot, or an empty string when it must not play. Only a flag
// whose state is "true" silences the file. With wavfile3 filled and flag3 empty, slot 3 is played.
shared_string acd_flag_announcement(int32_t domain, int32_t group_row, int32_t suffix)
{
    // The suffix indexes both column tables directly, so anything outside 0 to 9 has to stop here.
    if (group_row == 0 || suffix < 0 || suffix > 9)
        return shared_string();
    const shared_string file = acd_entry_column(group_row, acd_wav_columns[suffix]);
    if (file.empty())
        return file;
    const shared_string flag = acd_entry_column(group_row, acd_flag_columns[suffix]);
    if (!flag.empty()) {
        // A flag name that matches no account leaves the announcement on.
        const int32_t account = find_account(domain, flag);
        if (account > 0 && accounts_neighbours.service_flag_state(account).equals("true"))
            return shared_string();
    }
    return file;
}

// Reads the call number from the object, so it is of use only while cobj is still set. Code that
// has already cleared cobj reports through dialog_neighbours with its own copy.
void acd_report(const acd& call, const char* reason)
{
    dialog_neighbours.acd_report_event(call.account, call.cobj, call.state, shared_string(reason));
}

// Matches the words of "flag" and "night" by position and returns the destination of the first
// pair whose condition holds, or an empty string if none does. With flag "#b 8000" and night "200
// 300", a call goes to 200 when all agents are busy, otherwise to 300 if service flag 8000 is
// "true".
shared_string acd_condition_destination(const acd& call, int32_t group_row, bool stage_only)
{
    const string_vector flags = split(acd_entry_column(group_row, "flag"), ' ');
    const string_vector nights = split(acd_entry_column(group_row, "night"), ' ');
    // Surplus words in the longer list have no partner and are ignored.
    const size_t pairs = flags.size() < nights.size() ? flags.size() : nights.size();
    for (size_t i = 0; i < pairs; ++i) {
        const shared_string word = flags[i].to_lower();
        const shared_string destination = normalize_phone_number(call.domain, nights[i]);
        // A pair whose destination can't be normalised is passed over, so a later pair can still
        // take the call.
        if (word.empty() || destination.empty())
            continue;
        // Doubles as the result of the test: null means the condition does not hold, otherwise it
        // is the log text for the redirect.
        const char* line = nullptr;
        if (word.equals("#l")) {
            if (call.primary_agents_logged_out())
                line = "Primary agents are logged out. Send calls to %s";
        } else if (word.equals("#r")) {
            if (call.all_agents_unregistered())
                line = "All agents are unregistered. Send calls to %s";
        } else if (stage_only) {
            // This branch sits below "#l" and "#r" on purpose: those two are tested in both modes,
            // while "#b", "#t" and service flags are left out when stage_only is set. Moving it
            // changes which conditions apply.
            continue;
        } else if (word.equals("#b")) {
            if (call.all_agents_busy())
                line = "All agents are busy. Send calls to %s";
        } else if (word.equals("#t")) {
            // Holds unconditionally, so pairs written after a "#t" with a usable destination are
            // not reached in a full check.
            line = "Night service always is set. Send calls to %s";
        } else {
            // Service-flag names are looked up as written.
            const int32_t flag = find_account(call.domain, flags[i]);
            if (!is_srvflag(flag)) {
                call.log(3, [&] {
                    shared_string text;
                    format_text(text, "Account %s is not a Service Flag", 1, format_arg_string(flags[i]));
                    return text;
                });
                continue;
            }
            if (accounts_neighbours.service_flag_state(flag).equals("true"))
                line = "Night service is active. Send calls to %s";
        }
        if (line == nullptr)
            continue;
        call.log(8, [&] {
            shared_string text;
            format_text(text, line, 1, format_arg_string(destination));
            return text;
        });
        return destination;
    }
    return shared_string();
}

// Takes the call through a fixed series of gates: spam, call limit, routing conditions. Each gate
// that catches the call ends the method, so the address book, the timers and the announcements are
// reached only by calls that passed them all.
void acd::start(int32_t outbound_entry_row)
{
    set_call_object_state(cobj, shared_string());
    disconnect_other_legs(cobj, leg, 486, shared_string("Busy Here"));
    clear_call_timers(cobj, false);
    set_call_state(cobj, call_state_idle);
    acd_clear_statistics(domain);
    // Zero means the call has no outbound row. Later this decides on the "hangout_timeout" timer,
    // the entry time and whether a callback may be offered.
    outbound_entry = outbound_entry_row;
    const int32_t row = acd_settings_row(account);

    if (is_spam_call(cobj, account, domain)) {
        const shared_string spam_destination = acd_entry_column(row, "acd_anonymous_dest");
        if (spam_destination.empty()) {
            const shared_string number = attendant_caller_number(cobj, domain);
            log(5, [&] {
                shared_string text;
                format_text(text, "Caller %s is on black list, dropping the call", 1, format_arg_string(number));
                return text;
            });
            apps_neighbours.email_blacklist_drop_domain(number, domain);
            hangup_call(cobj, 486, shared_string("Number Blacklisted"), false);
            return;
        }
        const shared_string destination = normalize_phone_number(domain, spam_destination);
        log(7, [&] {
            shared_string text;
            format_text(text, "Call being redirected to %s because of SPAM detection", 1,
                        format_arg_string(destination));
            return text;
        });
        // Reported before the call is handed on, because acd_report takes the call number and the
        // state from this object.
        acd_report(*this, "ra");
        redirect_to(destination, shared_string("ra"));
        return;
    }

    const int32_t dial_plan = get_dial_plan(account);
    acd_entry_store(cobj, "dialplan", dial_plan == 0 ? shared_string() : shared_string(dial_plan));
    acd_entry_store(cobj, "ia", shared_string());
    acd_entry_store(cobj, "sc", shared_string("487"));

    const shared_string action = acd_entry_column(row, "max_call_action");
    const shared_string maxcall = acd_entry_column(row, "maxcall");
    // Both columns must be filled for the limit to apply, and the comparison is strict: with
    // maxcall 5, a list of 5 calls passes and a list of 6 triggers the action.
    if (!action.empty() && !maxcall.empty() &&
        tables::cobjs.list(shared_string("iu"), shared_string(account)).size() > maxcall.to_int()) {
        log(7, [&] {
            shared_string text;
            format_text(text, "Maximum calls %d reached, rejecting call", 1, format_arg_int(maxcall.to_int()));
            return text;
        });
        const shared_string overflow = normalize_phone_number(domain, acd_entry_column(row, "max_call_dest"));
        // Has to be tested before the plain "redirect" branch below, which would otherwise dial an
        // empty number.
        if (action.equals("redirect") && overflow.empty()) {
            // Nothing to dial: the caller hears busy as with "reject",
            // instead of a call that goes nowhere.
            log(5, [] { return shared_string("Queue overflow redirect without a destination, rejecting call"); });
            acd_entry_store(cobj, "tr", shared_string("max"));
            hangup_leg(cobj, leg, 486, shared_string("Busy Here"));
        } else if (action.equals("reject")) {
            acd_entry_store(cobj, "tr", shared_string("max"));
            hangup_leg(cobj, leg, 486, shared_string("Busy Here"));
        } else if (action.equals("play_audio")) {
            // There is no hangup in this branch: the call stays up so the file can be heard, and
            // the state "rejecting" tells it apart from a caller entering the queue.
            acd_entry_store(cobj, "tr", shared_string("max"));
            post_ok(shared_string("$a/pb_busy_callback.wav"), false);
            set_state(shared_string("rejecting"));
        } else if (action.equals("redirect")) {
            log(8, [] { return shared_string("Queue overflow redirect"); });
            change_caller_id();
            // The number is copied and cobj cleared before dialling, so this object no longer
            // refers to a call that now belongs to the dial code. change_caller_id runs before
            // that, and the report afterwards uses the copy, since acd_report would send 0.
            const int32_t call = cobj;
            cobj = 0;
            dial_number(account, dial_plan, call, overflow);
            dialog_neighbours.acd_report_event(account, call, state, shared_string("max"));
        }
        return;
    }

    const shared_string contyp = acd_entry_column(row, "contyp");
    // For other values the call keeps the idle state set at the top of this method.
    if (contyp.empty() || contyp.equals("always"))
        set_call_state(cobj, call_state_connected);
    slot_i1 = shared_string();
    slot_i2 = shared_string();

    int32_t priority = acd_entry_column(row, "prio").to_int();
    // Priorities start at 1: a stored 0 or -3 becomes 1, while 7 stays 7.
    if (priority < 1)
        priority = 1;
    acd_entry_store(cobj, "priority", shared_string(priority));
    log(6, [&] {
        shared_string text;
        format_text(text, "Set priority to %d", 1, format_arg_int(priority));
        return text;
    });

    // Checked with all conditions, and before the steps below, so a redirected call gets no
    // address book entry, wait timer or announcement here.
    const shared_string night = acd_condition_destination(*this, row, false);
    if (!night.empty()) {
        log(8, [] { return shared_string("Night service"); });
        const int32_t call = cobj;
        cobj = 0;
        dial_number(account, dial_plan, call, night);
        dialog_neighbours.acd_report_event(account, call, state, shared_string("redirected"));
        return;
    }

    const shared_string days = acd_entry_column(row, "add_adr");
    int32_t book_entry = 0;
    shared_string code;
    // A value that isn't a number switches the address book step off. The code then stays empty.
    if (days.is_number()) {
        book_entry = add_caller_to_address_book(cobj, domain, days.to_int());
        if (book_entry > 0)
            code = tables::adrbook.get(book_entry, shared_string("cmc"));
    }
    const shared_string rule = acd_entry_column(row, "add_cmc");
    // A code already on the address book entry wins over the rule and is put on the call below.
    // Only without one is a code made, and it is saved on the entry if there is one.
    if (code.empty() && !rule.empty()) {
        const shared_string made = make_client_matter_code(cobj, domain, rule);
        if (book_entry > 0) {
            tables::adrbook.set(book_entry, shared_string("cmc"), made, false, false);
            tables::adrbook.write_row(book_entry, true);
        }
    } else if (!code.empty()) {
        set_client_matter_code(cobj, code);
    }

    entry_time = time_ms::now();
    const shared_string wait_time = acd_entry_column(row, "wait_time");
    if (!wait_time.empty()) {
        // A filled column gives at least one second: "0" sets 1000 ms, "90" sets 90000 ms. The
        // multiplication is done in 64 bits because large values would overflow 32.
        const int32_t seconds = wait_time.to_int() < 1 ? 1 : wait_time.to_int();
        set_call_timer(cobj, int64_t(seconds) * 1000, shared_string("wait"), shared_string());
    }
    if (outbound_entry != 0) {
        const int32_t cuto = acd_entry_column(row, "cuto").to_int();
        // Unlike the wait time, zero or less means no timer at all.
        if (cuto > 0)
            set_call_timer(cobj, int64_t(cuto) * 1000, shared_string("hangout_timeout"), shared_string());
        // A stored time replaces the current one, so the waiting time counts from there. This must
        // come before the entry time is put in the row below.
        const shared_string pos = tables::outbounds.get(outbound_entry, shared_string("pos"));
        if (!pos.empty())
            entry_time = time_ms::parse(pos);
    }
    // With nothing to announce the call enters the queue within this event,
    // where the queue's order, its pools and its reports read the entry
    // time from the row; the destructor's write comes too late for them.
    tables::cobjs.set(cobj, shared_string("i7"), entry_time.to_text(), false, false);

    const shared_string welcome = acd_flag_announcement(domain, row, 0);
    // When all three tests hold, the welcome plays alone in state "wc" and announce is not called
    // here. Otherwise it becomes the first piece of the common list.
    if (!welcome.empty() && !acd_entry_column(row, "cuco").empty() &&
        tables::legs.get(leg, shared_string("inbound")).equals("false")) {
        post_ok(welcome, false);
        set_state(shared_string("wc"));
        return;
    }
    announce(welcome);
}

// Collects the pieces in playing order (welcome, recording notice, last wait, callback offer,
// position) into one list and posts it as a single playback. An empty list moves the call on
// immediately.
void acd::announce(const shared_string& welcome)
{
    const int32_t row = acd_settings_row(account);
    const shared_string language = tables::cobjs.get(cobj, shared_string("lang"));
    shared_string list = welcome;

    const shared_string readrec = acd_entry_column(row, "readrec");
    // "always" and "never" decide alone. Any other value, including an empty one, leaves it to the
    // account or domain setting.
    if (readrec.equals("always") ||
        (!readrec.equals("never") &&
         get_account_or_domain_flag(account, shared_string("rec"), domain, shared_string("rec_acd"))))
        acd_entry_append(list, shared_string("$a/bi_recording2.wav space10 $a/bi_recording3.wav"));

    const shared_string readwait = acd_entry_column(row, "readwait");
    if (readwait.is_number()) {
        const int32_t minutes = acd_last_wait(account, entry_time);
        // At least one whole minute is needed even if the threshold is 0. With readwait 5, a wait
        // of 4 minutes is not mentioned and one of 5 is.
        if (minutes >= 1 && minutes >= readwait.to_int()) {
            shared_string piece("$a/pb_wait_time1.wav ");
            piece.append(say_number(minutes, language));
            piece.append(minutes == 1 ? " $a/pb_wait_time3.wav" : " $a/pb_wait_time2.wav");
            acd_entry_append(list, piece);
        }
    }

    const shared_string offer = acd_entry_column(row, "offer_callback");
    if (!acd_entry_column(row, "announce_callback").empty() && outbound_entry == 0 && !offer.empty()) {
        // Converted to local form first, so the allow and deny patterns are compared with that
        // form. A number matching both gets no offer.
        const shared_string number = global_to_local_number(domain, attendant_caller_number(cobj, domain));
        if (match_any_pattern(number, acd_entry_column(row, "allow_callback")) &&
            !match_any_pattern(number, acd_entry_column(row, "deny_callback"))) {
            int32_t calls = 0;
            const resultset owned = tables::cobjs.list(shared_string("iu"), shared_string(account));
            // Counting stops at two, since only "two or more" matters. Rows of another type on the
            // same account don't count.
            for (resultset::iterator it = owned.begin(); *it > 0 && calls < 2; it.next())
                if (tables::cobjs.get(*it, shared_string("type")).equals("acd"))
                    ++calls;
            if (calls >= 2) {
                list.append(" $a/aa_recv_cb.wav ");
                list.append(press_key_prompt(offer, language));
            }
        }
    }

    const shared_string readpos = acd_entry_column(row, "readpos");
    if (readpos.equals("true") || readpos.equals("always")) {
        const int32_t position = queue_position();
        // With posthres 3, position 2 stays silent and position 3 is announced. Position 1 has a
        // recording of its own; other values are spoken as numbers.
        if (position >= acd_entry_column(row, "posthres").to_int()) {
            if (position == 1) {
                acd_entry_append(list, shared_string("$a/pb_one_caller_ahead.wav"));
            } else {
                shared_string piece;
                format_text(piece, "$a/pb_there_are.wav %s $a/pb_callers_ahead.wav", 1,
                            format_arg_string(say_number(position, language)));
                acd_entry_append(list, piece);
            }
        }
    }

    const shared_string paging = acd_entry_column(row, "announce");
    // Independent of the list: the paging also goes out when the caller hears no announcement.
    if (!paging.empty())
        apps_neighbours.announce_call(cobj, paging);

    // No playback means no end of audio to wait for, so on_audio_end is called directly, after the
    // state is set to the same "init" that a played list uses.
    if (list.empty()) {
        post_ok(shared_string(), false);
        set_state(shared_string("init"));
        on_audio_end();
        return;
    }
    is_ivr_connect();
    set_music(acd_music::under_entry);
    // The leading gap is added only now, because putting it in the list earlier would make the
    // empty test above fail every time.
    shared_string played("space10 ");
    played.append(list);
    post_ok(played, false);
    set_state(shared_string("init"));
}

// ---- entries for the call handling ----

void acd_start_of_call(int32_t call)
{
    // The object lives only for this call of the function, so whatever later events need must be
    // in the call's row. Passing 0 to start marks a call without an outbound row.
    acd q(call, 0);
    q.start(0);
}

void acd_change_caller_id_of_call(int32_t call)
{
    acd q(call, 0);
    q.change_caller_id();
}

} // namespace pbx
