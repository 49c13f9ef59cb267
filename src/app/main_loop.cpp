#include "app/main_loop.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "accounts/neighbours.h"
#include "accounts/trunks.h"
#include "app/maintenance.h"
#include "app/metrics.h"
#include "app/neighbours.h"
#include "app/ntp.h"
#include "app/options.h"
#include "app/service_linux.h"
#include "app/snmp.h"
#include "app/startup.h"
#include "app/syslog_store.h"
#include "app/system_restart.h"
#include "app/threads.h"
#include "bus/dns_bus.h"
#include "bus/queues.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/program.h"
#include "core/settings_reader.h"
#include "core/time_ms.h"
#include "core/usage.h"
#include "db/settings_store.h"
#include "net/access_list.h"
#include "net/address.h"
#include "cti/csta/csta_transport.h"
#include "links/pms/pms.h"
#include "net/client_connection.h"
#include "net/ip_utils.h"
#include "net/listen_ports.h"
#include "net/neighbours.h"
#include "net/plain_connection.h"
#include "net/webclient_connection.h"
#include "plat/poll_set.h"
#include "plat/semaphore.h"
#include "sip/sip_sockets.h"
#include "web/accept.h"
#include "web/connection_table.h"

namespace pbx {

udp_socket ntp_socket_v4;
udp_socket ntp_socket_v6;
timeout keep_alive_timeout;
timeout metrics_timeout;
later_loop_sources loop_sources = {{nullptr, nullptr}};
std::vector<tcp_link*> mongodb_links;
std::vector<tcp_link*> mariadb_links;
std::map<shared_string, tcp_link*> pms_links;
int main_loop_idle_passes = 0;

namespace {

constexpr int main_loop_setting_reboot_event = 32;
constexpr int setting_ip_ntp_port = 247;

// The wait of a pass, and the sleep of a pass without sockets.
constexpr int select_wait_ms = 10000;
// The longest wait of a pass that left SIP datagrams unread (the server
// half was behind).
constexpr int backlog_wait_ms = 1;
// The pass being built left the SIP datagram sockets out.
bool sip_receive_paused = false;
constexpr int64_t empty_sleep_ms = 10'000'000;

plat::semaphore empty_sleep_wakeup(0, 1);

void sleep_interruptibly(int64_t ms)
{
    // The semaphore takes at most INT32_MAX ms per wait.
    empty_sleep_wakeup.wait(ms > INT32_MAX ? INT32_MAX : int32_t(ms));
}

void main_loop_log_line(int category, int level, const shared_string& text)
{
    log_add_message_global(0, text, shared_string(), category, level);
}

void count(const char* counter, int64_t now) { global_usage_by_name(counter).add(now); }

// A UDP socket watched in this pass, with its index in the set.
struct watched_udp {
    udp_socket* socket;
    std::size_t index;
};

// What one pass gathered while it built the set (kept between passes for
// their memory).
struct pass_lists {
    std::vector<watched_udp> snmp, syslog, tftp;
    long ntp4 = -1, ntp6 = -1, wakeup = -1, dhcp = -1;
    std::vector<std::pair<udp_session*, std::size_t>> sessions;
    std::vector<std::pair<int, std::size_t>> sip;  // position, index
    std::vector<std::pair<tcp_link*, std::size_t>> mongodb, mariadb;
    // Accepted connections: id, descriptor, index.
    struct connection_entry {
        int32_t id;
        int fd;
        std::size_t index;
    };
    std::vector<connection_entry> connections;
    std::vector<std::pair<listen_port_entry*, std::size_t>> listeners;
    std::vector<shared_string> pms_keys;
    std::vector<int32_t> to_delete;

    void clear()
    {
        snmp.clear();
        syslog.clear();
        tftp.clear();
        ntp4 = ntp6 = wakeup = dhcp = -1;
        sessions.clear();
        sip.clear();
        mongodb.clear();
        mariadb.clear();
        connections.clear();
        listeners.clear();
        pms_keys.clear();
        to_delete.clear();
    }
};

pass_lists lists;

// The connection objects in id order, as of the table's size and next id.
std::vector<std::pair<int32_t, http_request*>> connection_cache;
std::size_t connection_cache_size = SIZE_MAX;
int32_t connection_cache_next = -1;

void add_udp_list(plat::poll_set& set, std::list<udp_socket>& sockets, std::vector<watched_udp>& out)
{
    for (udp_socket& s : sockets)
        if (s.is_open())
            out.push_back({&s, set.add(s.handle, true, false)});
}

long add_udp(plat::poll_set& set, const udp_socket& s) { return s.is_open() ? long(set.add(s.handle, true, false)) : -1; }

void add_links(plat::poll_set& set, const std::vector<tcp_link*>& links,
               std::vector<std::pair<tcp_link*, std::size_t>>& out)
{
    for (tcp_link* link : links)
        if (link && link->socket.handle() >= 0)
            out.emplace_back(link, set.add(link->socket.handle(), true, link->socket.wants_write()));
}

bool download_open(const http_request& c) { return c.download_file.is_open() || c.audio_file != nullptr; }

void build_set(plat::poll_set& set)
{
    set.clear();
    lists.clear();
    add_udp_list(set, snmp_sockets, lists.snmp);
    add_udp_list(set, syslog_sockets, lists.syslog);
    lists.ntp4 = add_udp(set, ntp_socket_v4);
    lists.ntp6 = add_udp(set, ntp_socket_v6);
    lists.wakeup = add_udp(set, wakeup_receive_socket);
    add_udp_list(set, tftp_sockets, lists.tftp);
    for (udp_session* session : tftp_sessions)
        if (session && session->socket.is_open())
            lists.sessions.emplace_back(session, set.add(session->socket.handle, true, false));
    // While the server half is behind, datagrams stay in the kernel's
    // buffers; the pass then waits at most backlog_wait_ms.
    sip_receive_paused = pbxsrv_backlogged();
    if (!sip_receive_paused)
        for (auto& [position, s] : sip_udp_sockets)
            if (s.is_open())
                lists.sip.emplace_back(position, set.add(s.handle, true, false));
    lists.dhcp = add_udp(set, broadcast_socket);
    add_links(set, mongodb_links, lists.mongodb);
    add_links(set, mariadb_links, lists.mariadb);
    // Idle connections dominate: the objects are walked from a flat list
    // (rebuilt only when the table changed: every new object takes a new
    // id, every deletion shrinks the table), and their fields are read in
    // the order that touches the fewest cache lines.
    if (connection_table.size() != connection_cache_size || next_connection_id != connection_cache_next) {
        connection_cache.clear();
        for (auto& [id, c] : connection_table)
            connection_cache.emplace_back(id, &c);
        connection_cache_size = connection_table.size();
        connection_cache_next = next_connection_id;
    }
    for (const auto& [id, object] : connection_cache) {
        const http_request& c = *object;
        const tcp_socket* record = c.socket.record;
        if (!record || record->handle < 0)
            continue;
        const bool pending = !record->output_buffer.empty() || !record->output_queue.empty();
        const bool write = (pending || download_open(c)) && !c.output_held;
        lists.connections.push_back({id, record->handle, set.add(record->handle, true, write)});
    }
    for (listen_port_entry& e : listener_list)
        if (e.listener.handle() >= 0)
            lists.listeners.emplace_back(&e, set.add(e.listener.handle(), true, false));
    client_connections_add_to_set(set);
    webclient_add_to_set(set);
    plain_connections_add_to_set(set);
    if (loop_sources.smtp.add_to_set)
        loop_sources.smtp.add_to_set(set);
    for (auto& [key, link] : pms_links) {
        lists.pms_keys.push_back(key);
        if (link && link->socket.handle() >= 0)
            set.add(link->socket.handle(), true, link->socket.wants_write());
    }
}

// One datagram of a socket found readable; false when there was none.
bool read_one(udp_socket& s, shared_string& data, address_port& sender)
{
    s.receive(data, sender);
    return !data.empty() || sender.port != 0;
}

// ---- sources ----

void serve_snmp(const plat::poll_set& set, int64_t now)
{
    for (const watched_udp& w : lists.snmp) {
        if (!set.readable(w.index))
            continue;
        shared_string data;
        address_port sender;
        if (!read_one(*w.socket, data, sender))
            continue;
        // Blocked senders get no answer, as on the TFTP port; the SNMP
        // community and trust list still apply to the others.
        if (access_list_check(sender, access_http) < 0)
            continue;
        if (data.length() > 4)
            count("snmp", now);
        snmp_receive(*w.socket, data, sender);
    }
}

void serve_syslog(const plat::poll_set& set)
{
    for (const watched_udp& w : lists.syslog) {
        if (!set.readable(w.index))
            continue;
        shared_string data;
        address_port sender;
        if (read_one(*w.socket, data, sender))
            syslog_receive(sender, data);
    }
}

void serve_ntp(const plat::poll_set& set, long index, udp_socket& s, int64_t now)
{
    if (index < 0 || !set.readable(std::size_t(index)))
        return;
    shared_string data;
    address_port sender;
    if (!read_one(s, data, sender) || data.empty())
        return;
    count("ntp", now);
    ntp_server(s, data, sender);
}

void serve_tftp(const plat::poll_set& set, int64_t now)
{
    for (const watched_udp& w : lists.tftp) {
        if (!set.readable(w.index))
            continue;
        shared_string data;
        address_port sender;
        if (!read_one(*w.socket, data, sender))
            continue;
        if (access_list_check(sender, access_http) < 0)
            continue;
        count("tftp", now);
        app_neighbours.tftp_receive(*w.socket, data, sender);
    }
}

void serve_tftp_session(const plat::poll_set& set, int64_t now)
{
    for (const auto& [session, index] : lists.sessions) {
        if (!set.readable(index))
            continue;
        // The first ready session only: serving it may end others.
        shared_string data;
        address_port sender;
        if (read_one(session->socket, data, sender) && access_list_check(sender, access_http) >= 0) {
            count("tftp", now);
            if (session->receive)
                session->receive(*session, data, sender);
        }
        return;
    }
}

bool is_any_address(const shared_string& address)
{
    for (int i = 0; i < address.length(); ++i)
        if (address.at(i) != 0)
            return false;
    return true;
}

// Datagrams read with one call.
constexpr int sip_udp_batch = 8;

void serve_sip_udp(const plat::poll_set& set, int64_t now)
{
    static thread_local std::vector<char> buffers(std::size_t(sip_udp_batch) * udp_socket::max_datagram);
    // Counters of a fixed table: looked up by name once.
    static resource_usage& all = global_usage_by_name("sip_all");
    static resource_usage& udp = global_usage_by_name("sip_udp");
    udp_socket::datagram got[sip_udp_batch];
    for (const auto& [position, index] : lists.sip) {
        if (!set.readable(index))
            continue;
        // Until the socket has nothing more or the server half is behind;
        // a receiver that closes or replaces the socket ends the draining.
        bool more = true;
        while (more) {
            // No more than the server half's queue still takes; the queue
            // is read once, as the server half shortens it meanwhile.
            const std::size_t backlog = bus_queue_backlog(pbxsrv_queue);
            if (backlog >= pbxsrv_receive_limit)
                break;
            auto it = sip_udp_sockets.find(position);
            if (it == sip_udp_sockets.end() || !it->second.is_open())
                break;
            const int room = int(std::min<std::size_t>(sip_udp_batch, pbxsrv_receive_limit - backlog));
            // With the kernel's time of each arrival: how long it waited
            // in the socket's buffer counts towards its wait.
            const int n = it->second.receive_some(buffers.data(), room, got, true, more);
            if (n == 0 && more) {
                // A failed read the loop may go past counts as one read.
                all.add(now);
                udp.add(now);
            }
            for (int i = 0; i < n; ++i) {
                if (i > 0) {
                    it = sip_udp_sockets.find(position);
                    if (it == sip_udp_sockets.end() || !it->second.is_open()) {
                        more = false;
                        break;
                    }
                }
                udp_socket& s = it->second;
                const shared_string data(buffers.data() + std::size_t(i) * udp_socket::max_datagram, got[i].length);
                const address_port sender = got[i].from.to_address_port();
                all.add(now);
                udp.add(now);
                const address_port local =
                    is_any_address(s.bound.address) ? s.local_address_for(sender.address) : s.bound;
                sip_udp_receive(position, s, data, sender, local, got[i].arrived);
                // Handed on at once, not at the end of the pass: the server
                // half starts on the first datagram of a burst while this
                // loop hands on the rest.
                pbxsrv_flush();
            }
        }
    }
}

void serve_dhcp(const plat::poll_set& set)
{
    if (lists.dhcp < 0 || !set.readable(std::size_t(lists.dhcp)))
        return;
    shared_string data;
    address_port sender;
    if (read_one(broadcast_socket, data, sender))
        app_neighbours.pnp_detect_dhcp(data);
}

void flush_if_writable(const plat::poll_set& set, std::size_t index, tcp_link& link)
{
    if (set.writable(index) && link.socket.wants_write())
        link.socket.send(shared_string());
}

// The database clients' links of one kind (named for the log: "MongoDB",
// "MariaDB"). A closed link is closed here, so that the dead socket is not
// watched again (it would be readable at once in every pass); the client
// reconnects. lost, when given, is the general log's line for a lost link.
template <class Links>
void serve_database_links(const plat::poll_set& set, const Links& links, const char* name, const char* lost)
{
    for (const auto& [link, index] : links) {
        flush_if_writable(set, index, *link);
        if (!set.readable(index) || link->socket.handle() < 0)
            continue;
        const shared_string data = link->socket.receive();
        if (!data.empty()) {
            if (link->receive)
                link->receive(*link, data);
            continue;
        }
        if (log_enabled(log_category_webserver, 8))
            main_loop_log_line(log_category_webserver, 8,
                               shared_string((std::string("Connection closed on ") + name).c_str()));
        link->socket.close();
        if (link->closed)
            link->closed(*link);
        if (lost && log_enabled(log_category_general, 1))
            main_loop_log_line(log_category_general, 1, shared_string(lost));
    }
}

void serve_connections(const plat::poll_set& set, int64_t now)
{
    {
        usage_scope scope("TCP loop");
        for (const pass_lists::connection_entry& e : lists.connections) {
            http_request* c = find_connection(e.id);
            // Gone, or given another socket, while earlier ones were served.
            if (!c || c->socket.handle() != e.fd)
                continue;
            tcp_socket* record = c->socket.record;
            if (record && (record->deferral != 0 || !record->deferred.empty())) {
                c->schedule_output();
                continue;
            }
            if (set.readable(e.index)) {
                const shared_string data = c->socket.receive();
                if (data.empty()) {
                    if (c->socket.record) {
                        c->socket.record->output_queue.clear();
                        c->socket.record->output_buffer.clear();
                    }
                    lists.to_delete.push_back(e.id);
                    continue;
                }
                c->set_timeout(0);
                c->on_input(data, now);
                // The input may have ended the connection.
                c = find_connection(e.id);
                if (!c)
                    continue;
            }
            if (set.writable(e.index)) {
                if (c->socket.wants_write()) {
                    c->socket.send(shared_string());
                    c->set_timeout(60);
                } else if (download_open(*c)) {
                    c->send_file_chunk();
                    c = find_connection(e.id);
                    if (!c)
                        continue;
                    if (download_open(*c) || c->socket.wants_write())
                        c->set_timeout(600);
                }
            }
            if (c->close_after_answer && !c->output_held && !c->socket.wants_write() && !download_open(*c)) {
                if (!c->drain_after_answer) {
                    lists.to_delete.push_back(e.id);
                } else if (!c->send_side_shut) {
                    c->socket.shutdown_send();
                    c->send_side_shut = true;
                }
            }
        }
    }
    if (lists.to_delete.empty())
        return;
    std::sort(lists.to_delete.begin(), lists.to_delete.end());
    lists.to_delete.erase(std::unique(lists.to_delete.begin(), lists.to_delete.end()), lists.to_delete.end());
    usage_scope scope("HTTP remove");
    for (int32_t id : lists.to_delete)
        delete_connection(id);
}

// The entry is still in the listening-port list: connection handling in
// the same pass may have removed it (an FTP session's data listener).
bool still_listed(const listen_port_entry* entry)
{
    for (const listen_port_entry& e : listener_list)
        if (&e == entry)
            return true;
    return false;
}

void serve_listeners(const plat::poll_set& set, int64_t now)
{
    ctrl_run_mutex.must_own("run_server", 5);
    for (const auto& [entry, index] : lists.listeners) {
        if (!set.readable(index) || !still_listed(entry) || !set.readable_fd(entry->listener.handle()))
            continue;
        usage_scope scope("HTTP fork");
        accept_connection(*entry);
        count("tcp_syn", now);
    }
}

void serve_sip_clients(const plat::poll_set& set, int64_t now)
{
    // Traffic of outbound SIP connections counts by their transport.
    for (const auto& [remote, c] : client_connections) {
        const int fd = c->tcp.handle();
        if (c->closed || fd < 0 || !set.readable_fd(fd))
            continue;
        count("sip_all", now);
        count(c->tls_flag ? "sip_tls" : "sip_tcp", now);
    }
    client_connections_handle(set);
}

void serve_pms(const plat::poll_set& set)
{
    for (const shared_string& key : lists.pms_keys) {
        auto it = pms_links.find(key);
        if (it == pms_links.end() || !it->second)
            continue;
        tcp_link& link = *it->second;
        const int fd = link.socket.handle();
        if (fd < 0)
            continue;
        if (set.writable_fd(fd) && link.socket.wants_write())
            link.socket.send(shared_string());
        if (!set.readable_fd(fd) || link.socket.handle() != fd)
            continue;
        const shared_string data = link.socket.receive();
        if (data.empty()) {
            if (link.closed)
                link.closed(link);
        } else if (link.receive) {
            link.receive(link, data);
        }
    }
}

void serve(const plat::poll_set& set, int64_t now)
{
    serve_snmp(set, now);
    serve_syslog(set);
    serve_ntp(set, lists.ntp4, ntp_socket_v4, now);
    serve_ntp(set, lists.ntp6, ntp_socket_v6, now);
    if (lists.wakeup >= 0 && set.readable(std::size_t(lists.wakeup)))
        serve_wakeup_socket();
    serve_tftp(set, now);
    serve_tftp_session(set, now);
    serve_sip_udp(set, now);
    serve_dhcp(set);
    serve_database_links(set, lists.mongodb, "MongoDB", "MongoDB: Lost database connection");
    serve_database_links(set, lists.mariadb, "MariaDB", nullptr);
    serve_connections(set, now);
    serve_listeners(set, now);
    serve_sip_clients(set, now);
    webclient_handle(set);
    plain_connections_handle(set);
    if (loop_sources.smtp.serve)
        loop_sources.smtp.serve(set, now);
    serve_pms(set);
}

void main_loop_keep_alive_expired() { keep_alive_timer(); }
void metrics_expired() { metrics_timer(); }

bool is_number_text(const shared_string& text)
{
    if (text.empty())
        return false;
    for (int i = 0; i < text.length(); ++i)
        if (text.at(i) < '0' || text.at(i) > '9')
            return false;
    return true;
}

} // namespace

void (*main_loop_sleep)(int64_t ms) = sleep_interruptibly;

void wake_main_loop_sleep() { empty_sleep_wakeup.release(); }

void main_loop_pass(int wait_ms)
{
    pbxsrv_flush();
    build_set(main_loop_set);
    const bool any_socket = main_loop_set.size() > 0;
    ctrl_run_mutex.unlock("run_server", 3);
    int ready = 0;
    int error = 0;
    if (any_socket) {
        ready = main_loop_set.wait(sip_receive_paused ? std::min(wait_ms, backlog_wait_ms) : wait_ms);
        error = errno;
    } else {
        main_loop_sleep(sip_receive_paused ? backlog_wait_ms : empty_sleep_ms);
    }
    ctrl_run_mutex.lock("run_server", 4);
    const int64_t now = ticks_now();
    if (ready < 0) {
        if (error != EINTR && error != EBADF && log_enabled(log_category_general, 4)) {
            shared_string text;
            main_loop_log_line(log_category_general, 4,
                     format_text(text, "select returns error %d", 1, format_arg_int(error)));
        }
        return;
    }
    if (ready == 0) {
        const int n = main_loop_idle_passes++;
        if (n > 0 && n % 60 == 0 && log_enabled(log_category_general, 8)) {
            shared_string text;
            main_loop_log_line(log_category_general, 8,
                     format_text(text, "HTTP/NTP/SNMP client waited for %d s", 1, format_arg_int((n + 1) * 10)));
        }
        return;
    }
    main_loop_idle_passes = 0;
    serve(main_loop_set, now);
}

shared_string start_text()
{
    std::set<shared_string, bool (*)(const shared_string&, const shared_string&)> addresses(
        [](const shared_string& a, const shared_string& b) { return a.less(b); });
    for (const auto& [index, address] : utils::get_system_ip_addresses())
        addresses.insert(address);
    shared_string joined;
    for (const shared_string& a : addresses) {
        if (!joined.empty())
            joined.append(' ');
        joined.append(a);
    }
    shared_string text;
    return format_text(text, "PBX system has been started with version %s built on %s at %s on %s.", 4,
                       format_arg_text(program_version()), format_arg_text(build_date()),
                       format_arg_text(build_time()), format_arg_string(joined));
}

void run_server_start(void (*start_thread_set)())
{
    const shared_string ntp_port = ctrl_read_registry(setting_ip_ntp_port);
    if (is_number_text(ntp_port)) {
        const int port = ntp_port.to_int();
        if (ipv4_enabled)
            ntp_socket_v4.open(port, shared_string(), true);
        if (ipv6_enabled)
            ntp_socket_v6.open(port, ipv6_unspecified_address(), true);
    }
    ctrl_write_setting(main_loop_setting_reboot_event, shared_string());
    define_csta_monitors();
    start_thread_set();
    // Held from here on (released only while a pass waits); taken before
    // the trunks are made, as the control timer thread may already run
    // handlers that read them.
    ctrl_run_mutex.lock("run_server", 1);
    init_trunks();
    if (net_neighbours.notify_admin)
        net_neighbours.notify_admin(-1, setting_email_restart_system, shared_string("PBX Start"), start_text(),
                                    shared_string());
    accounts_neighbours.post_replicate_domains();
    keep_alive_timeout.callback(ctrl_timer_queue, ticks_from_seconds(10),
                                callback_argument(main_loop_keep_alive_expired));
    metrics_clear_history();
    metrics_timeout.callback(ctrl_timer_queue, ticks_from_seconds(3), callback_argument(metrics_expired));
    http_set_port();
    snmp_set_port();
    syslog_set_port();
    tftp_set_port();
    sip_set_udp_ports();
    const int dhcp_port = ctrl_read_registry(setting_ip_dhcp_monitor).to_int();
    if (dhcp_port != 0)
        udp_open_broadcast(dhcp_port);
    open_wakeup_sockets();
    start_daily_timers();
    pms_connect_all();
    print_listening_ports();
}

namespace {

// A hotel link's entry: the loop's record with the link's handlers.
struct pms_loop_entry {
    tcp_link link;
    int32_t domain = 0;
    void (*receive)(int32_t domain, const shared_string& data) = nullptr;
    void (*closed)(int32_t domain) = nullptr;
};

std::map<shared_string, std::unique_ptr<pms_loop_entry>> pms_loop_entries;

void pms_entry_receive(tcp_link& link, const shared_string& data)
{
    const auto* entry = static_cast<pms_loop_entry*>(link.owner);
    entry->receive(entry->domain, data);
}

void pms_entry_closed(tcp_link& link)
{
    const auto* entry = static_cast<pms_loop_entry*>(link.owner);
    entry->closed(entry->domain);
}

} // namespace

tcp_connection& pms_loop_watch(const shared_string& key, int32_t domain,
                               void (*receive)(int32_t domain, const shared_string& data),
                               void (*closed)(int32_t domain))
{
    std::unique_ptr<pms_loop_entry>& entry = pms_loop_entries[key];
    if (!entry)
        entry = std::make_unique<pms_loop_entry>();
    entry->domain = domain;
    entry->receive = receive;
    entry->closed = closed;
    entry->link.receive = pms_entry_receive;
    entry->link.closed = pms_entry_closed;
    entry->link.owner = entry.get();
    pms_links[key] = &entry->link;
    return entry->link.socket;
}

void pms_loop_unwatch(const shared_string& key)
{
    pms_links.erase(key);
    pms_loop_entries.erase(key);
}

namespace {

// A database client's link: the loop's record with the client's handlers.
struct database_loop_entry {
    tcp_link link;
    shared_string key;
    database_receive_function receive = nullptr;
    database_closed_function closed = nullptr;
};

std::map<shared_string, std::unique_ptr<database_loop_entry>> database_loop_entries[2];

std::vector<tcp_link*>& database_loop_list(database_link_kind kind)
{
    return kind == database_link_kind::mariadb ? mariadb_links : mongodb_links;
}

void database_entry_receive(tcp_link& link, const shared_string& data)
{
    const auto* entry = static_cast<database_loop_entry*>(link.owner);
    entry->receive(entry->key, data);
}

void database_entry_closed(tcp_link& link)
{
    const auto* entry = static_cast<database_loop_entry*>(link.owner);
    entry->closed(entry->key);
}

} // namespace

tcp_connection& database_loop_watch(database_link_kind kind, const shared_string& key,
                                    database_receive_function receive, database_closed_function closed)
{
    std::unique_ptr<database_loop_entry>& entry = database_loop_entries[int(kind)][key];
    if (!entry) {
        entry = std::make_unique<database_loop_entry>();
        entry->key = key;
        entry->link.receive = database_entry_receive;
        entry->link.closed = database_entry_closed;
        entry->link.owner = entry.get();
        database_loop_list(kind).push_back(&entry->link);
    }
    entry->receive = receive;
    entry->closed = closed;
    return entry->link.socket;
}

void database_loop_unwatch(database_link_kind kind, const shared_string& key)
{
    auto& entries = database_loop_entries[int(kind)];
    auto it = entries.find(key);
    if (it == entries.end())
        return;
    std::vector<tcp_link*>& list = database_loop_list(kind);
    std::erase(list, &it->second->link);
    entries.erase(it);
}

void run_server()
{
    run_server_start(start_threads);
    service_ready();
    for (;;)
        main_loop_pass(select_wait_ms);
}

} // namespace pbx
