#include "sip/busy_refusal.h"

#include <string>
#include <vector>

#include "bus/tlv.h"

#include "core/format_text.h"
#include "core/logging.h"
#include "core/random.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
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

// One header line of a head: its name (trimmed) and value (from the first
// non-blank after the colon), and the whole line with its continuation
// lines, without the line end.
struct head_line {
    std::string_view name;
    std::string_view whole;
};

// Walks the header lines after the request line; false at the blank line
// that ends the head, or at the end of the text (then ended stays false).
class head_walker {
public:
    explicit head_walker(std::string_view text) : text_(text)
    {
        at_ = next_line_start(0);
    }

    bool next(head_line& line)
    {
        if (at_ >= text_.size())
            return false;
        const std::size_t end = line_end(at_);
        if (end == at_) {
            ended_ = true;
            return false;
        }
        // Continuation lines (starting with a blank) belong to this header.
        std::size_t last = end;
        std::size_t following = next_line_start(at_);
        while (following < text_.size() && (text_[following] == ' ' || text_[following] == '\t')) {
            last = line_end(following);
            following = next_line_start(following);
        }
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
    // The end of the line starting at from, before its "\r\n" or "\n".
    std::size_t line_end(std::size_t from) const
    {
        std::size_t end = text_.find('\n', from);
        if (end == std::string_view::npos)
            end = text_.size();
        if (end > from && text_[end - 1] == '\r')
            --end;
        return end;
    }
    std::size_t next_line_start(std::size_t from) const
    {
        const std::size_t end = text_.find('\n', from);
        return end == std::string_view::npos ? text_.size() : end + 1;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    bool ended_ = false;
};

bool name_is(std::string_view name, const char* full, const char* compact)
{
    return equals_nocase(name, full) || (compact && equals_nocase(name, compact));
}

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
    if (packet.size() < 9 || packet.substr(0, 9) != "REGISTER ")
        return false;
    head_walker walker(packet);
    head_line line;
    while (walker.next(line))
        if (name_is(line.name, "Authorization", nullptr) || name_is(line.name, "Proxy-Authorization", nullptr))
            return false;
    return true;
}

namespace {

// The lines of the 503 up to its Content-Length, each with its line end;
// false when the head lacks a line a response needs.
bool busy_lines(std::string_view packet, const shared_string& tag, int retry_after, std::vector<std::string>& lines)
{
    std::vector<std::string_view> vias;
    std::string_view from, to, call_id, cseq;
    head_walker walker(packet);
    head_line line;
    while (walker.next(line)) {
        if (name_is(line.name, "Via", "v"))
            vias.push_back(line.whole);
        else if (from.empty() && name_is(line.name, "From", "f"))
            from = line.whole;
        else if (to.empty() && name_is(line.name, "To", "t"))
            to = line.whole;
        else if (call_id.empty() && name_is(line.name, "Call-ID", "i"))
            call_id = line.whole;
        else if (cseq.empty() && name_is(line.name, "CSeq", nullptr))
            cseq = line.whole;
    }
    if (!walker.ended() || vias.empty() || from.empty() || to.empty() || call_id.empty() || cseq.empty())
        return false;
    const auto add = [&lines](std::string_view text) { lines.emplace_back(text).append("\r\n"); };
    add("SIP/2.0 503 Service Unavailable");
    for (std::string_view via : vias)
        add(via);
    add(from);
    add(to);
    if (!has_tag(to))
        lines.back().insert(lines.back().size() - 2, std::string(";tag=").append(view_of(tag)));
    add(call_id);
    add(cseq);
    add("Retry-After: " + std::to_string(retry_after));
    return true;
}

void append_element(shared_string& out, int tag, std::string_view value)
{
    char header[4];
    tlv_put_header(header, tag, int(value.size()));
    tlv_append_bytes(out, header, 4);
    tlv_append_bytes(out, value.data(), int(value.size()));
}

} // namespace

shared_string busy_answer(std::string_view packet, const shared_string& tag, int retry_after)
{
    std::vector<std::string> lines;
    if (!busy_lines(packet, tag, retry_after, lines))
        return shared_string();
    std::string out;
    for (const std::string& l : lines)
        out.append(l);
    out.append("Content-Length: 0\r\n\r\n");
    return shared_string(out.data(), int(out.size()));
}

shared_string busy_answer_packet(std::string_view packet, const shared_string& tag, int retry_after)
{
    std::vector<std::string> lines;
    if (!busy_lines(packet, tag, retry_after, lines))
        return shared_string();
    // Taken as they are: the request's own lines hold no placeholders of
    // ours to fill in.
    shared_string out;
    out.reserve(int(packet.size()) + 128);
    append_element(out, packet_tag_start_line, lines.front());
    for (size_t i = 1; i < lines.size(); ++i)
        append_element(out, packet_tag_plain_line, lines[i]);
    append_element(out, packet_tag_length_name, "Content-Length");
    append_element(out, packet_tag_body, "");
    append_element(out, packet_tag_cseq_method, "REGISTER");
    return out;
}

shared_string refuse_when_busy(const shared_string& packet, std::size_t backlog)
{
    if (backlog < busy_refusal_backlog) {
        behind_since = 0;
        if (refused_unlogged > 0)
            log_refusals(ticks_now());
        return shared_string();
    }
    const std::string_view text = view_of(packet);
    if (!starts_registration(text))
        return shared_string();
    // A burst, or the server half's thread held up for a moment, is waited
    // out: only a backlog that lasts is overload.
    const int64_t now = ticks_now();
    if (behind_since == 0)
        behind_since = now;
    if (now - behind_since < busy_refusal_after_ms * counter_frequency / 1000)
        return shared_string();
    // One draw gives both: the tag, and a delay of 10 to 30 s that spreads
    // the phones' next attempts.
    const int draw = random_int();
    const std::string tag = std::to_string(draw);
    shared_string answer = busy_answer_packet(text, shared_string(tag.data(), int(tag.size())), 10 + draw % 21);
    if (answer.empty())
        return answer;
    ++refused_total;
    ++refused_unlogged;
    if (now - refused_logged_at >= counter_frequency)
        log_refusals(now);
    return answer;
}

uint64_t busy_refusals() { return refused_total; }

void reset_busy_refusal() { behind_since = 0; }

} // namespace pbx
