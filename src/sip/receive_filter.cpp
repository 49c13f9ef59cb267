/*
 * Each received packet passes a chain of checks here, the cheapest first: closed stream, length,
 * access list and overload are settled on the raw text, and only then is a sip_message built. The
 * parsed message is checked for soundness, gets its call port, and a request must still pass the
 * user-agent and domain checks before keep-alives are answered on the spot. What remains and is no
 * repetition goes to sip_neighbours, a request with its top Via corrected first. The handed_on
 * pointer links that last step with keep_request, which can take over the list entry holding the
 * request. The cached user-agent list and handed_on have no lock of their own and rely on the
 * caller's.
 */
#include "sip/receive_filter.h"

#include <set>
#include <string>

#include "bus/queues.h"
#include "bus/settings_copy.h"
#include "bus/sip_packets.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "net/access_list.h"
#include "net/address.h"
#include "sip/busy_refusal.h"
#include "sip/message_soundness.h"
#include "sip/name_addr.h"
#include "sip/neighbours.h"
#include "sip/sip_message.h"
#include "sip/sip_settings.h"
#include "sip/transactions.h"
#include "sip/trunk_table.h"
#include "sip/via_parts.h"

namespace pbx {

// Raised with relaxed order, since it is a plain tally and no other data is published through it.
// Packets refused while busy and malformed ones count too.
std::atomic<uint64_t> sip_packets_received{0};

namespace {

// The entry of the request the filter is handing on, while it does.
std::list<sip_message>* handed_on = nullptr;

// The parsed user-agent list with the setting text it came from.
struct user_agent_list {
    // False until the first build, so the first lookup makes the list even when the setting is
    // empty and would equal the fresh setting member.
    bool made = false;
    shared_string setting;
    // Plain std::string keys, so a lookup compares exact bytes and upper and lower case differ.
    std::set<std::string> names;
};

// Built on first use; ignored_user_agent fills it and reset_receive_filter replaces it.
user_agent_list& ignored_agents()
{
    static user_agent_list list;
    return list;
}

// Does not look at the level itself: callers ask log_enabled first, so that no text is built for a
// line nobody wants.
void log_sip_line(int level, const shared_string& text)
{
    log_add_message_global(0, text, shared_string(), log_category_sip, level);
}

// "Traffic from %s ignored..." with the source address (brackets for IPv6).
void log_ignored(int level, const char* format, const address_port& source, const shared_string& detail)
{
    // Checked before the address is formatted, because dropped traffic can be frequent and its log
    // level is usually off.
    if (!log_enabled(log_category_sip, level))
        return;
    shared_string text;
    format_text(text, format, 2, format_arg_string(ip_to_string(source.address, true)), format_arg_string(detail));
    log_sip_line(level, text);
}

// The product name of a User-Agent value: its first blank-separated word up
// to the first '/'.
shared_string product_name(const shared_string& user_agent)
{
    // For "scanner/1.8 (test)" the word is "scanner/1.8", the slash is at 7 and the result is
    // "scanner". A value that begins with '/' gives an empty name, which the caller treats as no
    // product.
    const shared_string word = user_agent.field(0, ' ');
    const int slash = word.find("/");
    return slash >= 0 ? word.left(slash) : word;
}

// Whether the request's product name is on the ignore list, which is made
// again whenever the setting text changed.
bool ignored_user_agent(const shared_string& product)
{
    user_agent_list& list = ignored_agents();
    const shared_string setting = srv_read_registry(setting_blacklist_user_agent);
    // Comparing the setting text makes a changed setting take effect with the next request,
    // without any notice from the settings code, and spares the split on all others.
    if (!list.made || list.setting.not_equals(setting)) {
        list.made = true;
        list.setting = setting;
        // Gives the kept text a buffer of its own, so the cache does not share one with the
        // settings copy.
        list.setting.isolate();
        list.names.clear();
        for (const shared_string& name : parse_user_agent_list(setting))
            list.names.insert(std::string(view_of(name)));
        // Inside the rebuild branch, so the list is logged once per change and not once per
        // request.
        if (log_enabled(log_category_sip, 5)) {
            // The names are quoted so that one containing blanks can be told from several names in
            // the joined line.
            std::set<std::string> quoted;
            for (const std::string& name : list.names)
                quoted.insert("\"" + name + "\"");
            std::string joined;
            for (const std::string& q : quoted)
                joined += (joined.empty() ? "" : " ") + q;
            shared_string text;
            format_text(text, "Ignore traffic from user-agents %s", 1,
                        format_arg_string(shared_string(joined.data(), int(joined.size()))));
            log_sip_line(5, text);
        }
    }
    return list.names.count(std::string(view_of(product))) > 0;
}

// Whether a request of an unlisted source may pass the domain check.
bool known_destination(const sip_message& m, const shared_string& host)
{
    // With "localhost" among the server's names every host passes, which in effect turns the
    // domain check off.
    if (server_domain_names.count(shared_string("localhost")) > 0)
        return true;
    if (server_domain_names.count(host) > 0)
        return true;
    // An unknown host is still accepted when the request belongs to a trunk, or when its Call-ID
    // is that of a registration or a call already known; otherwise later requests of a running
    // dialog could be dropped.
    if (!sip_neighbours.find_trunk(m).empty())
        return true;
    if (sip_neighbours.has_registration(m.call_id()))
        return true;
    return sip_neighbours.has_call_port(m.call_id());
}

// PING counts on every transport, NOTIFY only over UDP and only with the event "keep-alive". The
// caller passes the mapped transport name, so a WebSocket packet is seen as "tls" here.
bool receive_filter_is_keep_alive(const sip_message& m, const shared_string& transport)
{
    // A response finds its way by the Via values of its request, so a request without one is not
    // answered here and takes the ordinary path.
    if (m.via().empty())
        return false;
    if (m.method.equals("PING"))
        return true;
    if (!m.method.equals("NOTIFY") || !transport.equals_nocase(shared_string("udp")))
        return false;
    const shared_string event = m.get_header(shared_string("Event"), shared_string());
    return event.length() == 10 && event.equals_nocase(shared_string("keep-alive"));
}

// The index of the second '/' of a Via value, or -1.
int second_slash(std::string_view v)
{
    // In "SIP/2.0/UDP host" the slashes are at 3 and 7, so the result is 7.
    const std::size_t first = v.find('/');
    if (first == std::string_view::npos)
        return -1;
    const std::size_t second = v.find('/', first + 1);
    return second == std::string_view::npos ? -1 : int(second);
}

// The name of a list item: its first '='-separated field (leading '='
// skipped, ending at '=', CR or LF), without blanks and tabs at its ends.
std::string_view item_name(std::string_view item)
{
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t from = 0;
    while (from < item.size() && item[from] == '=')
        ++from;
    std::size_t to = from;
    while (to < item.size() && item[to] != '=' && item[to] != '\r' && item[to] != '\n')
        ++to;
    // Trimmed only after the cut at '=', so that "rport =5070" also yields "rport".
    while (from < to && blank(item[from]))
        ++from;
    while (to > from && blank(item[to - 1]))
        --to;
    return item.substr(from, to - from);
}

// Whether "rport" stands anywhere in text, ASCII case ignored.
bool mentions_rport(std::string_view text)
{
    // A cheap test that spares the item walk: a hit may also lie inside a value or a longer name,
    // and the walk then decides by item_name. Setting bit 0x20 folds 'R' (0x52) to 'r' (0x72)
    // before the full comparison. Writing the bound as at + 5 keeps it from wrapping below zero
    // for texts shorter than five bytes.
    for (std::size_t at = 0; at + 5 <= text.size(); ++at)
        if ((text[at] | 0x20) == 'r' && equals_nocase(text.substr(at, 5), "rport"))
            return true;
    return false;
}

// Quote-aware count of the ';'-separated items of a parameter text.
int item_count(std::string_view text)
{
    // Starts at one because n separators make n + 1 items; an empty text therefore counts as one
    // empty item, which the caller skips.
    int count = 1;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Inside quotes a backslash takes the next character with it, so an escaped quote does not
        // end the string. For a;b="x;y" the count is 2, as the second ';' is quoted.
        if (quoted && c == '\\')
            ++i;
        else if (c == '"')
            quoted = !quoted;
        else if (c == ';' && !quoted)
            ++count;
    }
    return count;
}

} // namespace

// Walks the words with one piece of state, in_quote, and collects an open name in quoted. The text
// a "b c" "d" gives the names a, b c and d.
std::vector<shared_string> parse_user_agent_list(const shared_string& setting)
{
    std::vector<shared_string> names;
    std::string quoted;
    bool in_quote = false;
    for (const shared_string& word : split(setting, ' ')) {
        // Repeated blanks yield empty words. Dropping them also means that a run of blanks inside
        // a quoted name shrinks to one.
        if (word.empty())
            continue;
        std::string w(view_of(word));
        if (!in_quote && w.front() == '"') {
            in_quote = true;
            quoted.clear();
            w.erase(0, 1);
            // Opening and closing quote in the same word: the name is complete at once. A lone
            // quote is empty after the erase and so only opens a name.
            if (!w.empty() && w.back() == '"') {
                w.pop_back();
                in_quote = false;
                names.emplace_back(w.data(), int(w.size()));
            } else {
                quoted = w;
            }
            continue;
        }
        // Until the closing quote comes, each word belongs to the open name, even one that begins
        // with a quote itself.
        if (in_quote) {
            quoted += ' ';
            if (!w.empty() && w.back() == '"') {
                w.pop_back();
                quoted += w;
                in_quote = false;
                names.emplace_back(quoted.data(), int(quoted.size()));
            } else {
                quoted += w;
            }
            continue;
        }
        names.push_back(word);
    }
    // A name still open here is lost together with the words it swallowed: a "b c gives only a.
    return names;
}

void sip_receive_filter(const shared_string& connection, const shared_string& packet, const address_port& source,
                        const address_port& local, const shared_string& transport_name, int64_t arrived)
{
    // Comes before the access check, so a closed connection is cleaned up even if its source has
    // been blocked since it was opened.
    if (packet.empty()) {
        on_stream_closed(connection, source);
        return;
    }
    // Too short for any SIP message. A keep-alive of two line ends has exactly 4 bytes and ends
    // here, uncounted and unanswered.
    if (packet.length() <= 4)
        return;
    // Made once: every packet passes here.
    static const shared_string tls_name("tls");
    const bool websocket = transport_name.equals("ws");
    // From here on the mapped name is used, for the access list, the message and the answers
    // alike; only the websocket flag remembers the difference.
    const shared_string& transport = websocket ? tls_name : transport_name;
    const bool datagram = transport.equals("udp");
    const int check = access_list_check(source, datagram ? access_udp : access_tcp);
    // Negative means blocked. Zero, a source that is on no list, goes on but must pass the domain
    // check further down.
    if (check < 0) {
        if (log_enabled(log_category_sip, 9)) {
            shared_string text;
            format_text(text, "Traffic from %s ignored", 1, format_arg_string(ip_to_string(source.address, true)));
            log_sip_line(9, text);
        }
        return;
    }

    // Unparsed: a refusal reads only the lines its answer repeats.
    const busy_backlog backlog{bus_queue_backlog(pbxsrv_queue), bus_queue_backlog(out_queue)};
    // An empty text means the packet may go on. The check stands before the parse, so that
    // refusing stays cheap just when the queues are long.
    if (const shared_string refusal = refuse_when_busy(packet, backlog); !refusal.empty()) {
        sip_packets_received.fetch_add(1, std::memory_order_relaxed);
        static const shared_string register_method("REGISTER");
        post_packet_send_reply(0, no_call_port, connection, source, refusal, register_method, 0, false);
        return;
    }
    // Parsed in an entry of its own, which a reader that keeps the request
    // takes over (keep_request) rather than moving the message out.
    std::list<sip_message> entry;
    // A reference into the list node: it stays valid when keep_request splices the node into
    // another list, which is what lets the code below go on using m.
    sip_message& m = entry.emplace_back(packet);
    m.source = source;
    m.transport = transport_from_name(transport);
    m.connection = connection;
    m.trusted = websocket;
    m.websocket = websocket;
    m.local = local;
    m.arrived_at = arrived != 0 ? arrived : ticks_now();
    sip_packets_received.fetch_add(1, std::memory_order_relaxed);
    // A null result means a sound message. The packet text is examined rather than m, and nothing
    // has acted on m's fields so far.
    if (const char* fault = message_fault(packet, datagram)) {
        // Read one way by the framing and another by the parser, or with a
        // number that does not fit: refused as a whole.
        if (log_enabled(log_category_sip, 5)) {
            shared_string text;
            format_text(text, "Malformed message from %s refused: %s", 2,
                        format_arg_string(ip_port_to_string(source)), format_arg_text(fault));
            log_sip_line(5, text);
        }
        // SIP never answers an ACK, nor a response, so faulty ones of these are dropped with just
        // the log line.
        if (m.is_request && !m.method.equals("ACK")) {
            const int status = fault_status(fault);
            const char* reason = status == 505   ? "Version Not Supported"
                                 : status == 416 ? "Unsupported URI Scheme"
                                 : status == 420 ? "Bad Extension"
                                                 : "Bad Request";
            sip_message answer = sip_message::make_response(status, shared_string(reason), m);
            // A 420 answer has to name the extensions that were not understood, so that the sender
            // can try again without them.
            if (status == 420)
                answer.add_header("Unsupported", unsupported_requirements(packet));
            const shared_string written = answer.write(transport);
            post_packet_send_reply(0, no_call_port, connection, source, written, m.cseq_method(), 0, false);
        }
        return;
    }
    const shared_string& to_tag = m.to().tag();
    const shared_string& from_tag = m.from().tag();
    // The tag of this end goes first in both cases: in a request from the peer it is the To tag,
    // in a response to a request of ours the From tag. With the order swapped, calls would not be
    // found.
    m.port = m.is_request ? sip_neighbours.find_call_port(m.call_id(), to_tag, from_tag)
                           : sip_neighbours.find_call_port(m.call_id(), from_tag, to_tag);
    // After the port lookup, so the trace can use m.port, and before the checks below, so requests
    // they drop are traced as well.
    m.trace_rx();

    // Responses skip the user-agent, domain and keep-alive checks.
    if (m.is_request) {
        static const shared_string user_agent_name("User-Agent");
        static const shared_string no_compact;
        // A request without the header has no product to cut out.
        const shared_string agent = m.get_header(user_agent_name, no_compact);
        const shared_string product = agent.empty() ? shared_string() : product_name(agent);
        if (!product.empty() && ignored_user_agent(product)) {
            log_ignored(9, "Traffic from %s ignored because of user-agent %s", source, product);
            return;
        }
        // The setting is read only for unlisted sources, and only the exact text "true" switches
        // the check on.
        if (check == 0 && srv_read_registry(setting_ignore_wrong_domain).equals("true")) {
            // Lower-cased first, so Example.COM is looked up as example.com.
            const shared_string host = m.request_uri().host().to_lower();
            if (!known_destination(m, host)) {
                log_ignored(9, "Traffic from %s ignored because domain %s was not found", source, host);
                return;
            }
        }
        // Answered before the repetition check: a keep-alive sent again gets its 200 again and
        // never reaches the transaction code.
        if (receive_filter_is_keep_alive(m, transport)) {
            sip_message answer = sip_message::make_response(200, shared_string("Keep Alive"), m);
            const shared_string written = answer.write(transport);
            post_packet_send_reply(0, no_call_port, connection, source, written, m.cseq_method(), 0, false);
            return;
        }
    }

    // Only for a message whose port has call information. It runs before the repetition check, so
    // repeated packets show up in the capture too.
    if (sip_port_info port; sip_neighbours.call_port_info(m.port, port)) {
        m.trace_received(port.domain, m.port);
        sip_neighbours.pcap_sip_packet(m.port, packet, source, local);
    }
    if (message_repetition(m)) {
        if (log_enabled(log_category_sip, 9))
            log_sip_line(9, shared_string("Message repetition, packet dropped"));
        return;
    }
    if (m.is_request) {
        // Only requests are corrected, as the top Via of a response is the one this side wrote.
        // The packet text stays as received, so travel_forward gets the corrected message and the
        // original bytes.
        apply_via_received(m, source);
        // m may have moved to another list from here on (keep_request).
        std::list<sip_message>* const outer = handed_on;
        // The former value is saved and put back, so a filter call made from within travel_forward
        // does not leave the outer one with a wrong or dangling entry.
        handed_on = &entry;
        sip_neighbours.travel_forward(m, packet);
        handed_on = outer;
    } else {
        sip_neighbours.travel_backward(m);
    }
}

void keep_request(std::list<sip_message>& list, sip_message&& request)
{
    // Recognised by address, not by content. The splice moves the node without touching the
    // message, so references held further up stay valid. It also empties the filter's list, so a
    // second call for the same request takes the push_back branch.
    if (handed_on != nullptr && !handed_on->empty() && &handed_on->front() == &request)
        list.splice(list.end(), *handed_on, handed_on->begin());
    else
        list.push_back(std::move(request));
}

// A Via "SIP/2.0/UDP pbx;branch=x;rport" from port 5070 becomes "SIP/2.0/UDP
// pbx;branch=x;rport=5070;received=" plus the source address, since the host name pbx is not that
// address. With the source address itself as sent-by only the rport value would change.
void apply_via_received(sip_message& request, const address_port& source)
{
    std::vector<shared_string>& vias = request.via();
    if (vias.empty())
        return;
    // Read in place, as offsets into the top Via, which is replaced only
    // once the new text is written.
    const shared_string& v = vias.front();
    const std::string_view text = view_of(v);
    const shared_string source_text = ip_to_string(source.address, false);

    std::string_view protocol, sent_by;
    // With white space around its slashes the protocol is written back
    // without it.
    std::string joined_protocol;
    // Where the parameters start (behind the ';' after the sent-by); npos
    // when there are none.
    size_t parameters_from = std::string_view::npos;
    via_spans parts;
    if (split_via(text, parts)) {
        // Without white space the three words and their slashes are one stretch of the text and
        // can be used in place.
        if (parts.plain_protocol()) {
            protocol = text.substr(parts.words[0][0], parts.words[2][1] - parts.words[0][0]);
        } else {
            for (int k = 0; k < 3; ++k) {
                if (k > 0)
                    joined_protocol += '/';
                joined_protocol.append(text.substr(parts.words[k][0], parts.words[k][1] - parts.words[k][0]));
            }
            // The view points into joined_protocol, which must therefore outlive it and not change
            // any more.
            protocol = joined_protocol;
        }
        sent_by = text.substr(parts.sent_by_from, parts.sent_by_to - parts.sent_by_from);
        if (parts.semicolon != std::string_view::npos)
            parameters_from = parts.semicolon + 1;
    } else {
        // The rare Via split_via cannot split: behind the second '/', the
        // transport word, then sent-by (trimmed of blanks and tabs) and
        // parameters.
        const std::size_t blank = text.find(' ');
        protocol = text.substr(0, blank == std::string_view::npos ? text.size() : blank);
        std::size_t pos = 0;
        // Starting behind the second '/' finds the transport word even when blanks stand around
        // the slashes, where the first blank would not mark its end.
        const int slash = second_slash(text);
        if (slash >= 0) {
            pos = std::size_t(slash) + 1;
            while (pos < text.size() && text[pos] == ' ')
                ++pos;
            while (pos < text.size() && text[pos] != ' ' && text[pos] != ';')
                ++pos;
        } else {
            pos = blank == std::string_view::npos ? text.size() : blank;
        }
        const std::string_view rest = text.substr(pos);
        const std::size_t semicolon = rest.find(';');
        sent_by = rest.substr(0, semicolon);
        while (!sent_by.empty() && (sent_by.front() == ' ' || sent_by.front() == '\t'))
            sent_by.remove_prefix(1);
        while (!sent_by.empty() && (sent_by.back() == ' ' || sent_by.back() == '\t'))
            sent_by.remove_suffix(1);
        // The semicolon was found in rest, which begins at pos; adding pos turns it into an offset
        // into the whole Via.
        if (semicolon != std::string_view::npos)
            parameters_from = pos + semicolon + 1;
    }
    const std::string_view parameters =
        parameters_from == std::string_view::npos ? std::string_view() : text.substr(parameters_from);

    bool differs;
    const std::string_view host = sent_by;
    // An IPv6 sent-by stands in brackets while source_text was made without them, so only the
    // inside is compared, ignoring the case of hex digits. If the closing bracket is missing,
    // everything behind the opening one is taken.
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        const std::string_view inner = host.substr(1, close == std::string_view::npos ? host.size() - 1 : close - 1);
        differs = !equals_nocase(inner, view_of(source_text));
    } else {
        // Cuts off the port. A host name never equals the numeric address, so it counts as
        // different even if it would resolve to it.
        const std::size_t colon = host.find(':');
        differs = host.substr(0, colon) != view_of(source_text);
    }

    // An rport item's name stands somewhere in the parameters' bytes: where
    // it cannot, the items need no walk.
    std::string walked;
    bool rport = false;
    if (mentions_rport(parameters)) {
        // The items of the list come trimmed, so the list itself needs no
        // trimming.
        const shared_string list = v.substr_from(int(parameters_from));
        const int count = item_count(parameters);
        for (int i = 0; i < count; ++i) {
            const shared_string item = get_list_item(list, i, ';');
            // Empty items vanish in the rewritten text: "a;;b" becomes ";a;b".
            if (item.empty())
                continue;
            // An rport that already carries a value is overwritten as well: the port actually seen
            // counts, not the one claimed.
            if (equals_nocase(item_name(view_of(item)), "rport")) {
                rport = true;
                walked += ";rport=" + std::to_string(source.port);
            } else {
                walked += ';';
                walked += view_of(item);
            }
        }
    }

    std::string out;
    if (rport) {
        out.assign(protocol);
        out += ' ';
        out += sent_by;
        out += walked;
        // The sent-by is already right: only the port is written and request.received stays
        // untouched.
        if (!differs) {
            vias.front() = shared_string(out.data(), int(out.size()));
            return;
        }
    } else {
        if (!differs)
            return;
        // Without an rport item the Via is kept byte for byte and only extended at its end.
        out.assign(text);
        // An address of four bytes is IPv4.
        if (source.address.length() == 4)
            out += ";rport=" + std::to_string(source.port);
    }
    out += ";received=";
    out += view_of(source_text);
    request.received = source_text;
    vias.front() = shared_string(out.data(), int(out.size()));
}

void on_stream_closed(const shared_string& connection, const address_port& source)
{
    // For "tcp:12" the kind is "tcp". UDP has no connection that could close, so such a name ends
    // here.
    const shared_string kind = connection.field(0, ':');
    if (!kind.equals("tcp") && !kind.equals("tls"))
        return;
    const shared_string where = ip_port_to_string(source);
    if (log_enabled(log_category_sip, 7)) {
        shared_string text;
        format_text(text, "Connection from %s closed", 1, format_arg_string(where));
        log_sip_line(7, text);
    }
    sip_neighbours.stream_closed(kind.equals("tcp") ? 2 : 3, source);
}

sip_uri make_placeholder_uri(const shared_string& connection)
{
    sip_uri uri;
    uri.set_scheme(shared_string("sip"));
    uri.set_host(shared_string("{x-pre-adr}"));
    uri.set_port(shared_string("{x-pre-port}"));
    // UDP is the default transport of a sip URI, so it needs no parameter.
    if (!connection.field(0, ':').equals("udp"))
        uri.set_parameter(shared_string("transport"), shared_string("{x-pre-trans}"));
    return uri;
}

void reset_receive_filter()
{
    // A fresh list has made at false, so the next lookup builds it again even from an unchanged
    // setting.
    ignored_agents() = user_agent_list();
    sip_packets_received.store(0);
}

} // namespace pbx
