#include "sip/busy_refusal.h"

#include <atomic>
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
// logged: the receive filter's thread and the receiver count at once.
std::atomic<uint64_t> refused_total{0};
std::atomic<uint64_t> refused_unlogged{0};
std::atomic<int64_t> refused_logged_at{0};
// The receive filter's looks at the backlog (SIP timer thread only).
busy_watch filter_watch;
// Where the refusals' To tags start: drawn once, before any thread
// refuses.
uint32_t tag_base()
{
    static const uint32_t base = uint32_t(random_int()) | 1u;
    return base;
}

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
    const uint64_t unlogged = refused_unlogged.exchange(0, std::memory_order_relaxed);
    if (unlogged == 0)
        return;
    if (log_enabled(log_category_sip, 4)) {
        shared_string text;
        format_text(text, "Server busy: %u new registrations answered 503", 1, format_arg_uint64(unlogged));
        log_add_message_global(0, text, shared_string(), log_category_sip, 4);
    }
    refused_logged_at.store(now, std::memory_order_relaxed);
}

// The tag and Retry-After of one more refusal, counted (and the count
// logged when a second has passed since the last line).
struct refusal_marks {
    char tag[11];
    char seconds[3];
    int tag_length;
    int seconds_length;
};

refusal_marks count_refusal(int64_t now)
{
    // The tags: a random start drawn once, then counted on (a refusal
    // costs no draw from the kernel); the delay of 10 to 30 s, which
    // spreads the phones' next attempts, from the same count, mixed.
    const uint32_t count = tag_base() + uint32_t(refused_total.fetch_add(1, std::memory_order_relaxed));
    refusal_marks marks;
    marks.tag_length = std::snprintf(marks.tag, sizeof marks.tag, "%u", count);
    const uint32_t mixed = (count * 2654435761u) >> 16;
    marks.seconds_length = std::snprintf(marks.seconds, sizeof marks.seconds, "%u", 10 + mixed % 21);
    refused_unlogged.fetch_add(1, std::memory_order_relaxed);
    if (now - refused_logged_at.load(std::memory_order_relaxed) >= counter_frequency)
        log_refusals(now);
    return marks;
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

namespace {

// The 503 of busy_answer from the lines of its head.
shared_string busy_text(const busy_head& h, std::size_t packet_size, std::string_view tag,
                        std::string_view retry_after)
{
    shared_string out;
    out.reserve(int(packet_size) + 64);
    write_busy_lines(h, tag, retry_after, [&out](int, std::string_view a, std::string_view b, std::string_view c) {
        append_view(out, a);
        append_view(out, b);
        append_view(out, c);
        append_view(out, "\r\n");
    });
    append_view(out, "Content-Length: 0\r\n\r\n");
    return out;
}

} // namespace

shared_string busy_answer(std::string_view packet, const shared_string& tag, int retry_after)
{
    busy_head h;
    if (!read_busy_head(packet, h))
        return shared_string();
    return busy_text(h, packet.size(), view_of(tag), std::to_string(retry_after));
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
    return backlog.server >= busy_refusal_backlog || backlog.control >= busy_refusal_control_backlog ||
           backlog.waited >= busy_refusal_wait_ms * counter_frequency / 1000;
}

bool busy_watch::behind(const busy_backlog& backlog, int64_t now)
{
    if (!backlog_at_limit(backlog)) {
        since_ = 0;
        return false;
    }
    if (since_ == 0)
        since_ = now;
    return now - since_ >= busy_refusal_after_ms * counter_frequency / 1000;
}

namespace {

// The answer of either refusal: built by make from the head and the marks
// of a counted refusal, or empty when the packet goes on.
template <typename Make>
shared_string refuse_with(std::string_view text, const busy_backlog& backlog, busy_watch& watch, int64_t now,
                          bool full, Make&& make)
{
    if (!backlog_at_limit(backlog)) {
        watch.reset();
        if (refused_unlogged.load(std::memory_order_relaxed) > 0)
            log_refusals(now);
        return shared_string();
    }
    // A burst, or the thread held up for a moment, is waited out: only a
    // backlog that lasts is overload. Every packet is a look at it.
    const bool behind = watch.behind(backlog, now);
    if (!behind && !full)
        return shared_string();
    // One walk over the head: the lines the answer repeats, and whether
    // the request carries credentials.
    busy_head h;
    if (!is_register(text) || !read_busy_head(text, h) || h.credentials)
        return shared_string();
    const refusal_marks marks = count_refusal(now);
    return make(h, std::string_view(marks.tag, size_t(marks.tag_length)),
                std::string_view(marks.seconds, size_t(marks.seconds_length)));
}

} // namespace

shared_string refuse_when_busy(const shared_string& packet, const busy_backlog& backlog)
{
    const std::string_view text = view_of(packet);
    return refuse_with(text, backlog, filter_watch, ticks_now(), false,
                       [&](const busy_head& h, std::string_view tag, std::string_view seconds) {
                           return busy_packet(h, text.size(), tag, seconds);
                       });
}

shared_string refuse_at_door(std::string_view packet, const busy_backlog& backlog, busy_watch& watch, int64_t now)
{
    return refuse_with(packet, backlog, watch, now, backlog.server >= busy_refusal_full,
                       [&](const busy_head& h, std::string_view tag, std::string_view seconds) {
                           return busy_text(h, packet.size(), tag, seconds);
                       });
}

uint64_t busy_refusals() { return refused_total.load(std::memory_order_relaxed); }

void reset_busy_refusal() { filter_watch.reset(); }

} // namespace pbx
