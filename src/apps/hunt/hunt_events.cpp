// What happens on a hunt call's member legs: answers (with the cell phone
// confirmation), failures (trunk failover, redirects), keys and hold; and
// click-to-hunt, a hunt call without a caller.
#include <string_view>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "apps/hunt/hunt.h"
#include "call/call_log.h"
#include "call/call_object.h"
#include "call/call_timers.h"
#include "call/dialplan/failover.h"
#include "call/dialplan/outbound.h"
#include "call/hangup.h"
#include "call/incall_ctrl.h"
#include "call/leg_event.h"
#include "call/leg_response.h"
#include "call/leg_usage.h"
#include "call/routing/call_variables.h"
#include "call/tracking_state.h"
#include "core/call_id.h"
#include "core/logging.h"
#include "db/moh_mask.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/table.h"
#include "presence/dialog_state.h"

namespace pbx {

namespace {

// "stage0" and "connected" are left out, so a key pressed before the first stage or after the
// answer is ignored in on_dtmf.
bool hunt_ringing_state(const shared_string& state)
{
    return state.equals("stage1") || state.equals("stage2") || state.equals("stage3");
}

} // namespace

// The same list is given out when the phone answers and again at each end of playback, so the
// member hears it in a loop.
shared_string hunt_connect_prompt() { return shared_string(" $a/aa_connect_call.wav space50"); }

// Both columns are matched, so a leg id that belongs to another call gives 0, as an empty id does.
// on_member_error and on_dtmf take 0 as "not one of ours" and do nothing. The caller's own leg is
// not excluded here.
int32_t hunt::member_leg(const shared_string& leg_call_id) const
{
    if (leg_call_id.empty())
        return 0;
    return tables::legs.find2(shared_string("id"), leg_call_id, shared_string("ref"), shared_string(cobj));
}

// Returns true only when the call has become connected here. False covers three cases: another
// member was faster, the cell phone still has to confirm, or a click-to-hunt call goes on to dial
// its number. `confirmed` is set when the answer was generated internally, as on_dtmf does after a
// key.
bool hunt::on_connected(const shared_string& leg_call_id, bool confirmed)
{
    // Two members can answer almost together. The first one sets "connected" below, and the second
    // leaves here before anything on the call is changed.
    if (state.equals("connected")) {
        log_call_line(domain, log_category_app, 3, "Hunt: Call %s already connected", leg_call_id);
        return false;
    }
    const int32_t answered = member_leg(leg_call_id);
    shared_string ext;
    if (answered != 0) {
        ext = tables::legs.get(answered, shared_string("ext"));
        // A cell phone member confirms with a key before he is connected.
        if (!confirmed && !tables::legs.get(answered, shared_string("trunk")).empty() && ext.to_int() != 0 &&
            !get_account_setting(ext.to_int(), shared_string("cell_conn")).empty()) {
            // Only the prompt is started. Call state and stage timer stay untouched, so the other
            // members go on ringing and the next stage can still come if no key is pressed. Legs
            // to plain numbers get no `ext` in ring_members and connect without a key.
            post_dialog_state(answered, leg_call_id, hunt_connect_prompt(), false, true, false, shared_string(), 200,
                              shared_string("Ok"), false);
            return false;
        }
        tables::cobjs.set(cobj, shared_string("ia"), ext, false, false);
    }
    if (click_number.empty()) {
        // The "next_hunt" timer must be gone once a member has answered, or it would move a
        // connected call into the next stage.
        clear_call_timers(cobj, false);
        state = shared_string("connected");
        set_call_state(cobj, call_state_connected);
        set_call_object_state(cobj, shared_string(tracking_talking));
        tables::cobjs.set(cobj, shared_string("sc"), shared_string("200"), false, false);
        // Only the exact text "false" turns this off; an empty setting counts as on.
        if (!setting("connect").equals("false"))
            call_variables(cobj, domain, account, ext.to_int());
        return true;
    }
    // Click-to-hunt: the member is the caller now, and the number is
    // dialled for him.
    tables::cobjs.set(cobj, shared_string("leg"), shared_string(answered), true, false);
    dial(click_number);
    return false;
}

// The ways out are tried in a fixed order: another trunk, then a redirect, then the next stage if
// nobody is left. The first two return at once, so a failure that was replaced by a new leg does
// not also advance the stage.
void hunt::on_member_error(int32_t code, const shared_string& leg_call_id, const shared_string& contact)
{
    const int32_t failed = member_leg(leg_call_id);
    if (failed == 0)
        return;

    const int32_t trunk = tables::legs.get(failed, shared_string("trunk")).to_int();
    const shared_string number = tables::legs.get(failed, shared_string("number"));
    if (trunk != 0 && trunk_failover_check(trunk, code, number)) {
        int32_t next = 0;
        // The search goes on from the preference of the failed leg, and the last argument keeps
        // the new leg a cell phone leg if the old one was. If no call starts, the failure falls
        // through to the redirect and stage checks.
        if (start_outbound_call(next, cobj, leg, account, number, tables::legs.get(failed, shared_string("prio")).to_int(),
                                !tables::legs.get(failed, shared_string("cell_leg")).empty()) == outbound_started) {
            // The next stage finds the legs it must end by `party`. Without the copy, the
            // replacement leg would ring on past its stage.
            tables::legs.set(next, shared_string("party"), tables::legs.get(failed, shared_string("party")), true,
                             false);
            const int32_t ext = tables::legs.get(failed, shared_string("ext")).to_int();
            // The new leg must also carry the extension: on_connected reads it to decide whether a
            // key is needed, and the usage count and dialog state are brought up to date for it.
            if (is_extension(ext)) {
                tables::legs.set(next, shared_string("ext"), shared_string(ext), false, false);
                usage_count_extension_legs(ext);
                calculate_dialog_state(ext);
            }
            return;
        }
    }

    // A 302 with a contact makes the group dial that number, but only with `allow_redirect` at
    // "true". Otherwise it counts as a plain failure.
    if (code >= 300 && code <= 399 && !contact.empty() && setting("allow_redirect").equals("true")) {
        dial(db_neighbours.normalize_phone_number(domain, contact));
        return;
    }

    // The failed leg and the caller's leg are both still in the count, so 2 means that the last
    // member has failed and the stage need not wait for its timer. With 3, another member is still
    // there.
    const int32_t legs = tables::legs.count(shared_string("ref"), shared_string(cobj));
    log_call_line(domain, log_category_app, 6, "Hunt member returns error code (%d members)", legs);
    if (legs == 2)
        next_stage();
}

void hunt::on_dtmf(const shared_string& leg_call_id, const shared_string& digits)
{
    const int32_t pressed = member_leg(leg_call_id);
    if (pressed == 0)
        return;
    if (digits.length() != 1) {
        log_call_line(domain, log_category_app, 0, "Hunt: Received unknown DTMF %s", digits);
        return;
    }
    // Keys count only on a cell phone leg marked "alerting". Once a leg is set to "confirmed"
    // below, further keys from it are ignored.
    if (!hunt_ringing_state(state) || tables::legs.get(pressed, shared_string("cell_leg")).not_equals("alerting"))
        return;
    tables::legs.set(pressed, shared_string("cell_leg"), shared_string("confirmed"), true, false);
    disconnect_other_legs(cobj, pressed, 1487, shared_string("Call Completed Elsewhere"));
    if (!digits.equals("1"))
        return;
    // The key is fed back as a 200 on the same leg. Marked internal, it passes on_connected as
    // confirmed, so the prompt is not started a second time.
    leg_event answer;
    answer.port = leg_call_id;
    answer.code = 200;
    answer.reason = shared_string("Internally Generated");
    answer.internal = true;
    handle_leg_response(answer);
}

void hunt::on_hold(shared_string& source, shared_string& seek, int32_t& volume, int32_t& moh_row) const
{
    const int32_t row = setting("moh").to_int();
    const shared_string owner = row == 0 ? shared_string() : tables::mohs.get(row, shared_string("domain"));
    // The group's music is used only if its row exists and is either shared (empty domain) or of
    // the call's own domain. With a row of domain 3 and a call in domain 5, the domain's music
    // plays.
    if (row == 0 || !tables::mohs.exists(row) || (!owner.empty() && owner.to_int() != domain)) {
        domain_moh_source(domain, source, seek, volume, moh_row);
        return;
    }
    source = moh_source_string(tables::mohs.get(row, shared_string("type")), tables::mohs.get(row, shared_string("file")));
    seek = tables::mohs.get(row, shared_string("seek"));
    const shared_string level = tables::mohs.get(row, shared_string("volume"));
    // A row without a volume leaves the value the caller passed in.
    if (!level.empty())
        volume = level.to_int();
    moh_row = row;
}

bool click_to_hunt(int32_t group, const shared_string& number)
{
    const int32_t domain = account_domain(group);
    log_call_line(domain, log_category_app, 7, "Hunt: Click to hunt %s", number);
    // The number becomes the user part of the From: no header breaks, no
    // angle brackets (other characters are escaped in the URI).
    const std::string_view text(number.data(), size_t(number.length()));
    if (text.empty() || text.find_first_of("\r\n<>") != std::string_view::npos) {
        log_call_line(domain, log_category_app, 3, "Hunt: Refused number %s", number);
        return false;
    }

    const int32_t named = find_account(domain, number);
    const shared_string from = named != 0 ? account_name_addr(named) : angle_address(domain, number);
    const shared_string to = account_name_addr(group);
    const int32_t call = tables::cobjs.create(false);
    tables::cobjs.set(call, shared_string("id"), make_call_id(), false, false);
    tables::cobjs.set(call, shared_string("domain"), shared_string(domain), false, false);
    tables::cobjs.set(call, shared_string("lang"), domain_audio_language(domain), false, false);
    tables::cobjs.set(call, shared_string("ofrom"), from, false, false);
    tables::cobjs.set(call, shared_string("oto"), to, false, false);
    tables::cobjs.set(call, shared_string("from"), from, false, false);
    // The row is filled before the hunt starts, because ringing the members reads its From and To.
    tables::cobjs.set(call, shared_string("to"), to, true, false);
    set_call_owner(call, group, shared_string(call_type_hunt), 0);
    set_call_state(call, call_state_idle);
    hunt h(call);
    h.start(number);
    return true;
}

// ---- the entries of the call handling ----

bool hunt_connected_of_call(int32_t call, const leg_event& event, bool internal)
{
    hunt h(call);
    return h.on_connected(event.port, internal);
}

void hunt_member_error_of_call(int32_t call, int32_t code, const leg_event& event, const shared_string& contact)
{
    hunt h(call);
    h.on_member_error(code, event.port, contact);
}

shared_string hunt_audio_end_of_call(int32_t) { return hunt_connect_prompt(); }

void hunt_dtmf_of_call(int32_t call, const shared_string& port, const shared_string& digits)
{
    hunt h(call);
    h.on_dtmf(port, digits);
}

void hunt_hold_of_call(int32_t call, int32_t, shared_string& source, shared_string& seek, int32_t& volume,
                       int32_t& moh_row)
{
    hunt h(call);
    h.on_hold(source, seek, volume, moh_row);
}

} // namespace pbx
