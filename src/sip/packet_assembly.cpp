#include "sip/packet_assembly.h"

#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "bus/queues.h"
#include "bus/settings_copy.h"
#include "bus/tlv.h"
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/mutex.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "sip/sip_settings.h"

namespace pbx {

namespace {

using ip_table = std::map<shared_string, shared_string>;

const shared_string& blanks()
{
    static const shared_string set(" \t\r\n");
    return set;
}

void log_representation(const shared_string& address, const shared_string& text)
{
    if (!log_enabled(log_category_sip, 5))
        return;
    shared_string line;
    format_text(line, "SIP IP address representation: %s -> %s", 2, format_arg_string(address),
                format_arg_string(text));
    log_add_message_global(0, line, shared_string(), log_category_sip, 5);
}

// ---- the control half's table (under ctrl_run_mutex) ----

ip_table ctrl_table;
bool ctrl_table_loaded = false;

// ---- the server-side table: its own lock ----

struct server_ip_table {
    mutex lock;
    ip_table entries;
    bool loaded = false;
    // A value the server half handed over after a change, and whether the
    // next use reloads from it.
    shared_string handed_text;
    bool reload = false;
};

server_ip_table& server_table()
{
    static server_ip_table table;
    return table;
}

// Fills the table; the caller holds the table's lock.
void load_server_entries(server_ip_table& table, const shared_string& setting_text)
{
    table.entries.clear();
    table.loaded = true;
    for (const shared_string& entry : split_list(setting_text, ' ')) {
        const std::string_view e = view_of(entry);
        const size_t slash = e.find('/');
        if (slash == std::string_view::npos)
            continue;
        size_t text_from = slash;
        while (text_from < e.size() && e[text_from] == '/')
            ++text_from;
        const shared_string address = entry.left(int(slash)).trim_set(blanks());
        const shared_string text = entry.substr_from(int(text_from)).trim_set(blanks());
        if (!is_ipv4_text(address) || text.empty())
            continue;
        // Texts of their own: readers on other threads copy them.
        shared_string key = address, value = text;
        key.isolate();
        value.isolate();
        table.entries[key] = value;
        log_representation(address, text);
    }
}

// The socket's values that the placeholders stand for.
struct placeholder_values {
    const address_port& local;
    const shared_string& media_port;
    const shared_string& transport;
    bool ipv6() const { return local.address.length() == 16; }

    shared_string media_address() const
    {
        ctrl_run_mutex.must_own("insert_replacement", 1);
        const int wanted = ipv6() ? 16 : 4;
        const shared_string configured =
            ip_text_to_bytes(ctrl_read_registry(ipv6() ? setting_port_bind6 : setting_port_bind4));
        bool usable = configured.length() == wanted;
        if (usable) {
            usable = false;
            for (char c : view_of(configured))
                usable |= c != 0;
        }
        return ctrl_sip_ip_representation(ip_to_string(usable ? configured : local.address, false));
    }
};

} // namespace

// ---- assembly ----

shared_string insert_replacement(const shared_string& text, const address_port& local,
                                 const shared_string& media_port, const shared_string& transport)
{
    const std::string_view t = view_of(text);
    if (t.size() <= 3)
        return text;
    size_t brace = t.find('{');
    if (brace == std::string_view::npos)
        return text;
    const placeholder_values values{local, media_port, transport};
    std::string out;
    out.reserve(t.size() + 64);
    size_t copied = 0;
    for (; brace != std::string_view::npos; brace = t.find('{', brace)) {
        const std::string_view rest = t.substr(brace);
        shared_string value;
        size_t length = 0;
        auto at = [&](std::string_view name) {
            if (rest.substr(0, name.size()) != name)
                return false;
            length = name.size();
            return true;
        };
        if (at("{x-pre-trans}")) {
            value = transport;
        } else if (at("{x-pre-adr}")) {
            value = ctrl_sip_ip_representation(ip_to_string(local.address, true));
        } else if (at("{x-pre-port}")) {
            value = shared_string(int(local.port));
        } else if (at("{x-pre-adrs}")) {
            value = values.media_address();
        } else if (at("{x-pre-lport}")) {
            value = media_port;
        } else if (at("{x-pre-cport}")) {
            if (!media_port.empty())
                value = shared_string(int(media_port.to_int() + 1u));
        } else if (at("{x-pre-ipv}")) {
            value = shared_string(values.ipv6() ? "IP6" : "IP4");
        } else {
            ++brace;
            continue;
        }
        out.append(t.substr(copied, brace - copied));
        out.append(view_of(value));
        // Go on behind the inserted value: a value is never scanned again.
        brace += length;
        copied = brace;
    }
    out.append(t.substr(copied));
    return shared_string(out.data(), int(out.size()));
}

shared_string assemble_sip_packet(const shared_string& packet, const address_port& local,
                                  const shared_string& media_port, const shared_string& transport,
                                  shared_string& method)
{
    std::string wire;
    wire.reserve(size_t(packet.length()) + 128);
    shared_string body, length_name;
    shared_string rest = packet;
    shared_string value;
    int tag = 0;
    while (tlv_read(rest, tag, value)) {
        switch (tag) {
        case packet_tag_start_line:
            wire.assign(view_of(insert_replacement(value, local, media_port, transport)));
            break;
        case packet_tag_expanded_line:
            wire.append(view_of(insert_replacement(value, local, media_port, transport)));
            break;
        case packet_tag_plain_line:
            wire.append(view_of(value));
            break;
        case packet_tag_length_name:
            length_name = value;
            break;
        case packet_tag_body:
            body = media_port.empty() ? value : insert_replacement(value, local, media_port, transport);
            break;
        case packet_tag_cseq_method:
            method = value;
            break;
        default:
            break;
        }
    }
    if (!length_name.empty()) {
        wire.append(view_of(length_name));
        wire.append(": ");
        wire.append(std::to_string(body.length()));
        wire.append("\r\n\r\n");
        wire.append(view_of(body));
    }
    return shared_string(wire.data(), int(wire.size()));
}

// ---- the control half's table ----

void ctrl_load_sip_ip_representations()
{
    ctrl_table.clear();
    ctrl_table_loaded = true;
    const shared_string setting = ctrl_read_registry(setting_ip_replacement_list).trim_set(blanks());
    for (const shared_string& piece : split(setting, ' ')) {
        if (piece.empty())
            continue;
        const string_vector parts = split(piece, '/');
        if (parts.size() < 2 || !is_ipv4_text(parts[0]) || parts[1].empty())
            continue;
        ctrl_table[parts[0]] = parts[1];
        log_representation(parts[0], parts[1]);
    }
}

shared_string ctrl_sip_ip_representation(const shared_string& ip)
{
    if (!ctrl_table_loaded)
        ctrl_load_sip_ip_representations();
    const auto it = ctrl_table.find(ip);
    return it == ctrl_table.end() ? ip : it->second;
}

void ctrl_reset_sip_ip_representations()
{
    ctrl_table.clear();
    ctrl_table_loaded = false;
}

// ---- the server-side table ----

void load_sip_ip_representations(const shared_string& setting_text)
{
    server_ip_table& table = server_table();
    table.lock.lock("load_sip_ip_representations", 1);
    load_server_entries(table, setting_text);
    table.reload = false;
    table.lock.unlock("load_sip_ip_representations", 2);
}

shared_string sip_ip_representation(const shared_string& ip)
{
    server_ip_table& table = server_table();
    table.lock.lock("sip_ip_representation", 1);
    if (table.reload)
        load_server_entries(table, table.handed_text);
    else if (!table.loaded)
        load_server_entries(table, ctrl_read_registry(setting_ip_replacement_list));
    table.reload = false;
    shared_string answer = ip;
    const auto it = table.entries.find(ip);
    if (it != table.entries.end()) {
        answer = it->second;
        // A buffer of the caller's own: the table's texts go when it reloads.
        answer.isolate();
    }
    table.lock.unlock("sip_ip_representation", 2);
    return answer;
}

void srv_reload_sip_ip_representations()
{
    shared_string text = srv_read_registry(setting_ip_replacement_list);
    text.isolate();
    server_ip_table& table = server_table();
    table.lock.lock("srv_reload_sip_ip_representations", 1);
    table.handed_text = text;
    table.reload = true;
    table.lock.unlock("srv_reload_sip_ip_representations", 2);
}

void reset_sip_ip_representations()
{
    server_ip_table& table = server_table();
    table.lock.lock("reset_sip_ip_representations", 1);
    table.entries.clear();
    table.handed_text.clear();
    table.loaded = false;
    table.reload = false;
    table.lock.unlock("reset_sip_ip_representations", 2);
}

} // namespace pbx
