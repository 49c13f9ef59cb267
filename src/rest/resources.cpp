/*
 * Fills the global handler table when the program starts, so that a resource is called through a
 * pointer. A function literal that runs once builds a local table, sets one pointer per line and
 * returns the finished table. Only addresses are stored: no handler runs here, and the order of
 * the lines has no effect. The compiler checks the parameter types of each line, but many handlers
 * share a signature, so a function paired with the wrong member can still compile.
 */
#include "rest/resources.h"

#include "rest/domain/account_admin.h"
#include "rest/domain/account_lists.h"
#include "rest/domain/account_settings_resource.h"
#include "rest/domain/adrbook_resources.h"
#include "rest/domain/billing_resource.h"
#include "rest/domain/button_templates_resource.h"
#include "rest/domain/check_sync.h"
#include "rest/domain/dialplan_resources.h"
#include "rest/domain/domain_settings_resource.h"
#include "rest/domain/generated_files.h"
#include "rest/domain/live_lists.h"
#include "rest/domain/phones_resource.h"
#include "rest/domain/registration_resources.h"
#include "rest/domain/trunk_resources.h"
#include "rest/records/application_resources.h"
#include "rest/records/acd_records.h"
#include "rest/records/cdr_lists.h"
#include "rest/records/demo_import.h"
#include "rest/records/recording_lists.h"
#include "rest/records/image_resource.h"
#include "rest/records/mailbox_messages.h"
#include "rest/records/moh_resource.h"
#include "rest/records/wave_resources.h"
#include "rest/session/login_statistics.h"
#include "rest/session/session_resource.h"
#include "rest/user/agent_and_audio_lists.h"
#include "rest/system/admin_resources.h"
#include "rest/system/admin_tools.h"
#include "rest/system/certs_resource.h"
#include "rest/system/log_resources.h"
#include "rest/system/page_templates.h"
#include "rest/system/stats_resources.h"
#include "rest/system/status_resources.h"
#include "rest/system/web_support_resources.h"
#include "rest/user/phone_buttons_resource.h"
#include "rest/user/starcodes_resource.h"
#include "rest/user/user_adrbook_resource.h"
// chat, call history and the SIP relay
#include "rest/user/call_history_resource.h"
#include "rest/user/chat_resource.h"
#include "rest/user/sip_relay.h"

namespace pbx {

// A resource names its handler here once it is built; null answers 404.
rest_resource_handlers rest_resources = [] {
    // The empty braces set every pointer to null. Without them a member that gets no line below
    // would hold an indeterminate value, and a test for null could not tell it from a built
    // resource.
    rest_resource_handlers h{};
    h.rest_domain_settings = rest_domain_settings;
    // Body and x have the same type, so a handler that declares them in the other order than the
    // struct still compiles and reads one as the other.
    h.rest_domain_user_settings = rest_domain_user_settings;
    h.rest_domain_extensions = rest_domain_extensions;
    h.rest_domain_status = rest_domain_status;
    h.rest_domain_userlist = rest_domain_userlist;
    h.rest_domain_system_setting = rest_domain_system_setting;
    h.rest_domain_domain_action = rest_domain_domain_action;
    h.rest_domain_addacc = rest_domain_addacc;
    h.rest_domain_users = rest_domain_users;
    h.rest_domain_weblogin = rest_domain_weblogin;
    // From here through rest_domain_registrations the handlers share one signature (request,
    // domain, method), so the compiler would accept any two of them exchanged; only the matching
    // names on both sides keep them apart.
    h.rest_domain_srvflags = rest_domain_srvflags;
    h.rest_domain_paging = rest_domain_paging;
    h.rest_domain_callingcards = rest_domain_callingcards;
    h.rest_domain_orbits = rest_domain_orbits;
    h.rest_domain_acds = rest_domain_acds;
    h.rest_domain_hunts = rest_domain_hunts;
    h.rest_domain_conferences = rest_domain_conferences;
    h.rest_domain_attendants = rest_domain_attendants;
    h.rest_domain_ivrnodes = rest_domain_ivrnodes;
    h.rest_domain_colines = rest_domain_colines;
    h.rest_domain_registrations = rest_domain_registrations;
    h.rest_domain_macs = rest_domain_macs;
    h.rest_domain_check_sync = rest_domain_check_sync;
    // The number passed here is an account, yet the type equals that of rest_domain_orbits. Either
    // function would fit either member and would then take an account for a domain.
    h.rest_user_orbits = rest_user_orbits;
    // Takes the query before the body, the reverse of rest_user_history and rest_user_sip.
    h.rest_user_registration = rest_user_registration;
    h.rest_user_reghist = rest_user_reghist;
    h.rest_user_check_sync = rest_user_check_sync;
    h.rest_user_buttons = rest_user_buttons;
    h.rest_user_generated = rest_user_generated;
    h.rest_system_session = rest_system_session;
    h.rest_system_weblogin = rest_system_weblogin;
    // chat, call history and the SIP relay
    h.rest_user_chat = rest_user_chat;
    h.rest_user_chat_history = rest_user_chat_history;
    h.rest_user_history = rest_user_history;
    h.rest_user_sip = rest_user_sip;
    // Recordings, prompts and mailbox messages (rest/records/).
    h.rest_attendant_wave = rest_attendant_wave;
    // The agent-group and attendant forms take the name before the method; the system and domain
    // forms take the method first. All of these are text, so the wrong order compiles and a
    // handler would read "GET" as the name of a recording.
    h.rest_acd_wave = rest_acd_wave;
    h.rest_ivrnode_wave = rest_ivrnode_wave;
    h.rest_page_wave = rest_page_wave;
    h.rest_system_wave = rest_system_wave;
    // For a path ending in /wave/moh/7 the handler gets the kind "moh" and the id "7", both still
    // as text.
    h.rest_domain_wave = rest_domain_wave;
    h.rest_user_messages = rest_user_messages;
    h.rest_user_message = rest_user_message;
    h.rest_attendant_settings = rest_attendant_settings;
    h.rest_ivrnode_settings = rest_ivrnode_settings;
    h.rest_conference_list = rest_conference_list;
    h.rest_page_playback = rest_page_playback;
    h.rest_moh = rest_moh;
    h.rest_image = rest_image;
    // Call records, recordings and agent-group records (rest/records/).
    h.rest_cdrs = rest_cdrs;
    // Shares its signature with rest_cdrs and rest_image. The two ids let one function serve
    // several scopes: 0, 0 for the system, 3, 0 for domain 3, and 3, 12 for account 12 in domain
    // 3.
    h.rest_recs = rest_recs;
    h.rest_acd_cdr = rest_acd_cdr;
    h.rest_acd_stat = rest_acd_stat;
    h.rest_acd_outbound = rest_acd_outbound;
    h.rest_domain_demo = rest_domain_demo;
    // A user's agent groups, the audio-file lists and the phone dial plans.
    h.rest_user_acd = rest_user_acd;
    h.rest_system_audiofiles = rest_system_audiofiles;
    h.rest_domain_audiofiles = rest_domain_audiofiles;
    h.rest_domain_pnp_dialplans = rest_domain_pnp_dialplans;
    // System administration (rest/system/).
    h.rest_system_log = rest_system_log;
    h.rest_domain_log = rest_domain_log;
    h.rest_user_syslog = rest_user_syslog;
    h.rest_system_administrators = rest_system_administrators;
    h.rest_system_config = rest_system_config;
    h.rest_system_failover = rest_system_failover;
    h.rest_system_certs = rest_system_certs;
    h.rest_system_pagetemplate = rest_system_pagetemplate;
    h.rest_system_stats = rest_system_stats;
    h.rest_domain_stats = rest_domain_stats;
    h.rest_user_stats = rest_user_stats;
    h.rest_domain_trunk_stats = rest_domain_trunk_stats;
    h.rest_system_status = rest_system_status;
    h.rest_system_usage = rest_system_usage;
    h.rest_system_dns = rest_system_dns;
    h.rest_system_audiocache = rest_system_audiocache;
    // Dial plans, trunks, button templates, address books and billing.
    h.rest_domain_dialplans = rest_domain_dialplans;
    h.rest_domain_edit_dialplan = rest_domain_edit_dialplan;
    h.rest_domain_domain_trunks = rest_domain_domain_trunks;
    h.rest_domain_edit_trunk = rest_domain_edit_trunk;
    h.rest_user_starcodes = rest_user_starcodes;
    h.rest_domain_billing = rest_domain_billing;
    h.rest_domain_adrbook = rest_domain_adrbook;
    // Same type as rest_domain_adrbook, but the last text is the path segment x here and the query
    // there.
    h.rest_domain_edit_adrbook = rest_domain_edit_adrbook;
    h.rest_user_adrbook = rest_user_adrbook;
    h.rest_domain_button_templates = rest_domain_button_templates;
    // The web interface's support: texts, visibility, style, languages and
    // help; the administrators' tools.
    h.rest_system_translation = rest_system_translation;
    h.rest_system_visibility = rest_system_visibility;
    h.rest_system_css = rest_system_css;
    h.rest_system_localization = rest_system_localization;
    // With five segments the middle name is empty: /rest/system/dict/a/b arrives as "a", "", "b".
    h.rest_system_dict = rest_system_dict;
    h.rest_system_help = rest_system_help;
    h.rest_system_numbers = rest_system_numbers;
    h.rest_system_access = rest_system_access;
    h.rest_system_syncrpc = rest_system_syncrpc;
    // The domain and user forms have the same type and differ only in what the number means, a
    // domain or an account.
    h.rest_domain_syncrpc = rest_domain_syncrpc;
    h.rest_user_syncrpc = rest_user_syncrpc;
    h.rest_system_testemail = rest_system_testemail;
    h.rest_domain_email = rest_domain_email;
    h.rest_system_textedit = rest_system_textedit;
    h.rest_system_langedit = rest_system_langedit;
    return h;
}();

} // namespace pbx
