#include "links/pms/pms.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "accounts/neighbours.h"
#include "accounts/number_forms.h"
#include "core/callback.h"
#include "core/domain_log.h"
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "core/usage.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "links/neighbours.h"
#include "links/pms/pms_records.h"
#include "links/pms/uhll.h"
#include "net/address.h"
#include "net/tcp_socket.h"

namespace pbx {

namespace {

constexpr char stx = 0x02;
constexpr char etx = 0x03;

shared_string pms_link_text_of(std::string_view s) { return shared_string(s.data(), int(s.size())); }
std::string pms_link_string_of(const shared_string& s) { return std::string(view_of(s)); }

shared_string domain_key(int32_t domain) { return shared_string(domain); }

shared_string domain_column(int32_t domain, const char* column)
{
    return tables::domains.get(domain, shared_string(column));
}

std::string pms_domain_name(int32_t domain) { return pms_link_string_of(domain_column(domain, "name")); }

void loop_receive(int32_t domain, const shared_string& data)
{
    if (pms_connection* link = pms_find(domain))
        pms_receive(*link, data);
}

void loop_closed(int32_t domain)
{
    if (pms_connection* link = pms_find(domain))
        pms_closed(*link);
}

void arm_reconnect(pms_connection& link)
{
    link.reconnect_timer.callback(ctrl_timer_queue, ticks_from_seconds(60),
                                  callback_argument(pms_reconnect_timer, link.domain));
}

void link_start(pms_connection& link)
{
    const shared_string host = get_host_part(link.address);
    const int32_t port = get_port_part(link.address).to_int();
    // Host names are not resolved: only an address literal gives bytes, and
    // the connection logs the empty destination of anything else.
    const shared_string bytes = is_ip_text(host) ? ip_text_to_bytes(host) : shared_string();
    link.connection->connect(address_port(bytes, port));
    const int fd = link.connection->handle();
    if (fd < 0)
        return;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    if (link.record_protocol())
        pms_send_link_start(link);
}

// Whether the domain's switch column lets the report go out.
bool switched_on(int32_t domain, const char* column) { return !(domain_column(domain, column) == "false"); }

} // namespace

bool pms_connection::connected() const { return connection && connection->handle() != -1; }

std::map<int32_t, pms_connection>& pms_registry()
{
    static std::map<int32_t, pms_connection> registry;
    return registry;
}

pms_connection* pms_find(int32_t domain)
{
    auto& registry = pms_registry();
    const auto it = registry.find(domain);
    return it == registry.end() ? nullptr : &it->second;
}

void pms_log(int32_t domain, int level, const std::string& text)
{
    log_global_and_domain(domain, log_category_bill, level, [&] { return pms_link_text_of(text); });
}

std::string pms_clean_value(std::string_view value, bool bar)
{
    std::string out;
    out.reserve(value.size());
    for (const char c : value)
        if (c != stx && c != etx && !(bar && c == '|'))
            out += c;
    return out;
}

void pms_connect_all()
{
    table& domains = tables::domains;
    for (int32_t id = domains.first(); id > 0; id = domains.next(id)) {
        const shared_string address = domains.get(id, shared_string("uhll_adr"));
        if (!address.empty())
            pms_connect(id, address, domains.get(id, shared_string("uhll_dmm")),
                        domains.get(id, shared_string("uhll_type")));
    }
}

void pms_connect(int32_t domain, const shared_string& address, const shared_string& dmm,
                 const shared_string& protocol)
{
    if (domain == 0)
        return;
    auto& registry = pms_registry();
    auto it = registry.find(domain);
    if (it == registry.end()) {
        pms_connection& link = registry.try_emplace(domain).first->second;
        link.domain = domain;
        link.address = address;
        link.dmm = dmm;
        link.protocol = protocol;
        link.connection = &links_neighbours.pms_watch(domain_key(domain), domain, loop_receive, loop_closed);
        pms_log(domain, 8,
                "PMS: Connecting to " + pms_link_string_of(address) + " from domain " + pms_domain_name(domain));
        link_start(link);
        return;
    }
    pms_connection& link = it->second;
    link.address = address;
    link.dmm = dmm;
    link.protocol = protocol;
    pms_log(domain, 8,
            "PMS: Connection found at domain " + pms_domain_name(domain) + ". Reconnecting to " +
                pms_link_string_of(address) + " from the same domain.");
    link_start(link);
}

void pms_disconnect(int32_t domain)
{
    pms_connection* link = pms_find(domain);
    if (!link)
        return;
    pms_log(domain, 8, "PMS: Disconnecting uhll connection from domain " + pms_domain_name(domain));
    link->connection->close();
    // The loop's entry goes first, so that a pass serving the links skips it.
    links_neighbours.pms_unwatch(domain_key(domain));
    link->connection = nullptr;
    pms_registry().erase(domain);
}

void pms_receive(pms_connection& link, const shared_string& data)
{
    usage_scope scope("UHLL");
    pms_parse(link, data);
}

void pms_closed(pms_connection& link)
{
    link.connection->close();
    pms_log(link.domain, 6, "PMS: Connection closed");
    arm_reconnect(link);
}

void pms_reconnect_timer(int32_t domain)
{
    pms_connection* link = pms_find(domain);
    if (!link)
        return;
    const shared_string address = link->address, dmm = link->dmm, protocol = link->protocol;
    pms_connect(domain, address, dmm, protocol);
}

bool pms_next_frame(std::string& buffer, bool record_protocol, std::string& message)
{
    std::size_t start = std::string::npos, end = std::string::npos;
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        if (buffer[i] == stx) {
            start = i + 1;
        } else if (buffer[i] == etx && start != std::string::npos) {
            end = i;
            break;
        }
    }
    if (end == std::string::npos)
        return false;
    message.assign(buffer, start, end - start);
    std::size_t consumed = end + 1;
    if (!record_protocol)
        consumed = std::min(consumed + 1, buffer.size()); // the check byte, not verified
    else if (consumed < buffer.size() && buffer[consumed] != stx)
        ++consumed; // a byte after a record frame, unless it starts the next
    buffer.erase(0, consumed);
    return true;
}

std::size_t pms_limit_buffer(std::string& buffer)
{
    if (buffer.size() <= pms_receive_limit)
        return 0;
    const std::size_t last = buffer.rfind(stx);
    const std::size_t dropped = last == std::string::npos ? buffer.size() : last;
    buffer.erase(0, dropped);
    return dropped;
}

void pms_parse(pms_connection& link, const shared_string& data)
{
    link.receive_buffer.append(view_of(data));
    const int32_t domain = link.domain;
    std::string message;
    while (pms_next_frame(link.receive_buffer, link.record_protocol(), message)) {
        if (link.record_protocol())
            pms_record_receive(link, message);
        else
            uhll_receive(link, message);
        // The handlers never remove a link; stop should one be gone all the same.
        if (pms_find(domain) != &link)
            return;
    }
    if (const std::size_t dropped = pms_limit_buffer(link.receive_buffer))
        pms_log(domain, 4,
                "PMS: Receive buffer over " + std::to_string(pms_receive_limit) + " bytes without a frame, " +
                    std::to_string(dropped) + " bytes dropped");
}

void pms_send_frame(pms_connection& link, const std::string& message, const std::string& framed)
{
    if (link.connected()) {
        arm_reconnect(link);
    } else {
        const shared_string address = link.address, dmm = link.dmm, protocol = link.protocol;
        pms_connect(link.domain, address, dmm, protocol);
    }
    if (log_enabled(log_category_bill, 8) || log_domain_enabled(link.domain, log_category_bill, 8)) {
        shared_string line;
        format_text(line, "PMS: Send %x", 1, format_arg_string(pms_link_text_of(message)));
        pms_log(link.domain, 8, pms_link_string_of(line));
    }
    link.connection->send(pms_link_text_of(framed));
}

void pms_record_time(const pms_connection& link, const plat::broken_time& local, std::string& date,
                     std::string& time)
{
    char d[48], t[48];
    if (link.record_protocol()) {
        // Two digits of the year until 2099.
        std::snprintf(d, sizeof d, "%02d%02d%02d", local.year % 100, local.month, local.day);
        std::snprintf(t, sizeof t, "%02d%02d%02d", local.hour, local.minute, local.second);
    } else {
        std::snprintf(d, sizeof d, "%d/%d/%d", local.month, local.day, local.year);
        std::snprintf(t, sizeof t, "%d:%d:%d", local.hour, local.minute, local.second);
    }
    date = d;
    time = t;
}

plat::broken_time pms_local_now(int32_t domain)
{
    const std::string zone = pms_link_string_of(db_neighbours.get_domain_timezone(domain));
    plat::broken_time local;
    accounts_neighbours.get_localtime3(time_ms::now().seconds(), zone.c_str(), local);
    return local;
}

void pms_post_call(pms_connection& link, const shared_string& number, const shared_string& charge,
                   const shared_string& room, const plat::broken_time& start, int32_t duration)
{
    if (!switched_on(link.domain, "uhll_call_charge"))
        return;
    const std::string dialable = pms_link_string_of(global_to_local_number(link.domain, number));
    std::string date, time;
    pms_record_time(link, start, date, time);
    if (link.record_protocol())
        pms_record_post_call(link, pms_link_string_of(number), dialable, pms_link_string_of(charge),
                             pms_link_string_of(room), date, time, duration);
    else
        uhll_post_call(link, dialable, pms_link_string_of(charge), pms_link_string_of(room), date, time, duration);
}

void pms_room_status(pms_connection& link, const shared_string& room, const shared_string& status)
{
    if (!switched_on(link.domain, "uhll_maid_code"))
        return;
    if (link.record_protocol())
        pms_record_room_status(link, pms_link_string_of(room), pms_link_string_of(status));
    else
        uhll_room_status(link, pms_link_string_of(room), pms_link_string_of(status));
}

void pms_dnd_status(pms_connection& link, const shared_string& room, const shared_string& state)
{
    if (!switched_on(link.domain, "uhll_dnd"))
        return;
    const bool on = state == "1";
    if (link.record_protocol())
        pms_record_dnd_status(link, pms_link_string_of(room), on);
    else
        uhll_dnd_status(link, pms_link_string_of(room), on);
}

} // namespace pbx
