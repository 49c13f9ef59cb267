#include "web/accept.h"

#include <algorithm>

#include "bus/queues.h"
#include "core/callback.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "core/time_ms.h"
#include "crypto/tls/tls_parameters.h"
#include "net/access_list.h"
#include "net/address.h"
#include "net/listen_ports.h"
#include "net/plain_connection.h"
#include "sip/packet_log.h"
#include "web/connection_table.h"

namespace pbx {

namespace {

constexpr int accept_sip_idle_seconds = 8;
// An accepted connection completes a request head or a SIP message within
// this time or is closed, however steadily it trickles bytes.
constexpr int head_timeout_seconds = 10;
// One address holds at most this share of the connection limit (unless the
// access list names it as allowed).
constexpr int per_address_share = 10;
constexpr int accept_ftp_idle_seconds = 3;
const char ftp_greeting[] = "220 Zantro PBX.\r\n";

void log_webserver(int level, const shared_string& text)
{
    log_add_message_global(0, text, shared_string(), log_category_webserver, level);
}

void close_if_unfinished(int32_t id)
{
    http_request* c = find_connection(id);
    if (!c || c->message_seen)
        return;
    if (log_enabled(log_category_webserver, 5)) {
        shared_string text;
        log_webserver(5, format_text(text, "Connection %d from %s closed: no complete request within %d s", 3,
                                     format_arg_int(id), format_arg_string(ip_port_to_string(c->socket.remote_address())),
                                     format_arg_int(head_timeout_seconds)));
    }
    delete_connection(id);
}

// At the connection limit: closes the oldest connection that never
// completed a request head or a SIP message. False when every connection
// has.
bool close_oldest_unfinished()
{
    for (auto& [id, c] : connection_table) {
        if (c.message_seen)
            continue;
        if (log_enabled(log_category_webserver, 3)) {
            shared_string text;
            log_webserver(3, format_text(text, "Connection %d from %s closed to make room: no complete request", 2,
                                         format_arg_int(id), format_arg_string(ip_port_to_string(c.socket.remote_address()))));
        }
        delete_connection(id);
        return true;
    }
    return false;
}

// Open connections from that address.
int connections_from(const shared_string& address)
{
    int n = 0;
    for (const auto& entry : connection_table)
        if (entry.second.socket.handle() >= 0 && entry.second.socket.remote_address().address.equals(address))
            ++n;
    return n;
}

} // namespace

void accept_connection(listen_port_entry& listener)
{
    const int limit = ctrl_read_registry(setting_http_threads).to_int();
    int n = open_connection_count();
    shared_string text;

    if (n >= limit && close_oldest_unfinished())
        n = open_connection_count();
    if (n >= limit) {
        // Accepted and closed at once: the peer learns at once, and the
        // listener is not left readable for every later pass.
        http_request refused;
        listener.listener.accept(refused.socket);
        set_tls_parameters(refused.tls_engine);
        // What the peer sent already is read and dropped: a close over
        // unread data would reset the connection instead of ending it.
        for (int i = 0; i < 4 && !refused.socket.receive().empty(); ++i) {
        }
        if (log_enabled(log_category_webserver, 3))
            log_webserver(3, format_text(text, "Current number of requests %d has reached maximum %d, connections "
                                               "not accepted",
                                         2, format_arg_int(n), format_arg_int(limit)));
        return;
    }

    http_request& c = create_connection();
    const int32_t id = c.id;
    listener.listener.accept(c.socket);
    set_tls_parameters(c.tls_engine);
    if (c.socket.handle() < 0) {
        if (log_enabled(log_category_webserver, 3))
            log_webserver(3, shared_string("Could not accept connection"));
        delete_connection(id);
        return;
    }

    const address_port remote = c.socket.remote_address();
    const int type = listener.kind == listen_kind_sip ? access_tcp : access_http;
    const int value = access_list_check(remote, type);

    if (value < 0) {
        const int hold = limit > 0 ? int(int64_t(ctrl_read_registry(setting_max_tcp_keep).to_int()) *
                                         (limit - n) / limit)
                                   : 0;
        if (log_enabled(log_category_webserver, 8))
            log_webserver(8, format_text(text, "Accept connection from blacklisted address %s for %d ms", 2,
                                         format_arg_string(ip_port_to_string(remote)), format_arg_int(hold)));
        if (hold < 10) {
            delete_connection(id);
            return;
        }
        c.idle_timeout_ms = hold;
        c.idle_timer.callback(ctrl_timer_queue, int64_t(hold) * counter_frequency / 1000,
                              callback_argument(delete_connection, id));
        return;
    }

    // A share of the limit per address keeps one sender from taking every
    // connection (the one just accepted counts).
    const int per_address = std::max(1, limit / per_address_share);
    if (value == 0 && connections_from(remote.address) > per_address) {
        if (log_enabled(log_category_webserver, 3))
            log_webserver(3, format_text(text, "Connections from %s have reached %d, connection not accepted", 2,
                                         format_arg_string(ip_to_string(remote.address, true)),
                                         format_arg_int(per_address)));
        delete_connection(id);
        return;
    }

    const bool watched = listener.kind == listen_kind_sip && in_sip_watchlist(remote);
    const int category = watched ? log_category_packets : log_category_webserver;
    const int level = watched ? 5 : 9;
    if (log_enabled(category, level))
        log_add_message_global(0,
                               format_text(text, "Accept connection %d from %s", 2, format_arg_int(id),
                                           format_arg_string(ip_to_string(remote.address, true))),
                               shared_string(), category, level);

    c.tls = listener.tls != 0;
    c.kind = listener.kind;
    c.tls_engine.use_session_cache = 1;
    if (value == 0)
        access_list_report_failure(ticks_now(), remote, 2, type, shared_string("accept"), shared_string());

    // The first idle time-out replaces the default of a new object.
    int seconds = ctrl_read_registry(setting_web_timeout).to_int();
    if (listener.kind == listen_kind_sip) {
        seconds = accept_sip_idle_seconds;
    } else if (listener.kind == listen_kind_ftp) {
        c.send(shared_string(ftp_greeting));
        if (log_enabled(log_category_webserver, 8))
            log_webserver(8, shared_string("FTP: > 220 Zantro PBX."));
        seconds = accept_ftp_idle_seconds;
    }
    c.idle_timeout_ms = 0;
    c.set_timeout(seconds);
    // FTP connections may rightly stay silent (a download's data
    // connection): only the others must complete a request in time.
    if (listener.kind == listen_kind_ftp || listener.kind == listen_kind_ftp_data)
        c.message_seen = true;
    else
        c.head_timer.callback(ctrl_timer_queue, int64_t(head_timeout_seconds) * counter_frequency,
                              callback_argument(close_if_unfinished, id));
}

} // namespace pbx
