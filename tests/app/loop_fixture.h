#pragma once
// A fresh control half for main-loop and accept tests: a temporary data
// root with default settings, no listeners, sockets or connections, an
// empty access list, the neighbours put back afterwards; and small loopback
// peers built on plain sockets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/main_loop.h"
#include "app/neighbours.h"
#include "bus/dns_bus.h"
#include "core/logging.h"
#include "core/text_of.h"
#include "core/usage.h"
#include "db/data_root.h"
#include "net/access_list.h"
#include "net/address.h"
#include "net/listen_ports.h"
#include "net/neighbours.h"
#include "net/udp_socket.h"
#include "support/seam_override.h"
#include "web/connection_table.h"
#include "web/neighbours.h"

namespace loop_test {

inline pbx::shared_string loopback() { return pbx::shared_string("\x7f\x00\x00\x01", 4); }

// Removes every connection object (in id order).
inline void delete_all_connections()
{
    std::vector<int32_t> ids;
    for (const auto& [id, c] : pbx::connection_table)
        ids.push_back(id);
    for (int32_t id : ids)
        pbx::delete_connection(id);
}

class fixture : public db_test::data_root {
protected:
    void SetUp() override
    {
        data_root::SetUp();
        reset();
    }
    void TearDown() override
    {
        reset();
        data_root::TearDown();
    }
    static void reset()
    {
        delete_all_connections();
        pbx::listen_ports_reset();
        pbx::ntp_socket_v4.close();
        pbx::ntp_socket_v6.close();
        pbx::broadcast_socket.close();
        pbx::close_wakeup_sockets();
        pbx::mongodb_links.clear();
        pbx::mariadb_links.clear();
        pbx::pms_links.clear();
        pbx::tftp_sessions.clear();
        pbx::access_list_clear();
        pbx::failure_records_clear();
        pbx::main_loop_idle_passes = 0;
        pbx::reset_resource_usage();
    }

    // A UDP socket on 127.0.0.1 with a port of the platform's choice.
    static void open_loopback(pbx::udp_socket& s) { ASSERT_TRUE(s.open(0, loopback(), false)); }

    test_support::seam_override<pbx::operations_neighbours> saved_app_{pbx::app_neighbours};
    test_support::seam_override<pbx::network_neighbours> saved_net_{pbx::net_neighbours};
    test_support::seam_override<pbx::web_server_neighbours> saved_web_{pbx::web_neighbours};
};

// A datagram sender on 127.0.0.1.
class udp_peer {
public:
    udp_peer() : fd(socket(AF_INET, SOCK_DGRAM, 0))
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~udp_peer() { close(fd); }
    void send_to(int port, const std::string& data) const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    int port() const
    {
        sockaddr_in a{};
        socklen_t n = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        return ntohs(a.sin_port);
    }
    pbx::address_port address() const { return pbx::address_port(loopback(), port()); }

    int fd;
};

// A TCP client of 127.0.0.1.
class tcp_peer {
public:
    explicit tcp_peer(int port) : fd(socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        connected = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~tcp_peer()
    {
        if (fd >= 0)
            close(fd);
    }
    void write(const std::string& s) const { ::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }
    // What arrives within wait_ms (until the peer closes or the time ends).
    std::string read_for(int wait_ms) const
    {
        std::string out;
        timeval t{wait_ms / 1000, (wait_ms % 1000) * 1000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        char buffer[65536];
        for (;;) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            out.append(buffer, size_t(n));
        }
        return out;
    }
    // Closed with a reset instead of a FIN.
    void reset()
    {
        linger l{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close(fd);
        fd = -1;
    }
    void close_connection()
    {
        close(fd);
        fd = -1;
    }

    int fd;
    bool connected = false;
};

// Port of a listener of listener_list, opened on 127.0.0.1 with the kind
// and TLS flag given.
inline int add_listener(int kind, bool tls = false)
{
    pbx::listener_list.emplace_back();
    pbx::listen_port_entry& e = pbx::listener_list.back();
    e.kind = kind;
    e.tls = tls ? 1 : 0;
    e.listener.open(0, loopback());
    return e.listener.record ? e.listener.record->port : 0;
}

} // namespace loop_test
