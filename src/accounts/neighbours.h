#pragma once
// Services that the accounts take from subsystems built on top of them.
// Each has a documented default; the owner assigns its own at start-up and
// tests assign fakes. Every default is a function (never null), so callers
// call without testing.
//
// Services that the database's neighbours record already carries
// (db_neighbours.normalize_phone_number, update_phone_account_index,
// update_pickup_state, email_address_map_add) are called through it and
// have no second entry here.
#include <cstdint>
#include <map>

#include "accounts/server_messages.h"
#include "core/resultset.h"
#include "core/shared_string.h"
#include "plat/clock.h"

namespace pbx {

// The session of a web, REST or SOAP request: who makes a change. The web
// server defines it; the accounts reach it only through the session
// services below.
struct web_session;

// The fields of a posted web form, or the parameters of a SOAP request: name
// -> value. A field is present (possibly with an empty value) or absent. The
// web server's request variables have this type, so its handlers pass them
// as they are.
using form_fields = std::map<shared_string, shared_string>;

// The live contacts of an account as the registrations give them, four
// shared id sets: its live bindings (rows of "registrations": SIP phones and
// browser or app registrations), the account itself when it is reached
// through the Teams integration, its push tokens (rows of "fcmregs") of apps
// that are not connected, and the browser registrations among the bindings
// whose Call-ID is also a push token (apps that are connected).
struct account_contacts {
    resultset registrations;
    resultset teams;
    resultset push_tokens;
    resultset app_registrations;
};

struct account_neighbours {
    // ---- start-up and operations ----

    // syslog_add_source / syslog_remove_source: registers (removes) the
    // account as the owner of syslog messages arriving from the device
    // address (4 or 16 bytes). Default: nothing.
    void (*syslog_add_source)(int32_t account, const shared_string& address);
    void (*syslog_remove_source)(int32_t account, const shared_string& address);

    // ---- registrations and presence ----

    // Sends the account's current credentials to the SIP side for every
    // live binding. Default: nothing.
    void (*push_registration_credentials)(int32_t account);
    // Sets one feature state of the account (key: the domain's star code of
    // the feature), pushes the user state and the dialog state. Default:
    // nothing.
    void (*set_user_feature_state)(int32_t account, const shared_string& key, bool on);
    // Logs the text and mails it to the user and/or the administrator as the
    // account's settings say. Default: nothing.
    void (*registration_status_mail)(int32_t account, const shared_string& text);
    // Appends an entry to the account's in-memory registration history.
    // Default: nothing.
    void (*registration_history_add)(int32_t account, uint64_t time_ms, bool added, const shared_string& user_agent,
                                     const shared_string& address, const shared_string& contact, int32_t remaining);
    // Fills the account's live contacts; account_contacts_release gives
    // their id sets back. Defaults: no contacts; the sets emptied.
    void (*get_account_contacts)(int32_t account, account_contacts& out);
    void (*account_contacts_release)(account_contacts& contacts);
    // The "macs" rows whose "user" lists the account, from the index of
    // phones per account that the registrations keep up to date through
    // db_neighbours.update_phone_account_index. Default: a walk over every
    // "macs" row, which gives the same rows (none for account 0).
    resultset (*phones_of_account)(int32_t account);

    // ---- agent groups ----

    // The agent groups of the account's domain that list it as an agent.
    // Default: none.
    resultset (*acd_agent_acds)(int32_t account);
    // Logs the extension in to (out of) every agent group where it is an
    // agent; false when a group refused. Default: nothing changes, false.
    bool (*acd_agent_login_all)(int32_t account);
    bool (*acd_agent_logout_all)(int32_t account);
    // Appends a login (logged_in) or logout record with the reason to the
    // agent login records. Default: nothing.
    void (*acd_log_login_event)(int32_t account, int32_t group, const shared_string& reason, bool logged_in);

    // ---- scheduled calls ----

    // Adds a scheduled call of the kind due at the time (ms since 1970) and
    // runs those that are due; removes the account's calls of a kind.
    // Defaults: nothing.
    void (*scheduled_calls_add)(uint64_t time_ms, int32_t account, const shared_string& kind,
                                const shared_string& first, const shared_string& second);
    void (*scheduled_calls_remove)(int32_t account, const shared_string& kind);

    // ---- mailboxes and messaging ----

    // The message-summary body of the account's mailbox. Default: empty.
    shared_string (*mwi_body)(int32_t account);
    // Sends a NOTIFY with the body to the account's registrations (0: all).
    // Default: nothing.
    void (*notify_account)(int32_t account, int32_t registration, const shared_string& event,
                           const shared_string& content_type, const shared_string& body);
    // The message-waiting NOTIFY to the account's subscriptions: the one
    // "registrations" row, or every one for 0. Default: nothing.
    void (*mwi_notify_account)(int32_t account, int32_t registration);
    // The extension-status e-mail of the account. Default: nothing.
    void (*email_extension_status)(int32_t account);
    // The CSTA feature event of the flagged feature to the account's
    // feature-event subscribers: the one "registrations" row, or every one
    // for 0. Default: nothing.
    void (*csta_feature_event)(int32_t account, bool dnd, bool forward_always, bool forward_busy,
                               bool forward_no_answer, int32_t registration);
    // Removes the addresses (";"-separated) from the e-mail address map.
    // Default: nothing.
    void (*email_address_map_remove)(int32_t account, const shared_string& addresses);
    // A SIP NOTIFY with the Event to the contact of one registration.
    // Default: nothing.
    void (*notify_registration)(int32_t domain, int32_t registration, const shared_string& event,
                                const shared_string& content_type, const shared_string& body);

    // ---- scripts ----

    // The script hook for a changed caller number of a domain (account 0)
    // or an extension: emergency says whether it is the emergency number
    // ("eani", "e911_ani") or the ordinary one ("ani"), which the hook
    // passes on only where no emergency number is set. Default: nothing.
    void (*jsEaniChange)(int32_t domain, int32_t account, const shared_string& value, bool emergency);
    // The Event text of a check-sync NOTIFY for a phone of the User-Agent
    // (reboot or resync). Default: empty, as when no script answers.
    shared_string (*jsCheckSync)(const shared_string& user_agent, bool reboot);

    // ---- CTI ----

    // Notifies the account's CSTA monitors of a changed feature setting
    // ("dnd", "cfa", "cfb", "cfn", "cfn_timeout"). Default: nothing.
    void (*csta_notify_feature)(int32_t domain, int32_t account, const shared_string& setting,
                                const shared_string& value);

    // ---- time zones and provisioning ----

    // The account's time-zone name (its "tz", else its domain's). Default:
    // empty.
    shared_string (*get_account_timezone)(int32_t account);
    // timezone_entry::get_localtime3: UTC seconds broken down in the zone.
    // Default: the UTC breakdown (the built-in "GMT" entry).
    bool (*get_localtime3)(uint32_t utc_seconds, const char* zone, plat::broken_time& out);
    // timezone_entry::get_time: the UTC seconds of the local time (year,
    // month, day, hour, minute, second) in the zone; 0 for a year outside
    // 2000 to 2099 or a field out of range. Default: the time read as UTC
    // with the same checks.
    uint32_t (*get_time)(const char* zone, const plat::broken_time& local);
    // timezone_entry::get_parameter: a provisioning parameter of the zone.
    // Default: the given default.
    shared_string (*timezone_parameter)(const shared_string& zone, const shared_string& name,
                                        const shared_string& fallback);
    // "%d %s %s %s:%s:%s %d": year, two-digit month, day, hour, minute,
    // second, weekday + 1 of UTC seconds in the zone. Default: the UTC form.
    shared_string (*format_local_time_numeric)(uint32_t utc_seconds, const shared_string& zone);
    // Tells the phone vendor's redirect service to add (or drop) the MACs
    // of the blank-separated list for the domain. Default: nothing.
    void (*rps_sync_mac_list)(int32_t domain, const shared_string& macs, bool add);

    // ---- records and links ----

    // Stores now as the extension's "lastcall" time. Default: nothing.
    void (*set_lastcall)(int32_t account);

    // ---- the server half (bus messages) ----

    // post_setup_trunk: message 59 with the trunk's values, to the server
    // half. post_replicate_domains: message 45 with every domain and its
    // names. Assigned by the bus when it brings builders of its own.
    // Defaults: the builders of server_messages.h, posted with pbxsrv_post.
    void (*post_setup_trunk)(const trunk_setup& values);
    void (*post_replicate_domains)();

    // ---- web sessions ----

    // The session's access type: 0 and 1 system administrator, 2 domain
    // administrator, 3 user, 4 not logged in. Default: 4.
    int (*session_type)(const web_session& session);
    // A variable of the session by name; empty when it has none. Default:
    // empty.
    shared_string (*session_variable)(const web_session& session, const shared_string& name);
    // Sets or drops a variable of the session. Defaults: nothing.
    void (*set_session_variable)(web_session& session, const shared_string& name, const shared_string& value);
    void (*remove_session_variable)(web_session& session, const shared_string& name);

    // ---- deleting what hangs on accounts and domains ----

    // Drops the account's user feature states (the presence states keyed by
    // star code). Default: nothing.
    void (*erase_user_feature_states)(int32_t account);
    // Deletes a scheduled conference: its recording file, its planned
    // dial-out and its "schedules" row. Default: nothing.
    void (*schedule_remove)(int32_t schedule);
    // Removes a voicemail message row; its files go unless the message is
    // permanent or shared with another message. Default: nothing.
    void (*message_delete)(int32_t message);
    // Recounts the account's messages and, when the waiting state changed,
    // notifies the subscribed phones. Default: nothing.
    void (*mwi_update)(int32_t account);
    // The location script hook; "revoke" when an account is deleted.
    // Default: nothing.
    void (*jsLocationChange)(int32_t domain, const shared_string& operation, int32_t account);
    // The provisioning history: drops the account's entry under the domain,
    // or the domain's entry with all its accounts. Defaults: nothing.
    void (*provisioning_history_erase_account)(int32_t domain, int32_t account);
    void (*provisioning_history_erase_domain)(int32_t domain);

    // ---- routing, dial plans, web pages and feature codes ----

    // Call routing's get_dial_plan: the row id of the dial plan that applies
    // to the account (its own, one chosen for agent groups or hotel rooms,
    // else the domain's "default_dialplan"); 0 when none. Default: 0.
    int32_t (*get_dial_plan)(int32_t account);
    // The domain's "lang_web", else the system's default web language.
    // Default: the setting "language_web".
    shared_string (*get_domain_web_language)(int32_t domain);
    // Makes the trunk's CO lines those of the blank-separated list (creating
    // CO-line accounts and "colines" rows, erasing those no longer named;
    // an empty list removes them all), with the dialog-permission text.
    // Assigned by the dial plans. Default: nothing.
    void (*update_colines)(int32_t trunk, const shared_string& names, const shared_string& dialog_permission,
                           web_session& session);
    // The translation of a dictionary entry of a web page for the language,
    // with the dictionary's fallbacks; empty when there is none. Assigned by
    // the web pages. Default: empty.
    shared_string (*dict_translate)(const shared_string& file, const shared_string& entry,
                                    const shared_string& language);
    // The current state of a service flag: "true" or "false". Assigned by
    // the feature codes. Default: "false".
    shared_string (*service_flag_state)(int32_t account);
    // Delivers an instant message between two local accounts: (sender
    // account, receiving account, body, content type, subject) -> the
    // number of the receiver's registrations it was sent to. Default:
    // nothing sent, 0.
    int32_t (*send_instant_message)(int32_t from_account, int32_t to_account, const shared_string& body,
                                 const shared_string& content_type, const shared_string& subject);
};

extern account_neighbours accounts_neighbours;

} // namespace pbx
