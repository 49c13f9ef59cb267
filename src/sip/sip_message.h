#pragma once
// sip_message: one SIP request or response. It is parsed from received
// text, built as a new request or as the response to a request, or copied;
// the writer (sip_message::write) turns it into the bus-encoded packet that
// the control half assembles into wire text (packet_assembly.h).
//
// Parsing is lazy. from_text reads the start line and makes one pass over
// the header section that only records where each header line lies and
// which field it feeds; the header fields are cut out of the text when
// first asked for, each on its own, and the body is split into its parts
// (and SDP parsed) only when the body is asked for. Receiving, matching a
// transaction and forwarding therefore touch only the headers they read.
// Every field of a parsed message is a view of the received text; only a
// folded header line gets a buffer of its own.
//
// The parser never rejects a message and sets no limits of its own (the
// receivers cap a message at 64 KiB): whatever the text holds, it fills
// what it can and leaves the rest empty. It is linear in the text and never
// reads past it.
//
// Header names are compared without regard to ASCII case; seven compact
// forms are known (v Via, f From, t To, i Call-ID, m Contact, c
// Content-Type, l Content-Length), the same on input and on output.
//
// One thread at a time: the readers of the header fields are const but fill
// the fields on first use.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/shared_string.h"
#include "net/address.h"
#include "sip/name_addr.h"
#include "sip/sdp_session.h"
#include "sip/sip_uri.h"

namespace pbx {

// A header line that no field of the message takes.
struct sip_header {
    shared_string name;
    shared_string value;
};
using sip_header_list = std::vector<sip_header>;

// One part of a message body: made from a text and a content type (texts
// holds the text), or from a session description (sdp holds it until the
// writer turns it into text).
struct sip_body_part {
    sip_body_part() = default;
    sip_body_part(const shared_string& text, const shared_string& content_type);
    explicit sip_body_part(const sdp_session& session);

    shared_string content_type;
    // Written only when not empty (multipart bodies).
    shared_string content_id;
    shared_string disposition;
    // None or one session description not written as text yet.
    std::vector<sdp_session> sdp;
    // The body texts of the part (one in every part made by the parser or
    // the constructors).
    std::vector<shared_string> texts;
};

class sip_message {
public:
    // An empty message: max_forwards 70, port -1, every other number 0,
    // every flag false, every text and list empty.
    sip_message();
    // The message parsed from text (parse_text); the receive path sets the
    // arrival facts afterwards.
    static sip_message from_text(const shared_string& text);
    // The same made in place (a list's entry).
    explicit sip_message(const shared_string& text);
    // A new request: cseq 0 and an empty request URI for the caller to set;
    // the CSeq method is the method when cseq_method is empty.
    static sip_message make_request(const shared_string& method, const name_addr& from, const name_addr& to,
                                    const shared_string& call_id, const shared_string& cseq_method);
    // The response to request: From, To, Call-ID, CSeq, every Via,
    // Record-Route, Path, History-Info, the connection, the WebSocket flag,
    // the call port, the domain and the traced flag are copied; Route,
    // Contact, the other headers, Expires and the body are not, nor the
    // arrival facts. The caller adds the To tag, Contact and body.
    static sip_message make_response(int status, const shared_string& reason, const sip_message& request);
    // The same from a request the caller is done with: those fields are
    // moved out of it (its other fields, Contact among them, stay).
    static sip_message make_response(int status, const shared_string& reason, sip_message&& request);
    // The same in place, for a request the caller is done with: it becomes
    // the message make_response(status, reason, std::move(*this)) gives.
    // The fields the response takes stay where they are (none of their
    // texts moves); every other field is as in a new message, Contact
    // included (a caller that needs it moves it out first).
    void become_response(int status, const shared_string& reason);

    // Copies are deep (lists, parts and sessions of their own) and share the
    // text buffers.
    sip_message(const sip_message&) = default;
    sip_message& operator=(const sip_message&) = default;
    sip_message(sip_message&&) noexcept = default;
    sip_message& operator=(sip_message&&) noexcept = default;
    ~sip_message() = default;

    // ---- the start line, the arrival and the sending instructions ----

    // True for a request.
    bool is_request = false;
    // The peer's address and port, and the local socket it arrived on.
    address_port source;
    address_port local;
    // When a received message arrived, on the tick counter (ticks_now):
    // for a datagram the kernel's time of its arrival, so that
    // ticks_now() - arrived_at is how long it has waited, in the socket's
    // buffer and the server half's queue included; 0 for one made here.
    int64_t arrived_at = 0;
    // transport_from_name of the arrival (WebSocket counts as TLS).
    int32_t transport = 0;
    // "udp:<key>", "tcp:<id>" or "tls:<id>": the connection it came in on,
    // or the one to leave by.
    shared_string connection;
    // The source address text added to the top Via as "received".
    shared_string received;
    // The trunk a request is sent for (log lines).
    shared_string trunk_name;
    // The ";branch=z9hG4bK-" text the send path put into the top Via.
    shared_string branch;
    // A request's method; "SIP/2.0" in a response.
    shared_string method;
    // A response's status code and reason phrase.
    int32_t status = 0;
    shared_string reason;
    // Made inside the system (a 408 of a timed-out transaction, a 404 for an
    // unreachable destination), not received.
    bool local_response = false;
    // A CANCEL, or an ACK to a non-2xx final answer, of the INVITE
    // transaction: its transaction key takes the method "INVITE".
    bool invite_transaction = false;
    // How often credentials were added to answer a challenge.
    int32_t auth_attempts = 0;
    // The first route entry has no "lr".
    bool strict_route = false;
    // Where to route when strict_route is set or there is no route; empty:
    // the request URI.
    shared_string next_hop;
    // Preset route steps of the next-hop resolution, one per line.
    shared_string destination;
    // The sender counts as authenticated.
    bool trusted = false;
    bool websocket = false;
    // Local address bytes and port a request must leave from; empty and 0
    // for any.
    shared_string bind_address;
    int32_t bind_port = 0;
    // Lifetime of the transaction in seconds; below 1 means 32.
    int32_t transaction_timeout = 0;
    // (user, password) pairs to answer challenges with.
    std::vector<std::pair<shared_string, shared_string>> credentials;
    // The call port (0..1023) the message belongs to; -1 when none.
    int32_t port = -1;
    // The domain whose log the message is traced into; 0 when none.
    int32_t domain = 0;
    // Already traced into a domain log.
    bool traced = false;
    // The multipart boundary the writer uses; made by it when empty.
    shared_string boundary;

    // The text the message was parsed from (traces); empty for built ones.
    const shared_string& text() const { return text_; }

    // ---- the request URI and the header fields (filled from the text on
    // first use) ----

    sip_uri& request_uri() { return made(ready(g_request_uri).request_uri_); }
    const sip_uri& request_uri() const { return made(ready(g_request_uri).request_uri_); }

    name_addr& from() { return made(ready(g_from).from_); }
    const name_addr& from() const { return made(ready(g_from).from_); }
    name_addr& to() { return made(ready(g_to).to_); }
    const name_addr& to() const { return made(ready(g_to).to_); }
    shared_string& call_id() { return ready(g_call_id).call_id_; }
    const shared_string& call_id() const { return ready(g_call_id).call_id_; }
    uint32_t& cseq() { return ready(g_cseq).cseq_; }
    uint32_t cseq() const { return ready(g_cseq).cseq_; }
    shared_string& cseq_method() { return ready(g_cseq).cseq_method_; }
    const shared_string& cseq_method() const { return ready(g_cseq).cseq_method_; }
    // The Expires header's text; empty when absent.
    shared_string& expires() { return ready(g_expires).expires_; }
    const shared_string& expires() const { return ready(g_expires).expires_; }
    int32_t& max_forwards() { return ready(g_max_forwards).max_forwards_; }
    int32_t max_forwards() const { return ready(g_max_forwards).max_forwards_; }
    // Via values, top first, one entry per via-parm.
    std::vector<shared_string>& via() { return ready(g_via).via_; }
    const std::vector<shared_string>& via() const { return ready(g_via).via_; }
    std::vector<name_addr>& route() { return ready(g_route).route_; }
    const std::vector<name_addr>& route() const { return ready(g_route).route_; }
    std::vector<name_addr>& record_route() { return ready(g_record_route).record_route_; }
    const std::vector<name_addr>& record_route() const { return ready(g_record_route).record_route_; }
    std::vector<name_addr>& path() { return ready(g_path).path_; }
    const std::vector<name_addr>& path() const { return ready(g_path).path_; }
    std::vector<name_addr>& history_info() { return ready(g_history_info).history_info_; }
    const std::vector<name_addr>& history_info() const { return ready(g_history_info).history_info_; }
    std::vector<name_addr>& contact() { return ready(g_contact).contact_; }
    const std::vector<name_addr>& contact() const { return ready(g_contact).contact_; }
    // Every header line no field takes: the parsed ones in the reverse of
    // their order in the text, then those added, in the order of addition.
    sip_header_list& other_headers() { return ready(g_other).other_headers_; }
    const sip_header_list& other_headers() const { return ready(g_other).other_headers_; }
    shared_string& content_type() { return ready(g_content_type).content_type_; }
    const shared_string& content_type() const { return ready(g_content_type).content_type_; }
    std::vector<sip_body_part>& body() { return ready(g_body).body_; }
    const std::vector<sip_body_part>& body() const { return ready(g_body).body_; }

    // ---- other headers ----

    // The value of the first entry of other_headers named name or compact
    // (pass an empty compact for headers without a compact form): the last
    // such line of a parsed text. Empty when none.
    shared_string get_header(const shared_string& name, const shared_string& compact) const;
    // The values of every such entry, in list order (last line of the text
    // first). With split, each value is cut at commas into pieces (a run of
    // commas counts as one; a piece also ends at CR or LF; pieces are not
    // trimmed).
    std::vector<shared_string> get_headers(const shared_string& name, const shared_string& compact,
                                           bool split) const;
    // Appends the pair at the end of other_headers.
    void add_header(const shared_string& name, const shared_string& value);
    // The same taking the value over (a text made for the header).
    void add_header(const shared_string& name, shared_string&& value);
    // Removes every entry named name, and every entry with an empty name.
    void remove_header(const shared_string& name);
    // remove_header, then add_header.
    void set_header(const shared_string& name, const shared_string& value);

    // Empties the text, the start line, the header fields, the body, the
    // other headers and the boundary. is_request, the arrival facts,
    // max_forwards and the sending instructions stay.
    void clear();

    // ---- parsing ----

    // Parses the text into the message (from_text does it for a fresh one).
    void parse_text();
    // Feeds one header line: the field of that name takes the value (From,
    // To, Call-ID, CSeq, Content-Type, Expires and Max-Forwards replace,
    // the lists append, Content-Length is ignored), any other non-empty
    // name goes to the front of other_headers, an empty name is dropped.
    void parse_header(const shared_string& name, const shared_string& value);

    // ---- writing (sip_writer.cpp), server half ----

    // The bus-encoded packet of the message for the planned transport
    // ("udp" when none is chosen): elements of the start line (54), the
    // header lines (61 with placeholders expanded by the assembly, 59 as
    // they are), the Content-Length name (60), the body (15) and the CSeq
    // method (88). SDP parts become text parts (crypto lines only in
    // responses and in requests for "tls"), and a body of several parts
    // gets a boundary that stays for later writes. A message with a line or
    // body of 16 MiB or more cannot be framed: it is refused with a SIP log
    // line at level 1 and the result is empty, and the caller sends nothing.
    shared_string write(const shared_string& transport);

    // ---- packet log (packet_log.cpp), server half ----

    // Logs a received message globally when the SIP log settings or the
    // watch list select it.
    void trace_rx() const;
    // The message's domain became known: sets domain and logs it once into
    // that domain's log when the domain's filter selects it. Nothing for
    // domain 0 or a local response.
    void trace_received(int32_t domain_id, int32_t call_port);

private:
    // Both make_response: Request is const sip_message& (the fields are
    // copied) or sip_message (they are moved out).
    template <class Request>
    static sip_message response_of(int status, const shared_string& reason, Request&& request);

    // Groups of header fields that the text fills on first use.
    enum group : uint8_t {
        g_request_uri,
        g_from,
        g_to,
        g_call_id,
        g_cseq,
        g_content_type,
        g_expires,
        g_max_forwards,
        g_via,
        g_route,
        g_record_route,
        g_path,
        g_history_info,
        g_contact,
        g_other,
        g_body,
        g_count
    };

    // Where a header line of the text lies: its field group, the next line
    // of the same group (an index of spans_, -1 for none), the buffer (-1
    // the text, else an entry of joined_), and the trimmed name and value as
    // offsets into it.
    struct header_span {
        uint8_t group;
        int32_t next;
        int32_t source;
        int32_t name_from;
        int32_t name_to;
        int32_t value_from;
        int32_t value_to;
    };

    // The large values (a URI, two name-addresses) exist only once asked
    // for, so a message read for its transaction keys never builds them.
    template <class T>
    static T& made(std::optional<T>& value)
    {
        if (!value)
            value.emplace();
        return *value;
    }

    // In line in every reader: most ask for a field filled already.
    [[gnu::always_inline]] const sip_message& ready(group g) const
    {
        if (pending_ & (1u << g)) [[unlikely]]
            fill(g);
        return *this;
    }
    void fill(group g) const;
    // fill of a field that takes one line: the group's last.
    void fill_field(group g, const header_span& line) const;
    void fill_all() const;
    void fill_body() const;
    // The group of a header name (ASCII case ignored), content_length for
    // Content-Length and "l".
    static constexpr uint8_t content_length = g_count + 1;
    static uint8_t classify(const char* p, int n);
    void index_headers();
    void finish_line(int32_t source, const char* p, int from, int to, int colon);
    shared_string span_value(const header_span& h) const;
    shared_string span_name(const header_span& h) const;

    // The spans of a text: most messages have fewer header lines than fit
    // in the message itself, so parsing allocates nothing for them. The
    // spans of each group are chained (next) from the group's first, and
    // its last is at hand, so a field is filled without a walk of them all.
    class span_list {
    public:
        void clear()
        {
            count_ = 0;
            more_.clear();
            groups_ = 0;
        }
        // Appends h, chained behind the last span of its group.
        void push_back(header_span h)
        {
            const int32_t k = int32_t(size());
            const uint32_t bit = 1u << h.group;
            h.next = -1;
            if (count_ < inline_count)
                inline_[count_++] = h;
            else
                more_.push_back(h);
            if (groups_ & bit)
                at(size_t(last_[h.group])).next = k;
            else
                first_[h.group] = k;
            last_[h.group] = k;
            groups_ |= bit;
        }
        size_t size() const { return count_ + more_.size(); }
        const header_span& operator[](size_t i) const { return i < inline_count ? inline_[i] : more_[i - inline_count]; }
        // The first and the last span of group g; -1 when it has none.
        int32_t first(uint8_t g) const { return groups_ & (1u << g) ? first_[g] : -1; }
        int32_t last(uint8_t g) const { return groups_ & (1u << g) ? last_[g] : -1; }

    private:
        header_span& at(size_t i) { return i < inline_count ? inline_[i] : more_[i - inline_count]; }

        static constexpr size_t inline_count = 20;
        header_span inline_[inline_count];
        size_t count_ = 0;
        std::vector<header_span> more_;
        // A bit per group with spans; first_ and last_ hold only for those.
        uint32_t groups_ = 0;
        int32_t first_[g_count];
        int32_t last_[g_count];
    };

    // The text the spans refer to, the folded lines, and the spans in text
    // order; pending_ has a bit per group not yet filled from them.
    shared_string text_;
    std::vector<shared_string> joined_;
    span_list spans_;
    mutable uint32_t pending_ = 0;
    // The request URI, the body as offsets into the text, and the
    // content type the body is read with: the text's last Content-Type
    // line (an index of spans_), else body_type_.
    int32_t uri_from_ = 0;
    int32_t uri_to_ = 0;
    int32_t body_from_ = 0;
    int32_t body_length_ = -1;
    int32_t body_type_span_ = -1;
    mutable shared_string body_type_;

    mutable std::optional<sip_uri> request_uri_;
    mutable std::optional<name_addr> from_;
    mutable std::optional<name_addr> to_;
    mutable shared_string call_id_;
    mutable uint32_t cseq_ = 0;
    mutable shared_string cseq_method_;
    mutable shared_string expires_;
    mutable int32_t max_forwards_ = 70;
    mutable std::vector<shared_string> via_;
    mutable std::vector<name_addr> route_;
    mutable std::vector<name_addr> record_route_;
    mutable std::vector<name_addr> path_;
    mutable std::vector<name_addr> history_info_;
    mutable std::vector<name_addr> contact_;
    mutable sip_header_list other_headers_;
    mutable shared_string content_type_;
    mutable std::vector<sip_body_part> body_;
};

// Appends the name-addresses of a comma-separated header value to list.
// Commas inside double quotes (with backslash escapes) and inside angle
// brackets do not split; pieces are trimmed and empty ones skipped; a value
// that ends inside quotes or brackets loses its last piece.
void parse_name_addr_list(std::vector<name_addr>& list, const shared_string& value);

} // namespace pbx
