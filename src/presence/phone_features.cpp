/*
 * Turns the XML body of a phone's request into changes of the account's settings. parse_request
 * gathers everything the body asks for into one feature_request, and apply_phone_feature_event
 * then carries out a single kind of request from it. Forwarding and do-not-disturb are written as
 * account settings with audit entries, while agent login and logout are passed on through
 * accounts_neighbours.
 */
#include "presence/phone_features.h"

#include <algorithm>

#include "accounts/account_settings.h"
#include "accounts/audit_log.h"
#include "accounts/neighbours.h"
#include "core/format_text.h"
#include "core/xml_element.h"
#include "db/schema.h"

namespace pbx {

namespace {

// Element names, element values and setting names, all in lower case because the parsed names and
// keywords are lowered before they are compared.
struct phone_features_names_type {
    shared_string setforwarding{"setforwarding"}, setdonotdisturb{"setdonotdisturb"}, setagentstate{"setagentstate"},
        forwardingtype{"forwardingtype"}, activateforward{"activateforward"}, forwarddn{"forwarddn"},
        ringcount{"ringcount"}, donotdisturbon{"donotdisturbon"}, requestedagentstate{"requestedagentstate"},
        forwardimmediate{"forwardimmediate"}, forwardbusy{"forwardbusy"}, forwardnoans{"forwardnoans"},
        loggedon{"loggedon"}, loggedoff{"loggedoff"}, true_text{"true"}, false_text{"false"}, dnd{"dnd"},
        cfa{"cfa"}, cfb{"cfb"}, cfn{"cfn"}, cfn_timeout{"cfn_timeout"}, adr{"adr"};
};

const phone_features_names_type& phone_features_names()
{
    // Built on the first call, so the names do not depend on the order in which static objects of
    // different files are initialised.
    static const phone_features_names_type n;
    return n;
}

// A ring is counted as five seconds; a count beyond this is a phone's
// mistake, and the product must not overflow.
constexpr int32_t max_ring_count = 1000;

// The element's name without namespace prefix, in lower case.
shared_string local_name(const xml_element& e)
{
    // For "as:SetForwarding" the colon is at 2 and the length is 16, so the 13 characters from
    // position 3 remain and give "setforwarding". Without a colon the whole name is used.
    const int colon = e.name.find(":");
    const shared_string name = colon < 0 ? e.name : e.name.substr(colon + 1, e.name.length() - colon - 1);
    return name.to_lower();
}

// The values a request body gives; a value not given is empty.
struct feature_request {
    // The flags record which request elements occurred; the values below are shared by all of
    // them. An element given empty looks the same as one not given.
    bool forwarding = false, dnd = false, agent = false;
    shared_string type, activate, target, rings, dnd_on, agent_state;
};

void read_children(const shared_string& content, feature_request& r)
{
    const phone_features_names_type& n = phone_features_names();
    // xml_take_element cuts each element off the front of this copy, which is what ends the loop;
    // the caller's text stays whole.
    shared_string rest = content;
    while (!rest.empty()) {
        const xml_element child(xml_take_element(rest));
        const shared_string name = local_name(child);
        // Entities are resolved before the value is compared or stored. Keywords are lowered as
        // well, but the forwarding target keeps its case because it is stored as given.
        const shared_string value = xml_unescape(child.content);
        if (name.equals(n.forwardingtype))
            r.type = value.to_lower();
        else if (name.equals(n.activateforward))
            r.activate = value.to_lower();
        else if (name.equals(n.forwarddn))
            r.target = value;
        else if (name.equals(n.ringcount))
            r.rings = value;
        else if (name.equals(n.donotdisturbon))
            r.dnd_on = value.to_lower();
        else if (name.equals(n.requestedagentstate))
            r.agent_state = value.to_lower();
    }
}

// Top-level elements other than the three requests are skipped together with their children.
feature_request parse_request(const shared_string& body)
{
    const phone_features_names_type& n = phone_features_names();
    feature_request r;
    shared_string rest = body;
    while (!rest.empty()) {
        const xml_element e(xml_take_element(rest), true);
        const shared_string name = local_name(e);
        if (name.equals(n.setforwarding))
            r.forwarding = true;
        else if (name.equals(n.setdonotdisturb))
            r.dnd = true;
        else if (name.equals(n.setagentstate))
            r.agent = true;
        else
            continue;
        // Every request element fills the same structure, so if two of them give the same value
        // the later one stays.
        read_children(e.content, r);
    }
    return r;
}

// One audit entry attributed to the registration's address, with no login
// name.
void audit(int32_t account, int32_t registration, const shared_string& text)
{
    add_audit_log_entry(account, tables::registrations.get(registration, phone_features_names().adr), shared_string(),
                        text);
}

void audit(int32_t account, int32_t registration, const char* format, const shared_string& value)
{
    // The format must hold exactly one %s, which the value fills.
    shared_string text;
    format_text(text, format, 1, format_arg_string(value));
    audit(account, registration, text);
}

void apply_forwarding(int32_t account, int32_t registration, const feature_request& r)
{
    const phone_features_names_type& n = phone_features_names();
    // Only "true" switches forwarding on; any other value, or none, clears it. A type that matches
    // none of the three branches changes nothing.
    const bool on = r.activate.equals(n.true_text);
    if (r.type.equals(n.forwardimmediate)) {
        if (on)
            audit(account, registration, "Call forward to %s set from phone", r.target);
        else
            audit(account, registration, shared_string("Call forward cleared from phone"));
        // Clearing is done by storing an empty text, so no separate off switch is kept.
        set_account_setting(account, n.cfa, on ? r.target : shared_string());
    } else if (r.type.equals(n.forwardbusy)) {
        if (on)
            audit(account, registration, "Call forward on busy to %s set from phone", r.target);
        else
            audit(account, registration, shared_string("Call forward on busy cleared from phone"));
        set_account_setting(account, n.cfb, on ? r.target : shared_string());
    } else if (r.type.equals(n.forwardnoans)) {
        // Clearing returns early and leaves cfn_timeout as it was.
        if (!on) {
            audit(account, registration, shared_string("Call forward on no answer cleared from phone"));
            set_account_setting(account, n.cfn, shared_string());
            return;
        }
        set_account_setting(account, n.cfn, r.target);
        // Without a ring count the target is already stored and the existing timeout stays in
        // force, so the audit text names no seconds.
        if (r.rings.empty()) {
            audit(account, registration, "Call forward on no answer to %s set from phone", r.target);
            return;
        }
        // Clamping comes before the multiplication: 4 rings give 20 seconds, -3 gives 0, and 5000
        // is cut to 1000 and gives 5000 seconds.
        const int32_t seconds = std::clamp(r.rings.to_int(), 0, max_ring_count) * 5;
        shared_string text;
        format_text(text, "Call forward on no answer to %s after %d seconds set from phone", 2,
                    format_arg_string(r.target), format_arg_int(seconds));
        audit(account, registration, text);
        set_account_setting(account, n.cfn_timeout, shared_string(seconds));
    }
}

} // namespace

void apply_phone_feature_event(int32_t account, int32_t registration, const shared_string& body)
{
    const phone_features_names_type& n = phone_features_names();
    // The body is parsed completely before anything is applied, so the choice below depends on
    // which requests occur and not on their order.
    const feature_request r = parse_request(body);
    if (r.forwarding) {
        apply_forwarding(account, registration, r);
    } else if (r.dnd) {
        audit(account, registration, "DND set to %s set from phone", r.dnd_on);
        // The audit entry shows the phone's own word in lower case, while the setting is only ever
        // "true" or "false"; a missing value switches do-not-disturb off.
        set_account_setting(account, n.dnd, r.dnd_on.equals(n.true_text) ? n.true_text : n.false_text);
    } else if (r.agent) {
        // An agent state other than these two has no effect.
        if (r.agent_state.equals(n.loggedon))
            accounts_neighbours.acd_agent_login_all(account);
        else if (r.agent_state.equals(n.loggedoff))
            accounts_neighbours.acd_agent_logout_all(account);
    }
}

} // namespace pbx
