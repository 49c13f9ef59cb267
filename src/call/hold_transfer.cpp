/*
 * Carries out hold, resume, transfer and codec requests of a call leg by changing the leg and call
 * tables and posting orders to the media side. Each handler finds the leg by its port text and
 * reaches the call through the leg's `ref`. A hold and the resume that follows meet in the call's
 * `hs` and `dh`: the first writes the start time, the second turns it into a duration and clears
 * it. A transfer runs from handle_refer into attended when the Refer-To carries a Replaces header,
 * else into blind, which parks the peer or dials for the referring extension or trunk. The shared
 * refer_scope carries the looked-up rows and the means to answer through these steps.
 */
#include "call/hold_transfer.h"

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "bus/incall_msgs.h"
#include "bus/media_cmds.h"
#include "bus/media_conn_msgs.h"
#include "bus/tlv.h"
#include "call/call_log.h"
#include "call/call_object.h"
#include "call/call_timers.h"
#include "call/dialplan/hold_music.h"
#include "accounts/number_forms.h"
#include "call/hangup.h"
#include "call/neighbours.h"
#include "call/routing/attended_transfer.h"
#include "call/routing/dial.h"
#include "call/routing/emergency.h"
#include "call/routing/ring.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "db/moh_mask.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "presence/dialog_state.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"

namespace pbx {

time_ms (*hold_clock)() = time_ms::now;

namespace {

const shared_string hold_transfer_col_id("id");
const shared_string hold_transfer_col_ref("ref");
const shared_string hold_transfer_col_leg("leg");
const shared_string hold_transfer_col_ext("ext");
const shared_string hold_transfer_col_trunk("trunk");
const shared_string hold_transfer_col_type("type");
const shared_string hold_transfer_col_domain("domain");
const shared_string col_moh("moh");
const shared_string hold_transfer_col_hs("hs");
const shared_string hold_transfer_col_dh("dh");
const shared_string hold_transfer_col_is("is");
const shared_string hold_transfer_col_iu("iu");

// Fields of message 21.
constexpr int refer_tag_cseq = 36;
constexpr int refer_tag_refer_to = 113;
constexpr int refer_tag_referred_by = 112;
constexpr int refer_tag_user_agent = 154;

// The mode of post_set_moh for music on hold.
constexpr int32_t moh_mode_hold = 4;

// An empty port gives 0 without a search, so it can't match a row whose `id` is empty. Callers
// take 0 as "no such leg".
int32_t hold_transfer_leg_of(const shared_string& port)
{
    return port.empty() ? 0 : tables::legs.find(hold_transfer_col_id, port);
}

// The length test comes first so that left() is not asked for more than the text holds. An empty
// prefix matches every text, which is why park_transfer and teams_number rule out an empty code or
// country before they rely on the answer.
bool starts_with(const shared_string& text, const shared_string& prefix)
{
    return text.length() >= prefix.length() && text.left(prefix.length()).equals(prefix);
}

// ---- hold ----

// Whether the held party of a call of that type is touched: its own state
// word (`is`) says "connected", or the type always touches it.
bool peer_touched(int32_t call, const shared_string& type)
{
    const bool connected = tables::cobjs.get(call, hold_transfer_col_is).equals(call_state_connected);
    if (type.equals(call_type_acd)) {
        // For this type `iu` leads to the account whose domain cache is dropped. That happens on
        // hold and on resume alike, even when the result is false and the peer stays as it is.
        const int32_t group = tables::cobjs.get(call, hold_transfer_col_iu).to_int();
        call_applications.acd_clear_domain_cache(account_domain(group));
        return connected;
    }
    if (type.equals(call_type_hunt) || type.equals(call_type_attendant) || type.equals(call_type_extcall))
        return connected;
    // This type counts as touched whatever `is` says. A type not named here gives false, and
    // handle_hold then changes just the requesting leg and the hold times.
    return type.equals(call_type_starcode);
}

// The call type picks who supplies the music; the chosen function fills source, second, volume and
// row. The music then goes to the peer's port, since the peer is the one left waiting, while the
// media path is cut on both ports.
void put_on_hold(int32_t call, int32_t domain, const shared_string& type, int32_t leg, int32_t peer)
{
    shared_string source, second;
    // A percentage, in force unless the chosen function changes it. 100 becomes gain 65536, 50
    // becomes 32768, and 33 becomes 21626 because the fraction of 21626.88 is dropped. The product
    // is formed in 64 bits because a volume of 32768 or more would overflow 32.
    int32_t volume = 100;
    int32_t row = 0;
    if (type.equals(call_type_acd)) {
        call_applications.acd_on_hold(call, domain, source, second, volume, row);
    } else if (type.equals(call_type_hunt)) {
        call_applications.hunt_on_hold(call, domain, source, second, volume, row);
    } else if (type.equals(call_type_attendant)) {
        call_applications.attendant_on_hold(call, leg, domain, source, second, volume, row);
    } else if (type.equals(call_type_extcall)) {
        get_hold_music(leg, domain, source, second, volume, row);
    } else {
        int percent = volume;
        domain_moh_source(domain, source, second, percent, row);
        volume = percent;
    }
    // 16.16 fixed point, rounded towards zero.
    const int32_t gain = int32_t(int64_t(volume) * 65536 / 100);
    const shared_string peer_port = tables::legs.get(peer, hold_transfer_col_id);
    post_set_moh(peer_port, source, second, gain, moh_mode_hold);
    // The peer's `moh` names the music row while the hold lasts; the resume branch of handle_hold
    // empties it again.
    tables::legs.set(peer, col_moh, shared_string(row), false, false);
    // Both ports lose their RTP destination, so neither party's audio is sent on to the other. The
    // bridge_legs call in handle_hold joins them again on resume.
    post_clear_rtp_dest(tables::legs.get(leg, hold_transfer_col_id));
    post_clear_rtp_dest(peer_port);
}

// A leg without an extension has 0 in `ext` and is passed over, so callers may hand in either side
// of a call.
void hold_transfer_refresh_dialog_state(int32_t leg)
{
    const int32_t ext = tables::legs.get(leg, hold_transfer_col_ext).to_int();
    if (ext != 0)
        calculate_dialog_state(ext);
}

// ---- transfer ----

// The Refer-To's URI: a name-address when the text ends with ">", else a
// bare URI.
sip_uri refer_target(const shared_string& refer_to)
{
    // Trimming has to come before the test of the last character: a trailing space or line end
    // would hide the ">" and send a name-address to the bare URI parser.
    const shared_string text = refer_to.trim_set(shared_string(" \t\r\n"));
    if (text.at(text.length() - 1) == '>')
        return name_addr::from_text(text).uri();
    return sip_uri::from_text(text);
}

// Field n (from 0) of the text at ";", taken as "name=value": the value when
// the field's name is name, else empty.
shared_string semicolon_parameter(const shared_string& text, int n, const char* name)
{
    // Each round moves start past one more semicolon; find counts from the shortened text, so its
    // result is added to start. With n = 2 and "a;b=1; x-m = 7", start goes 0, 2, 6 and the field
    // is " x-m = 7". For the name "x-m" the result is "7".
    int start = 0;
    for (int i = 0; i < n; ++i) {
        const int at = text.substr_from(start).find(";");
        // Fewer than n semicolons means that there is no field n.
        if (at < 0)
            return shared_string();
        start += at + 1;
    }
    shared_string field = text.substr_from(start);
    const int end = field.find(";");
    if (end >= 0)
        field = field.left(end);
    field = field.trim_set(shared_string(" \t"));
    // The position counts as well as the name: the right name in another field is not found. A
    // missing field, one without "=" and one with an empty value all give the same empty result,
    // so callers can only ask whether there is a value.
    const int eq = field.find("=");
    if (eq < 0 || !field.left(eq).trim_set(shared_string(" \t")).equals_nocase(shared_string(name)))
        return shared_string();
    return field.substr_from(eq + 1).trim_set(shared_string(" \t"));
}

// What handle_refer has looked up for one REFER, passed down so that the later steps need not
// repeat the searches. The request is held by reference and must outlive the scope. An ext of 0
// means that the referring leg has no extension.
struct refer_scope {
    const refer_request& request;
    int32_t leg = 0;
    int32_t call = 0;
    int32_t domain = 0;
    int32_t ext = 0;

    // Port and handle come from the request itself, so the answer reaches the REFER that asked,
    // even after the referring leg has been hung up.
    void answer(int32_t code, const char* reason) const
    {
        post_refer_response(request.port, request.handle, code, shared_string(reason));
    }
};

// The Replaces of an attended transfer: the leg with that Call-ID, in any
// domain. Whether the referring user may join that call (its domain, its
// account or trunk) is the transfer's own check, which refuses with 403.
void attended(const refer_scope& s, const shared_string& replaces)
{
    // Only the part before the first semicolon is the Call-ID: "abc;to-tag=1;from-tag=2" is
    // searched as "abc". The tags are dropped and take no part in the match.
    shared_string call_id = replaces;
    const int semicolon = call_id.find(";");
    if (semicolon >= 0)
        call_id = call_id.left(semicolon);
    call_id = call_id.trim_set(shared_string(" \t\r\n"));
    const int32_t found = call_id.empty() ? 0 : tables::legs.find(shared_string("cid"), call_id);
    const int32_t other_call = tables::legs.get(found, hold_transfer_col_ref).to_int();
    // The leg row alone is not enough, because the call it refers to must still exist as well.
    // Once attended_transfer is called, it owns the answer, so this branch must not send one.
    if (found != 0 && tables::cobjs.exists(other_call)) {
        attended_transfer(s.call, s.leg, other_call, found, s.request.port, s.request.handle);
        return;
    }
    s.answer(404, "Not Found");
    log_call_line(s.domain, log_category_sip, 5, "Replaces: Call-ID %s not found", call_id);
}

// Parks the peer when the number is a park orbit or starts with the park
// code; true when the transfer ends here.
bool park_transfer(const refer_scope& s, const shared_string& number)
{
    const shared_string code_park = tables::domains.get(s.domain, shared_string("code_park"));
    // A domain without a park code has no parking by transfer at all, not even to an orbit's own
    // number. Without this return the empty code would also count as a prefix of every number.
    if (code_park.empty())
        return false;
    const bool orbit_account = is_orbit(find_account(s.domain, number));
    if (!orbit_account && !starts_with(number, code_park))
        return false;
    // The acceptance goes out before the parking is tried. A failure can therefore only be logged,
    // and the result stays true so that blind neither answers a second time nor dials the number.
    s.answer(202, "Accepted");
    // An orbit's number is used whole, while a dialled park code is cut off: with the code "77",
    // "77801" parks on "801".
    const shared_string orbit = orbit_account ? number : number.substr_from(code_park.length());
    if (call_control.park_call(s.domain, s.ext, 0, orbit) == 0)
        log_call_global(log_category_app, 5, "Failed to park the call on %s", orbit);
    return true;
}

// The number that a Teams transfer dials: an account of the domain when the
// global form names one (with or without the trunk's country code).
shared_string teams_number(const refer_scope& s, int32_t trunk, const shared_string& number)
{
    const shared_string country = tables::trunks.get(trunk, shared_string("country_code"));
    const shared_string global = local_to_global_number(country, shared_string(), number);
    if (global.at(0) == '+') {
        // The whole number without "+" is tried before the one without the country code. With
        // country "49" and "+49301", an account "49301" wins over an account "301". When neither
        // exists, the number goes back as it came in, not in its global form.
        const shared_string rest = global.substr_from(1);
        shared_string account;
        if (find_account(s.domain, rest) != 0)
            account = rest;
        else if (!country.empty() && starts_with(rest, country) &&
                 find_account(s.domain, rest.substr_from(country.length())) != 0)
            account = rest.substr_from(country.length());
        if (!account.empty()) {
            log_call_global(log_category_app, 7, "Teams transfer to extension %s", account);
            return account;
        }
    }
    log_call_global(log_category_app, 7, "Teams transfer to number %s", number);
    return number;
}

// The REFER is accepted first, then the referring leg is released or marked, and only then is the
// target dialled on the same call. The outcome of the dial thus no longer changes the answer.
void transfer_from_extension(const refer_scope& s, shared_string number)
{
    s.answer(202, "Accepted");
    const shared_string& refer_to = s.request.refer_to;
    const int32_t trunk = tables::legs.get(s.leg, hold_transfer_col_trunk).to_int();
    // Both signs are needed: an "x-m" value in the third field of the Refer-To and a trunk with
    // `teams` set to "true". An "x-t" value in the fourth field then keeps the referring leg and
    // marks it `teamshold`; otherwise the leg is hung up.
    const bool teams = !semicolon_parameter(refer_to, 2, "x-m").empty() &&
                       tables::trunks.get(trunk, shared_string("teams")).equals("true");
    if (teams && !semicolon_parameter(refer_to, 3, "x-t").empty())
        tables::legs.set(s.leg, shared_string("teamshold"), shared_string("true"), false, false);
    else
        hangup_leg(s.call, s.leg, 486, shared_string("Busy Here"));
    // Without a number in the URI, the whole Refer-To text stands in for it and goes through
    // teams_number.
    if (teams && number.empty())
        number = refer_to;
    // Written before dial_number, so the call object already names the referrer while the new dial
    // runs.
    tables::cobjs.set(s.call, shared_string("referred_by"), s.request.referred_by, false, false);

    const shared_string dialled = teams ? teams_number(s, trunk, number) : number;
    dial_number(s.ext, get_dial_plan(s.ext), s.call, dialled);

    // Only a call of the attendant type can get the timer below that brings the caller back; for
    // other types the work ends with the dial.
    if (!tables::cobjs.get(s.call, hold_transfer_col_type).equals(call_type_attendant))
        return;
    int32_t attendant_domain = account_domain(tables::cobjs.get(s.call, hold_transfer_col_iu).to_int());
    if (attendant_domain == 0)
        attendant_domain = s.domain;
    const int32_t trback = tables::domains.get(attendant_domain, shared_string("trback")).to_int();
    // A value of 0 or less means no transfer back. The name of the referring account is stored
    // before the timer starts, so it is there when the timer ends. The delay is multiplied in 64
    // bits: 20 gives 20000.
    if (trback > 0) {
        call_applications.attendant_set_transfer_back(s.call, account_name(s.ext));
        set_call_timer(s.call, int64_t(trback) * 1000, shared_string("blind"), shared_string());
    }
}

// A trunk has no extension to dial for, so somebody else must stand for the new call: first the
// user in the peer leg's `cu`, then the trunk's own dial plan with account 0. Both ways need the
// trunk's `redirect` to be "true". Each path gives one answer and returns.
void transfer_from_trunk(const refer_scope& s, int32_t peer, const shared_string& number)
{
    const int32_t trunk = tables::legs.get(s.leg, hold_transfer_col_trunk).to_int();
    if (trunk == 0) {
        s.answer(404, "Not Found");
        return;
    }
    // Read before `redirect` is tested because the refusal at the end logs it too.
    const int32_t charged = tables::legs.get(peer, shared_string("cu")).to_int();
    if (tables::trunks.get(trunk, shared_string("redirect")).equals("true")) {
        if (charged != 0 && tables::users.exists(charged)) {
            s.answer(202, "Accepted");
            hangup_leg(s.call, s.leg, 486, shared_string("Busy Here"));
            dial_number(charged, get_dial_plan(charged), s.call, number);
            return;
        }
        // Reached when `cu` is 0 or its user no longer exists. The plan must exist as a row, since
        // a number left in the trunk's settings is not proof of one.
        const int32_t plan = tables::trunks.get(trunk, shared_string("dialplan")).to_int();
        if (plan != 0 && tables::dial_plan.exists(plan)) {
            s.answer(202, "Accepted");
            hangup_leg(s.call, s.leg, 486, shared_string("Busy Here"));
            dial_number(0, plan, s.call, number);
            return;
        }
    }
    log_call_line(tables::trunks.get(trunk, hold_transfer_col_domain).to_int(), log_category_app, 5,
             "REFER without a valid extension is not accepted on trunk %d %d", trunk,
             charged);
    s.answer(403, "Forbidden");
}

// The refusals come in a fixed order, and the call's `leg` is changed only after the last of them,
// so a refused transfer leaves the main leg as it was. Parking is tested before the account checks
// because a park code followed by an orbit need not be an account.
void blind(const refer_scope& s, const sip_uri& target)
{
    // The party to be transferred. Without one there is nobody to connect to the target, so the
    // request ends with 404.
    const int32_t peer = find_other_leg(s.call, s.leg);
    if (peer == 0) {
        log_call_global(log_category_app, 4, "REFER without existing call");
        s.answer(404, "Not Found");
        return;
    }
    shared_string number = db_neighbours.normalize_phone_number(s.domain, target.number());
    if (park_transfer(s, number))
        return;

    // A transfer to an emergency number notifies as a dialled one does; the
    // transfer goes to the number it was given, not to the account's
    // emergency destination.
    int32_t position = 0;
    if (find_emergency_number(s.domain, number, position)) {
        shared_string destination = number;
        emergency_call(s.call, s.leg, s.domain, s.ext, position, destination);
    }

    const int32_t account = find_account(s.domain, number);
    const bool referrer_extension = is_extension(s.ext);
    // The permission is asked only between two extensions. A referring trunk skips it and is
    // judged by its own settings in transfer_from_trunk.
    if (referrer_extension && is_extension(account) &&
        !call_control.check_permission(account, s.ext, shared_string("pcall"), 1)) {
        s.answer(403, "Forbidden");
        return;
    }
    if (is_extension(account) && !extension_available(account, true, false, true)) {
        s.answer(486, "Busy Here");
        return;
    }
    if (is_hoot(account) && !get_account_setting(account, shared_string("transfer")).equals("true")) {
        log_call_global(log_category_app, 5, "Redirect into page %s is forbidden", account_name(account));
        s.answer(403, "Forbidden");
        return;
    }

    // The remaining party becomes the call's main leg before the dial, because the referring leg
    // is about to be released. history_info_reason, for one, finds the leg whose history it copies
    // through this column.
    tables::cobjs.set(s.call, hold_transfer_col_leg, shared_string(peer), false, false);
    log_call_global(log_category_app, 5, "Redirecting call to %s", number);
    if (referrer_extension)
        transfer_from_extension(s, number);
    else
        transfer_from_trunk(s, peer, number);
}

} // namespace

void read_refer_request(const shared_string& body, refer_request& request)
{
    // Starts from an empty record, so a request object used before can't pass old fields on to
    // this REFER.
    request = refer_request();
    tlv_each(body, [&](int tag, const shared_string& value) {
        switch (tag) {
        case refer_tag_cseq: request.handle = value.to_unsigned(); break;
        case tag_reference: request.port = value; break;
        case refer_tag_refer_to: request.refer_to = value; break;
        case refer_tag_referred_by: request.referred_by = value; break;
        case refer_tag_user_agent: request.user_agent = value; break;
        default: break;
        }
    });
}

void handle_hold(const shared_string& port, const shared_string& direction)
{
    const int32_t leg = hold_transfer_leg_of(port);
    if (leg == 0) {
        log_global_text(log_category_sip, 1, "Hold: Call %s not found", port);
        return;
    }
    const shared_string trunk = tables::legs.get(leg, hold_transfer_col_trunk);
    if (!trunk.empty()) {
        log_call_line(tables::trunks.get(trunk.to_int(), hold_transfer_col_domain).to_int(), log_category_app, 6,
                 "Call hold from trunk");
        return;
    }
    const bool hold = direction.equals("recvonly") || direction.equals("sendonly") || direction.equals("inactive");
    const int32_t call = tables::legs.get(leg, hold_transfer_col_ref).to_int();
    table& cobjs = tables::cobjs;
    if (hold) {
        set_leg_state(leg, leg_state_holding);
        cobjs.set(call, hold_transfer_col_hs, hold_clock().to_text(), false, false);
    } else {
        set_leg_state(leg, leg_state_connected);
        // An empty `hs` means that no hold is running, so a resume without a hold adds no time.
        const shared_string hs = cobjs.get(call, hold_transfer_col_hs);
        if (!hs.empty()) {
            // With `hs` at 10000, the clock at 14500 and `dh` at 2000, held is 4500 and the new
            // `dh` is 6500. The sum is kept in 64 bits. Clearing `hs` afterwards keeps a repeated
            // resume from counting the same hold twice.
            const int64_t held = int64_t(hold_clock().value) - int64_t(time_ms::parse(hs).value);
            const int64_t total = int64_t(cobjs.get(call, hold_transfer_col_dh).to_double()) + held;
            cobjs.set(call, hold_transfer_col_dh, shared_string(total), false, false);
            cobjs.set(call, hold_transfer_col_hs, shared_string(), false, false);
        }
    }

    const shared_string type = cobjs.get(call, hold_transfer_col_type);
    // Stays 0 when the call type or its state leaves the peer alone, or when there is no other
    // leg. The requesting leg keeps its new state either way.
    int32_t peer = 0;
    if (peer_touched(call, type))
        peer = find_other_leg(call, leg);
    if (peer != 0) {
        set_leg_state(peer, hold ? leg_state_onhold : leg_state_connected);
        if (hold) {
            put_on_hold(call, cobjs.get(call, hold_transfer_col_domain).to_int(), type, leg, peer);
        } else {
            bridge_legs(tables::legs.get(peer, hold_transfer_col_id), tables::legs.get(leg, hold_transfer_col_id));
            tables::legs.set(peer, col_moh, shared_string(), false, false);
        }
    }
    // Comes last so that the dialog states are worked out from the new states of both legs.
    hold_transfer_refresh_dialog_state(leg);
    if (peer != 0)
        hold_transfer_refresh_dialog_state(peer);
}

void handle_refer(const refer_request& request)
{
    refer_scope s{request};
    s.leg = hold_transfer_leg_of(request.port);
    if (s.leg == 0) {
        log_global_text(log_category_sip, 1, "Refer: Call %s not found", request.port);
        return;
    }
    s.call = tables::legs.get(s.leg, hold_transfer_col_ref).to_int();
    s.domain = tables::cobjs.get(s.call, hold_transfer_col_domain).to_int();
    s.ext = tables::legs.get(s.leg, hold_transfer_col_ext).to_int();

    const sip_uri target = refer_target(request.refer_to);
    const shared_string replaces = target.get_header("Replaces");

    // This test stands before the split below, so it stops attended and blind transfers alike.
    if (s.ext != 0 && get_account_setting(s.ext, shared_string("euse")).equals("hotel")) {
        log_call_global(log_category_app, 5, "User %s is not allowed to transfer a call",
                   account_name(s.ext));
        s.answer(404, "Not Found");
        return;
    }
    if (!replaces.empty())
        attended(s, replaces);
    else
        blind(s, target);
}

void handle_set_codec(const shared_string& port, const shared_string& codec)
{
    const int32_t leg = hold_transfer_leg_of(port);
    if (leg == 0) {
        log_global_text(log_category_sip, 1, "Set codec: Call %s not found", port);
        return;
    }
    tables::legs.set(leg, shared_string("codec"), codec, false, false);
    const int32_t call = tables::legs.get(leg, hold_transfer_col_ref).to_int();
    log_call_line(tables::cobjs.get(call, hold_transfer_col_domain).to_int(), log_category_sip, 7,
                  "Use codec %s for call-leg %s", codec, port);
}

} // namespace pbx
