#include "script/wire.h"

#include "accounts/neighbours.h"
#include "apps/messaging/neighbours.h"
#include "apps/messaging/sms.h"
#include "bus/media_cmds_neighbours.h"
#include "call/neighbours.h"
#include "core/neighbours.h"
#include "db/neighbours.h"
#include "links/billing/neighbours.h"
#include "links/neighbours.h"
#include "presence/dialog_neighbours.h"
#include "prov/neighbours.h"
#include "rest/neighbours.h"
#include "rest/resources/neighbours.h"
#include "script/bindings/locations.h"
#include "script/graphics/gray_image.h"
#include "script/hooks/acme_billing_hooks.h"
#include "script/hooks/app_hooks.h"
#include "script/hooks/event_hooks.h"
#include "script/hooks/location_hooks.h"
#include "script/hooks/lookup_sms_hooks.h"
#include "script/hooks/media_hooks.h"
#include "script/hooks/provisioning_hooks.h"
#include "script/hooks/trunk_hooks.h"
#include "script/neighbours.h"
#include "script/script_heap.h"
#include "script/script_host.h"
#include "script/script_loader.h"
#include "web/neighbours.h"

namespace pbx {

namespace {

void wire_trunk_number(int32_t trunk, const shared_string& uri, const shared_string& to, const shared_string& from,
                       const shared_string& pai, const shared_string& ppi, const shared_string& rpi, shared_string& did,
                       shared_string& ani)
{
    jsTrunkNumber(trunk, uri, to, from, pai, ppi, rpi, did, ani);
}

void wire_model_http(const shared_string& mac, const shared_string& user_agent, shared_string& vendor,
                     shared_string& model, shared_string& version)
{
    phone_model found;
    if (!jsGetVendorModelHttp(mac, user_agent, found))
        return;
    vendor = found.vendor;
    model = found.model;
    version = found.version;
}

// The model script's answers in the record the provisioning code reads;
// no object when the script failed or answered no object.
pnp_script_answer wire_model_sip(const shared_string& vendor, const shared_string& model,
                                 const shared_string& version)
{
    pnp_script_answer answer;
    sip_phone_model found;
    if (!jsGetVendorModelSip(vendor, model, version, found))
        return answer;
    answer.object = true;
    answer.vendor = found.vendor;
    answer.model = found.model;
    answer.version = found.version;
    answer.url = found.url;
    answer.notify = found.notify;
    return answer;
}

pnp_script_answer wire_model_tftp(const shared_string& file_name, const shared_string& second)
{
    pnp_script_answer answer;
    tftp_phone_model found;
    if (!jsGetVendorModelTftp(file_name, second, found))
        return answer;
    answer.object = true;
    answer.vendor = found.vendor;
    answer.model = found.model;
    answer.version = found.version;
    answer.mac = found.mac;
    answer.response = found.response;
    answer.encoding = found.encoding;
    answer.show = found.show;
    return answer;
}

pnp_script_answer wire_model_dhcp(const shared_string& mac, const shared_string& vci, const shared_string& hostname,
                                  const shared_string& address)
{
    pnp_script_answer answer;
    phone_model found;
    if (!jsGetVendorModelDhcp(mac, vci, hostname, address, found))
        return answer;
    answer.object = true;
    answer.vendor = found.vendor;
    answer.model = found.model;
    answer.version = found.version;
    return answer;
}

void wire_rps(const shared_string& operation, const shared_string& mac, const shared_string& domain, int http_port,
              int https_port)
{
    jsRps(operation, mac, domain, http_port, https_port);
}

// The REST user settings hand the ten location fields in their own record.
void wire_user_location(int32_t domain, int32_t account, const user_location_fields& f)
{
    location_address a;
    a.name = f.name;
    a.comment = f.comment;
    a.street = f.street;
    a.apartment = f.apartment;
    a.city = f.city;
    a.state = f.state;
    a.zip = f.zip;
    a.country = f.country;
    a.latitude = f.latitude;
    a.longitude = f.longitude;
    store_location(domain, account, a);
}

} // namespace

void wire_script()
{
    // The gauge "memory_javascript" of the resource sampler.
    neighbours.script_heap_bytes = script_heap_bytes;
    // The Event text of each check-sync NOTIFY comes from "checksync.js".
    accounts_neighbours.jsCheckSync = jsCheckSync;

    // Calls: events and CDRs to system.emit, the trunk scripts, the caller
    // lookup and the billing script.
    call_neighbours.jsEmitCdr = jsEmitCdr;
    call_neighbours.jsEmitCallEvent = jsEmitCallEvent;
    call_neighbours.jsTrunkNumber = wire_trunk_number;
    call_neighbours.jsLookup = jsLookup;
    call_control.jsTrunkHeaders = jsTrunkHeaders;
    call_control.jsBillAccount = jsBillAccount;
    billing_neighbours.run_billing_script = run_billing_script;

    // Certificates of host names ("acme.js").
    db_neighbours.jsAcmeCreate = jsAcmeCreate;
    db_neighbours.jsAcmeDelete = jsAcmeDelete;

    // Speech for missing prompts; dialog states.
    media_cmd_neighbours.jsSpeech = jsSpeech;
    dialog_neighbours.jsEmitDialogState = jsEmitDialogState;

    // Emergency numbers and locations ("eani.js").
    accounts_neighbours.jsEaniChange = jsEaniChange;
    accounts_neighbours.jsLocationChange = jsLocationChange;

    // Provisioning.
    prov_neighbours.jsGetVendorModelHttp = wire_model_http;
    prov_neighbours.jsGetVendorModelSip = wire_model_sip;
    prov_neighbours.jsGetVendorModelTftp = wire_model_tftp;
    prov_neighbours.jsGetVendorModelDhcp = wire_model_dhcp;
    prov_neighbours.jsRps = wire_rps;
    prov_neighbours.jsOldModelName = jsOldModelName;
    prov_neighbours.jsUpgradeButtons = jsUpgradeButtons;
    prov_neighbours.jsTimezones = jsTimezones;

    // REST: guest logins, soft-phone settings, SMS sending.
    rest_hooks.jsEmitGuestLogin = jsEmitGuestLogin;
    rest_hooks.jsEmitCallback = jsEmitCallback;
    rest_hooks.jsSendSmsNoResult = jsSendSmsNoResult;
    rest_hooks.jsSendSms = jsSendSms;
    rest_hooks.jsGetButtons = jsGetButtons;
    rest_hooks.jsGetVendorAndModels = jsGetVendorAndModels;
    // The account user settings: OAuth codes and locations.
    rest_resources_hooks.jsEmitOAuthCode = jsEmitOAuthCode;
    rest_resources_hooks.store_location = wire_user_location;
    rest_resources_hooks.run_posted_script = run_posted_script;
    rest_resources_hooks.jsSyncEani = jsSyncEani;
    rest_resources_hooks.jsGetAcdInfo = jsGetAcdInfo;

    // The notice, voicemail and welcome mails: SMS, transcription, QR codes.
    messaging_neighbours.jsSendSmsNoResult = jsSendSmsNoResult;
    messaging_neighbours.jsSendSmsWav = jsSendSmsWav;
    messaging_neighbours.systemTranscribe = systemTranscribe;
    messaging_neighbours.jsQrcode = jsQrcode;
    // SMS and MMS the provider delivered reach the chat history.
    script_neighbours.sms_receive = sms_receive;
    script_neighbours.mms_receive = mms_receive;

    // The web server: ACME challenges, SMS from the provider, "app/".
    web_dispatch.jsAcmeChallenge = jsAcmeChallenge;
    web_dispatch.jsReceiveSms = jsReceiveSms;
    web_dispatch.jsApp = jsApp;
    // The call-statistics charts are grey-and-alpha PNG images.
    links_neighbours.write_gray_png = gray_image::write_png;
    // A script file saved through the REST API runs again in the system
    // context when its text changed.
    rest_hooks.reload_script = [](const shared_string& name) {
        if (script_context)
            load_script(script_context, name, get_script_text(name));
    };
}

} // namespace pbx
