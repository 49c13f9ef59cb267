#include "sip/packet_log.h"

#include <map>
#include <string>
#include <string_view>

#include "bus/settings_copy.h"
#include "bus/sip_packets.h"
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "core/string_lists.h"
#include "core/text_utils.h"
#include "core/url_encode.h"
#include "db/schema.h"
#include "db/table.h"
#include "sip/sip_message.h"
#include "sip/sip_settings.h"

namespace pbx {

namespace {

constexpr int packet_level = 5;

// Domain id -> filter: the control half's cache (filled from the domain's
// log-level text on first use) and the server half's (filled by message 75).
std::map<int32_t, sip_log_filter> ctrl_filters;
std::map<int32_t, sip_log_filter> srv_filters;

bool is_call_port(int32_t call_port) { return uint32_t(call_port) < 1024u; }

// The address bytes of a watch-list entry: an IPv4 dotted quad or an IPv6
// text; empty for anything else, which never matches.
shared_string watched_bytes(const shared_string& entry)
{
    if (is_ipv4_text(entry))
        return ip_text_to_bytes(entry);
    if (view_of(entry).find(':') != std::string_view::npos) {
        const shared_string bytes = ip_text_to_bytes(entry);
        if (bytes.length() == 16)
            return bytes;
    }
    return shared_string();
}

bool in_watchlist(const shared_string& setting, const address_port& address)
{
    if (setting.empty())
        return false;
    for (const shared_string& entry : split_list(setting, ' ')) {
        const shared_string bytes = watched_bytes(entry);
        if (!bytes.empty() && bytes.equals(address.address))
            return true;
    }
    return false;
}

// In line, so that each literal's length is known where it is compared.
[[gnu::always_inline]] inline bool same(const shared_string& s, const char* text) { return s.equals(text); }

// The setting that selects a packet for the global log. The sending side
// takes INVITE and CANCEL outside call ports as "other"; the receiving
// side takes them as dialog packets.
int selecting_setting(const shared_string& method, int32_t call_port, bool received)
{
    if (same(method, "REGISTER"))
        return setting_log_sip_register;
    if (is_call_port(call_port) || (received && (same(method, "INVITE") || same(method, "CANCEL"))))
        return setting_log_sip_dialog;
    if (same(method, "SUBSCRIBE") || same(method, "NOTIFY"))
        return setting_log_sip_subnot;
    return setting_log_sip_other;
}

bool selects(const shared_string& setting_value) { return !setting_value.equals("false"); }

// Blanks, tabs, CR and LF only.
bool packet_log_is_keep_alive(const shared_string& text)
{
    for (char c : view_of(text))
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return false;
    return true;
}

shared_string packet_line(const char* format, const char* direction, const address_port& address)
{
    shared_string line;
    if (direction)
        format_text(line, format, 2, format_arg_text(direction), format_arg_string(ip_port_to_string(address)));
    else
        format_text(line, format, 1, format_arg_string(ip_port_to_string(address)));
    return line;
}

const sip_log_filter& ctrl_filter(int32_t domain)
{
    auto it = ctrl_filters.find(domain);
    if (it == ctrl_filters.end()) {
        static const shared_string log_level("log_level");
        it = ctrl_filters.emplace(domain, sip_log_filter::parse(tables::domains.get(domain, log_level))).first;
    }
    return it->second;
}

} // namespace

// ---- filters ----

sip_log_filter sip_log_filter::parse(const shared_string& text)
{
    sip_log_filter f;
    for (const shared_string& entry : split(text, ' ')) {
        const std::string_view e = view_of(entry);
        const size_t equals = e.find('=');
        const std::string_view name = e.substr(0, equals);
        const shared_string value =
            equals == std::string_view::npos ? shared_string() : entry.substr_from(int(equals) + 1);
        if (name == "regs") {
            f.regs = value.equals("true");
        } else if (name == "subnot") {
            f.subnot = value.equals("true");
        } else if (name == "dialog") {
            f.dialog = value.equals("true");
        } else if (name == "other") {
            f.other = value.equals("true");
        } else if (name == "watchlist") {
            for (const shared_string& piece : split_list(form_decode(value), ' ')) {
                shared_string bytes = watched_bytes(piece);
                if (!bytes.empty())
                    f.watchlist.insert(bytes);
            }
        }
    }
    return f;
}

bool sip_log_filter::matches(const shared_string& method, const address_port& address, int32_t call_port) const
{
    bool flag;
    if (same(method, "REGISTER"))
        flag = regs;
    else if (same(method, "INVITE") || same(method, "CANCEL") || is_call_port(call_port))
        flag = dialog;
    else if (same(method, "SUBSCRIBE") || same(method, "NOTIFY"))
        flag = subnot;
    else
        flag = other;
    return flag || watchlist.count(address.address) > 0;
}

shared_string mask_srtp_keys(const shared_string& text)
{
    static constexpr std::string_view marker = "inline:";
    const std::string_view t = view_of(text);
    size_t at = t.find(marker);
    if (at == std::string_view::npos)
        return text;
    std::string masked(t);
    while (at != std::string_view::npos) {
        size_t i = at + marker.size();
        while (i < masked.size() && masked[i] != '|' && masked[i] != '\r' && masked[i] != '\n')
            masked[i++] = '*';
        at = masked.find(marker, i);
    }
    return shared_string(masked.data(), int(masked.size()));
}

// ---- control half ----

bool in_sip_watchlist(const address_port& address)
{
    return in_watchlist(ctrl_read_registry(setting_log_sip_watchlist), address);
}

void log_sip_packet(int32_t domain, int32_t call_port, const shared_string& text, const shared_string& method,
                    const char* direction, const address_port& local, const address_port& remote)
{
    if (packet_log_is_keep_alive(text))
        return;
    if (is_call_port(call_port))
        post_packet_capture(call_port, text, local, remote);
    const bool global = selects(ctrl_read_registry(selecting_setting(method, call_port, false))) ||
                        in_sip_watchlist(remote);
    const bool in_domain = domain != 0 && ctrl_filter(domain).matches(method, remote, call_port);
    if (!global && !in_domain)
        return;
    const shared_string line = packet_line("SIP %s %s:", direction, remote);
    const shared_string logged = mask_srtp_keys(text);
    if (global)
        log_add_message_global(0, line, logged, log_category_packets, packet_level);
    if (in_domain)
        log_add_message_domain(domain, line, logged, log_category_packets, packet_level);
}

void log_domain_invite(int32_t domain, int32_t call_port, const address_port& source, const shared_string& text)
{
    if (domain == 0 || !ctrl_filter(domain).matches(shared_string("INVITE"), source, call_port))
        return;
    log_add_message_domain(domain, packet_line("SIP Rx %s:", nullptr, source), mask_srtp_keys(text),
                           log_category_packets, packet_level);
}

void erase_sip_log_filter(int32_t domain) { ctrl_filters.erase(domain); }

// ---- server half ----

bool srv_in_sip_watchlist(const address_port& address)
{
    return in_watchlist(srv_read_registry(setting_log_sip_watchlist), address);
}

void srv_set_sip_log_filter(int32_t domain, const shared_string& text)
{
    if (text.empty())
        srv_filters.erase(domain);
    else
        srv_filters[domain] = sip_log_filter::parse(text);
}

void reset_sip_log_filters()
{
    ctrl_filters.clear();
    srv_filters.clear();
}

void sip_message::trace_rx() const
{
    if (!selects(srv_read_registry(selecting_setting(cseq_method(), port, true))) && !srv_in_sip_watchlist(source))
        return;
    log_add_message_global(0, packet_line("SIP Rx %s:", nullptr, source), mask_srtp_keys(text_),
                           log_category_packets, packet_level);
}

void sip_message::trace_received(int32_t domain_id, int32_t call_port)
{
    if (domain_id == 0 || local_response)
        return;
    domain = domain_id;
    if (traced)
        return;
    traced = true;
    const auto it = srv_filters.find(domain_id);
    if (it == srv_filters.end() || !it->second.matches(cseq_method(), source, call_port))
        return;
    log_add_message_domain(domain_id, packet_line("SIP Rx %s:", nullptr, source), mask_srtp_keys(text_),
                           log_category_packets, packet_level);
}

} // namespace pbx
