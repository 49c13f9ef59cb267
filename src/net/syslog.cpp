#include "net/syslog.h"

#include <arpa/inet.h>
#include <mutex>
#include <string>

#include "core/encoding.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/syslog.h"
#include "net/udp_socket.h"
#include "plat/net_info.h"

namespace pbx {

std::atomic<bool> syslog_on{false};

namespace {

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

void syslog_send(int level, const shared_string& text, const shared_string& extra, const plat::broken_time& t)
{
    if (!syslog_is_on())
        return;
    std::lock_guard<std::mutex> guard(sender_lock);
    const shared_string line = syslog_line(level, host_name, text, extra, t);
    if (!line.empty())
        sender_socket.send(line.data(), line.length());
}

} // namespace pbx
