#include "call/routing/star_codes.h"

#include <set>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "bus/incall_msgs.h"
#include "call/call_log.h"
#include "call/call_object.h"
#include "call/dialplan/colines.h"
#include "call/hangup.h"
#include "call/neighbours.h"
#include "call/routing/route.h"
#include "db/schema.h"
#include "presence/dialog_state.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"

namespace pbx {

namespace {

const shared_string star_codes_col_ref("ref");
const shared_string star_codes_col_ext("ext");
const shared_string star_codes_col_trunk("trunk");
const shared_string star_codes_col_id("id");
const shared_string star_codes_col_to("to");
const shared_string star_codes_col_leg("leg");
const shared_string star_codes_col_domain("domain");
const shared_string request_terminated("Request Terminated");

// The codes that the feature codes carry out, in the order in which a
// dialled text is tested against them: a text that begins with two codes
// goes to the one listed first.
const char* const feature_code_columns[] = {
    "code_park",        "code_return",       "code_redial",       "code_cfr",         "code_cfaa",
    "code_cfae",        "code_cfad",         "code_cfat",         "code_cfbe",        "code_cfbd",
    "code_cfne",        "code_cfnd",         "code_bcide",        "code_bcidd",       "code_banoe",
    "code_banod",       "code_dnde",         "code_dndd",         "code_dndt",        "code_roomcleaned",
    "code_agent_login", "code_agent_logout", "code_agent_toggle", "code_play_recs",   "code_clrvm",
    "code_intercom",    "code_govm",         "code_sa",           "code_rec",         "code_transfer",
    "code_conf",        "code_trace",        "code_vme",          "code_vmd",         "code_barge",
    "code_listen",      "code_teach",        "code_mixin",        "code_white",       "code_black",
    "code_dnc",         "code_page",         "code_seize",        "code_unseize",     "code_readvm",
    "code_callcell",    "code_wakeup",       "code_credit",       "code_cleanup",     "code_c2",
    "code_c3",          "code_cm",           "code_ob",
};
static_assert(sizeof(feature_code_columns) / sizeof(feature_code_columns[0]) == 53);

shared_string star_codes_domain_column(int32_t domain, const char* column)
{
    return tables::domains.get(domain, shared_string(column));
}

int32_t leg_call(int32_t leg) { return tables::legs.get(leg, star_codes_col_ref).to_int(); }

// The lowest leg id of the call; 0 when it has none.
int32_t first_leg_of(int32_t call)
{
    for (int32_t leg : tables::legs.list(star_codes_col_ref, shared_string(call)))
        return leg;
    return 0;
}

// The call becomes the account's star-code call, and the feature codes
// take the text (prompts, setting changes, the answer to the caller).
void give_to_feature_codes(int32_t call, int32_t account, const shared_string& text)
{
    set_call_owner(call, account, shared_string(call_type_starcode), 0);
    call_neighbours.star_code_process(call, text, 0);
}

// Retrieve: a caller leaving a message in the account's mailbox ("*"), or
// a call parked in one of the account's orbits. False when nothing could be
// retrieved.
bool retrieve(int32_t call, int32_t leg, int32_t account, int32_t domain, const shared_string& text,
              const shared_string& rest)
{
    shared_string orbits = get_account_setting(account, shared_string("orbits"));
    if (orbits.empty())
        orbits = star_codes_domain_column(domain, "orbits");
    log_call_line(domain, log_category_app, 8, "Code retrieve %s from orbits %s", rest, orbits);

    if (rest.empty() && orbits.equals("*")) {
        give_to_feature_codes(call, account, text);
        return true;
    }
    if (rest.equals("*")) {
        const int32_t mailbox_call = tables::cobjs.find2(shared_string("iu"), shared_string(account),
                                                         shared_string("type"), shared_string(call_type_mailbox));
        const int32_t caller = mailbox_call ? tables::cobjs.get(mailbox_call, star_codes_col_leg).to_int() : 0;
        if (caller != 0 && tables::legs.exists(caller)) {
            set_call_owner(call, account, shared_string(call_type_starcode), 0);
            drop_after_connect(mailbox_call, leg, caller);
            post_reinvite(tables::legs.get(caller, star_codes_col_id), account_name_addr(account));
            return true;
        }
        log_call_line(domain, log_category_app, 8, "No call found for mailbox %s", account_name(account));
        return false;
    }
    const int32_t parked = call_neighbours.find_parked_call(account, rest);
    const int32_t parked_leg = parked ? first_leg_of(parked) : 0;
    if (parked_leg != 0) {
        drop_after_connect(parked, leg, parked_leg);
        post_reinvite(tables::legs.get(parked_leg, star_codes_col_id), tables::legs.get(parked_leg, star_codes_col_to));
        return true;
    }
    log_call_line(domain, log_category_app, 8, "Could not retrieve from orbit %s", rest);
    return false;
}

// Pickup of a ringing call: of the named extension, or (no name) of the
// account's pickup group.
bool pickup(int32_t leg, int32_t account, const shared_string& rest)
{
    const int32_t picked = rest.empty() ? call_neighbours.undirected_pickup(account, leg)
                                        : call_neighbours.directed_pickup(account, leg, rest, 1);
    if (picked == 0 || !tables::legs.exists(picked))
        return false;
    const int32_t picked_call = leg_call(picked);
    disconnect_other_legs(picked_call, picked, 1487, request_terminated);
    drop_after_connect(picked_call, leg, picked);
    return true;
}

// Whether the account may take over a leg of the call: it has a leg in
// that call itself, or it holds "barge" towards every account that has one.
// A call without any account's leg is nobody's to give away.
bool may_connect_into(int32_t account, int32_t target_call)
{
    std::set<int32_t> others;
    for (int32_t l : tables::legs.list(star_codes_col_ref, shared_string(target_call))) {
        const int32_t ext = tables::legs.get(l, star_codes_col_ext).to_int();
        if (ext == account && account != 0)
            return true;
        if (ext != 0)
            others.insert(ext);
    }
    if (others.empty())
        return false;
    for (int32_t other : others)
        if (!call_control.check_permission(account, other, shared_string("barge"), 0))
            return false;
    return true;
}

// Connect to a leg by its id: only a leg of the dialling call's domain,
// and only of a call the account may take over.
bool connect(int32_t leg, int32_t account, const shared_string& rest)
{
    const int32_t target = rest.to_int();
    if (target <= 0 || target == leg || !tables::legs.exists(target))
        return false;
    const int32_t target_call = leg_call(target);
    const int32_t own_call = leg_call(leg);
    if (target_call == 0 || target_call == own_call)
        return false;
    const shared_string target_domain = tables::cobjs.get(target_call, star_codes_col_domain);
    if (target_domain.empty() || !target_domain.equals(tables::cobjs.get(own_call, star_codes_col_domain)))
        return false;
    if (!may_connect_into(account, target_call))
        return false;
    disconnect_other_legs(target_call, target, 1487, request_terminated);
    drop_after_connect(target_call, leg, target);
    return true;
}

// Pulls a call back from the account's cell phone: the first trunk leg of
// the account is hung up and the dialling leg joins the other party of
// that leg's call. A trunk leg whose call has nobody else is hung up all
// the same, and the next one is tried.
bool cell_pickup(int32_t leg, int32_t account)
{
    std::vector<int32_t> own;
    for (int32_t l : tables::legs.list(star_codes_col_ext, shared_string(account)))
        own.push_back(l);
    for (int32_t cell_leg : own) {
        if (!tables::legs.exists(cell_leg) || tables::legs.get(cell_leg, star_codes_col_trunk).empty())
            continue;
        const int32_t cell_call = leg_call(cell_leg);
        hangup_leg(cell_call, cell_leg, 486, shared_string("Busy Here"));
        for (int32_t other : tables::legs.list(star_codes_col_ref, shared_string(cell_call))) {
            if (other == cell_leg)
                continue;
            drop_after_connect(cell_call, leg, other);
            return true;
        }
    }
    return false;
}

// Ends the CO-line seizure the account holds, if any: dialling a code uses
// up the line it seized beforehand.
void release_seized_line(int32_t account)
{
    if (account == 0)
        return;
    const int32_t line = tables::colines.find(shared_string("user"), shared_string(account));
    if (line != 0)
        coline_release(line);

}

} // namespace

bool begins_with_code(const shared_string& text, const shared_string& code)
{
    return !code.empty() && text.left(code.length()).equals(code);
}

bool match_star_code(int32_t domain, const shared_string& text)
{
    for (const char* column : feature_code_columns)
        if (begins_with_code(text, star_codes_domain_column(domain, column)))
            return true;
    return false;
}

bool has_trunk_leg(int32_t account)
{
    for (int32_t l : tables::legs.list(star_codes_col_ext, shared_string(account)))
        if (!tables::legs.get(l, star_codes_col_trunk).empty())
            return true;
    return false;
}

bool handle_star_code(int32_t call, int32_t leg, int32_t account, int32_t domain, const shared_string& text)
{
    if (text.empty())
        return false;
    log_call_line(domain, log_category_app, 8, "Handle star code %s", text);

    const shared_string code_retrieve = star_codes_domain_column(domain, "code_retrieve");
    if (begins_with_code(text, code_retrieve)) {
        if (retrieve(call, leg, account, domain, text, text.substr_from(code_retrieve.length())))
            return true;
        log_call_line(domain, log_category_app, 5, "Code retrieve failed %s", text);
        give_to_feature_codes(call, account, text);
        return true;
    }

    const shared_string code_pickup = star_codes_domain_column(domain, "code_pickup");
    if (begins_with_code(text, code_pickup)) {
        log_call_line(domain, log_category_app, 8, "Code pickup %s", text);
        if (pickup(leg, account, text.substr_from(code_pickup.length())))
            return true;
        log_call_line(domain, log_category_app, 5, "Code pickup failed %s", text);
        give_to_feature_codes(call, account, text);
        return true;
    }

    if (text.equals(star_codes_domain_column(domain, "code_c1")) ||
        (text.equals(star_codes_domain_column(domain, "code_c3")) && has_trunk_leg(account))) {
        log_call_line(domain, log_category_app, 8, "Code pickup cell %s", text);
        if (cell_pickup(leg, account))
            return true;
        log_call_line(domain, log_category_app, 5, "Code pickup cell failed %s", text);
        give_to_feature_codes(call, account, text);
        return true;
    }

    const shared_string code_connect = star_codes_domain_column(domain, "code_connect");
    if (begins_with_code(text, code_connect)) {
        log_call_line(domain, log_category_app, 8, "Code connect %s", text);
        if (connect(leg, account, text.substr_from(code_connect.length())))
            return true;
        log_call_line(domain, log_category_app, 5, "Connect failed %s", text);
        give_to_feature_codes(call, account, text);
        return true;
    }

    if (match_star_code(domain, text)) {
        log_call_line(domain, log_category_app, 8, "Other star code %s", text);
        give_to_feature_codes(call, account, text);
        release_seized_line(account);
        return true;
    }
    log_call_line(domain, log_category_app, 5, "%s does not match any star code", text);
    return false;
}

namespace {

// The number of a remembered party (a name-addr) and the call's new To,
// "number@host": call return and redial.
void dial_remembered(int32_t call, const shared_string& remembered, star_code_result& out)
{
    const name_addr party = name_addr::from_text(remembered);
    out.number = party.uri().number();
    if (out.number.empty())
        return;
    shared_string to = out.number;
    to.append('@');
    to.append(party.uri().host().to_lower());
    tables::cobjs.set(call, star_codes_col_to, to, false, false);
}

// The address-book speed dial of the account, else of the domain: its
// number, else its mobile, else its fax.
void speed_dial(int32_t call, int32_t account, int32_t domain, const shared_string& number, star_code_result& out)
{
    table& book = tables::adrbook;
    const shared_string domain_text(domain);
    int32_t row = book.find3(star_codes_col_domain, domain_text, shared_string("speed"), number, shared_string("user"),
                             shared_string(account));
    if (row == 0)
        row = book.find3(star_codes_col_domain, domain_text, shared_string("speed"), number, shared_string("user"),
                         shared_string());
    if (row == 0)
        return;
    shared_string found = book.get(row, shared_string("number"));
    if (found.empty())
        found = book.get(row, shared_string("mobile"));
    if (found.empty())
        found = book.get(row, shared_string("fax"));
    if (found.empty())
        return;
    out.number = found;

    shared_string full_name = book.get(row, shared_string("first"));
    full_name.append(' ');
    full_name.append(book.get(row, shared_string("name")));
    const shared_string display = full_name.trim_set(shared_string(" \t\r\n"));
    const name_addr from = name_addr::from_text(tables::cobjs.get(call, shared_string("from")));
    name_addr to = name_addr::from_uri(sip_uri::from_parts(from.uri().scheme(), found, domain_name(domain)));
    if (!display.empty())
        to.set_display_name(display);
    tables::cobjs.set(call, star_codes_col_to, to.to_string(), false, false);
}

} // namespace

star_code_result star_code_number(int32_t call, int32_t account, int32_t domain, const shared_string& number)
{
    star_code_result out;
    if (number.empty())
        return out;
    if (number.equals(star_codes_domain_column(domain, "code_return"))) {
        dial_remembered(call, get_account_setting(account, shared_string("call_return")), out);
        return out;
    }
    if (number.equals(star_codes_domain_column(domain, "code_redial"))) {
        dial_remembered(call, get_account_setting(account, shared_string("call_redial")), out);
        return out;
    }

    const shared_string code_intercom = star_codes_domain_column(domain, "code_intercom");
    if (begins_with_code(number, code_intercom)) {
        const shared_string rest = number.substr_from(code_intercom.length());
        const int32_t target = rest.empty() ? 0 : find_account(domain, rest);
        if (target == 0)
            return out;
        const bool allowed = call_control.check_permission(account, target, shared_string("picom"), 0);
        set_call_owner(call, 0, shared_string(call_type_attendant), 0);
        if (allowed) {
            call_neighbours.attendant_call_extension(call, rest);
            out.handed_over = true;
            return out;
        }
        log_call_line(domain, log_category_app, 5, "No permission to intercom from %s to %s", account_name(account),
                      account_name(target));
        return out;
    }

    const shared_string code_callcell = star_codes_domain_column(domain, "code_callcell");
    if (begins_with_code(number, code_callcell)) {
        const shared_string rest = number.substr_from(code_callcell.length());
        const int32_t target = rest.empty() ? 0 : find_account(domain, rest);
        if (target == 0)
            return out;
        if (target == account || call_control.check_permission(account, target, shared_string("pcc"), 1)) {
            set_call_owner(call, 0, shared_string(call_type_attendant), 0);
            call_neighbours.attendant_call_extension_direct(call, rest);
            out.handed_over = true;
            return out;
        }
        log_call_line(domain, log_category_app, 5, "No permission to call the cell phone to %s", number);
        return out;
    }

    out.speed_dial = true;
    speed_dial(call, account, domain, number, out);
    return out;
}

} // namespace pbx
