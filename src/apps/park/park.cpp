// Parking a call in an orbit, the orbit's music and reminder, and finding
// a parked call.
#include "apps/park/park.h"

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "apps/attendant/attendant.h"
#include "apps/common/call_app.h"
#include "bus/media_cmds.h"
#include "bus/media_conn_msgs.h"
#include "call/call_log.h"
#include "call/call_object.h"
#include "call/call_timers.h"
#include "call/hangup.h"
#include "call/incall_ctrl.h"
#include "call/routing/dial.h"
#include "call/routing/ring.h"
#include "call/tracking_state.h"
#include "core/logging.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "db/moh_mask.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/table.h"
#include "presence/dialog_state.h"

namespace pbx {

namespace {

// Parks the far party of a user's call in an orbit account, plays it music and reminds someone
// after a while. park_call picks the call and a free orbit, park_call_in_orbit records parker, leg
// and orbit in the call's row, and orbit::start sets up music and timer. The "iu" column ties it
// together: an orbit that owns a call there counts as occupied, and find_parked_call finds the
// call again by it. When the timer fires, orbit::on_timeout hands the call to the attendant or the
// dial plan, or tries again later.
const shared_string park_col_ext("ext");
const shared_string park_col_ref("ref");
const shared_string park_col_hs("hs");
const shared_string park_col_ia("ia");
const shared_string park_col_iu("iu");
const shared_string park_col_leg("leg");
const shared_string park_col_id("id");
const shared_string park_col_type("type");
const shared_string park_col_domain("domain");
const shared_string park_col_orbits("orbits");
const shared_string park_timer_reminder("park_reminder");

// The account's "orbits", else its domain's.
shared_string park_orbit_list(int32_t account, int32_t domain)
{
    // An account's own list replaces the domain's; the two are not merged.
    shared_string list = get_account_setting(account, park_col_orbits);
    if (list.empty())
        list = tables::domains.get(domain, park_col_orbits);
    return list;
}

// The first call object (lowest id) the account owns; 0 when none.
int32_t park_owned_call(int32_t account) { return tables::cobjs.find(park_col_iu, shared_string(account)); }

} // namespace

// Prefers the leg whose call was put on hold last. While no held call has been seen, each further
// leg replaces the choice, so with hold times 0, 500, 0, 300 the second leg wins, and with 0, 0
// the last one. Returns 0 if the extension has no leg besides skip.
int32_t find_other_call_of_extension(int32_t extension, int32_t skip)
{
    int32_t chosen = 0;
    int64_t chosen_time = 0;
    for (const int32_t l : tables::legs.list(park_col_ext, shared_string(extension))) {
        if (l == skip)
            continue;
        const int32_t call = tables::legs.get(l, park_col_ref).to_int();
        const shared_string held = tables::cobjs.get(call, park_col_hs);
        const int64_t held_time = held.empty() ? 0 : int64_t(time_ms::parse(held).value);
        if (chosen_time == 0 || held_time > chosen_time) {
            chosen = l;
            chosen_time = held_time;
        }
    }
    return chosen;
}

// Returns the orbit account, or 0 when nothing was parked. Every check comes before
// park_call_in_orbit, so a failure leaves the call as it was.
int32_t park_call(int32_t domain, int32_t user, int32_t leg, const shared_string& orbit_name)
{
    const shared_string user_name = account_name(user);
    if (user != 0)
        log_call_line(domain, log_category_app, 5, "Park call from user %s", user_name);
    else if (orbit_name.empty())
        log_call_line(domain, log_category_app, 5, "Park call");
    else
        log_call_line(domain, log_category_app, 5, "Park call to %s", orbit_name);

    const int32_t chosen = find_other_call_of_extension(user, leg);
    if (chosen == 0) {
        log_call_line(domain, log_category_app, 5, "Could not find call of user %s that should be parked", user_name);
        return 0;
    }

    int32_t orbit_account = 0;
    if (orbit_name.empty()) {
        const shared_string list = park_orbit_list(user, domain);
        const string_vector names = split_words(list, ' ');
        for (const shared_string& name : names) {
            const int32_t candidate = find_account(domain, name);
            // The list order is the preference: the first name that is an orbit and owns no call
            // is taken. With "70 71" and a call in 70, the choice is 71.
            if (is_orbit(candidate) && park_owned_call(candidate) == 0) {
                orbit_account = candidate;
                break;
            }
        }
        if (orbit_account == 0) {
            if (!names.empty())
                log_call_line(domain, log_category_app, 5,
                              "The call of user %s cannot be parked as there was no free orbit available in %s",
                              user_name, list);
            else
                log_call_line(domain, log_category_app, 5, "No orbit found for %s", orbit_name);
            return 0;
        }
    } else {
        orbit_account = find_account(domain, orbit_name);
        if (!is_orbit(orbit_account)) {
            log_call_line(domain, log_category_app, 5, "No orbit found for %s", orbit_name);
            return 0;
        }
        if (park_owned_call(orbit_account) != 0) {
            log_call_line(domain, log_category_app, 8, "There is already a parked call in the orbit %s", orbit_name);
            return 0;
        }
        log_call_line(domain, log_category_app, 8, "Parking call on orbit %s", orbit_name);
    }

    const int32_t call = tables::legs.get(chosen, park_col_ref).to_int();
    // The user's own leg leads to the call, but the leg across from it is the one to be parked. A
    // call without such a leg has nobody to park.
    const int32_t parked = find_other_leg(call, chosen);
    if (parked == 0) {
        log_call_line(domain, log_category_app, 5, "Could not find call of user %s that should be parked", user_name);
        return 0;
    }
    park_call_in_orbit(user, call, parked, chosen, orbit_account, false);
    // Comes last, so that the orbit's state is worked out with the parked call already in place.
    calculate_dialog_state(orbit_account);
    return orbit_account;
}

int32_t park_call_in_orbit(int32_t parker, int32_t call, int32_t parked_leg, int32_t other_leg, int32_t orbit_account,
                           bool keep)
{
    table& cobjs = tables::cobjs;
    cobjs.set(call, park_col_ia, shared_string(parker), false, false);
    cobjs.set(call, park_col_leg, shared_string(parked_leg), false, false);
    cobjs.set(call, park_col_iu, shared_string(orbit_account), true, false);
    {
        // The inner block ends the orbit object's life before the call changes owner. start also
        // saves the call's type, which has to happen before set_call_owner makes it an orbit call.
        orbit parked(call, parked_leg);
        parked.start(keep);
    }
    set_call_owner(call, orbit_account, shared_string(call_type_orbit), 0);
    // Both directions are cleared, so that neither party's audio still goes to the other.
    // other_leg may be 0 when there is no second leg.
    if (other_leg != 0)
        post_clear_rtp_dest(tables::legs.get(other_leg, park_col_id));
    post_clear_rtp_dest(tables::legs.get(parked_leg, park_col_id));
    return call;
}

// The extension serves as parker and as orbit at once. As long as the account is no orbit, music
// and reminder come from the domain's settings.
void park_on_extension(int32_t call, int32_t other, int32_t leg, int32_t extension, bool keep)
{
    // The other party is the one parked; the asking leg stays with it.
    park_call_in_orbit(extension, call, other, leg, extension, keep);
}

void orbit::start(bool keep)
{
    set_call_object_state(cobj, shared_string());
    // With keep set, the other legs stay in the call while this one is parked.
    if (!keep)
        disconnect_other_legs(cobj, leg, 486, shared_string("Busy Here"));
    clear_call_timers(cobj, false);
    set_call_object_state(cobj, shared_string("dw"));

    slot_i8 = tables::cobjs.get(cobj, park_col_type);

    post_dialog_state(leg, call_id, shared_string(), false, false, false, shared_string(), 200, shared_string("Ok"),
                      false);
    set_call_state(cobj, "connected");

    shared_string source;
    shared_string seek;
    int32_t volume = 100;
    int32_t moh_row = 0;
    play_moh(source, seek, volume, moh_row);
    // The percentage is scaled so that 100 becomes 65536 and 50 becomes 32768.
    post_set_moh(call_id, source, seek, volume * 65536 / 100, 4);

    if (!is_extension(parker))
        return;
    // The orbit's value comes before the domain's. As "false" is not empty, an orbit can switch
    // the reminder off even where the domain has one. A value of zero or less counts as 60
    // seconds, while "30" gives a timer of 30000 ms.
    shared_string reminder = is_orbit(account) ? get_account_setting(account, shared_string("reminder")) : shared_string();
    if (reminder.empty())
        reminder = tables::domains.get(domain, shared_string("park_reminder"));
    if (reminder.empty() || reminder.equals("false"))
        return;
    int64_t seconds = reminder.to_int();
    if (seconds <= 0)
        seconds = 60;
    set_call_timer(cobj, seconds * 1000, park_timer_reminder, shared_string());
}

// volume must hold a default on entry, because it is left alone when the orbit's music row has
// none.
void orbit::play_moh(shared_string& source, shared_string& seek, int32_t& volume, int32_t& moh_row) const
{
    int moh_volume = volume;
    if (!is_orbit(account)) {
        domain_moh_source(domain, source, seek, moh_volume, moh_row);
        volume = moh_volume;
        return;
    }
    const int32_t row = get_account_setting(account, shared_string("moh")).to_int();
    const table& mohs = tables::mohs;
    const shared_string row_domain = mohs.get(row, park_col_domain);
    // The orbit's own row is used if it exists and belongs to this domain or to none. Otherwise
    // the domain's music plays, so one domain cannot play another's.
    if (row == 0 || !mohs.exists(row) || (!row_domain.empty() && row_domain.to_int() != domain)) {
        domain_moh_source(domain, source, seek, moh_volume, moh_row);
        volume = moh_volume;
        return;
    }
    source = moh_source_string(mohs.get(row, park_col_type), mohs.get(row, shared_string("file")));
    seek = mohs.get(row, shared_string("seek"));
    const shared_string own_volume = mohs.get(row, shared_string("volume"));
    if (!own_volume.empty())
        volume = own_volume.to_int();
    moh_row = row;
}

// Chooses whom to remind: the orbit's "destination", or the parker when that is empty. A free
// extension is called through the attendant, and a destination account of another kind is dialled
// with the parker's dial plan.
void orbit::on_timeout(const shared_string& name)
{
    if (!name.equals("park_reminder"))
        return;
    const shared_string destination =
        is_orbit(account) ? get_account_setting(account, shared_string("destination")) : shared_string();
    int32_t target = 0;
    if (destination.empty()) {
        if (is_extension(parker))
            target = parker;
    } else {
        const int32_t named = find_account(domain, destination);
        if (is_extension(named)) {
            target = named;
        } else if (named != 0) {
            const shared_string number = db_neighbours.normalize_phone_number(domain, destination);
            // The id is kept in a local, because cobj is cleared before the call is passed on.
            const int32_t call = cobj;
            cobj = 0; // the dialled call is no longer the orbit's
            dial_number(parker, get_dial_plan(parker), call, number);
            return;
        }
    }
    if (target != 0 && extension_is_free(target)) {
        log_call_line(domain, log_category_app, 5, "Park reminder");
        const int32_t call = cobj;
        cobj = 0; // handed to the auto attendant
        set_call_owner(call, 0, shared_string(call_type_attendant), 0);
        attendant reminder(call);
        reminder.start(target, false, 0);
        return;
    }
    log_call_line(domain, log_category_app, 5, "Park reminder failed, retry in 20 seconds");
    // The same timer name brings the call back to this method, so the attempt repeats every 20
    // seconds while the target stays busy.
    set_call_timer(cobj, 20000, park_timer_reminder, shared_string(account));
}

void orbit_timeout_of_call(int32_t call, const shared_string& name)
{
    // The timer belongs to the call and on_timeout uses no leg, hence the 0.
    orbit parked(call, 0);
    parked.on_timeout(name);
}

int32_t find_parked_call(int32_t account, const shared_string& orbit_name)
{
    const int32_t domain = account_domain(account);
    if (!orbit_name.empty()) {
        const int32_t named = find_account(domain, orbit_name);
        // An ivrnode account is accepted here as well, although park_call parks in orbits alone.
        if (!is_orbit(named) && !is_ivrnode(named))
            return 0;
        return park_owned_call(named);
    }
    const shared_string list = park_orbit_list(account, domain);
    const string_vector names = split_words(list, ' ');
    if (names.empty()) {
        const int32_t first =
            tables::cobjs.find2(park_col_domain, shared_string(domain), park_col_type, shared_string(call_type_orbit));
        // An extension as owner means that the call was parked on a phone through
        // park_on_extension, so it is not offered as an orbit's call.
        if (first == 0 || is_extension(tables::cobjs.get(first, park_col_iu).to_int()))
            return 0;
        return first;
    }
    // The order of the list decides, not the time of parking: with "70 71" a call in 70 is
    // returned even if the one in 71 has waited longer.
    for (const shared_string& name : names) {
        const int32_t candidate = find_account(domain, name);
        const int32_t found = is_orbit(candidate) ? park_owned_call(candidate) : 0;
        if (found != 0)
            return found;
    }
    return 0;
}

} // namespace pbx
