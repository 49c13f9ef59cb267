#include "sip/busy_refusal.h"

#include <cstdio>
#include <string>
#include <vector>

#include "bus/tlv.h"

#include "core/format_text.h"
#include "core/logging.h"
#include "core/random.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "sip/head_lines.h"
#include "sip/packet_assembly.h"

namespace pbx {

namespace {

// Refusals since start, those not logged yet, and when the last count was
// logged (SIP timer thread only).
uint64_t refused_total = 0;
uint64_t refused_unlogged = 0;
int64_t refused_logged_at = 0;
// Since when every look at the backlog found it at the limit; 0 while it
// was below at the last look.
int64_t behind_since = 0;
// Where the refusals' To tags start.
uint32_t tag_base = 0;

// One header line of a head: its name (without the blanks before the
// colon), and the whole line with its continuation lines, without the line
// end.
struct head_line {
    std::string_view name;
    std::string_view whole;
};

// Walks the header lines after the start line, read as the parser reads
// them; false at the blank line that ends the head, or at the end of the
// text (then ended stays false).
class head_walker {
public:
    explicit head_walker(std::string_view text) : text_(text), lines_(text) { lines_.line_end(0, at_); }

    bool next(head_line& line)
    {
        if (at_ >= text_.size())
            return false;
        std::size_t following = 0;
        const std::size_t end = lines_.line_end(at_, following);
        if (end == at_) {
            ended_ = true;
            return false;
        }
        // Its folded continuations belong to this header, taken as they
        // stand.
        std::size_t last = end;
        each_continuation(text_, lines_, following, [&last](std::size_t, std::size_t continuation_end) {
            last = continuation_end;
        });
        line.whole = text_.substr(at_, last - at_);
        const std::size_t colon = line.whole.find(':');
        std::string_view name = line.whole.substr(0, colon == std::string_view::npos ? 0 : colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.remove_suffix(1);
        line.name = name;
        at_ = following;
        return true;
    }

    bool ended() const { return ended_; }

private:
    std::string_view text_;
    line_reader lines_;
    std::size_t at_ = 0;
    bool ended_ = false;
};

bool name_is(std::string_view name, std::string_view full, std::string_view compact = std::string_view())
{
    return equals_nocase(name, full) || (!compact.empty() && equals_nocase(name, compact));
}

bool is_credentials(std::string_view name)
{
    return name_is(name, "Authorization") || name_is(name, "Proxy-Authorization");
}

bool is_register(std::string_view packet) { return packet.size() >= 9 && packet.substr(0, 9) == "REGISTER "; }

// The To value has a tag parameter: one after the closing '>' of a
// name-address, or anywhere in a bare URI (whose parameters are the
// header's).
bool has_tag(std::string_view to_line)
{
    const std::size_t bracket = to_line.rfind('>');
    std::string_view params = bracket == std::string_view::npos ? to_line : to_line.substr(bracket);
    for (std::size_t at = params.find(';'); at != std::string_view::npos; at = params.find(';', at + 1)) {
        std::size_t name = at + 1;
        while (name < params.size() && (params[name] == ' ' || params[name] == '\t'))
            ++name;
        if (params.size() - name >= 3 && equals_nocase(params.substr(name, 3), "tag")) {
            std::size_t after = name + 3;
            while (after < params.size() && (params[after] == ' ' || params[after] == '\t'))
                ++after;
            if (after == params.size() || params[after] == '=' || params[after] == ';')
                return true;
        }
    }
    return false;
}

void log_refusals(int64_t now)
{
    if (refused_unlogged == 0)
        return;
    if (log_enabled(log_category_sip, 4)) {
        shared_string text;
        format_text(text, "Server busy: %u new registrations answered 503", 1,
                    format_arg_uint64(refused_unlogged));
        log_add_message_global(0, text, shared_string(), log_category_sip, 4);
    }
    refused_unlogged = 0;
    refused_logged_at = now;
}

} // namespace

bool starts_registration(std::string_view packet)
{
    if (!is_register(packet))
        return false;
    head_walker walker(packet);
    head_line line;
    while (walker.next(line))
        if (is_credentials(line.name))
            return false;
    return true;
}

namespace {

// The lines of the 503 a head asks for, found in one walk; false when a
// line a response needs is missing.
struct busy_head {
    std::string_view vias[8];
    int via_count = 0;
    std::string_view from, to, call_id, cseq;
    bool credentials = false;
};

bool read_busy_head(std::string_view packet, busy_head& h)
{
    head_walker walker(packet);
    head_line line;
    while (walker.next(line)) {
        if (is_credentials(line.name)) {
            h.credentials = true;
        } else if (name_is(line.name, "Via", "v")) {
            if (h.via_count < 8)
                h.vias[h.via_count++] = line.whole;
            else
                return false; // more Vias than a storm's phone sends: the ordinary way
        } else if (h.from.empty() && name_is(line.name, "From", "f")) {
            h.from = line.whole;
        } else if (h.to.empty() && name_is(line.name, "To", "t")) {
            h.to = line.whole;
        } else if (h.call_id.empty() && name_is(line.name, "Call-ID", "i")) {
            h.call_id = line.whole;
        } else if (h.cseq.empty() && name_is(line.name, "CSeq")) {
            h.cseq = line.whole;
        }
    }
    return walker.ended() && h.via_count > 0 && !h.from.empty() && !h.to.empty() && !h.call_id.empty() &&
           !h.cseq.empty();
}

// Writes the lines of the 503 up to its Content-Length through line: the
// tag of the bus element and the line without its end, in three texts.
template <typename Line>
void write_busy_lines(const busy_head& h, std::string_view tag, std::string_view retry_after, Line&& line)
{
    const std::string_view none;
    line(packet_tag_start_line, "SIP/2.0 503 Service Unavailable", none, none);
    for (int i = 0; i < h.via_count; ++i)
        line(packet_tag_plain_line, h.vias[i], none, none);
    line(packet_tag_plain_line, h.from, none, none);
    if (has_tag(h.to))
        line(packet_tag_plain_line, h.to, none, none);
    else
        line(packet_tag_plain_line, h.to, ";tag=", tag);
    line(packet_tag_plain_line, h.call_id, none, none);
    line(packet_tag_plain_line, h.cseq, none, none);
    line(packet_tag_plain_line, "Retry-After: ", retry_after, none);
}

void append_element_header(shared_string& out, int tag, std::size_t length)
{
    char header[4];
    tlv_put_header(header, tag, int(length));
    tlv_append_bytes(out, header, 4);
}

void append_view(shared_string& out, std::string_view text) { tlv_append_bytes(out, text.data(), int(text.size())); }

// The packet of busy_answer_packet from the lines of its head.
shared_string busy_packet(const busy_head& h, std::size_t packet_size, std::string_view tag,
                          std::string_view retry_after)
{
    // Taken as they are: the request's own lines hold no placeholders of
    // ours to fill in.
    shared_string out;
    out.reserve(int(packet_size) + 128);
    write_busy_lines(h, tag, retry_after, [&out](int element, std::string_view a, std::string_view b, std::string_view c) {
        append_element_header(out, element, a.size() + b.size() + c.size() + 2);
        append_view(out, a);
        append_view(out, b);
        append_view(out, c);
        append_view(out, "\r\n");
    });
    append_element_header(out, packet_tag_length_name, 14);
    append_view(out, "Content-Length");
    append_element_header(out, packet_tag_body, 0);
    append_element_header(out, packet_tag_cseq_method, 8);
    append_view(out, "REGISTER");
    return out;
}

} // namespace

shared_string busy_answer(std::string_view packet, const shared_string& tag, int retry_after)
{
    busy_head h;
    if (!read_busy_head(packet, h))
        return shared_string();
    const std::string seconds = std::to_string(retry_after);
    std::string out;
    write_busy_lines(h, view_of(tag), seconds, [&out](int, std::string_view a, std::string_view b, std::string_view c) {
        out.append(a).append(b).append(c).append("\r\n");
    });
    out.append("Content-Length: 0\r\n\r\n");
    return shared_string(out.data(), int(out.size()));
}

shared_string busy_answer_packet(std::string_view packet, const shared_string& tag, int retry_after)
{
    busy_head h;
    if (!read_busy_head(packet, h))
        return shared_string();
    return busy_packet(h, packet.size(), view_of(tag), std::to_string(retry_after));
}

bool backlog_at_limit(const busy_backlog& backlog)
{
    return backlog.server >= busy_refusal_backlog || backlog.control >= busy_refusal_control_backlog;
}

shared_string refuse_when_busy(const shared_string& packet, const busy_backlog& backlog)
{
    if (!backlog_at_limit(backlog)) {
        behind_since = 0;
        if (refused_unlogged > 0)
            log_refusals(ticks_now());
        return shared_string();
    }
    // One walk over the head: the lines the answer repeats, and whether
    // the request carries credentials.
    const std::string_view text = view_of(packet);
    busy_head h;
    if (!is_register(text) || !read_busy_head(text, h) || h.credentials)
        return shared_string();
    // A burst, or the server half's thread held up for a moment, is waited
    // out: only a backlog that lasts is overload.
    const int64_t now = ticks_now();
    if (behind_since == 0)
        behind_since = now;
    if (now - behind_since < busy_refusal_after_ms * counter_frequency / 1000)
        return shared_string();
    // The tags: a random start drawn once, then counted on (a refusal
    // costs no draw from the kernel); the delay of 10 to 30 s, which
    // spreads the phones' next attempts, from the same count, mixed.
    if (tag_base == 0)
        tag_base = uint32_t(random_int()) | 1u;
    const uint32_t count = tag_base + uint32_t(refused_total);
    char tag[11], seconds[3];
    const int tag_length = std::snprintf(tag, sizeof tag, "%u", count);
    const uint32_t mixed = (count * 2654435761u) >> 16;
    const int seconds_length = std::snprintf(seconds, sizeof seconds, "%u", 10 + mixed % 21);
    shared_string answer = busy_packet(h, text.size(), std::string_view(tag, size_t(tag_length)),
                                       std::string_view(seconds, size_t(seconds_length)));
    ++refused_total;
    ++refused_unlogged;
    if (now - refused_logged_at >= counter_frequency)
        log_refusals(now);
    return answer;
}

uint64_t busy_refusals() { return refused_total; }

void reset_busy_refusal() { behind_since = 0; }

} // namespace pbx
