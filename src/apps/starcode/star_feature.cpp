// What a dialled feature code does: the domain's codes tested in a fixed
// order, the first that applies carried out; the account's own settings
// (forwarding, DND, caller ID, lists, ANI, room status, voicemail delivery)
// change here, the features on calls, agents and recordings in
// star_call_features.cpp.
#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/audit_log.h"
#include "accounts/neighbours.h"
#include "accounts/number_forms.h"
#include "apps/common/app_api.h"
#include "apps/flags/permissions.h"
#include "apps/starcode/star_code.h"
#include "call/call_log.h"
#include "call/neighbours.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "links/cdr/cdr_email.h"
#include "links/pms/pms.h"
#include "presence/dialog_neighbours.h"
#include "sip/name_addr.h"
#include "web/forms/phone_number.h"
#include "web/web_session.h"

namespace pbx {

namespace {

// A call whose record ended longer ago than this is no "last caller".
constexpr uint32_t starfeat_last_caller_seconds = 300;

shared_string starfeat_code(int32_t domain, const char* column)
{
    return tables::domains.get(domain, shared_string(column));
}

// The code equals the column's text.
bool starfeat_exact(const shared_string& code, const shared_string& column_text) { return code.equals(column_text); }

// The column is not empty and the code begins with it; rest is the code
// after it.
bool starfeat_prefix(const shared_string& code, const shared_string& column_text, shared_string& rest)
{
    // An empty column would be a prefix of every code, so a feature without a code must fail here.
    // With column "*72", the code "*72100" gives rest "100", and "*72" alone matches with an empty
    // rest, which callers treat as no argument typed. On failure rest keeps its old value.
    if (column_text.empty() || code.length() < column_text.length() ||
        code.left(column_text.length()).not_equals(column_text))
        return false;
    rest = code.substr_from(column_text.length());
    return true;
}

void starfeat_audit(int32_t account, int32_t leg, const char* format, const shared_string& code)
{
    // The session is filled from the leg, so that the audit entry can be tied to the call that
    // dialled the code. The format must hold one %s, which takes the code.
    web_session session;
    session_for_leg(session, leg);
    shared_string text;
    format_text(text, format, 1, format_arg_string(code));
    add_audit_log(account, session, text);
}

// A setting of the account's own that is followed by the status mail.
void starfeat_set_mailed(int32_t account, const char* name, const char* value)
{
    set_account_setting(account, shared_string(name), shared_string(value));
    accounts_neighbours.email_extension_status(account);
}
void starfeat_set_mailed(int32_t account, const char* name, const shared_string& value)
{
    set_account_setting(account, shared_string(name), value);
    accounts_neighbours.email_extension_status(account);
}

// The action URLs of the column, the account's first, then the domain's.
void starfeat_action_urls(int32_t account, const char* column)
{
    const int32_t domain = account_domain(account);
    const action_url_fields fields = {{shared_string("domain"), domain_name(domain)},
                                      {shared_string("extension"), account_name(account)}};
    const shared_string own = tables::users.get(account, shared_string(column));
    if (!own.empty())
        call_neighbours.action_url_send(domain, own, fields);
    // The domain's URL is sent in addition to the account's own, not as a fallback, so one change
    // can send two requests with the same fields. An empty column sends none.
    const shared_string shared = tables::domains.get(domain, shared_string(column));
    if (!shared.empty())
        call_neighbours.action_url_send(domain, shared, fields);
}

// One or more digits, the first character may be "+", 3 characters at least.
bool starfeat_phone_number(const shared_string& text)
{
    // The length includes the "+": "+12" passes with two digits, while "12" is too short. A
    // separator such as the dash in "1-23" makes the text no number.
    if (text.length() < 3)
        return false;
    const int first = text.at(0) == '+' ? 1 : 0;
    if (first >= text.length())
        return false;
    for (int i = first; i < text.length(); ++i)
        if (text.at(i) < '0' || text.at(i) > '9')
            return false;
    return true;
}

// The number of an ANI word: the word, or the part after its one colon;
// false for a word with more than one colon.
bool starfeat_ani_number(const shared_string& word, shared_string& number)
{
    // "home:5551" gives "5551" and a plain "5551" gives itself. For "a:b:c" number is set to "b:c"
    // although the result is false, so callers must test the result before they use number.
    const int colon = word.find(":");
    if (colon < 0) {
        number = word;
        return true;
    }
    number = word.substr_from(colon + 1);
    return number.find(":") < 0;
}

bool starfeat_ani_allowed(int32_t domain, int32_t account, const shared_string& number)
{
    // The number must arrive in global form, as the "nanpa" test and the list comparisons expect.
    // "ani" accepts everything.
    const shared_string policy = tables::domains.get(domain, shared_string("anipolicy"));
    if (policy.equals("ani"))
        return true;
    // "+1" and ten more characters make up the 12.
    if (policy.equals("nanpa"))
        return number.length() == 12 && number.left(2).equals("+1");
    if (policy.equals("domain")) {
        // The domain's own list is tried first, since a match there saves reading the setting of
        // every extension. After that, a number listed for one extension is open to all accounts
        // of the domain.
        if (number_in_pair_list(domain, tables::domains.get(domain, shared_string("ani")), number))
            return true;
        const resultset extensions =
            search_users(shared_string("domain"), shared_string(domain), shared_string("type"),
                         shared_string("extensions"));
        for (const int32_t extension : extensions)
            if (number_in_pair_list(domain, get_account_setting(extension, shared_string("ani")), number))
                return true;
        return false;
    }
    if (policy.equals("own"))
        return number_in_pair_list(domain, get_account_setting(account, shared_string("ani")), number);
    // An unset or unknown policy refuses every number.
    return false;
}

// Stores the account's ANI list. It is a column of the account's "users"
// row, which set_account_setting does not write for an extension.
void starfeat_store_ani(int32_t account, const shared_string& list)
{
    tables::users.set(account, shared_string("ani"), list, true, true);
}

} // namespace

bool number_in_pair_list(int32_t domain, const shared_string& list, const shared_string& number)
{
    for (const shared_string& word : split_words(list, ' ')) {
        shared_string listed;
        // Only the listed side is normalised; number is compared as it comes. A caller passing a
        // local form would therefore miss an entry that means the same number. The && also keeps a
        // word with several colons from being compared.
        if (starfeat_ani_number(word, listed) && normalize_phone_number(domain, listed).equals(number))
            return true;
    }
    return false;
}

void ani_list_put_first(int32_t domain, int32_t account, const shared_string& number)
{
    // The number comes in the domain's dialling form: the words are
    // compared in the normalised form, so that its bare and labelled copies
    // go whatever form they were stored in.
    const shared_string normalised = normalize_phone_number(domain, number);
    // The new list starts with the number as passed in, not with its normalised form, which serves
    // only for comparing. With the list "100 home:555 200" and the number 555 the result is "555
    // 100 200": the labelled copy goes together with its label.
    shared_string list = number;
    for (const shared_string& word : split_words(get_account_setting(account, shared_string("ani")), ' ')) {
        shared_string listed;
        // A word with more than one colon fails the first test and is carried over unchanged, so
        // entries that cannot be read are not lost.
        if (starfeat_ani_number(word, listed) && normalize_phone_number(domain, listed).equals(normalised))
            continue;
        list.append(" ");
        list.append(word);
    }
    starfeat_store_ani(account, list);
}

void star_code_pms_dnd(const shared_string& account_name, int32_t domain, bool on)
{
    pms_connection* link = pms_find(domain);
    if (link == nullptr)
        return;
    const shared_string flag(on ? "1" : "0");
    log_call_global(log_category_webserver, 8, "PMS: DND %s message sent from domain %s", flag, domain_name(domain));
    pms_dnd_status(*link, account_name, flag);
}

bool send_last_cdr_email(int32_t account)
{
    // Row 0 means that no call record carries the account in `u`.
    const int32_t row = tables::cdre.last_where(shared_string("u"), shared_string(account));
    if (row == 0)
        return false;
    send_cdr_email(row);
    return true;
}

bool star_code::mark_number(int32_t owner, const shared_string& number_text, const shared_string& column,
                            const shared_string& value)
{
    shared_string number = number_text;
    if (number.empty()) {
        const int32_t row = tables::cdre.last_where(shared_string("u"), shared_string(owner));
        if (row == 0)
            return false;
        const time_ms ended = time_ms::parse(tables::cdre.get(row, shared_string("e")));
        const time_ms now = time_ms::now();
        // The order of the two times is tested first, so a record ending at or after now counts as
        // recent without a difference being taken. An end exactly 300 seconds ago is still
        // accepted.
        if (ended < now && time_ms::diff_seconds(now, ended) > starfeat_last_caller_seconds)
            return false;
        const shared_string caller = name_addr::from_text(tables::cdre.get(row, shared_string("f"))).uri().number();
        // Short extension numbers such as "40" would fail the digit test, so a known account of
        // the owner's domain is accepted first. A caller text that is neither, for example a word
        // in place of a number, leaves number empty and nothing is marked.
        if (find_account(account_domain(owner), caller) > 0 || starfeat_phone_number(caller))
            number = caller;
    }
    if (number.empty())
        return false;
    // Set only once a number is certain, so a failed mark leaves i1 as it was.
    i1 = number;
    table& book = tables::adrbook;
    const shared_string user(owner);
    // The lookup by number and user keeps one entry per number for each owner. Marking it again
    // changes just the given column: since white and black share `type`, the later one replaces
    // the earlier, while `dnc` stands beside them.
    int32_t row = book.find2(shared_string("number"), number, shared_string("user"), user);
    if (row == 0) {
        row = book.create(false);
        book.set(row, shared_string("domain"), shared_string(domain), false, false);
        book.set(row, shared_string("user"), user, false, false);
        book.set(row, shared_string("number"), number, false, false);
        book.set(row, shared_string("display_number"), number, false, false);
    }
    book.set(row, column, value, true, false);
    return true;
}

bool star_code::forwarding_allowed(const shared_string& target)
{
    // Accounts of the domain and an empty target pass for every caller, so only outside numbers
    // reach the tests below.
    if (target.empty() || find_account(domain, target) > 0)
        return true;
    // The account's own phone: the call's first leg is the account's and
    // came from no trunk (a caller ID naming the owner's cell phone can be
    // made up).
    table& legs = tables::legs;
    if (legs.get(leg, shared_string("ext")).to_int() == account && legs.get(leg, shared_string("trunk")).empty())
        return true;
    // The list is the last way to a yes: it decides for calls that came over a trunk or whose leg
    // belongs to another extension.
    if (name_matches_list(target, get_account_setting(account, shared_string("predir")), false))
        return true;
    log_call_line(domain, log_category_app, 3,
                  "Forwarding of %s to the outside number %s refused: the call is not from the account's own phone",
                  account_name(account), target);
    return false;
}

// Returns the state word after the feature's changes are already stored; process then plays that
// state. Because many tests match by prefix, their order decides between overlapping codes: with
// "*7" as a prefix code, a "*78" tested later would not be reached. Moving a test can therefore
// change what a dialled code does. A helper may also hand the call over, which process recognises
// by cobj 0.
shared_string star_code::feature(const shared_string& dialled, bool flag)
{
    // An empty code would equal every unset column in the exact tests, and so set off the first
    // feature the domain has no code for.
    if (dialled.empty())
        return shared_string("unavail");
    shared_string code = dialled;
    shared_string rest;
    const auto column = [this](const char* name) { return starfeat_code(domain, name); };
    shared_string word;

    if (starfeat_exact(code, column("code_trace")))
        return shared_string(send_last_cdr_email(account) ? "trace" : "unavail");

    // Each row holds the domain's code column, the address book column, the value to store and the
    // state word.
    static constexpr const char* marks[][4] = {{"code_white", "type", "white", "white"},
                                               {"code_black", "type", "black", "black"},
                                               {"code_dnc", "dnc", "true", "dnc"}};
    for (const auto& m : marks) {
        if (!starfeat_prefix(code, column(m[0]), rest))
            continue;
        // An empty rest stays empty and is not converted, because mark_number reads it as a
        // request for the last caller.
        const shared_string number = rest.empty() ? rest : to_global_number(domain, 0, rest);
        // A failed mark does not end the search: the remaining tests still see the code, and it
        // comes out as "unavail" if none of them applies.
        if (cobj != 0 && mark_number(account, number, shared_string(m[1]), shared_string(m[2])))
            return shared_string(m[3]);
    }

    // The switches below share one pattern: write the audit entry, store the setting and send the
    // status mail, then return the word whose prompt confirms it.
    if (starfeat_exact(code, column("code_bcide"))) {
        starfeat_audit(account, leg, "Block caller-ID (%s) is on", code);
        starfeat_set_mailed(account, "block_cid", "true");
        return shared_string("bcide");
    }
    if (starfeat_exact(code, column("code_bcidd"))) {
        starfeat_audit(account, leg, "Block caller-ID (%s) is off", code);
        starfeat_set_mailed(account, "block_cid", "false");
        return shared_string("bcidd");
    }
    // Nothing is changed yet; "cfr1" is a waiting state, so its prompt repeats while the caller
    // has keys to press.
    if (starfeat_exact(code, column("code_cfr")))
        return shared_string("cfr1");

    if (starfeat_prefix(code, column("code_sa"), rest)) {
        if (rest.empty())
            return shared_string("numnotfound");
        // The policy is tested on the global form, while i1 and the stored list take the local
        // form.
        const shared_string number = to_global_number_for_domain(domain, rest);
        if (!starfeat_ani_allowed(domain, account, number))
            return shared_string("numnotfound");
        i1 = global_to_local_number(domain, number);
        const shared_string policy = tables::domains.get(domain, shared_string("anipolicy"));
        // These policies do not consult the account's list, so it can shrink to the chosen number.
        // Under "domain" and "own" the list itself grants the numbers: with "A B C" and B chosen
        // it becomes "B A C", and C can still be chosen next time. Replacing it there would take A
        // and C away from the account.
        if (policy.equals("ani") || policy.equals("nanpa"))
            starfeat_store_ani(account, i1);
        else
            ani_list_put_first(domain, account, i1);
        return shared_string("thanks");
    }

    // The toggle does no work itself but rewrites the code, so it must stand before the tests for
    // code_cfad and code_cfae. With "*73" as toggle and "*72" as code_cfae, "*73100" becomes
    // "*72100" when `cfa` is empty. Audit entries then show the rewritten code.
    if (starfeat_prefix(code, column("code_cfat"), rest)) {
        shared_string rewritten;
        if (get_account_setting(account, shared_string("cfa")).empty()) {
            rewritten = column("code_cfae");
            rewritten.append(rest);
        } else {
            // The typed number is dropped here, because the code for switching off is matched
            // exactly and would fail with digits after it.
            rewritten = column("code_cfad");
        }
        code = rewritten;
    }

    // Each row holds the code column, the audit text, the setting and the state word. Off is
    // stored as an empty setting, which is also what the toggle above looks for.
    static constexpr const char* forward_off[][4] = {{"code_cfad", "Call forward off (%s)", "cfa", "cfad"},
                                                     {"code_cfbd", "Call forward on busy off (%s)", "cfb", "cfbd"},
                                                     {"code_cfnd", "Call forward on no answer off (%s)", "cfn", "cfnd"}};
    for (const auto& f : forward_off) {
        if (!starfeat_exact(code, column(f[0])))
            continue;
        starfeat_audit(account, leg, f[1], code);
        starfeat_set_mailed(account, f[2], "");
        return shared_string(f[3]);
    }

    {
        const shared_string off_code = column("code_dndd");
        const shared_string on_code = column("code_dnde");
        const shared_string toggle_code = column("code_dndt");
        // Unset columns are ruled out one by one, so that two empty codes do not pass for a shared
        // one.
        bool off = !off_code.empty() && off_code.equals(code);
        bool on = !on_code.empty() && on_code.equals(code);
        // A domain may use one code for both directions. If "*78" is both on and off, both flags
        // are true and the stored setting decides: "true" switches off, any other value, even an
        // unset one, switches on. After this exactly one flag is true.
        if ((!toggle_code.empty() && toggle_code.equals(code)) || (off && on)) {
            off = get_account_setting(account, shared_string("dnd")).equals("true");
            on = !off;
        }
        if (off) {
            starfeat_audit(account, leg, "DND off (%s)", code);
            starfeat_set_mailed(account, "dnd", "false");
            // The auto-callback check waits until DND is stored as off, and is left out while any
            // leg carries the account in `ext`.
            if (tables::legs.count(shared_string("ext"), shared_string(account)) == 0)
                dialog_neighbours.check_auto_callback(account);
            starfeat_action_urls(account, "acturl_cleardnd");
            star_code_pms_dnd(account_name(account), account_domain(account), false);
            return shared_string("dndd");
        }
        if (on) {
            starfeat_audit(account, leg, "DND on (%s)", code);
            starfeat_set_mailed(account, "dnd", "true");
            // The URLs and the PMS message follow the stored setting, as they do when DND goes
            // off; only the auto-callback check has no counterpart here.
            starfeat_action_urls(account, "acturl_dnd");
            star_code_pms_dnd(account_name(account), account_domain(account), true);
            return shared_string("dnde");
        }
    }

    if (starfeat_prefix(code, column("code_roomcleaned"), rest)) {
        bool has_digit = false;
        for (int i = 0; i < rest.length(); ++i)
            has_digit = has_digit || (rest.at(i) >= '0' && rest.at(i) <= '9');
        // A rest without any digit means status 1. Typed values from 0 to 10 are kept, so "3"
        // gives 3 and "0" gives 0, while "15" falls back to 1.
        int32_t status = has_digit ? rest.to_int() : 1;
        if (status < 0 || status > 10)
            status = 1;
        // The action URLs go out whether or not the domain has a PMS link; only the room status
        // message depends on one.
        starfeat_action_urls(account, "acturl_roomcleaned");
        const int32_t own_domain = account_domain(account);
        if (pms_connection* link = pms_find(own_domain)) {
            log_call_global(log_category_webserver, 8, "PMS: Room cleaned message sent from domain %s",
                            domain_name(own_domain));
            pms_room_status(*link, account_name(account), shared_string(status));
        }
        i1 = shared_string(status);
        return shared_string("roomcleaned");
    }

    // The chain stops at the first helper that applies, so word holds its answer and the later
    // helpers do not run for this code.
    if (agent_feature(code, word) || recordings_feature(code, word) || intercom_feature(code, word))
        return word;

    // The cell-phone call menu dials out as the account: only for the
    // account's own phones (its desk phone, its cell phone on a trunk call),
    // never for a caller who reached the account's mailbox from elsewhere.
    if (!flag && starfeat_prefix(code, column("code_cm"), rest) &&
        tables::legs.get(leg, shared_string("ext")).to_int() != account) {
        log_call_line(domain, log_category_app, 3,
                      "Call menu of %s refused: the call is not from one of the account's own phones",
                      account_name(account));
        return shared_string("not_allowed");
    }

    if (starfeat_exact(code, column("code_clrvm"))) {
        starfeat_audit(account, leg, "Clear VM indicator (%s)", code);
        // Stored without the status mail that the switches above send; the phones are told through
        // the message-waiting notice instead.
        set_account_setting(account, shared_string("vm_indicator"), shared_string());
        accounts_neighbours.mwi_notify_account(account, 0);
        return shared_string("clrvm");
    }

    if (mailbox_feature(code, flag, word))
        return word;

    if (starfeat_exact(code, column("code_banoe"))) {
        starfeat_audit(account, leg, "Block anonymous calls on (%s)", code);
        starfeat_set_mailed(account, "anonymous", "true");
        return shared_string("banoe");
    }
    if (starfeat_exact(code, column("code_banod"))) {
        starfeat_audit(account, leg, "Block anonymous calls off (%s)", code);
        starfeat_set_mailed(account, "anonymous", "false");
        return shared_string("banod");
    }
    if (starfeat_exact(code, column("code_vme"))) {
        // Delivery by mail needs an address, so this is tested before anything is logged or
        // stored: a refused code leaves no audit entry and no half-made change.
        if (get_account_setting(account, shared_string("email_address")).empty())
            return shared_string("unavail");
        starfeat_audit(account, leg, "Activate voicemail (%s)", code);
        set_account_setting(account, shared_string("vmail_option"), shared_string("read"));
        set_account_setting(account, shared_string("email_vmail"), shared_string("attach"));
        return shared_string("vme");
    }
    if (starfeat_exact(code, column("code_vmd"))) {
        starfeat_audit(account, leg, "Deactivate voicemail (%s)", code);
        // Both settings change together, as they do when switching on: "read" pairs with "attach",
        // and "keep" with "none". No address is needed in this direction.
        set_account_setting(account, shared_string("vmail_option"), shared_string("keep"));
        set_account_setting(account, shared_string("email_vmail"), shared_string("none"));
        return shared_string("vmd");
    }

    if (starfeat_prefix(code, column("code_cfaa"), rest)) {
        if (get_account_setting(account, shared_string("predir")).empty()) {
            set_state(shared_string("not_allowed"));
        } else {
            // i2 holds the typed target for the "cfaa" state, and is empty when only the code was
            // dialled.
            i2 = rest;
            if (rest.empty())
                return shared_string("cfaa");
            const int32_t target = find_account(domain, rest);
            const shared_string type = target > 0 ? tables::users.get(target, shared_string("type")) : shared_string();
            if (target == 0)
                set_state(shared_string("not_exist"));
            else if (type.equals("attendants") || type.equals("acds") || type.equals("hunts"))
                return shared_string("cfaa");
            else
                set_state(shared_string("not_allowed"));
        }
    }

    if (starfeat_prefix(code, column("code_cfae"), rest)) {
        // Without a number nothing is stored yet: "cfae" is followed by "cfae1" when its prompt
        // ends. With a number the answer is "cfae2", which has no follow-on, so the call ends
        // after the confirmation.
        if (rest.empty())
            return shared_string("cfae");
        // One leading dash is dropped, so "-100" and "100" name the same target. The empty rest
        // has already returned, so there is a first character to look at.
        i1 = rest.at(0) == '-' ? rest.substr_from(1) : rest;
        // Forwarding to oneself is taken as switching off: `cfa` is cleared and the caller hears
        // "cfad". This must come before forwarding_allowed, which would let the account through as
        // one of the domain's own and leave it forwarded to itself.
        if (find_account(domain, i1) == account) {
            starfeat_audit(account, leg, "Call redirection (%s)", code);
            starfeat_set_mailed(account, "cfa", "");
            return shared_string("cfad");
        }
        // The permission test comes before the audit entry and the setting, so a refused target
        // changes neither.
        if (!forwarding_allowed(i1))
            return shared_string("not_allowed");
        starfeat_audit(account, leg, "Set call redirection (%s)", code);
        starfeat_set_mailed(account, "cfa", i1);
        return shared_string("cfae2");
    }
    if (starfeat_prefix(code, column("code_cfbe"), rest)) {
        if (rest.empty())
            return shared_string("cfbe");
        // i1 keeps the target for the state that follows, also when it is refused just below.
        i1 = rest;
        if (!forwarding_allowed(i1))
            return shared_string("not_allowed");
        starfeat_audit(account, leg, "Call forward on busy (%s)", code);
        starfeat_set_mailed(account, "cfb", rest);
        return shared_string("cfbe2");
    }
    // Takes the same path as forwarding on busy, with `cfn` as the setting and "cfne", followed by
    // "cfne1", when no number was typed.
    if (starfeat_prefix(code, column("code_cfne"), rest)) {
        if (rest.empty())
            return shared_string("cfne");
        i1 = rest;
        if (!forwarding_allowed(i1))
            return shared_string("not_allowed");
        starfeat_audit(account, leg, "Call forward on no answer (%s)", code);
        starfeat_set_mailed(account, "cfn", rest);
        return shared_string("cfne2");
    }

    if (park_feature(code, word))
        return word;

    // Only the state is entered here; "re" is a waiting state, so the caller has until its time
    // limit to type.
    if (starfeat_exact(code, column("code_retrieve")))
        return shared_string("re");

    if (call_feature(code, word))
        return word;

    if (starfeat_exact(code, column("code_credit")))
        return shared_string("credit");

    if (room_feature(code, word))
        return word;

    // Codes no test claimed end here, as do those whose marking failed above.
    return shared_string("unavail");
}

} // namespace pbx
