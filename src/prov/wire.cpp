#include "prov/wire.h"

#include "accounts/neighbours.h"
#include "apps/flags/permissions.h"
#include "apps/messaging/neighbours.h"
#include "apps/neighbours.h"
#include "bus/neighbours.h"
#include "call/neighbours.h"
#include "callport/neighbours.h"
#include "db/neighbours.h"
#include "links/neighbours.h"
#include "mail/neighbours.h"
#include "presence/neighbours.h"
#include "prov/buttons/phone_buttons.h"
#include "prov/delivery/network_values.h"
#include "prov/delivery/phone_detection.h"
#include "prov/delivery/phone_records.h"
#include "prov/delivery/pnp_delivery.h"
#include "prov/delivery/ring_tones.h"
#include "prov/ldap/ldap_server.h"
#include "prov/neighbours.h"
#include "prov/rules/pnp_rules.h"
#include "prov/template/account_words.h"
#include "prov/template/button_words.h"
#include "prov/template/network_words.h"
#include "prov/template/phone_words.h"
#include "prov/template/template_engine.h"
#include "prov/timezone/date_formats.h"
#include "prov/timezone/timezone_entry.h"
#include "prov/timezone/timezone_values.h"
#include "web/forms/neighbours.h"
#include "web/neighbours.h"

namespace pbx {

namespace {

// The FTP server's generation of a provisioning file and the script's
// rendering: the template text (the model script's response, or a page the
// script read) rendered for the file name at the TFTP/FTP top level (loop
// index 0), with a span map and attributes of its own, as the TFTP server
// renders it.
shared_string render_ftp_template(int32_t domain, const shared_string& text, const shared_string& file_name,
                                  const shared_string& encoding, const std::vector<int32_t>& accounts,
                                  const std::map<shared_string, shared_string>& attributes, bool,
                                  const shared_string&)
{
    std::vector<int32_t> list = accounts;
    pnp_attribute_map copy = attributes;
    pnp_secret_spans spans;
    return get_pnp_parameter(domain, text, file_name, encoding, list, copy, 0, spans);
}

// The entries of a ring tone as the INVITE writer reads them.
bool ring_tone_entries_for_invite(const shared_string& name, std::vector<ringtone_entry>& out)
{
    auto tone = ring_tones.find(name);
    if (tone == ring_tones.end())
        return false;
    for (const ring_tone_entry& e : tone->second.entries)
        out.push_back(ringtone_entry{e.ua, e.kind, e.content});
    return true;
}

// The road's delivery hands its list as read-only; the delivery itself may
// add the phone's first account for a picture.
shared_string deliver_for_road(int32_t domain, const std::vector<int32_t>& accounts,
                               const shared_string& template_name, std::map<shared_string, shared_string>& vars)
{
    std::vector<int32_t> list = accounts;
    return pnp_deliver_file(domain, list, template_name, vars);
}

// The zone's UTC seconds of a broken-down local time.
uint32_t zone_time_of(const char* zone, const plat::broken_time& local)
{
    return timezone_entry::get_time(zone ? std::string_view(zone) : std::string_view(), local.year, local.month,
                                    local.day, local.hour, local.minute, local.second);
}

} // namespace

void wire_prov()
{
    prov_neighbours.account_matches_list = [](int32_t account, const shared_string& list) {
        return account_matches_list(account, list, false);
    };
    apps_neighbours.pnp_mwi_notify_match = pnp_mwi_notify_match;
    accounts_neighbours.get_localtime3 = localtime_broken;
    accounts_neighbours.get_time = zone_time_of;
    bus_neighbours.get_localtime3 = localtime_broken;
    web_neighbours.get_localtime3 = localtime_broken;
    accounts_neighbours.get_account_timezone = get_account_timezone;
    accounts_neighbours.timezone_parameter = timezone_parameter_or;
    accounts_neighbours.format_local_time_numeric = format_local_time_numeric;
    call_neighbours.get_account_timezone_in_domain = get_account_timezone_in_domain;
    db_neighbours.get_domain_timezone = get_domain_timezone;
    db_neighbours.format_yyyymmdd = format_yyyymmdd;
    presence_neighbours.format_rfc1123_date = format_rfc1123_date_now;
    messaging_neighbours.format_rfc1123_date = format_rfc1123_date;
    web_dispatch.format_gmt_month_date = format_gmt_month_date;
    mail_neighbours.format_rfc2822_date = format_rfc2822_date;
    links_neighbours.zone_time = timezone_entry::get_time;

    // Provisioning rules: the web server's test of a request path and of
    // the user agents served from the TFTP folder.
    web_dispatch.match_pnp_request = match_pnp_request;
    web_dispatch.is_tftp_user_agent = pnp_is_prefix_user_agent;
    // The address by which a phone reaches the system, for ring melodies.
    call_control.get_pbx_address = get_pbx_address;
    // Phone records: the accounts of a requesting phone, the redirect
    // service told of added and removed phones, and the history of deleted
    // accounts and domains.
    web_dispatch.pnp_note_phone_request = pnp_note_phone_request;
    accounts_neighbours.rps_sync_mac_list = rps_sync_mac_list;
    web_forms.rps_sync_system = rps_sync_system;
    accounts_neighbours.provisioning_history_erase_account = pnp_history_erase_account;
    accounts_neighbours.provisioning_history_erase_domain = pnp_history_erase_domain;
    // The template engine: FTP file generation and ring-tone headers.
    web_dispatch.get_pnp_parameter = render_ftp_template;
    callport_neighbours.replace_placeholders = replace_placeholders;
    register_network_words();
    // Function keys: the in-memory lists follow the tables "macs" and
    // "btmpl" (start-up load, domain import, account clean-up).
    db_neighbours.set_phone_buttons = set_phone_buttons;
    web_forms.set_account_buttons = set_account_buttons;
    db_neighbours.set_button_template = set_button_template;
    db_neighbours.set_default_buttons = set_default_buttons;
    register_account_words();
    register_button_words();
    register_phone_words();
    // The directory server answers the messages of LDAP connections.
    web_neighbours.ldap_process_request = ldap_process_request;
    // Provisioning files over HTTP: rule and MAC, the produced answer, and
    // the name guard of the served folders.
    web_dispatch.pnp_extract_mac = pnp_extract_mac;
    web_dispatch.pnp_deliver_file = deliver_for_road;
    web_dispatch.is_safe_file_name = is_safe_file_name;
    prov_neighbours.is_safe_file_name = is_safe_file_name;
    web_dispatch.extract_mac_address = [](const shared_string& text, const shared_string& separators) {
        return extract_mac_address(text, separators.at(0));
    };
    // Detection of new phones: SIP plug-and-play requests from the server
    // half, HTTP and TFTP/FTP requests, and the registrar's question about
    // MAC registrations.
    bus_neighbours.pnp_detect_sip = pnp_detect_sip;
    web_dispatch.pnp_detect_http = pnp_detect_http;
    web_dispatch.pnp_detect_tftp = pnp_detect_tftp;
    presence_neighbours.is_detected_phone = is_detected_phone;
    // Ring tones: the INVITE writer's header and the default melody of
    // internal calls.
    callport_neighbours.ringtone_entries = ring_tone_entries_for_invite;
    call_control.internal_ringtone = [] { return ring_tone_internal; };
    apps_neighbours.ring_tone_of_type = [](const shared_string& type) {
        if (type.equals("intercom"))
            return ring_tone_intercom;
        if (type.equals("external"))
            return ring_tone_external;
        return type.equals("internal") ? ring_tone_internal : shared_string();
    };
}

} // namespace pbx
