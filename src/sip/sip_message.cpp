#include "sip/sip_message.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/decimal_int.h"
#include "core/mime.h"
#include "core/string_bytes.h"
#include "core/text_utils.h"
#include "sip/char_class.h"
#include "sip/head_lines.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pbx {

namespace {

bool sip_message_is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char sip_message_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool sip_message_same_nocase(const shared_string& a, const shared_string& b) { return a.equals_nocase(b); }

// The first CR or LF at or after i (len when none), and in colon the first
// ':' before it (the break when there is none): one pass over a header line.
[[gnu::always_inline]] inline int scan_line(const char* p, int i, int len, int& colon)
{
    colon = -1;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i co = _mm_set1_epi8(':');
    for (; i + 16 <= len; i += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const unsigned breaks =
            unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, cr), _mm_cmpeq_epi8(chunk, lf))));
        if (colon < 0) {
            unsigned colons = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, co)));
            if (breaks)
                colons &= (breaks - 1) & ~breaks; // the colons before the first break
            if (colons)
                colon = i + __builtin_ctz(colons);
        }
        if (breaks) {
            const int b = i + __builtin_ctz(breaks);
            if (colon < 0)
                colon = b;
            return b;
        }
    }
    // The rest of a text of sixteen or more bytes: its last sixteen at
    // once, the ones before i left out.
    if (i < len && len >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + len - 16));
        const int skip = i + 16 - len;
        const unsigned breaks =
            unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, cr), _mm_cmpeq_epi8(chunk, lf)))) >> skip;
        const int b = breaks ? i + __builtin_ctz(breaks) : len;
        if (colon < 0) {
            unsigned colons = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, co))) >> skip;
            if (breaks)
                colons &= (breaks - 1) & ~breaks;
            colon = colons ? i + __builtin_ctz(colons) : b;
        }
        return b;
    }
#endif
    for (; i < len; ++i) {
        if (p[i] == '\r' || p[i] == '\n')
            break;
        if (p[i] == ':' && colon < 0)
            colon = i;
    }
    if (colon < 0)
        colon = i;
    return i;
}

// Position behind the line break at b (CR LF, LF CR, CR or LF as one).
[[gnu::always_inline]] inline int after_break(const char* p, int b, int len)
{
    if (b >= len)
        return len;
    // CR and LF differ in the bits of 7: the other one of the pair.
    const char other = char(p[b] ^ ('\r' ^ '\n'));
    return b + 1 + int(b + 1 < len && p[b + 1] == other);
}

// The leading decimal number of a Content-Length value (blanks and tabs,
// an optional "+" and "-", digits). A number too large for 32 bits counts
// as the largest one, so it takes the whole rest of the text rather than
// wrapping onto a small or negative length.
int32_t content_length_of(const char* p, int from, int to)
{
    int i = from;
    while (i < to && (p[i] == ' ' || p[i] == '\t'))
        ++i;
    if (i < to && p[i] == '+')
        ++i;
    bool negative = false;
    if (i < to && p[i] == '-') {
        negative = true;
        ++i;
    }
    int64_t v = 0;
    for (; i < to && p[i] >= '0' && p[i] <= '9'; ++i)
        if ((v = v * 10 + (p[i] - '0')) > INT32_MAX)
            v = int64_t(INT32_MAX) + 1;
    if (negative)
        return v > 0 ? -1 : 0;
    return v > INT32_MAX ? INT32_MAX : int32_t(v);
}

// A CSeq value: token 1 (tokens at runs of spaces; a token also ends at
// CR or LF) as digits up to the first other byte, modulo 2^32 (0 when
// none); token 2 as the method.
void read_cseq(const shared_string& source, int from, int to_end, uint32_t& number, shared_string& method)
{
    const std::string_view v = std::string_view(view_of(source)).substr(size_t(from), size_t(to_end - from));
    const int n = int(v.size());
    int i = 0;
    while (i < n && v[size_t(i)] == ' ')
        ++i;
    uint32_t digits = 0;
    for (; i < n && v[size_t(i)] >= '0' && v[size_t(i)] <= '9'; ++i)
        digits = digits * 10 + uint32_t(v[size_t(i)] - '0');
    number = digits;
    while (i < n && v[size_t(i)] != ' ' && v[size_t(i)] != '\r' && v[size_t(i)] != '\n')
        ++i;
    if (i < n && v[size_t(i)] != ' ') {
        // Token 1 ended at a line break: the next token starts after spaces
        // that follow some later text, as the field reader counts them.
        while (i < n && v[size_t(i)] != ' ')
            ++i;
    }
    while (i < n && v[size_t(i)] == ' ')
        ++i;
    int to = i;
    while (to < n && v[size_t(to)] != ' ' && v[size_t(to)] != '\r' && v[size_t(to)] != '\n')
        ++to;
    method.assign_substr(source, from + i, to - i);
}

// from..to of p trimmed of blanks, tabs, CR and LF.
[[gnu::always_inline]] inline void trim_span(const char* p, int& from, int& to)
{
    while (from < to && sip_message_is_blank(p[from]))
        ++from;
    while (to > from && sip_message_is_blank(p[to - 1]))
        --to;
}

shared_string sip_message_trimmed(const shared_string& s)
{
    const std::string_view v = view_of(s);
    int from = 0, to = int(v.size());
    trim_span(v.data(), from, to);
    return from == 0 && to == int(v.size()) ? s : s.substr(from, to - from);
}

// Cuts source's bytes from..to at the commas outside double-quoted strings
// (backslash escapes inside them) and, with brackets, outside <...>, and
// hands each piece, trimmed, to piece(from, to, open) as offsets into
// source until it returns false; open says the text ended inside quotes or
// brackets (only for the last piece).
template <class F>
void for_each_comma_piece(const shared_string& source, int value_from, int value_to, bool brackets, F&& piece)
{
    const std::string_view v = view_of(source);
    const char* p = v.data();
    const int n = value_to;
    for (int piece_from = value_from; piece_from <= n;) {
        bool quoted = false, bracketed = false;
        int i = piece_from;
        for (; i < n; ++i) {
            // The bytes that mean something in some state of the walk; the
            // others are stepped over, whatever the state.
            i = int(first_of_bytes<',', '"', '\\', '<', '>'>(p, size_t(i), size_t(n)));
            if (i == n)
                break;
            const char c = p[i];
            if (quoted) {
                if (c == '\\' && i + 1 < n)
                    ++i;
                else if (c == '"')
                    quoted = false;
            } else if (bracketed) {
                if (c == '>')
                    bracketed = false;
            } else if (c == ',') {
                break;
            } else if (c == '"') {
                quoted = true;
            } else if (brackets && c == '<') {
                bracketed = true;
            }
        }
        int from = piece_from, to = i;
        trim_span(p, from, to);
        if (!piece(from, to, quoted || bracketed))
            return;
        piece_from = i + 1;
    }
}

// The Via items of source's bytes from..to, trimmed; the first empty item
// ends them. Each item is cut straight out of source.
void append_via_items(std::vector<shared_string>& via, const shared_string& source, int value_from, int value_to)
{
    for_each_comma_piece(source, value_from, value_to, false, [&](int from, int to, bool) {
        if (from == to)
            return false;
        via.emplace_back().assign_substr(source, from, to - from);
        return true;
    });
}

void append_via_items(std::vector<shared_string>& via, const shared_string& value)
{
    append_via_items(via, value, 0, value.length());
}

// parse_name_addr_list of source's bytes from..to, each value cut straight
// out of source.
void parse_name_addr_range(std::vector<name_addr>& list, const shared_string& source, int value_from, int value_to)
{
    for_each_comma_piece(source, value_from, value_to, true, [&](int from, int to, bool open) {
        if (open)
            return false; // the value ends inside quotes or brackets
        if (from < to)
            list.emplace_back(source, from, to - from);
        return true;
    });
}

// The name-address field takes the bytes from..from + count of source: a
// field not made yet is made of them in place, without first clearing the
// parts of an empty value.
void take_name_addr(std::optional<name_addr>& field, const shared_string& source, int from, int count)
{
    if (field)
        field->assign_text(source.substr(from, count));
    else
        field.emplace(source, from, count);
}

// The media type of a content type: up to the first ';', lower-cased and
// trimmed.
shared_string media_type_of(const shared_string& content_type)
{
    const std::string_view v = view_of(content_type);
    const size_t semi = v.find(';');
    return sip_message_trimmed(content_type.left(semi == std::string_view::npos ? int(v.size()) : int(semi)))
        .to_lower();
}

// Name and value of a header line as the parser cuts them: the name up to
// the first ':' (at colon; the whole line when there is none, colon == to),
// the value after the first run of ':', both trimmed.
[[gnu::always_inline]] inline void cut_header_line(const char* p, int from, int to, int colon, int& name_from,
                                                   int& name_to, int& value_from, int& value_to)
{
    name_from = from;
    if (colon == to) {
        name_to = to;
        value_from = value_to = to;
    } else {
        name_to = colon;
        value_from = name_to;
        while (value_from < to && p[value_from] == ':')
            ++value_from;
        value_to = to;
    }
    trim_span(p, name_from, name_to);
    trim_span(p, value_from, value_to);
}

const shared_string& sip_message_sdp_type()
{
    static const shared_string type("application/sdp");
    return type;
}

} // namespace

// ---- body parts ----

sip_body_part::sip_body_part(const shared_string& text, const shared_string& type) : content_type(type)
{
    texts.push_back(text);
}

sip_body_part::sip_body_part(const sdp_session& session) : content_type(sip_message_sdp_type())
{
    sdp.push_back(session);
}

// ---- making messages ----

sip_message::sip_message() = default;

sip_message sip_message::from_text(const shared_string& text) { return sip_message(text); }

sip_message::sip_message(const shared_string& text) : text_(text) { parse_text(); }

sip_message sip_message::make_request(const shared_string& method, const name_addr& from, const name_addr& to,
                                      const shared_string& call_id, const shared_string& cseq_method)
{
    sip_message m;
    m.is_request = true;
    m.method = method;
    m.from_ = from;
    m.to_ = to;
    m.call_id_ = call_id;
    m.cseq_method_ = cseq_method.empty() ? method : cseq_method;
    return m;
}

namespace {

// A field of the request a response is made of: moved out of a request the
// caller gave up, copied otherwise.
template <class Request, class Field>
decltype(auto) taken(Field& field)
{
    if constexpr (std::is_lvalue_reference_v<Request>)
        return static_cast<const Field&>(field);
    else
        return std::move(field);
}

} // namespace

template <class Request>
sip_message sip_message::response_of(int status, const shared_string& reason, Request&& request)
{
    sip_message m;
    m.is_request = false;
    // Made once: every answer carries it.
    static const shared_string version("SIP/2.0");
    m.method = version;
    m.status = status;
    m.reason = reason;
    // A request that is answered more than once (a provisional answer, a
    // final one) is split once: its From and To go into each answer in
    // parts, which the writer and the To tag need.
    if constexpr (std::is_lvalue_reference_v<Request>) {
        request.from().parse();
        request.to().parse();
    }
    m.from_ = taken<Request>(request.from());
    m.to_ = taken<Request>(request.to());
    m.call_id_ = taken<Request>(request.call_id());
    m.cseq_ = request.cseq();
    m.cseq_method_ = taken<Request>(request.cseq_method());
    m.via_ = taken<Request>(request.via());
    m.record_route_ = taken<Request>(request.record_route());
    m.path_ = taken<Request>(request.path());
    m.history_info_ = taken<Request>(request.history_info());
    m.connection = request.connection;
    m.websocket = request.websocket;
    m.port = request.port;
    m.domain = request.domain;
    m.traced = request.traced;
    m.max_forwards_ = 0;
    return m;
}

sip_message sip_message::make_response(int status, const shared_string& reason, const sip_message& request)
{
    return response_of(status, reason, request);
}

sip_message sip_message::make_response(int status, const shared_string& reason, sip_message&& request)
{
    return response_of(status, reason, std::move(request));
}

void sip_message::become_response(int status_code, const shared_string& reason_text)
{
    // What response_of takes, filled from the text while it is there; the
    // texts stay views of its buffer, as the moved ones would.
    from();
    to();
    ready(g_call_id);
    ready(g_cseq);
    ready(g_via);
    ready(g_record_route);
    ready(g_path);
    ready(g_history_info);
    // Kept as response_of copies them: connection, websocket, port, domain,
    // traced. Everything else as a new message has it.
    is_request = false;
    source = address_port();
    local = address_port();
    arrived_at = 0;
    transport = 0;
    received.clear();
    trunk_name.clear();
    branch.clear();
    static const shared_string version("SIP/2.0");
    method = version;
    status = status_code;
    reason = reason_text;
    local_response = false;
    invite_transaction = false;
    auth_attempts = 0;
    strict_route = false;
    next_hop.clear();
    destination.clear();
    trusted = false;
    bind_address.clear();
    bind_port = 0;
    transaction_timeout = 0;
    credentials.clear();
    boundary.clear();

    text_.clear();
    joined_.clear();
    spans_.clear();
    pending_ = 0;
    uri_from_ = 0;
    uri_to_ = 0;
    body_from_ = 0;
    body_length_ = -1;
    body_type_span_ = -1;
    body_type_.clear();
    request_uri_.reset();
    expires_.clear();
    max_forwards_ = 0;
    route_.clear();
    contact_.clear();
    other_headers_.clear();
    content_type_.clear();
    body_.clear();
}

// ---- parsing ----

void sip_message::parse_text()
{
    // Lines of an earlier text that nobody asked for yet go in first.
    fill_all();
    joined_.clear();
    spans_.clear();
    body_length_ = -1;
    body_from_ = 0;
    if (text_.empty())
        return;

    const std::string_view v = view_of(text_);
    const char* p = v.data();
    const int len = int(v.size());
    int colon;
    const int line_to = scan_line(p, 0, len, colon);

    // Start line: tokens at runs of spaces.
    int i = 0;
    while (i < line_to && p[i] == ' ')
        ++i;
    int token_from = i;
    while (i < line_to && p[i] != ' ')
        ++i;
    method.assign_substr(text_, token_from, i - token_from);
    while (i < line_to && p[i] == ' ')
        ++i;
    token_from = i;
    while (i < line_to && p[i] != ' ')
        ++i;
    const int token_to = i;
    if (method.equals("SIP/2.0")) {
        is_request = false;
        status = decimal_int(p + token_from, token_to - token_from);
        // The reason: from the third token on, tokens at runs of blanks,
        // tabs, CR and LF.
        int r = 0;
        for (int step = 0; step < 2; ++step) {
            while (r < line_to && sip_message_is_blank(p[r]))
                ++r;
            while (r < line_to && !sip_message_is_blank(p[r]))
                ++r;
        }
        int reason_to = line_to;
        trim_span(p, r, reason_to);
        reason.assign_substr(text_, r, reason_to - r);
    } else {
        is_request = true;
        status = 0;
        uri_from_ = token_from;
        uri_to_ = token_to;
        pending_ |= 1u << g_request_uri;
    }

    index_headers();
}

uint8_t sip_message::classify(const char* p, int n)
{
    // The compact forms, then the full names, compared without ASCII case;
    // the length leaves at most four names to compare.
    const std::string_view name(p, size_t(n));
    switch (n) {
    case 1:
        switch (sip_message_lower(p[0])) {
        case 'v': return g_via;
        case 'f': return g_from;
        case 't': return g_to;
        case 'i': return g_call_id;
        case 'm': return g_contact;
        case 'c': return g_content_type;
        case 'l': return content_length;
        default: return g_other;
        }
    case 2: return is_word_nocase<"to">(name) ? g_to : g_other;
    case 3: return is_word_nocase<"via">(name) ? g_via : g_other;
    case 4:
        return is_word_nocase<"from">(name)   ? g_from
               : is_word_nocase<"cseq">(name) ? g_cseq
               : is_word_nocase<"path">(name) ? g_path
                                              : g_other;
    case 5: return is_word_nocase<"route">(name) ? g_route : g_other;
    case 7:
        return is_word_nocase<"call-id">(name)   ? g_call_id
               : is_word_nocase<"contact">(name) ? g_contact
               : is_word_nocase<"expires">(name) ? g_expires
                                                 : g_other;
    case 12:
        return is_word_nocase<"content-type">(name)   ? g_content_type
               : is_word_nocase<"record-route">(name) ? g_record_route
               : is_word_nocase<"max-forwards">(name) ? g_max_forwards
               : is_word_nocase<"history-info">(name) ? g_history_info
                                                      : g_other;
    case 14: return is_word_nocase<"content-length">(name) ? content_length : uint8_t(g_other);
    default: return g_other;
    }
}

void sip_message::index_headers()
{
    const std::string_view v = view_of(text_);
    const char* p = v.data();
    const int len = int(v.size());
    int colon;
    int i = after_break(p, scan_line(p, 0, len, colon), len);

    // The current header line: from..to of the text (its first ':' at
    // current_colon), or the folded text.
    int current_from = -1, current_to = -1, current_colon = -1;
    std::string folded;
    bool is_folded = false;
    auto finish = [&] {
        if (is_folded) {
            joined_.emplace_back(folded.data(), int(folded.size()));
            const char* q = joined_.back().data();
            const int n = joined_.back().length();
            int colon;
            scan_line(q, 0, n, colon);
            finish_line(int32_t(joined_.size() - 1), q, 0, n, colon);
        } else if (current_from >= 0) {
            finish_line(-1, p, current_from, current_to, current_colon);
        }
        current_from = current_to = -1;
        is_folded = false;
        folded.clear();
    };

    body_from_ = len;
    while (i < len) {
        int colon;
        const int b = scan_line(p, i, len, colon);
        const int next = after_break(p, b, len);
        if (b == i) {
            // The empty line: the body follows it.
            body_from_ = next;
            break;
        }
        if (p[i] == ' ' || p[i] == '\t') {
            // A continuation: joined to the current line with one blank.
            int s = i;
            while (s < b && (p[s] == ' ' || p[s] == '\t'))
                ++s;
            if (s < b) {
                if (!is_folded && current_from < 0) {
                    current_from = s;
                    current_to = b;
                    current_colon = colon;
                } else {
                    if (!is_folded) {
                        folded.assign(p + current_from, size_t(current_to - current_from));
                        is_folded = true;
                    }
                    folded.push_back(' ');
                    folded.append(p + s, size_t(b - s));
                }
            }
        } else {
            finish();
            current_from = i;
            current_to = b;
            current_colon = colon;
        }
        i = next;
    }
    finish();

    if (body_length_ >= 1) {
        body_length_ = std::min(body_length_, len - body_from_);
        pending_ |= 1u << g_body;
        body_type_span_ = spans_.last(g_content_type);
        if (body_type_span_ < 0)
            body_type_ = content_type();
    } else {
        body_length_ = -1;
    }
}

void sip_message::finish_line(int32_t source, const char* p, int from, int to, int colon)
{
    int name_from, name_to, value_from, value_to;
    cut_header_line(p, from, to, colon, name_from, name_to, value_from, value_to);
    if (name_from == name_to)
        return; // a line without a name is dropped
    const uint8_t g = classify(p + name_from, name_to - name_from);
    if (g == content_length) {
        body_length_ = content_length_of(p, value_from, value_to);
        return;
    }
    spans_.push_back(header_span{g, -1, source, name_from, name_to, value_from, value_to});
    pending_ |= 1u << g;
}

shared_string sip_message::span_value(const header_span& h) const
{
    const shared_string& s = h.source < 0 ? text_ : joined_[size_t(h.source)];
    return s.substr(h.value_from, h.value_to - h.value_from);
}

shared_string sip_message::span_name(const header_span& h) const
{
    const shared_string& s = h.source < 0 ? text_ : joined_[size_t(h.source)];
    return s.substr(h.name_from, h.name_to - h.name_from);
}

void sip_message::fill(group g) const
{
    pending_ &= ~(1u << g);
    if (g == g_request_uri) {
        made(request_uri_).assign_text(text_, uri_from_, uri_to_ - uri_from_);
        return;
    }
    if (g == g_body) {
        fill_body();
        return;
    }
    if (g == g_other) {
        // Each parsed pair goes to the front: the text's last line first,
        // ahead of what the list held.
        sip_header_list parsed;
        for (size_t k = spans_.size(); k-- > 0;)
            if (spans_[k].group == g_other)
                parsed.push_back(sip_header{span_name(spans_[k]), span_value(spans_[k])});
        other_headers_.insert(other_headers_.begin(), parsed.begin(), parsed.end());
        return;
    }
    // The lists take every line of the group, in text order; the list
    // items are cut straight out of the line's buffer.
    std::vector<name_addr>* list = nullptr;
    switch (g) {
    case g_via: break;
    case g_route: list = &route_; break;
    case g_record_route: list = &record_route_; break;
    case g_path: list = &path_; break;
    case g_history_info: list = &history_info_; break;
    case g_contact: list = &contact_; break;
    default: {
        // Fields a later line replaces: only the last line counts.
        const int32_t k = spans_.last(g);
        if (k >= 0)
            fill_field(g, spans_[size_t(k)]);
        return;
    }
    }
    for (int32_t k = spans_.first(g); k >= 0;) {
        const header_span& h = spans_[size_t(k)];
        const shared_string& in = h.source < 0 ? text_ : joined_[size_t(h.source)];
        if (list)
            parse_name_addr_range(*list, in, h.value_from, h.value_to);
        else
            append_via_items(via_, in, h.value_from, h.value_to);
        k = h.next;
    }
}

void sip_message::fill_field(group g, const header_span& line) const
{
    // The fields are made in place as views of the line's buffer.
    const shared_string& source = line.source < 0 ? text_ : joined_[size_t(line.source)];
    const int from = line.value_from;
    const int count = line.value_to - line.value_from;
    switch (g) {
    case g_from: take_name_addr(from_, source, from, count); break;
    case g_to: take_name_addr(to_, source, from, count); break;
    case g_call_id: call_id_.assign_substr(source, from, count); break;
    case g_cseq: read_cseq(source, line.value_from, line.value_to, cseq_, cseq_method_); break;
    case g_content_type: content_type_.assign_substr(source, from, count); break;
    case g_expires: expires_.assign_substr(source, from, count); break;
    // The number read in place: the text is pinned (parse_text read it),
    // and nothing changes a viewer of it meanwhile.
    case g_max_forwards: max_forwards_ = decimal_int(string_bytes::of(source) + from, count); break;
    default: break;
    }
}

void sip_message::fill_all() const
{
    for (int g = 0; g < g_count; ++g)
        ready(group(g));
}

void sip_message::fill_body() const
{
    if (body_length_ < 0)
        return;
    const shared_string whole = text_.substr(body_from_, body_length_);
    if (body_type_span_ >= 0)
        body_type_ = span_value(spans_[size_t(body_type_span_)]);
    const shared_string media = media_type_of(body_type_);
    const std::string_view m = view_of(media);
    const size_t slash = m.find('/');
    const shared_string top =
        sip_message_trimmed(media.left(slash == std::string_view::npos ? int(m.size()) : int(slash)));
    if (top.equals("multipart")) {
        const std::string_view t = view_of(body_type_);
        size_t semi = t.find(';');
        while (semi != std::string_view::npos && semi < t.size() && t[semi] == ';')
            ++semi;
        const shared_string parameters =
            semi == std::string_view::npos ? shared_string() : sip_message_trimmed(body_type_.substr_from(int(semi)));
        const shared_string boundary = sip_message_trimmed(get_list_parameter(parameters, "boundary", ';'));
        for (const shared_string& part : mime_split_parts(whole, boundary)) {
            const std::string_view pv = view_of(part);
            const size_t end = pv.find("\r\n\r\n");
            // A part without an empty line has no headers: all of it is body.
            shared_string headers, part_body = part;
            if (end != std::string_view::npos) {
                headers = part.left(int(end));
                part_body = part.substr_from(int(end) + 4);
            }
            shared_string part_type;
            const std::string_view hv = view_of(headers);
            int at = 0;
            const int n = int(hv.size());
            while (at < n) {
                int colon;
                const int b = scan_line(hv.data(), at, n, colon);
                int name_from, name_to, value_from, value_to;
                cut_header_line(hv.data(), at, b, colon, name_from, name_to, value_from, value_to);
                if (std::string_view(hv.data() + name_from, size_t(name_to - name_from)) == "Content-Type")
                    part_type = headers.substr(value_from, value_to - value_from);
                at = after_break(hv.data(), b, n);
            }
            if (media_type_of(part_type).equals("application/sdp"))
                body_.emplace_back(sdp_session::from_text(part_body));
            else
                body_.emplace_back(part_body, part_type);
        }
    } else if (media.equals("application/sdp")) {
        body_.emplace_back(sdp_session::from_text(whole));
    } else {
        body_.emplace_back(whole, body_type_);
    }
}

void sip_message::parse_header(const shared_string& name, const shared_string& value)
{
    const std::string_view n = view_of(name);
    if (n.empty())
        return;
    const uint8_t g = classify(n.data(), int(n.size()));
    if (g == content_length)
        return;
    if (g == g_other) {
        ready(g_other);
        other_headers_.insert(other_headers_.begin(), sip_header{name, value});
        return;
    }
    ready(group(g));
    switch (g) {
    case g_from: made(from_).assign_text(value); break;
    case g_to: made(to_).assign_text(value); break;
    case g_call_id: call_id_ = value; break;
    case g_cseq: read_cseq(value, 0, value.length(), cseq_, cseq_method_); break;
    case g_content_type: content_type_ = value; break;
    case g_expires: expires_ = value; break;
    case g_max_forwards: max_forwards_ = value.to_int(); break;
    case g_via: append_via_items(via_, value); break;
    case g_route: parse_name_addr_list(route_, value); break;
    case g_record_route: parse_name_addr_list(record_route_, value); break;
    case g_path: parse_name_addr_list(path_, value); break;
    case g_history_info: parse_name_addr_list(history_info_, value); break;
    case g_contact: parse_name_addr_list(contact_, value); break;
    default: break;
    }
}

// ---- other headers ----

shared_string sip_message::get_header(const shared_string& name, const shared_string& compact) const
{
    auto matches = [&](const shared_string& n) {
        return sip_message_same_nocase(n, name) || (!compact.empty() && sip_message_same_nocase(n, compact));
    };
    if (pending_ & (1u << g_other)) {
        // Not filled yet: the text's last such line, without making the list.
        for (size_t k = spans_.size(); k-- > 0;) {
            const header_span* it = &spans_[k];
            if (it->group != g_other)
                continue;
            const std::string_view line_name =
                std::string_view(view_of(it->source < 0 ? text_ : joined_[size_t(it->source)]))
                    .substr(size_t(it->name_from), size_t(it->name_to - it->name_from));
            const std::string_view a = view_of(name), c = view_of(compact);
            auto same = [](std::string_view x, std::string_view y) {
                if (x.size() != y.size())
                    return false;
                for (size_t k = 0; k < x.size(); ++k)
                    if (sip_message_lower(x[k]) != sip_message_lower(y[k]))
                        return false;
                return true;
            };
            if (same(line_name, a) || (!c.empty() && same(line_name, c)))
                return span_value(*it);
        }
        return shared_string();
    }
    for (const sip_header& h : other_headers_)
        if (matches(h.name))
            return h.value;
    return shared_string();
}

std::vector<shared_string> sip_message::get_headers(const shared_string& name, const shared_string& compact,
                                                    bool split) const
{
    std::vector<shared_string> out;
    for (const sip_header& h : other_headers()) {
        if (!sip_message_same_nocase(h.name, name) && (compact.empty() || !sip_message_same_nocase(h.name, compact)))
            continue;
        if (!split) {
            out.push_back(h.value);
            continue;
        }
        // Pieces as fields at commas: a run counts as one, leading commas
        // are skipped, a piece ends at a comma, CR or LF.
        const std::string_view v = view_of(h.value);
        const int n = int(v.size());
        int i = 0;
        while (true) {
            while (i < n && v[size_t(i)] == ',')
                ++i;
            if (i >= n)
                break;
            int to = i;
            while (to < n && v[size_t(to)] != ',' && v[size_t(to)] != '\r' && v[size_t(to)] != '\n')
                ++to;
            out.push_back(h.value.substr(i, to - i));
            i = to;
            while (i < n && v[size_t(i)] != ',')
                ++i;
        }
    }
    return out;
}

void sip_message::add_header(const shared_string& name, const shared_string& value)
{
    // Made in place: a header built first and moved in would take each of
    // its texts out of its ring and put it in again.
    sip_header& h = other_headers().emplace_back();
    h.name = name;
    h.value = value;
}

void sip_message::add_header(const shared_string& name, shared_string&& value)
{
    sip_header& h = other_headers().emplace_back();
    h.name = name;
    h.value = std::move(value);
}

void sip_message::remove_header(const shared_string& name)
{
    sip_header_list& list = other_headers();
    size_t kept = 0;
    for (size_t i = 0; i < list.size(); ++i)
        if (!list[i].name.empty() && !sip_message_same_nocase(list[i].name, name))
            list[kept++] = std::move(list[i]);
    list.resize(kept);
}

void sip_message::set_header(const shared_string& name, const shared_string& value)
{
    remove_header(name);
    add_header(name, value);
}

void sip_message::clear()
{
    ready(g_max_forwards); // stays
    pending_ = 0;
    text_.clear();
    joined_.clear();
    spans_.clear();
    body_length_ = -1;
    body_type_.clear();
    text_.clear();
    method.clear();
    from_.reset();
    to_.reset();
    call_id_.clear();
    cseq_ = 0;
    cseq_method_.clear();
    expires_.clear();
    status = 0;
    reason.clear();
    request_uri_.reset();
    via_.clear();
    route_.clear();
    record_route_.clear();
    path_.clear();
    history_info_.clear();
    contact_.clear();
    content_type_.clear();
    body_.clear();
    other_headers_.clear();
    boundary.clear();
}

// ---- name-address lists ----

void parse_name_addr_list(std::vector<name_addr>& list, const shared_string& value)
{
    parse_name_addr_range(list, value, 0, value.length());
}

} // namespace pbx
