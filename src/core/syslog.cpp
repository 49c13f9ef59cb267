#include "core/syslog.h"

#include <arpa/inet.h>
#include <mutex>
#include <string>

#include "core/encoding.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/neighbours.h"
#include "net/address.h"
#include "net/udp_socket.h"
#include "plat/net_info.h"

namespace pbx {

std::atomic<bool> syslog_on{false};

namespace {

constexpr int max_line = 1024;

// The sender's state: changed by the control thread, used by the logging
// thread; the socket, destination and host name only under sender_lock.
std::mutex sender_lock;
udp_socket sender_socket;
shared_string host_name;

void log_app(int level, const shared_string& text)
{
    if (log_enabled(log_category_app, level))
        log_add_message_global(0, text, shared_string(), log_category_app, level);
}

// The address bytes of an address literal; empty for anything else.
shared_string literal_address(const shared_string& host)
{
    if (is_ipv4_text(host))
        return ip_text_to_bytes(host);
    std::string text(host.data(), size_t(host.length()));
    unsigned char bytes[16];
    if (inet_pton(AF_INET6, text.c_str(), bytes) == 1)
        return shared_string(reinterpret_cast<const char*>(bytes), 16);
    return shared_string();
}

} // namespace

bool syslog_is_on() { return syslog_on.load(std::memory_order_relaxed); }

// The global log queues messages for the logging thread while syslog is on.
// The hook is fixed before main, so no thread ever sees it change.
[[maybe_unused]] const bool syslog_hook_wired = (neighbours.syslog_is_on = syslog_is_on, true);

int syslog_priority(int level)
{
    int severity = level <= 4 ? level : level <= 6 ? 5 : level == 7 ? 6 : 7;
    return 128 + severity;
}

void syslog_set_destination(const shared_string& text)
{
    if (text.empty()) {
        syslog_on = false;
        {
            std::lock_guard<std::mutex> guard(sender_lock);
            sender_socket.close();
        }
        log_app(7, shared_string("syslog is disabled on the PBX"));
        return;
    }
    std::string name;
    shared_string host = plat::host_name(name) == 0 && !name.empty()
                             ? shared_string(name.data(), int(name.size()))
                             : shared_string("unknown-pbx");

    shared_string address = literal_address(get_host_part(text));
    if (address.empty()) {
        syslog_on = false;
        {
            std::lock_guard<std::mutex> guard(sender_lock);
            sender_socket.close();
        }
        if (log_enabled(log_category_app, 1)) {
            shared_string line;
            log_app(1, format_text(line, "syslog destination %s is not an IP address", 1, format_arg_string(text)));
        }
        return;
    }
    int port = get_port_part(text).to_int();
    if (port == 0)
        port = 514;
    {
        std::lock_guard<std::mutex> guard(sender_lock);
        host_name = host;
        sender_socket.open(0, address.length() == 16 ? ipv6_unspecified_address() : ipv4_any_address(), true);
        sender_socket.destination = address_port(address, port);
    }
    if (log_enabled(log_category_app, 1)) {
        shared_string line;
        log_app(1, format_text(line, "syslog messages will be sent to %s", 1, format_arg_string(text)));
    }
    syslog_on = true;
}

address_port syslog_destination()
{
    std::lock_guard<std::mutex> guard(sender_lock);
    return syslog_is_on() ? sender_socket.destination : address_port();
}

shared_string syslog_time(const plat::broken_time& t)
{
    static const char* const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char* month = t.month >= 1 && t.month <= 12 ? months[t.month - 1] : months[0];
    shared_string out;
    return format_text(out, "%s %02d %02d:%02d:%02d", 5, format_arg_text(month), format_arg_int(t.day),
                       format_arg_int(t.hour), format_arg_int(t.minute), format_arg_int(t.second));
}

void syslog_send(int level, const shared_string& text, const shared_string& extra, const plat::broken_time& t)
{
    if (!syslog_is_on())
        return;
    std::lock_guard<std::mutex> guard(sender_lock);
    shared_string line;
    format_text(line, "<%03d>%s %s %s %s", 5, format_arg_int(syslog_priority(level)),
                format_arg_string(syslog_time(t)), format_arg_string(host_name), format_arg_string(text),
                format_arg_string(extra));
    if (line.length() > max_line)
        line = line.left(max_line);
    if (!line.empty())
        sender_socket.send(line.data(), line.length());
}

} // namespace pbx
