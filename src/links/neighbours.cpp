#include "links/neighbours.h"

#include <map>

#include "net/tcp_socket.h"

namespace pbx {

namespace {

// Days from 1970-01-01 to the civil date (proleptic Gregorian calendar).
int64_t days_from_civil(int64_t y, int m, int d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

uint32_t wall_time_as_utc(std::string_view, int year, int month, int day, int hour, int minute, int second)
{
    if (year < 2000 || year > 2099 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 59)
        return 0;
    return uint32_t(days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second);
}

shared_string no_png(int, int, const shared_string&, const shared_string&) { return shared_string(); }

shared_string body_as_is(const shared_string& body) { return body; }

// The PMS connections while no main loop lists them.
std::map<shared_string, tcp_connection>& unwatched_links()
{
    static std::map<shared_string, tcp_connection> links;
    return links;
}

tcp_connection& watch_nowhere(const shared_string& key, int32_t, void (*)(int32_t, const shared_string&),
                              void (*)(int32_t))
{
    return unwatched_links()[key];
}

void unwatch_nowhere(const shared_string& key) { unwatched_links().erase(key); }

// The database connections while no main loop lists them, by kind and key.
std::map<shared_string, tcp_connection>& unwatched_databases(database_link_kind kind)
{
    static std::map<shared_string, tcp_connection> links[2];
    return links[kind == database_link_kind::mariadb ? 1 : 0];
}

tcp_connection& watch_database_nowhere(database_link_kind kind, const shared_string& key, database_receive_function,
                                       database_closed_function)
{
    return unwatched_databases(kind)[key];
}

void unwatch_database_nowhere(database_link_kind kind, const shared_string& key)
{
    unwatched_databases(kind).erase(key);
}

} // namespace

link_service_neighbours links_neighbours = {
    .zone_time = wall_time_as_utc,
    .write_gray_png = no_png,
    .soap_wrap_envelope = body_as_is,
    .pms_watch = watch_nowhere,
    .pms_unwatch = unwatch_nowhere,
    .database_watch = watch_database_nowhere,
    .database_unwatch = unwatch_database_nowhere,
};

} // namespace pbx
