/*
 * Fills the entries through which other folders call the CSTA and SOAP code, so that they need not
 * include its headers. An entry has to be set before its first use, so this runs ahead of the
 * servers that call through them.
 */
#include "cti/wire.h"

#include "accounts/neighbours.h"
#include "apps/acd/acd.h"
#include "apps/caller/caller.h"
#include "apps/neighbours.h"
#include "call/neighbours.h"
#include "cti/csta/csta_dispatch.h"
#include "cti/csta/csta_events.h"
#include "cti/csta/csta_features.h"
#include "cti/csta/csta_play.h"
#include "cti/csta/csta_transport.h"
#include "cti/neighbours.h"
#include "cti/soap/envelope.h"
#include "cti/soap/soap_dispatch.h"
#include "cti/soap/soap_transfer.h"
#include "links/neighbours.h"
#include "presence/dialog_neighbours.h"
#include "web/forms/csta_trusted.h"
#include "web/neighbours.h"

namespace pbx {

void wire_cti()
{
    web_neighbours.csta_process_request = csta_process_request;
    web_neighbours.csta_remove_session = csta_remove_session;
    accounts_neighbours.csta_notify_feature = csta_notify_feature;
    dialog_neighbours.csta_notify_extension = csta_notify_extension;
    dialog_neighbours.csta_notify_ivr_node = csta_notify_ivr_node;
    call_neighbours.csta_stop_event = csta_stop_event;
    apps_neighbours.csta_dtmf_detected_event = csta_dtmf_detected_event;
    // The links and the apps each have their own set of entries, so the same function is assigned
    // twice.
    links_neighbours.soap_wrap_envelope = soap_wrap_envelope;
    apps_neighbours.soap_wrap_envelope = soap_wrap_envelope;
    // From here the direction turns: cti_neighbours holds what the CTI code itself calls in the
    // apps and web folders.
    cti_neighbours.acd_agent_csta_state = acd_agent_csta_state;
    // Clients on the machines of "csta_trusted_ip" need no login.
    cti_neighbours.csta_trusted_peer = csta_trusted_peer;
    // MakeCall starts a click-to-dial call.
    cti_neighbours.click_to_dial = click_to_dial;
    cti_neighbours.click_to_dial2 = click_to_dial2;
    // Set in web_dispatch, not in web_neighbours as the CSTA entries are.
    web_dispatch.soap_process_request = soap_process_request;
    apps_neighbours.soap_ivr_input_event = soap_ivr_input_event;
    apps_neighbours.soap_acd_welcome_event = soap_acd_welcome_event;
}

} // namespace pbx
