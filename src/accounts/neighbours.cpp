/*
 * Fills the global accounts_neighbours, through which the account code calls other subsystems,
 * with default functions. Most of them do nothing or return a fixed or empty value. Others do real
 * work, such as finding phones, converting UTC times and posting trunk and domain messages to the
 * server half. The object is not const, so an entry can be assigned another function. The domain
 * code calls its entries without testing for null, so each one it uses needs a function here.
 */
#include "accounts/neighbours.h"

#include "bus/queues.h"
#include "core/format_text.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "db/schema.h"

namespace pbx {

namespace {

void ignore_text(int32_t, const shared_string&) {}
void no_account_action(int32_t) {}
bool no_agent_change(int32_t) { return false; }
void no_feature_state(int32_t, const shared_string&, bool) {}
void no_history(int32_t, uint64_t, bool, const shared_string&, const shared_string&, const shared_string&, int32_t) {}
void no_contacts(int32_t, account_contacts&) {}
// Drops the four row sets by assigning empty ones; the struct itself stays with the caller and can
// be filled again.
void release_contacts(account_contacts& contacts)
{
    contacts.app_registrations = resultset();
    contacts.push_tokens = resultset();
    contacts.teams = resultset();
    contacts.registrations = resultset();
}

resultset phones_by_walk(int32_t account)
{
    resultset out;
    if (account <= 0)
        return out;
    table& macs = tables::macs;
    const shared_string user("user");
    const shared_string id(account);
    // Reads the whole "macs" table, so the cost grows with the number of phones and not with those
    // of the account. The "user" column is a list of words, and a phone counts when the account's
    // decimal id is one of them.
    for (int32_t row = macs.first(); row > 0; row = macs.next(row))
        if (word_in_list(macs.get(row, user), id))
            out.insert(row);
    return out;
}

resultset no_groups(int32_t) { return resultset(); }
void no_login_event(int32_t, int32_t, const shared_string&, bool) {}
void no_scheduled_add(uint64_t, int32_t, const shared_string&, const shared_string&, const shared_string&) {}
void no_scheduled_remove(int32_t, const shared_string&) {}
shared_string no_text(int32_t) { return shared_string(); }
void no_notify(int32_t, int32_t, const shared_string&, const shared_string&, const shared_string&) {}
void no_feature_event(int32_t, bool, bool, bool, bool, int32_t) {}
void no_mwi_notify(int32_t, int32_t) {}
void no_eani_hook(int32_t, int32_t, const shared_string&, bool) {}
shared_string no_event(const shared_string&, bool) { return shared_string(); }
void no_csta(int32_t, int32_t, const shared_string&, const shared_string&) {}

bool utc_breakdown(uint32_t utc_seconds, const char*, plat::broken_time& out)
{
    // Multiplies in 64 bits, because a 32-bit product would overflow after 4294967 seconds, about
    // 50 days. The zone argument is ignored, so the result is UTC for every zone.
    return plat::utc_time(uint64_t(utc_seconds) * 1000u, out);
}

// Turns a UTC date and time into seconds since 1970 and ignores the zone. An invalid field or a
// year outside 2000 to 2099 gives 0, which no valid input can give, as the earliest result is
// 946684800.
uint32_t utc_compose(const char*, const plat::broken_time& t)
{
    static constexpr int month_days[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month range is tested before month_days is indexed, so that order must stay. The table
    // allows 29 days in February and the leap test takes the day back; year % 4 is enough because
    // 2000 is a leap year and 2100 lies outside the range.
    if (t.year < 2000 || t.year > 2099 || t.month < 1 || t.month > 12 || t.day < 1 ||
        t.day > month_days[t.month - 1] || (t.month == 2 && t.day == 29 && t.year % 4 != 0) || t.hour < 0 ||
        t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 59)
        return 0;
    // Days since 1970 of a date of the Gregorian calendar (2000..2099).
    const int y = t.month <= 2 ? t.year - 1 : t.year;
    // January and February count as months 10 and 11 of the year before, which puts the leap day
    // at the end of the counted year. For 1 March 2000, y is 2000 and the sum is 730000 + 500 - 20
    // + 5 + 0 + 0 = 730485.
    const int era_day = 365 * y + y / 4 - y / 100 + y / 400 + (153 * (t.month + (t.month > 2 ? -3 : 9)) + 2) / 5 +
                        t.day - 1;
    // 719468 is what the formula above gives for 1 January 1970, so 1 March 2000 becomes day
    // 11017.
    const int64_t days = int64_t(era_day) - 719468;
    // days is 64 bits wide, so the product does not overflow a signed int after 2038. The end of
    // 2099 is 4102444799, which still fits uint32_t.
    return uint32_t(days * 86400 + t.hour * 3600 + t.minute * 60 + t.second);
}

shared_string parameter_default(const shared_string&, const shared_string&, const shared_string& fallback)
{
    return fallback;
}

// Writes year, month, day, time and weekday plus one, so a text starts like "2000 03 01 00:00:00".
// The zone is ignored, and a time that cannot be broken down gives an empty string.
shared_string utc_numeric(uint32_t utc_seconds, const shared_string&)
{
    plat::broken_time t;
    if (!plat::utc_time(uint64_t(utc_seconds) * 1000u, t))
        return shared_string();
    shared_string out;
    format_text(out, "%d %02d %02d %02d:%02d:%02d %d", 7, format_arg_int(t.year), format_arg_int(t.month),
                format_arg_int(t.day), format_arg_int(t.hour), format_arg_int(t.minute), format_arg_int(t.second),
                format_arg_int(t.weekday + 1));
    return out;
}

void no_rps(int32_t, const shared_string&, bool) {}

void post_trunk(const trunk_setup& values) { pbxsrv_post(setup_trunk_message(values)); }
void post_domains() { pbxsrv_post(replicate_domains_message()); }

int not_logged_in(const web_session&) { return 4; }
// Gives an empty string for every variable; as ignore_variable stores nothing, a value set through
// the defaults cannot be read back.
shared_string no_variable(const web_session&, const shared_string&) { return shared_string(); }
void ignore_variable(web_session&, const shared_string&, const shared_string&) {}
void ignore_removal(web_session&, const shared_string&) {}

void no_location_hook(int32_t, const shared_string&, int32_t) {}
void no_history_erase(int32_t, int32_t) {}

// The system's default web language.
constexpr int setting_language_web = 188;

int32_t no_dial_plan(int32_t) { return 0; }
// Ignores the domain it is asked about, so every domain gets the system setting.
shared_string system_web_language(int32_t) { return ctrl_read_registry(setting_language_web); }
void no_colines(int32_t, const shared_string&, const shared_string&, web_session&) {}
shared_string no_translation(const shared_string&, const shared_string&, const shared_string&)
{
    return shared_string();
}
shared_string flag_off(int32_t) { return shared_string("false"); }
int32_t no_message(int32_t, int32_t, const shared_string&, const shared_string&, const shared_string&) { return 0; }

} // namespace

// Designated initialisers must follow the order in which the members are declared, so a new entry
// goes in at its declared place. Several entries share one function where the signatures agree, so
// a change to no_account_action or no_text affects all of them.
account_neighbours accounts_neighbours = {
    .syslog_add_source = ignore_text,
    .syslog_remove_source = ignore_text,
    .push_registration_credentials = no_account_action,
    .set_user_feature_state = no_feature_state,
    .registration_status_mail = ignore_text,
    .registration_history_add = no_history,
    .get_account_contacts = no_contacts,
    .account_contacts_release = release_contacts,
    .phones_of_account = phones_by_walk,
    .acd_agent_acds = no_groups,
    .acd_agent_login_all = no_agent_change,
    .acd_agent_logout_all = no_agent_change,
    .acd_log_login_event = no_login_event,
    .scheduled_calls_add = no_scheduled_add,
    .scheduled_calls_remove = no_scheduled_remove,
    .mwi_body = no_text,
    .notify_account = no_notify,
    .mwi_notify_account = no_mwi_notify,
    .email_extension_status = no_account_action,
    .csta_feature_event = no_feature_event,
    .email_address_map_remove = ignore_text,
    .notify_registration = no_notify,
    .jsEaniChange = no_eani_hook,
    .jsCheckSync = no_event,
    .csta_notify_feature = no_csta,
    .get_account_timezone = no_text,
    .get_localtime3 = utc_breakdown,
    .get_time = utc_compose,
    .timezone_parameter = parameter_default,
    .format_local_time_numeric = utc_numeric,
    .rps_sync_mac_list = no_rps,
    .set_lastcall = no_account_action,
    .post_setup_trunk = post_trunk,
    .post_replicate_domains = post_domains,
    .session_type = not_logged_in,
    .session_variable = no_variable,
    .set_session_variable = ignore_variable,
    .remove_session_variable = ignore_removal,
    .erase_user_feature_states = no_account_action,
    .schedule_remove = no_account_action,
    .message_delete = no_account_action,
    .mwi_update = no_account_action,
    .jsLocationChange = no_location_hook,
    .provisioning_history_erase_account = no_history_erase,
    .provisioning_history_erase_domain = no_account_action,
    .get_dial_plan = no_dial_plan,
    .get_domain_web_language = system_web_language,
    .update_colines = no_colines,
    .dict_translate = no_translation,
    .service_flag_state = flag_off,
    .send_instant_message = no_message,
};

} // namespace pbx
