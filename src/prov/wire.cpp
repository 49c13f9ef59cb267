#include "prov/wire.h"

#include "accounts/neighbours.h"
#include "bus/neighbours.h"
#include "call/neighbours.h"
#include "db/neighbours.h"
#include "mail/neighbours.h"
#include "presence/neighbours.h"
#include "prov/timezone/date_formats.h"
#include "prov/timezone/timezone_entry.h"
#include "prov/timezone/timezone_values.h"
#include "web/neighbours.h"

namespace pbx {

void wire_prov()
{
    accounts_neighbours.get_localtime3 = localtime_broken;
    bus_neighbours.get_localtime3 = localtime_broken;
    web_neighbours.get_localtime3 = localtime_broken;
    accounts_neighbours.get_account_timezone = get_account_timezone;
    accounts_neighbours.timezone_parameter = timezone_parameter_or;
    accounts_neighbours.format_local_time_numeric = format_local_time_numeric;
    call_neighbours.get_account_timezone_in_domain = get_account_timezone_in_domain;
    db_neighbours.get_domain_timezone = get_domain_timezone;
    db_neighbours.format_yyyymmdd = format_yyyymmdd;
    presence_neighbours.format_rfc1123_date = format_rfc1123_date_now;
    web_dispatch.format_gmt_month_date = format_gmt_month_date;
    mail_neighbours.format_rfc2822_date = format_rfc2822_date;
}

} // namespace pbx
