#include "rest/wire.h"

#include "accounts/account_accessors.h"
#include "apps/flags/service_flags.h"
#include "apps/messaging/email_index.h"
#include "apps/messaging/notices.h"
#include "apps/messaging/sms.h"
#include "apps/messaging/voicemail_mail.h"
#include "call/neighbours.h"
#include "db/neighbours.h"
#include "mail/groupware/activesync.h"
#include "mail/groupware/carddav.h"
#include "mail/reports/reports.h"
#include "prov/delivery/ring_tones.h"
#include "rest/access.h"
#include "rest/account_setting_policy.h"
#include "rest/form_fields.h"
#include "rest/neighbours.h"
#include "rest/records/audio_range.h"
#include "rest/resources/account_option_lists.h"
#include "rest/resources/acd_call_lists.h"
#include "rest/resources/acd_login_resources.h"
#include "rest/resources/alias_resources.h"
#include "rest/resources/audio_capture_resources.h"
#include "rest/resources/billing_config_resource.h"
#include "rest/resources/cdr_call_lists.h"
#include "rest/resources/did_resources.h"
#include "rest/resources/domain_config_resources.h"
#include "rest/resources/domain_info_resources.h"
#include "rest/resources/domain_list_resource.h"
#include "rest/resources/greeting_resource.h"
#include "rest/resources/location_resources.h"
#include "rest/resources/messaging_dial_resources.h"
#include "rest/resources/neighbours.h"
#include "rest/resources/outbound_http_resource.h"
#include "rest/resources/parameter_resources.h"
#include "rest/resources/prov_phones_resource.h"
#include "rest/resources/room_resource.h"
#include "rest/resources/script_resource.h"
#include "rest/resources/sms_credit_resources.h"
#include "rest/resources/trunk_update_resources.h"
#include "rest/resources/user_accounts_resource.h"
#include "rest/resources/user_log_resources.h"
#include "rest/resources/user_settings_resource.h"
#include "rest/resources/web_template_resources.h"
#include "rest/router.h"
#include "rest/session/login_statistics.h"
#include "rest/system/page_templates.h"
#include "rest/user/chat_delivery.h"
#include "rest/user/sip_relay.h"
#include "sip/neighbours.h"
#include "web/forms/account_bulk.h"
#include "web/forms/account_save.h"
#include "web/forms/dict_service.h"
#include "web/forms/neighbours.h"
#include "web/forms/list_selection.h"
#include "web/http_request.h"
#include "web/neighbours.h"

namespace pbx {

void wire_rest()
{
    web_dispatch.get_form_fields2 = get_form_fields2;
    web_dispatch.is_domain_admin = is_domain_admin;
    web_dispatch.is_user = is_user;
    web_dispatch.client_address_in = client_address_in;
    web_dispatch.rest_dispatch = rest_dispatch;
    web_dispatch.login_statistics_update = login_statistics_update;
    web_dispatch.user_setting_allowed = user_setting_allowed;
    sip_neighbours.sip_over_rest_answer = sip_over_rest_answer;
    rest_hooks.send_queue_report = send_queue_report;
    rest_hooks.service_flag_update = service_flag_update;
    // The call events and the agent groups send chat texts and ignore the
    // result.
    call_neighbours.send_chat_message = [](int32_t domain, int32_t account, const shared_string& destination,
                                           const shared_string& content_type, const shared_string& body) {
        send_chat_message(domain, account, destination, content_type, body);
    };
    web_dispatch.send_audio_range = send_audio_range;
    rest_hooks.rest_user_settings = rest_user_settings;
    // The translation edit mode and the dictionary resource exchange texts
    // with the dictionary service.
    rest_hooks.dict_submit_translation = dict_submit_translation;
    rest_hooks.dict_fetch_latest = dict_fetch_latest;
    rest_hooks.dict_export_missing = dict_export_missing;
    rest_hooks.rest_account_list = rest_account_list;
    // The domain settings form leaves the hosting settings to system
    // administrators.
    web_forms.domain_setting_reserved = [](const shared_string& column) {
        for (const char* key : domain_config_keys)
            if (column.equals(key))
                return true;
        return false;
    };
    rest_hooks.rest_system_parameters = rest_system_parameters;
    rest_hooks.rest_domain_parameters = rest_domain_parameters;
    rest_hooks.rest_user_parameters = rest_user_parameters;
    rest_hooks.rest_system_webtempl = rest_system_webtempl;
    rest_hooks.rest_domain_webtempl = rest_domain_webtempl;
    rest_hooks.rest_user_webtempl = rest_user_webtempl;
    rest_hooks.rest_system_domains = rest_system_domains;
    rest_hooks.rest_system_script = rest_system_script;
    rest_hooks.rest_domain_config = rest_domain_config;
    rest_hooks.rest_domain_admin = rest_domain_admin;
    // DIDs, domain summaries, the outbound HTTP request, detected phones,
    // locations, action URLs and hotel rooms.
    rest_hooks.rest_system_did = rest_system_did;
    rest_hooks.rest_domain_did = rest_domain_did;
    rest_hooks.rest_system_domaininfo = rest_system_domaininfo;
    rest_hooks.rest_system_getip = rest_system_getip;
    rest_hooks.rest_system_users = rest_system_users;
    rest_hooks.rest_system_http = rest_system_http;
    rest_hooks.rest_system_prov_phones = rest_system_prov_phones;
    rest_hooks.rest_domain_locations = rest_domain_locations;
    rest_hooks.rest_domain_location = rest_domain_location;
    rest_hooks.rest_system_location = rest_system_location;
    rest_hooks.rest_domain_actionurl_settings = rest_domain_actionurl_settings;
    rest_hooks.rest_domain_room = rest_domain_room;
    rest_hooks.voicemail_email = voicemail_email;
    rest_hooks.email_password_reset = email_password_reset;
    rest_hooks.email_address_account = email_address_account;
    // Chat over SMS: the sender number of the account, the numbers' map.
    rest_hooks.sms_sender_number = [](int32_t account) {
        return sms_sender_number(account_domain(account), account);
    };
    rest_resources_hooks.sms_numbers = sms_number_list;
    // A changed file of the web-page store takes effect at once; the
    // database load calls it for the provisioning rules at start.
    db_neighbours.reload_web_file = reload_web_file;
    // The template form of the web pages applies a system-level file the
    // same way.
    web_forms.reload_web_file_system = reload_web_file_system;
    // The list actions of the web forms; the REST handler has checked the
    // caller's rights and hands the selection over in the field "accounts".
    rest_hooks.list_action = list_action;
    rest_hooks.account_bulk_action = [](http_request& c, int32_t domain, const shared_string& action,
                                        const shared_string& accounts) {
        c.vars[shared_string("accounts")] = accounts;
        account_bulk_action(c, domain, action);
    };
    // The account form and the address-book entry editor; the request's
    // domain is the one the handler checked.
    rest_hooks.save_account = [](http_request& c, int32_t domain, const account_form& form) {
        c.domain = domain;
        return save_account(c, form);
    };
    rest_hooks.save_adrbook_entry = [](http_request& c, int32_t domain, bool domain_book, const adrbook_form& entry) {
        save_adrbook_entry(c, domain, entry, !domain_book);
    };
    // The web form's ActiveSync start reaches the clients where their owner
    // wires them.
    web_forms.activesync_is_valid = [](const shared_string& key) {
        return rest_resources_hooks.activesync_is_valid && rest_resources_hooks.activesync_is_valid(key);
    };
    web_forms.activesync_start = [](const shared_string& key, bool copy, const activesync_login& login) {
        if (rest_resources_hooks.activesync_start)
            rest_resources_hooks.activesync_start(key, copy, login);
    };
    // The user settings start the account's ActiveSync client and its
    // contact sync.
    rest_resources_hooks.activesync_is_valid = [](const shared_string& key) {
        return activesync_map_get(key).is_valid();
    };
    rest_resources_hooks.activesync_start = [](const shared_string& key, bool copy, const activesync_login& login) {
        activesync client = copy ? get_cmd_object(key) : activesync();
        client.start(login.domain, login.account, login.username, login.password, login.address,
                     login.verify_certificate, login.calendar, login.room, login.timer);
    };
    rest_resources_hooks.carddav_request_token = carddav_request_token;
    rest_resources_hooks.carddav_sync_collection = [](int32_t domain, int32_t account) {
        carddav_sync_collection(domain, account);
    };
    // The provisioning's ring tones: the list of the REST resource, and a
    // changed ring tone file loaded again.
    rest_hooks.get_ringtone_list_json = get_ringtone_list_json;
    rest_hooks.load_ringtones_xml = load_ringtones_xml;
    // Audio files and captures, call records and calls, SMS numbers and
    // credit, trunks and the software update, billing configurations.
    rest_hooks.rest_system_audio = rest_system_audio;
    rest_hooks.rest_domain_audio = rest_domain_audio;
    rest_hooks.rest_system_pcap = rest_system_pcap;
    rest_hooks.rest_system_cdr = rest_system_cdr;
    rest_hooks.rest_domain_cdr = rest_domain_cdr;
    rest_hooks.rest_domain_calls = rest_domain_calls;
    rest_hooks.rest_system_sms = rest_system_sms;
    rest_hooks.rest_domain_sms = rest_domain_sms;
    rest_hooks.rest_domain_credit = rest_domain_credit;
    rest_hooks.rest_system_trunks = rest_system_trunks;
    rest_hooks.rest_system_swupdate = rest_system_swupdate;
    rest_hooks.rest_system_billing = rest_system_billing;
    // An extension's audit log, password histories and plug-and-play
    // window; agent logins, wallboards and the group call lists; the
    // account directory; login hashes, aliases and greetings; message
    // templates, call-record marks and the dial entries.
    rest_hooks.rest_user_log = rest_user_log;
    rest_hooks.rest_user_pwhist = rest_user_pwhist;
    rest_hooks.rest_user_pnp = rest_user_pnp;
    rest_hooks.rest_account_acd_login = rest_account_acd_login;
    rest_hooks.rest_user_wallboard = rest_user_wallboard;
    rest_hooks.rest_user_acdinfo = rest_user_acdinfo;
    rest_hooks.rest_acd_wallboard = rest_acd_wallboard;
    rest_hooks.rest_user_acdcalls = rest_user_acdcalls;
    rest_hooks.rest_user_acdcdr = rest_user_acdcdr;
    rest_hooks.rest_user_accounts = rest_user_accounts;
    rest_hooks.rest_account_login_cred = rest_account_login_cred;
    rest_hooks.rest_account_alias = rest_account_alias;
    rest_hooks.rest_user_greetings = rest_user_greetings;
    rest_hooks.rest_account_msgtempl = rest_account_msgtempl;
    rest_hooks.rest_account_update_cdrs = rest_account_update_cdrs;
    rest_hooks.rest_hunt_dial = rest_hunt_dial;
    rest_hooks.rest_ivrnode_dial = rest_ivrnode_dial;
}

} // namespace pbx
