// Keys and the end of legs on an agent-group call: the caller's keys
// (call-back request, the group's key actions, the confirmation of a
// call-list call, the rating after the agent hung up), an agent's keys
// (confirming a cell-phone call, accepting an announced call, moving on in
// a call list) and what the end of the caller's or an agent's leg does.
#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/number_forms.h"
#include "apps/acd/acd.h"
#include "apps/attendant/attendant.h"
#include "call/call_log.h"
#include "call/call_timers.h"
#include "call/hangup.h"
#include "call/leg_event.h"
#include "call/leg_response.h"
#include "call/neighbours.h"
#include "call/routing/ring.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/string_lists.h"
#include "db/schema.h"
#include "net/web_client.h"
#include "presence/dialog_neighbours.h"
#include "sip/name_addr.h"

namespace pbx {

namespace {

// A group without a settings row reads as if every column were empty, so the options compared
// below count as not set and no caller has to test for the row.
shared_string acd_input_group(int32_t group, const char* column)
{
    const int32_t row = acd_settings_row(group);
    return row == 0 ? shared_string() : tables::acds.get(row, shared_string(column));
}

// Covers "ringing" as well as the waiting states, so the caller's queue keys go on working while
// agents are being rung.
bool acd_input_queued(const shared_string& state)
{
    return state.equals("init") || state.equals("waiting") || state.equals("next") || state.equals("ringing");
}

// The end reason written into `tr` by the state the call ended in, and the
// reason the event report gives.
struct acd_input_end_reason {
    const char* stored;
    const char* reported;
};

// The two reasons differ only in the last case: a call that ends in "ringing" gives "hr" for both,
// while one that ends in "connected" stores "hc" and reports "normal". A state not named here also
// falls through to that last pair.
acd_input_end_reason acd_input_end_reason_of(const shared_string& state)
{
    if (state.equals("waiting") || state.equals("next") || state.equals("init"))
        return {"hw", "hw"};
    if (state.equals("ringing"))
        return {"hr", "hr"};
    if (state.equals("rejecting"))
        return {"hb", "hb"};
    if (state.equals("cbreq"))
        return {"cb", "cb"};
    return {"hc", "normal"};
}

// Whether the word is one of the blank-separated words of the list.
bool acd_input_has_word(const shared_string& list, const shared_string& word)
{
    // Whole words are compared, so "1" does not match a list holding only "12". Empty words are
    // skipped, so an empty search word never matches.
    for (const shared_string& w : split_list(list, ' '))
        if (!w.empty() && w.equals(word))
            return true;
    return false;
}

} // namespace

// Reply handler for the request made by send_chat. It only logs the status, so a failing web
// server has no effect on the call.
void acd_web_reply(const shared_string&, const shared_string&, const shared_string&, int status,
                   const shared_string&, const header_list&)
{
    log_call_global(log_category_webclient, 8, "ACD: Received http code %d", int32_t(status));
}

// The action column decides how the key column is read: as message text, as a URL to request, or,
// for any other action including an empty one, as the destination of a redirect.
void acd::send_chat(const char* action_column, const char* key_column)
{
    const shared_string action = acd_input_group(account, action_column);
    const shared_string key = acd_input_group(account, key_column);
    if (action.equals("text")) {
        // The clock is in milliseconds and the message carries whole seconds. Key text Hello at
        // 1700000000123 ms gives {"type":"text","text":"Hello","date":1700000000}.
        shared_string body;
        format_text(body, "{\"type\":\"text\",\"text\":%j,\"date\":%d}", 2, format_arg_string(key),
                    format_arg_int64(int64_t(time_ms::now().value / 1000)));
        call_neighbours.send_chat_message(domain, account, attendant_caller_number(cobj, domain),
                                          shared_string("application/json"), body);
    } else if (action.equals("http")) {
        shared_string scheme;
        shared_string address;
        shared_string path;
        split_url(key, scheme, address, path);
        webclient_get(domain, shared_string(), scheme, address, path, acd_web_reply);
    } else {
        redirect_to(key, shared_string("user"));
    }
}

// Takes a key from either side and acts by call state. An empty `ext` on the leg marks the key as
// coming from the caller's side; the branches for the call list need it filled, since its number
// is used to dial on. Each state's branch returns or is the last one, so a key is handled under
// one state only.
void acd::on_dtmf(const shared_string& digits, int32_t key_leg)
{
    const shared_string extension = tables::legs.get(key_leg, shared_string("ext"));
    if (extension.empty() && state.equals("connected")) {
        log(8, [&] {
            shared_string text;
            format_text(text, "Ignoring DTMF %s in state %s", 2, format_arg_string(digits), format_arg_string(state));
            return text;
        });
        return;
    }
    // A key that gets past the check above resets `loop`, even when no branch below has a use for
    // it. It is written at once, because several branches return without touching the call again.
    tables::cobjs.set(cobj, shared_string("loop"), shared_string("0"), false, false);
    tables::cobjs.write_row(cobj, true);

    if (state.equals("wc")) {
        const shared_string confirm = acd_input_group(account, "cuco");
        // The test for an empty setting comes first, so that a group without a confirmation key
        // cannot be confirmed by an empty digit string.
        if (!confirm.empty() && digits.equals(confirm))
            announce(shared_string());
        return;
    }
    if (acd_input_queued(state)) {
        const shared_string callback = acd_input_group(account, "offer_callback");
        // The call-back key is tested before the digit actions and its branch returns. If
        // `offer_callback` is "1", the columns act1 and key1 are therefore not used for that key.
        if (!callback.empty() && digits.equals(callback)) {
            const shared_string global = attendant_caller_number(cobj, domain);
            const shared_string local = global_to_local_number(domain, global);
            // The patterns are matched against the local form of the number, while the entry below
            // is searched and stored under the global form. The number must match the allow list
            // and must not match the deny list; a caller without a number gets no entry.
            const bool allowed = !global.empty() && match_any_pattern(local, acd_input_group(account, "allow_callback")) &&
                                 !match_any_pattern(local, acd_input_group(account, "deny_callback"));
            if (allowed) {
                // Searching by group and number first keeps a caller who asks again from getting a
                // second entry in the same group. The old entry is reused with `status` and `atts`
                // emptied, and `pos` takes the entry time of this call rather than the time of the
                // key press.
                int32_t entry = tables::outbounds.find2(shared_string("user"), shared_string(account),
                                                        shared_string("number"), global);
                if (entry > 0) {
                    tables::outbounds.set(entry, shared_string("pos"), entry_time.to_text(), false);
                    tables::outbounds.set(entry, shared_string("status"), shared_string(), false);
                    tables::outbounds.set(entry, shared_string("atts"), shared_string(), false);
                } else {
                    entry = tables::outbounds.create(false);
                    const name_addr from = name_addr::from_text(tables::cobjs.get(cobj, shared_string("from")));
                    tables::outbounds.set(entry, shared_string("number"), global, false);
                    tables::outbounds.set(entry, shared_string("name"), from.display_name(), false);
                    tables::outbounds.set(entry, shared_string("pos"), entry_time.to_text(), false);
                    tables::outbounds.set(entry, shared_string("user"), shared_string(account), false);
                }
                if (entry > 0)
                    tables::outbounds.write_row(entry);
            }
            post_ok(shared_string("$a/aa_callback_added.wav"), false);
            set_state(shared_string("cbreq"));
            return;
        }
        // The digit completes the column names: key 3 gives "act3" and "key3". The closing 0 ends
        // the text, as the arrays are passed on as C strings.
        if (digits.length() == 1 && digits.data()[0] >= '0' && digits.data()[0] <= '9') {
            const char n = digits.data()[0];
            const char action_column[] = {'a', 'c', 't', n, 0};
            const char key_column[] = {'k', 'e', 'y', n, 0};
            send_chat(action_column, key_column);
        } else if (digits.equals("F")) {
            redirect_to(acd_input_group(account, "keyf"), shared_string("user"));
        }
        return;
    }
    if (state.equals("obs") || state.equals("obc") || state.equals("obp")) {
        if (extension.empty() || !digits.equals("#"))
            return;
        // The leg of the finished or unwanted conversation is ended before the next number is
        // dialled, so the agent is not tied to two parties. In "obs" the key only ends the other
        // leg and nothing further is dialled here.
        const int32_t other = find_other_leg(cobj, key_leg);
        if (other > 0)
            hangup_leg(cobj, other, 486, shared_string("Busy Here"));
        if (!state.equals("obs"))
            outbound_call(account, extension.to_int(), false);
        return;
    }
    // One digit from 1 to 5 is a rating; other input is dropped and the state stays, so the caller
    // can try again.
    if (state.equals("suv1")) {
        if (digits.length() != 1 || digits.data()[0] < '1' || digits.data()[0] > '5')
            return;
        tables::cobjs.set(cobj, shared_string("rating"), digits, false, false);
        tables::cobjs.write_row(cobj, true);
        log(6, [&] {
            shared_string text;
            format_text(text, "Call was rated %s stars", 1, format_arg_string(digits));
            return text;
        });
        const shared_string redirect = get_account_setting(account, shared_string("rate_redirect"));
        // A rating listed in `rate_trigger` sends the caller on instead of thanking them. With "1
        // 2" and a redirect set, key 2 redirects and key 5 plays the thanks. The rating is written
        // before this, so it is kept in both cases.
        if (!redirect.empty() && acd_input_has_word(get_account_setting(account, shared_string("rate_trigger")), digits)) {
            redirect_to(redirect, shared_string());
            return;
        }
        post_ok(shared_string("$a/bi_thank_you.wav"), false);
        // No branch above handles "suv2", so later keys cannot change the stored rating.
        set_state(shared_string("suv2"));
    }
}

// Finds the leg by its call id and goes on only if that leg belongs to this call, which keeps a
// key from a stale or foreign leg from changing the call. Agent keys count only in "ringing" and
// "next".
void acd::on_menu_dtmf(const shared_string& leg_call_id, const shared_string& digits)
{
    const int32_t pressed = leg_call_id.empty() ? 0 : tables::legs.find(shared_string("id"), leg_call_id);
    if (pressed == 0 || tables::legs.get(pressed, shared_string("ref")).to_int() != cobj)
        return;
    if (digits.length() > 1) {
        log(0, [&] {
            shared_string text;
            format_text(text, "Received unknown DTMF %s", 1, format_arg_string(digits));
            return text;
        });
        return;
    }
    if (!state.equals("ringing") && !state.equals("next"))
        return;
    if (tables::legs.get(pressed, shared_string("cell_leg")).equals("alerting")) {
        disconnect_other_legs(cobj, pressed, 1487, shared_string("Call Completed Elsewhere"));
        if (!digits.equals("1"))
            return;
        // The mark is written before the answer is passed on, since that handling works from the
        // tables. It also means that a second 1 no longer finds the leg in "alerting".
        tables::legs.set(pressed, shared_string("cell_leg"), shared_string("confirmed"), false, false);
        tables::legs.write_row(pressed, true);
        // The key press is turned into a 200 response for this leg, so a confirmed cell phone goes
        // through the same handling as a phone that answered. `internal` tells it from a response
        // off the network.
        leg_event answer;
        answer.port = leg_call_id;
        answer.code = 200;
        answer.reason = shared_string("Internally Generated");
        answer.internal = true;
        // The answer is handled by an object of its own, which writes the
        // call back; this one must not write over it.
        cobj = 0;
        handle_leg_response(answer);
        return;
    }
    // Accepts an announced call. The flag is cleared and the state moved on before the agent is
    // connected, so a repeated # has no effect here.
    if (agent_prompt && digits.equals("#")) {
        agent_prompt = false;
        post_ok_for_leg(pressed, shared_string());
        set_state(shared_string("connected"));
        connect_agent(pressed);
    }
}

// Decides whether the end of one leg ends the call. The primary leg always does. Another leg in
// "connected" may first lead to a rating or a redirect, and otherwise ends the call only if its
// `ext` equals the call's `ia`.
void acd::on_hangup(int32_t ended_leg, int32_t primary_leg)
{
    acd_clear_statistics(domain);
    bool ends = ended_leg == primary_leg;
    if (!ends && state.equals("connected")) {
        const shared_string method = get_account_setting(account, shared_string("rate_method"));
        const shared_string redirect = get_account_setting(account, shared_string("rate_redirect"));
        // Method "#" asks for the rating within this call: "suv1" makes on_dtmf accept 1 to 5, and
        // the 20-second timer covers a caller who presses nothing. Other methods need a redirect
        // target; without one the normal end applies.
        if (method.equals("#")) {
            post_ok(shared_string("$a/pb_survey.wav space50"), true);
            set_call_timer(cobj, 20000, shared_string("endsurvey"), shared_string());
            set_state(shared_string("suv1"));
            return;
        }
        if (!method.empty() && !redirect.empty()) {
            redirect_to(redirect, shared_string());
            return;
        }
        ends = tables::legs.get(ended_leg, shared_string("ext")).to_int() ==
               tables::cobjs.get(cobj, shared_string("ia")).to_int();
    }
    if (!ends) {
        // After a call-list conversation the agent's leg stays up. In "obp" the agent's # makes
        // on_dtmf dial the next number.
        if (state.equals("obc")) {
            log(7, [] { return shared_string("Calling next outbound"); });
            post_ok(shared_string("$a/pb_call_next.wav"), false);
            set_state(shared_string("obp"));
        } else {
            log(7, [] { return shared_string("Hangup has no impact"); });
        }
        return;
    }
    // Must run before the legs are taken down: it reads their ring times and counts a missed call
    // only while the state is still "ringing".
    missed_check();
    const acd_input_end_reason reason = acd_input_end_reason_of(state);
    tables::cobjs.set(cobj, shared_string("tr"), shared_string(reason.stored), false, false);
    tables::cobjs.write_row(cobj, true);
    dialog_neighbours.acd_report_event(account, cobj, shared_string("terminated"), shared_string(reason.reported));
    if (!state.equals("connected"))
        outbound_result(shared_string("P"));
    log(7, [] { return shared_string("Regular disconnect"); });
    if (!state.equals("ringing")) {
        hangup_call(cobj, 486, shared_string("Busy Here"), false);
        return;
    }
    const shared_string policy = get_account_setting(account, shared_string("hangup_policy"));
    // The phones still ringing learn from the code whether to treat the call as missed. "always"
    // gives 486 and "never" gives 1487. With another value, one agent leg gives 486 and two or
    // more give 1487.
    const bool elsewhere = !policy.equals("always") && (policy.equals("never") || agent_leg_count() > 1);
    if (elsewhere)
        hangup_call(cobj, 1487, shared_string("Call Completed Elsewhere"), false);
    else
        hangup_call(cobj, 486, shared_string("Busy Here"), false);
}

// ---- entries for the call handling ----

void acd_dtmf_of_call(int32_t call, const shared_string& digits, int32_t leg)
{
    // The object lives for this one event. What the next key or hangup needs must have reached the
    // call's row by then.
    acd q(call, 0);
    q.on_dtmf(digits, leg);
}

void acd_menu_dtmf_of_call(int32_t call, const shared_string& leg_call_id, const shared_string& digits)
{
    acd q(call, 0);
    q.on_menu_dtmf(leg_call_id, digits);
}

void acd_hangup_of_call(int32_t call, int32_t leg, int32_t main_leg)
{
    acd q(call, 0);
    q.on_hangup(leg, main_leg);
}

} // namespace pbx
