#include "presence/wire.h"

#include "accounts/neighbours.h"
#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "callport/neighbours.h"
#include "db/neighbours.h"
#include "presence/dialog_info.h"
#include "presence/dialog_neighbours.h"
#include "presence/feature_states.h"
#include "presence/live_contacts.h"
#include "presence/notice_msgs.h"
#include "presence/neighbours.h"
#include "presence/phone_features.h"
#include "presence/pickup_groups.h"
#include "presence/reg_control.h"
#include "presence/reg_in.h"
#include "presence/reg_policy.h"
#include "presence/registration_history.h"
#include "presence/registration_msgs.h"
#include "presence/trunk_registration.h"
#include "presence/user_state.h"
#include "sip/neighbours.h"

namespace pbx {

namespace {

// What a call port ringing a registration reads of its binding.
bool registration_of_port(const shared_string& call_id, registration_view& out)
{
    binding_route route;
    if (!read_binding_route(call_id, route))
        return false;
    out.connection = route.socket;
    out.source = route.source;
    out.transport = route.transport;
    out.flow = route.use_flow;
    out.user_agent = route.user_agent;
    return true;
}

void contacts_of_account(int32_t account, account_contacts& out) { get_account_contacts(out, account); }

} // namespace

void wire_presence()
{
    callport_neighbours.find_registration = registration_of_port;
    // The receive filter: a request of an unknown domain passes when a
    // binding has its Call-ID; a closed connection takes its bindings.
    sip_neighbours.has_registration = has_binding;
    sip_neighbours.stream_closed = remove_stream_bindings;
    // The call ports' entry of requests: REGISTERs and SUBSCRIBEs outside
    // dialogs, the bindings that vouch for a request's source.
    callport_neighbours.authenticate_by_transport = authenticate_by_transport;
    callport_neighbours.take_register_request = take_register_request;
    callport_neighbours.binding_domain = binding_domain;
    callport_neighbours.source_registered = source_registered;
    callport_neighbours.registration_of_request = find_registration_of_request;
    // The registration messages both ways: the control half's policy (74),
    // answers (44) and new passwords (69) reach the bindings; the server
    // half's questions (33), requests (42) and refreshes (43) reach the
    // control side's decisions.
    register_registration_handlers();
    // The binding commands of the control half: NOTIFYs (52) and other
    // requests (51) to registered phones, and the reset (48) that empties
    // the maps.
    register_notice_handlers();
    bus_neighbours.clear_registrations = clear_registrations;

    // The control side: the registration that went (41), the credentials,
    // live contacts, history and phone index the accounts and the database
    // ask for.
    register_bus_handler(bus_direction::to_control, to_control::registration_gone, on_registration_gone);
    db_neighbours.update_phone_account_index = update_phone_account_index;
    accounts_neighbours.phones_of_account = phones_of_account;
    accounts_neighbours.push_registration_credentials = push_registration_credentials;
    accounts_neighbours.registration_status_mail = registration_status_mail;
    accounts_neighbours.registration_history_add = registration_history_add;
    accounts_neighbours.get_account_contacts = contacts_of_account;
    accounts_neighbours.account_contacts_release = account_contacts_release;

    // The SIP trunks: registration, identification and keep-alives.
    wire_trunks();

    // Pick-up groups: the database rebuilds them after the load, the
    // accounts after a change of "pickups" or a deletion; every dialog
    // recalculation refreshes the watchers of the extension.
    db_neighbours.update_pickup_state = update_pickup_state;

    // Feature keys: the account settings ("dnd", "cfa") change them, an
    // account's deletion drops them, new key subscriptions ask for them.
    accounts_neighbours.set_user_feature_state = set_user_feature_state;
    accounts_neighbours.erase_user_feature_states = erase_user_feature_states;
}

} // namespace pbx
