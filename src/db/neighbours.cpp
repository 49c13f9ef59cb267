#include "db/neighbours.h"

#include "core/format_text.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "plat/clock.h"
#include "net/access_list.h"
#include "net/ip_utils.h"
#include "net/syslog.h"

namespace pbx {

namespace {

void post_setting_nothing(const shared_string&, const shared_string&) {}
void post_sip_filter_nothing(int, const shared_string&) {}
void nothing() {}
void text_nothing(const shared_string&) {}
void names_nothing(const std::vector<shared_string>&) {}
bool no_name_addr(const shared_string&, shared_string&, shared_string&) { return false; }
shared_string same_name_addr(const shared_string& text, const shared_string&, const shared_string&) { return text; }
void id_text_nothing(int32_t, const shared_string&) {}
void id_nothing(int32_t) {}
void two_ids_nothing(int32_t, int32_t) {}
int32_t no_domain(int32_t) { return 0; }
bool not_service() { return false; }
void console_echo(bool on) { console_output = on; }
shared_string no_address(int32_t) { return shared_string(); }
void id_flag_nothing(int32_t, int) {}
shared_string number_as_is(int32_t, const shared_string& number) { return number; }
shared_string no_setting(int32_t, const shared_string&) { return shared_string(); }
void set_setting_nothing(int32_t, const shared_string&, const shared_string&) {}
shared_string no_zone(int32_t) { return shared_string(); }
shared_string utc_day(int64_t seconds, const shared_string&)
{
    plat::broken_time t{};
    plat::utc_time(uint64_t(seconds < 0 ? 0 : seconds) * 1000, t);
    shared_string out;
    format_text(out, "%04d%02d%02d", 3, format_arg_int(t.year), format_arg_int(t.month), format_arg_int(t.day));
    return out;
}
shared_string utc_cdr_day(int32_t, const shared_string& time)
{
    return utc_day(int64_t(time_ms::parse(time).value / 1000), shared_string());
}
void phone_index_nothing(int32_t, const shared_string&, const shared_string&) {}
void default_buttons_nothing(int32_t, int32_t, const shared_string&) {}
void update_routing(const shared_string& text) { utils::update_ip_routing_list(text); }
void no_messages(int32_t, int32_t counts[6])
{
    for (int i = 0; i < 6; i++)
        counts[i] = 0;
}

} // namespace

database_neighbours db_neighbours = {
    post_setting_nothing,
    post_sip_filter_nothing,
    nothing,
    update_routing,
    utils::set_dns_servers,
    names_nothing,
    names_nothing,
    text_nothing,
    no_name_addr,
    same_name_addr,
    nothing,
    nothing,
    id_text_nothing,
    not_service,
    id_nothing,
    id_nothing,
    no_domain,
    id_text_nothing,
    nothing,
    two_ids_nothing,
    access_list_add_manual,
    nothing,
    id_text_nothing,
    set_log_file,
    log_set_length,
    log_set_level,
    syslog_set_destination,
    console_echo,
    nothing,
    id_nothing,
    id_nothing,
    no_address,
    id_flag_nothing,
    id_text_nothing,
    nothing,
    number_as_is,
    no_setting,
    set_setting_nothing,
    no_zone,
    utc_day,
    utc_cdr_day,
    phone_index_nothing,
    id_text_nothing,
    id_text_nothing,
    default_buttons_nothing,
    number_as_is,
    no_messages,
};

int failover_interval = 0;
int failover_state = 0;

} // namespace pbx
