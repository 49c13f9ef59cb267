// sip_message::write: the bus-encoded packet of a message.
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "bus/settings_copy.h"
#include "bus/tlv.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/mime.h"
#include "core/random.h"
#include "core/string_bytes.h"
#include "core/text_utils.h"
#include "sip/packet_assembly.h"
#include "sip/sip_message.h"
#include "sip/sip_settings.h"

namespace pbx {

namespace {

// The bytes of a value that is copied into the packet at once, read in
// place: no viewer of its buffer changes before the copy, so the buffer
// needs no pin (and no ring lock to set one).
std::string_view writer_copied_bytes(const shared_string& s)
{
    return std::string_view(string_bytes::of(s), size_t(s.length()));
}

// The decimal digits of value (as std::to_string writes them), in digits.
template <class Int>
std::string_view decimal_digits(char (&digits)[16], Int value)
{
    return std::string_view(digits, size_t(std::to_chars(digits, digits + sizeof digits, value).ptr - digits));
}

// Collects the elements of one packet. Each line is written into one
// buffer behind four bytes of room, which emit fills with the element's
// header (tag and 24-bit length) once the line is complete: the buffer is
// the packet's elements as they go out, copied once into the result. A
// line or body too long for the 24-bit length spoils the packet.
class packet_builder {
public:
    // The scratch buffer of the calling thread, emptied; it keeps its room
    // from one packet to the next.
    packet_builder() : line(scratch())
    {
        line.clear();
        line.append(header_size, '\0');
    }
    // A buffer that a very large message grew is given back.
    ~packet_builder()
    {
        if (line.capacity() > kept_capacity)
            std::string().swap(line);
    }
    packet_builder(const packet_builder&) = delete;
    packet_builder& operator=(const packet_builder&) = delete;

    // The line being written (behind the elements before it); emit ends it.
    std::string& line;

    void emit(int tag)
    {
        const size_t length = line.size() - line_from_ - header_size;
        if (fits(length))
            tlv_put_header(line.data() + line_from_, tag, int(length));
        line_from_ = line.size();
        line.append(header_size, '\0');
    }
    // One line made of pieces as one element: the pieces and the room for
    // the next element's header go in with one growth of the line, then
    // the line ends as emit ends it.
    void line_of(int tag, std::initializer_list<std::string_view> pieces)
    {
        size_t n = 0;
        for (const std::string_view piece : pieces)
            n += piece.size();
        const size_t at = line.size();
        line.append(n + header_size, '\0');
        char* p = line.data() + at;
        for (const std::string_view piece : pieces) {
            // The joints (": ", "\r\n", " ") stored as bytes, without a call.
            const size_t k = piece.size();
            if (k > 2)
                std::memcpy(p, piece.data(), k);
            else if (k > 0) {
                p[0] = piece[0];
                if (k == 2)
                    p[1] = piece[1];
            }
            p += k;
        }
        const size_t end = at + n;
        const size_t length = end - line_from_ - header_size;
        if (fits(length))
            tlv_put_header(line.data() + line_from_, tag, int(length));
        line_from_ = end;
    }
    // "<name>: <value>\r\n" as one element.
    void header(int tag, std::string_view name, std::string_view value)
    {
        using namespace std::string_view_literals;
        line_of(tag, {name, ": "sv, value, "\r\n"sv});
    }
    void header(int tag, std::string_view name, const shared_string& value)
    {
        header(tag, name, writer_copied_bytes(value));
    }
    // The value written from its parts (name_addr::to_string) straight
    // into the line.
    void header(int tag, std::string_view name, const name_addr& value)
    {
        using namespace std::string_view_literals;
        line.append(name);
        line.append(": "sv);
        value.append_to(line);
        line.append("\r\n"sv);
        emit(tag);
    }

    bool refused() const { return largest_ != 0; }
    size_t largest() const { return largest_; }
    void check(size_t n) { fits(n); }

    // The packet: the lines, then the Content-Length name, the body and
    // the CSeq method.
    shared_string packet(std::string_view length_name, const shared_string& body, const shared_string& cseq_method)
    {
        line.append(length_name);
        emit(packet_tag_length_name);
        // The room opened for a next line takes the body's header.
        line.resize(line_from_);
        // The lines and both elements behind them in one block, written in
        // one pass (a value too long for its length is left out).
        const std::string_view tail[2] = {writer_copied_bytes(body), writer_copied_bytes(cseq_method)};
        const int tags[2] = {packet_tag_body, packet_tag_cseq_method};
        size_t total = line.size();
        for (const std::string_view v : tail)
            if (v.size() <= size_t(tlv_max_value))
                total += header_size + v.size();
        shared_string out;
        if (total == 0)
            return out;
        char* p = out.extend(int(total));
        std::memcpy(p, line.data(), line.size());
        p += line.size();
        for (int i = 0; i < 2; ++i) {
            if (tail[i].size() > size_t(tlv_max_value))
                continue;
            tlv_put_header(p, tags[i], int(tail[i].size()));
            if (!tail[i].empty())
                std::memcpy(p + header_size, tail[i].data(), tail[i].size());
            p += header_size + tail[i].size();
        }
        return out;
    }

private:
    static constexpr size_t header_size = 4;
    static constexpr size_t kept_capacity = 1 << 16;
    static std::string& scratch()
    {
        static thread_local std::string b;
        return b;
    }

    bool fits(size_t n)
    {
        if (n <= size_t(tlv_max_value))
            return true;
        if (n > largest_)
            largest_ = n;
        return false;
    }

    size_t line_from_ = 0;
    size_t largest_ = 0;
};

const shared_string& sip_writer_sdp_type()
{
    static const shared_string type("application/sdp");
    return type;
}

// Whether any text of any part holds the candidate boundary.
bool boundary_in_parts(const std::vector<sip_body_part>& parts, const shared_string& candidate)
{
    for (const sip_body_part& part : parts)
        for (const shared_string& t : part.texts)
            if (t.find(candidate) >= 0)
                return true;
    return false;
}

} // namespace

shared_string sip_message::write(const shared_string& transport)
{
    using namespace std::string_view_literals;
    static const shared_string true_text("true");
    const bool compact = srv_read_registry(setting_short_header).equals_nocase(true_text);
    packet_builder out;
    std::string& line = out.line;
    line.reserve(size_t(text_.length()) + 1024);

    // 54: the start line.
    if (is_request) {
        line.append(writer_copied_bytes(method));
        line.push_back(' ');
        line.append(writer_copied_bytes(request_uri().to_string()));
        line.append(" SIP/2.0\r\n"sv);
        out.emit(packet_tag_start_line);
    } else {
        char digits[16];
        out.line_of(packet_tag_start_line,
                    {"SIP/2.0 "sv, decimal_digits(digits, status), " "sv, writer_copied_bytes(reason), "\r\n"sv});
    }

    // Header lines in their fixed order.
    for (const shared_string& v : via())
        out.header(packet_tag_expanded_line, compact ? "v"sv : "Via"sv, v);
    for (const name_addr& v : route())
        out.header(packet_tag_expanded_line, "Route", v);
    for (const name_addr& v : record_route())
        out.header(packet_tag_expanded_line, "Record-Route", v);
    for (const name_addr& v : path())
        out.header(packet_tag_expanded_line, "Path", v);
    out.header(packet_tag_plain_line, compact ? "f"sv : "From"sv, from());
    out.header(packet_tag_plain_line, compact ? "t"sv : "To"sv, to());
    out.header(packet_tag_plain_line, compact ? "i"sv : "Call-ID"sv, call_id());
    // Unsigned: a peer's CSeq of 2^31 or more comes back as it was sent.
    char cseq_digits[16];
    out.line_of(packet_tag_plain_line, {"CSeq: "sv, decimal_digits(cseq_digits, cseq()), " "sv,
                                        writer_copied_bytes(cseq_method()), "\r\n"sv});
    if (is_request) {
        line.append("Max-Forwards: "sv);
        line.append(std::to_string(max_forwards()));
        line.append("\r\n"sv);
        out.emit(packet_tag_plain_line);
    }
    for (const name_addr& v : contact())
        out.header(packet_tag_expanded_line, compact ? "m"sv : "Contact"sv, v);
    for (const name_addr& v : history_info())
        out.header(packet_tag_plain_line, "History-Info", v);
    for (const sip_header& h : other_headers())
        out.header(packet_tag_expanded_line, writer_copied_bytes(h.name), h.value);
    if (!expires().empty())
        out.header(packet_tag_plain_line, "Expires", expires());

    // SDP parts become text parts; key lines only where the packet is
    // protected or answers.
    std::vector<sip_body_part>& parts = body();
    const bool keep_key_lines = !is_request || transport.equals("tls");
    for (sip_body_part& part : parts) {
        if (part.sdp.empty())
            continue;
        for (const sdp_session& session : part.sdp)
            part.texts.push_back(session.write(keep_key_lines));
        part.content_type = sip_writer_sdp_type();
        part.sdp.clear();
    }

    shared_string type, content;
    if (parts.size() == 1) {
        if (!parts[0].texts.empty()) {
            type = parts[0].content_type;
            content = parts[0].texts[0];
        }
    } else if (parts.size() > 1) {
        if (boundary.empty()) {
            do
                boundary = shared_string::concat(shared_string("b-"), random_token(26));
            while (boundary_in_parts(parts, boundary));
        }
        format_text(type, "multipart/mixed; boundary=%s", 1, format_arg_string(boundary));
        static const shared_string disposition_name("Content-Disposition");
        static const shared_string id_name("Content-ID");
        for (const sip_body_part& part : parts) {
            mime_add_boundary(content, boundary);
            if (!part.disposition.empty())
                mime_add_header(content, disposition_name, part.disposition);
            if (!part.content_id.empty())
                mime_add_header(content, id_name, part.content_id);
            // The part's bytes go in as they are: no line splitting, no
            // dot-stuffing.
            for (const shared_string& t : part.texts)
                mime_add_part(content, part.content_type, t, false);
        }
        mime_end_boundary(content, boundary);
        out.header(packet_tag_plain_line, "MIME-Version", std::string_view("1.0"));
    }
    if (!type.empty())
        out.header(packet_tag_plain_line, compact ? "c"sv : "Content-Type"sv, type);

    out.check(size_t(content.length()));
    if (out.refused()) {
        if (log_enabled(log_category_sip, 1)) {
            shared_string text_line;
            format_text(text_line, "SIP message too large to send (%u bytes in one line or body)", 1,
                        format_arg_uint64(uint64_t(out.largest())));
            log_add_message_global(0, text_line, shared_string(), log_category_sip, 1);
        }
        return shared_string();
    }
    return out.packet(compact ? "l"sv : "Content-Length"sv, content, cseq_method());
}

} // namespace pbx
