#pragma once
// Services that the settings store takes from subsystems built on top of it,
// and the failover facts it reads. Each has a documented default; the owner
// assigns its own at start-up and tests assign fakes.
#include <cstdint>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

struct address_port;

struct database_neighbours {
    // Passes one setting to the server half (bus message 58: field 85 the
    // name, field 159 the value). Assigned by the control/server bus.
    // Default: does nothing.
    void (*post_setting)(const shared_string& name, const shared_string& value);

    // Passes one domain's SIP log filter (its "log_level") to the server half
    // (bus message 75). Assigned by the control/server bus. Default: does
    // nothing.
    void (*post_sip_filter)(int domain, const shared_string& log_level);
    // Cancels and frees every call timer, leaving the call timer list empty.
    // Assigned by the call objects. Default: does nothing (no call timers).
    void (*cancel_all_call_timers)();
    // The network base's routing list and DNS servers (settings
    // ip_routing_list and dns_server). Default: the network base's own
    // utils::update_ip_routing_list and utils::set_dns_servers.
    void (*update_ip_routing_list)(const shared_string& text);
    void (*set_dns_servers)(const shared_string& text);
    // Requests (create) or drops (remove) the certificate of a list of host
    // names. Assigned by the scripting host. Default: does nothing.
    void (*jsAcmeCreate)(const std::vector<shared_string>& names);
    void (*jsAcmeDelete)(const std::vector<shared_string>& names);
    // Sets the lock tracing levels (setting thread_level). Assigned by the
    // start-up. Default: does nothing.
    void (*set_lock_trace_levels)(const shared_string& text);

    // The SIP core's name-address, for masking numbers. name_addr_number
    // parses text as a name-address and gives its display name and its
    // number: the host part of a "tel" URI, else the user part; false when
    // text is no name-address. name_addr_with_number parses text again,
    // sets the display name and puts number back where it was read from,
    // and writes the name-address out. Assigned by the SIP core. Defaults:
    // false, and text unchanged, so that numbers stay unmasked until then.
    bool (*name_addr_number)(const shared_string& text, shared_string& display, shared_string& number);
    shared_string (*name_addr_with_number)(const shared_string& text, const shared_string& display,
                                           const shared_string& number);

    // Ends all calls, reloads the database from the files (load_database),
    // reopens the listeners and announces the restart; the configuration
    // restore ends with it. Assigned by the start-up. Default: does nothing.
    void (*system_restart)();

    // What the database load calls in later subsystems (tests assign
    // recorders; the owners assign their functions at start-up).
    // Dial plans: empty every billing rate table; build the rate table
    // keyed by a "billcfg" row id from its "rates" value. Defaults: nothing.
    void (*clear_all_rate_tables)();
    void (*load_rates)(int32_t id, const shared_string& rates);
    // Start-up: true when the process runs as a service (daemonised or
    // started by systemd), when log lines are not echoed to the console.
    // Default: false.
    bool (*service_mode)();
    // Call objects: frees the CO line that a leg of an earlier run held.
    // Default: nothing.
    void (*release_co_line)(int32_t leg);
    // Accounts: deletes a registration row and what hangs on it (default:
    // nothing); the domain id of an account (default: 0).
    void (*delete_registration)(int32_t id);
    int32_t (*account_domain)(int32_t account);
    // Messaging: adds the addresses of an "email_address" value to an
    // account's e-mail map; rebuilds the map of SMS numbers to accounts.
    // Defaults: nothing.
    void (*email_address_map_add)(int32_t account, const shared_string& addresses);
    void (*sms_number_map_rebuild)();
    // Registrations: recomputes an account's pickup-group state in its
    // domain. Default: nothing.
    void (*update_pickup_state)(int32_t account, int32_t domain);
    // Network base: a permanent access-list entry whose value is the row id.
    // Default: the network base's access_list_add_manual.
    void (*access_list_add_manual)(const address_port& address, int bits, bool allow, int32_t row_id);
    // Conferences: re-plans the scheduled conferences. Default: nothing.
    void (*schedule_restore)();
    // REST/web: applies a provisioning description file for a domain (0:
    // the system). Default: nothing.
    void (*reload_web_file)(int32_t domain, const shared_string& name);
    // Logging set-up of the foundation, through here so that the order of
    // a load can be observed. Defaults: the foundation's set_log_file,
    // log_set_length, log_set_level, syslog_set_destination, and the
    // console echo flag.
    void (*set_log_file)(const shared_string& name);
    void (*log_set_length)(int max_count);
    void (*log_set_level)(int category, const shared_string& value);
    void (*syslog_set_destination)(const shared_string& text);
    void (*set_console_echo)(bool on);

    // What the repair pass calls. Accounts: delete files registered for
    // deletion; delete an account, an alias (with what hangs on them);
    // "alias@domain" of an account (default ""); normalise a domain's
    // stored numbers (reinit_trunks 0 or 1); apply a domain's "log_level".
    // Start-up: make sure the music-on-hold file settings exist. Dial
    // plans: a number formatted for display in a domain (default: the
    // number as it is). Defaults: nothing unless given.
    void (*purge_wipers)();
    void (*delete_user)(int32_t id);
    void (*delete_alias)(int32_t id);
    shared_string (*account_address)(int32_t account);
    void (*normalize_domain_numbers)(int32_t domain, int reinit_trunks);
    void (*set_domain_log_levels)(int32_t domain, const shared_string& log_level);
    void (*moh_default_files)();
    shared_string (*format_phone_number)(int32_t domain, const shared_string& number);

    // What the record migrations call. Accounts: a column of an account's
    // per-type row, else of its "users" row (default ""), and setting it
    // with its side effects (default: nothing). Phones: a domain's time-zone
    // name (default ""); the local date "%04d%02d%02d" of UTC seconds in a
    // zone. CDR: the local date of a "seconds.ms" time in an account's zone.
    // Date defaults: the UTC date, so that records get a day until the time
    // zones are wired.
    shared_string (*get_account_setting)(int32_t account, const shared_string& column);
    void (*set_account_setting)(int32_t account, const shared_string& column, const shared_string& value);
    shared_string (*get_domain_timezone)(int32_t domain);
    shared_string (*format_yyyymmdd)(int64_t seconds, const shared_string& zone);
    shared_string (*cdr_day_text)(int32_t account, const shared_string& time);

    // Phones at start-up. Registrations: moves a phone in the index of
    // phones per account from the accounts of before to those of after.
    // Provisioning: a phone's button list, a button template's list, and a
    // template's per-model default buttons for its domain. Web pages: the
    // normal form of a number typed in a domain (default: as typed).
    // Defaults: nothing unless given.
    void (*update_phone_account_index)(int32_t phone, const shared_string& before, const shared_string& after);
    void (*set_phone_buttons)(int32_t phone, const shared_string& buttons);
    void (*set_button_template)(int32_t template_id, const shared_string& buttons);
    void (*set_default_buttons)(int32_t domain, int32_t template_id, const shared_string& defaults);
    shared_string (*normalize_phone_number)(int32_t domain, const shared_string& number);

    // What the domain restore calls. Messaging: counts an account's
    // voicemail messages (dropping those whose file is gone) into counts, in
    // the order new, old, new urgent, old urgent, new private, old private.
    // Default: every count 0.
    void (*mailbox_count_messages)(int32_t account, int32_t counts[6]);
};

extern database_neighbours db_neighbours;

// The failover monitor's state as the data store sees it. The start-up sets
// failover_interval from the failover settings ("Interval", seconds; 0 or
// less: no check) and the monitor moves failover_state through 0 starting,
// 1 waiting, 2 verifying and 3 failover (this node has taken over).
// Default: 0 and 0, a node that is not a standby.
extern int failover_interval;
extern int failover_state;

constexpr int failover_state_failover = 3;

// A standby (check interval above 0, not taken over) writes no data files.
inline bool failover_standby()
{
    return failover_interval > 0 && failover_state != failover_state_failover;
}

} // namespace pbx
