#pragma once
// Which zone applies to a domain or an account, and the NTP server value
// handed to phones. (The zone values themselves: timezone_entry::
// get_parameter and get_parameters.) The zone-choice operations read
// tables: control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

struct web_session;

// The setting "timezone".
shared_string get_default_timezone();
// The domain's "tz" when the id is not 0 and it is not empty; else the
// default.
shared_string get_domain_timezone(int32_t domain);
// The account's "tz" when the id is not 0 and it is not empty; else the
// zone of the account's domain.
shared_string get_account_timezone(int32_t account);
// The "tz" of the account's own row when it is a service flag or an
// extension; else the zone of the domain given.
shared_string get_account_timezone_in_domain(int32_t domain, int32_t account);

// The NTP server for a phone (raw address bytes): with a decimal
// "ip_ntp_port", the system's address toward the phone, alone for port 123,
// else "address:port" (IPv6 in brackets); otherwise the setting "ntp_host".
shared_string get_ntp_server(const shared_string& phone_address);

// timezone_entry::get_parameter without a phone address, and the fallback
// for a zone that is not in the map.
shared_string timezone_parameter_or(const shared_string& zone, const shared_string& parameter,
                                    const shared_string& fallback);

// The zone names as a JSON array in map order: with an empty language the
// names as strings; otherwise one object per zone, {name: caption}, the
// caption being the dictionary entry of the upper-cased name on the page
// "timezones" in that language.
shared_string get_timezone_list(const shared_string& language);

// The time-zone options of a web form, joined with "," and without
// brackets: first the label (translated on the zone captions' page) with an
// empty value, then one option per zone in map order, named by its caption
// and its local time now ("%d/%d %s:%s", month/day hour:minute). An option
// is selected ("selected" the text "true", else "false") when its value is
// the current one: the setting of that name, or else the session's table
// reference of that name.
shared_string get_json_timezone_options(const web_session& session, const shared_string& source,
                                        const shared_string& label, const shared_string& language);

} // namespace pbx
