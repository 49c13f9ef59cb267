#include "sip/packet_assembly.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bus/queues.h"
#include "bus/settings_copy.h"
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/mutex.h"
#include "core/settings_reader.h"
#include "core/string_lists.h"
#include "core/text_utils.h"
#include "sip/sip_settings.h"

namespace pbx {

namespace {

using ip_table = std::map<shared_string, shared_string>;

const shared_string& packet_assembly_blanks()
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
        const shared_string address = entry.left(int(slash)).trim_set(packet_assembly_blanks());
        const shared_string text = entry.substr_from(int(text_from)).trim_set(packet_assembly_blanks());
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

// The socket's values that the placeholders stand for, each made when
// first needed during one assembly.
class placeholder_values {
public:
    placeholder_values(const address_port& local, const shared_string& media_port, const shared_string& transport)
        : local_(local), media_port_(media_port), transport_(transport)
    {
    }

    // Appends text to out with its placeholders expanded. A '{' that starts
    // none of them stays; the scan goes on behind each inserted value, so a
    // value is never scanned again. Texts of at most 3 bytes stay as they are.
    template <class Out>
    void expand_into(Out& out, std::string_view t)
    {
        size_t brace = t.size() <= 3 ? std::string_view::npos : t.find('{');
        size_t copied = 0;
        for (; brace != std::string_view::npos; brace = t.find('{', brace)) {
            const std::string_view rest = t.substr(brace);
            int which = -1;
            for (int k = 0; k < placeholder_count && which < 0; ++k)
                if (rest.substr(0, names[k].size()) == names[k])
                    which = k;
            if (which < 0) {
                ++brace;
                continue;
            }
            out.append(t.substr(copied, brace - copied));
            out.append(value(which));
            brace += names[which].size();
            copied = brace;
        }
        out.append(t.substr(copied));
    }

private:
    // In the order they are compared.
    static constexpr int placeholder_count = 7;
    static constexpr std::string_view names[placeholder_count] = {
        "{x-pre-trans}", "{x-pre-adr}", "{x-pre-port}", "{x-pre-adrs}", "{x-pre-lport}", "{x-pre-cport}",
        "{x-pre-ipv}"};

    bool ipv6() const { return local_.address.length() == 16; }

    std::string_view value(int which)
    {
        std::string& v = values_[which];
        if (made_ & (1u << which))
            return v;
        made_ |= 1u << which;
        switch (which) {
        case 0: v = view_of(transport_); break;
        case 1: v = view_of(ctrl_sip_ip_representation(ip_to_string(local_.address, true))); break;
        case 2: v = std::to_string(local_.port); break;
        case 3: v = view_of(media_address()); break;
        case 4: v = view_of(media_port_); break;
        case 5:
            if (!media_port_.empty())
                v = std::to_string(int(uint32_t(media_port_.to_int()) + 1u));
            break;
        default: v = ipv6() ? "IP6" : "IP4"; break;
        }
        return v;
    }

    // The address of "port_bind4" (IPv4 socket) or "port_bind6" (IPv6)
    // when it is one of the socket's family other than the all-zero one,
    // else the socket's; mapped through the control half's table.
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
        return ctrl_sip_ip_representation(ip_to_string(usable ? configured : local_.address, false));
    }

    const address_port& local_;
    const shared_string& media_port_;
    const shared_string& transport_;
    std::string values_[placeholder_count];
    uint32_t made_ = 0;
};

// The wire text of one assembly, written through a pointer: the calling
// thread keeps its room between packets.
class wire_scratch {
public:
    void clear() { used_ = 0; }
    void append(std::string_view v)
    {
        if (v.empty())
            return;
        if (v.size() > bytes_.size() - used_)
            grow(v.size());
        std::memcpy(bytes_.data() + used_, v.data(), v.size());
        used_ += v.size();
    }
    std::string_view view() const { return std::string_view(bytes_.data(), used_); }
    // Room that a very large packet grew is given back.
    void trim()
    {
        if (bytes_.size() > (1 << 16))
            std::vector<char>().swap(bytes_);
    }

private:
    // Room for n more bytes than are used.
    [[gnu::noinline]] void grow(std::size_t n) { bytes_.resize(std::max(bytes_.size() * 2, used_ + n + 256)); }

    std::vector<char> bytes_;
    std::size_t used_ = 0;
};

// Where the next '{' at or behind an offset of one text stands, each byte
// searched once while the offsets only grow: an element without a '{' in
// its value is copied without a scan of its own.
class brace_finder {
public:
    explicit brace_finder(std::string_view text) : text_(text) {}
    // Whether text[from, to) holds a '{'.
    bool within(std::size_t from, std::size_t to)
    {
        if (!searched_ || next_ < from) {
            searched_ = true;
            const void* hit = from < text_.size() ? std::memchr(text_.data() + from, '{', text_.size() - from) : nullptr;
            next_ = hit ? std::size_t(static_cast<const char*>(hit) - text_.data()) : text_.size();
        }
        return next_ < to;
    }

private:
    std::string_view text_;
    // The first '{' at or behind the last offset searched from (the text's
    // size when there is none), once a search was made.
    std::size_t next_ = 0;
    bool searched_ = false;
};

} // namespace

// ---- assembly ----

shared_string insert_replacement(const shared_string& text, const address_port& local,
                                 const shared_string& media_port, const shared_string& transport)
{
    const std::string_view t = view_of(text);
    if (t.size() <= 3 || t.find('{') == std::string_view::npos)
        return text;
    placeholder_values values(local, media_port, transport);
    std::string out;
    out.reserve(t.size() + 64);
    values.expand_into(out, t);
    return shared_string(out.data(), int(out.size()));
}

shared_string assemble_sip_packet(const shared_string& packet, const address_port& local,
                                  const shared_string& media_port, const shared_string& transport,
                                  shared_string& method)
{
    placeholder_values values(local, media_port, transport);
    // The calling thread's scratch buffers keep their room between packets.
    static thread_local wire_scratch wire, expanded_body;
    wire.clear();
    std::string_view body;
    std::string_view length_name;
    // The elements are read in place, one view of the packet for all of
    // them: tag, three length bytes (those cut off read as 0), the value
    // (cut short at the end). Only the CSeq method leaves as a string. A
    // value without a '{' is copied as it stands.
    const std::string_view p = view_of(packet);
    const auto* u = reinterpret_cast<const unsigned char*>(p.data());
    brace_finder braces(p);
    const auto expand = [&](wire_scratch& out, std::string_view value, std::size_t from) {
        if (braces.within(from, from + value.size()))
            values.expand_into(out, value);
        else
            out.append(value);
    };
    size_t at = 0;
    while (at < p.size()) {
        const int tag = u[at];
        size_t length;
        if (at + 4 <= p.size()) {
            length = size_t(u[at + 1]) << 16 | size_t(u[at + 2]) << 8 | u[at + 3];
        } else {
            length = at + 1 < p.size() ? size_t(u[at + 1]) << 16 : 0;
            length |= at + 2 < p.size() ? size_t(u[at + 2]) << 8 : 0;
        }
        const size_t from = std::min(at + 4, p.size());
        const size_t count = std::min(length, p.size() - from);
        const std::string_view value(p.data() + from, count);
        at = from + count;
        switch (tag) {
        case packet_tag_start_line:
            wire.clear();
            expand(wire, value, from);
            break;
        case packet_tag_expanded_line:
            expand(wire, value, from);
            break;
        case packet_tag_plain_line:
            wire.append(value);
            break;
        case packet_tag_length_name:
            length_name = value;
            break;
        case packet_tag_body:
            if (media_port.empty()) {
                body = value;
            } else {
                expanded_body.clear();
                expand(expanded_body, value, from);
                body = expanded_body.view();
            }
            break;
        case packet_tag_cseq_method:
            method = packet.substr(int(from), int(count));
            break;
        default:
            break;
        }
    }
    if (!length_name.empty()) {
        // ": ", the body's length and the blank line, in one piece.
        char line[32] = {':', ' '};
        char* end = std::to_chars(line + 2, line + sizeof line - 4, body.size()).ptr;
        std::memcpy(end, "\r\n\r\n", 4);
        wire.append(length_name);
        wire.append(std::string_view(line, size_t(end + 4 - line)));
        wire.append(body);
    }
    const std::string_view text = wire.view();
    shared_string out(text.data(), int(text.size()));
    wire.trim();
    expanded_body.trim();
    return out;
}

// ---- the control half's table ----

void ctrl_load_sip_ip_representations()
{
    ctrl_table.clear();
    ctrl_table_loaded = true;
    const shared_string setting = ctrl_read_registry(setting_ip_replacement_list).trim_set(packet_assembly_blanks());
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
