/*
 * Splits URI text into parts in two stages and writes text back from the parts after a change.
 * split records offsets in spans_ and marks both groups pending; cut_parts and cut_lists later
 * turn those offsets into strings, each group on its first read. needs_parse_ says the text is
 * newer than the parts, needs_rebuild_ that the parts are newer than the text, and pending_ which
 * groups still exist as offsets into stored_text_. The setters therefore have everything cut
 * before they touch a part, and to_string calls rebuild when the text is stale.
 */
#include "sip/sip_uri.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/encoding.h"
#include "core/text_utils.h"

namespace pbx {

namespace {

const shared_string& uri_trim_set()
{
    static const shared_string set(" \t\r\n");
    return set;
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

char sip_uri_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// The lengths are compared first, so the loop can index b with the same i. Bytes outside A to Z
// have to match exactly.
bool sip_uri_same_nocase(const char* a, int n, std::string_view b)
{
    if (size_t(n) != b.size())
        return false;
    for (int i = 0; i < n; ++i)
        if (sip_uri_lower(a[i]) != sip_uri_lower(b[size_t(i)]))
            return false;
    return true;
}

bool sip_uri_same_nocase(const shared_string& a, std::string_view b)
{
    return a.length() == int(b.size()) && sip_uri_same_nocase(view_of(a).data(), a.length(), b);
}

// Blanks, an optional "-", at least one digit, blanks, nothing else: the
// text behind "letters:" that makes the letters a host with a port.
bool is_port_number(const char* p, int n)
{
    int i = 0;
    while (i < n && (p[i] == ' ' || p[i] == '\t'))
        ++i;
    if (i < n && p[i] == '-')
        ++i;
    const int digits_from = i;
    while (i < n && is_digit(p[i]))
        ++i;
    if (i == digits_from)
        return false;
    while (i < n && (p[i] == ' ' || p[i] == '\t'))
        ++i;
    return i == n;
}

// Letters that name a scheme whatever follows the colon. "tel:911" is a
// local number, not the host "tel" with the port 911.
bool is_known_scheme(const char* p, int n)
{
    // Letter case is ignored, so "TEL:911" is also read as a scheme and a number.
    return sip_uri_same_nocase(p, n, "sip") || sip_uri_same_nocase(p, n, "sips") || sip_uri_same_nocase(p, n, "tel");
}

bool contains_percent(const char* p, int from, int to)
{
    for (int i = from; i < to; ++i)
        if (p[i] == '%')
            return true;
    return false;
}

// Sets out to the view from..to of text, unescaped when it holds a "%".
void set_part(shared_string& out, const shared_string& text, const char* p, int from, int to)
{
    // An empty span leaves out as it was. That works because callers pass a part emptied by
    // clear_parts or a pair just added to a list.
    if (from >= to)
        return;
    out = text.substr(from, to - from);
    if (contains_percent(p, from, to))
        out = sip_uri::unescape(out);
}

// These are the same four bytes as in uri_trim_set. Callers test the first and last byte with this
// and trim only on a hit, so the two sets have to stay alike.
bool is_trim_byte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// How many times c occurs in from..to.
int count_of(const char* p, int from, int to, char c)
{
    int n = 0;
    for (int i = from; i < to; ++i)
        n += p[i] == c;
    return n;
}

// Appends part to out, copying bytes of the allowed class and writing the others as "%" with two
// digits. A byte 0xE9 outside the class gives "%E9": the high half 14 picks "E", the low half 9
// picks "9".
void append_escaped(std::string& out, const shared_string& part, const char_class& allowed)
{
    static const char hex[] = "0123456789ABCDEF";
    const std::string_view v = view_of(part);
    const size_t n = v.size();
    for (size_t i = 0; i < n; ++i) {
        const char c = v[i];
        // The prefix is 7 bytes long, so the search for "}" starts behind it. A placeholder that
        // is closed is copied whole and i set to its "}", which the loop then steps over. Without
        // a "}" just the "{" is copied and the bytes after it go through the class test one by
        // one.
        if (c == '{' && v.compare(i, 7, "{x-pre-") == 0) {
            const size_t close = v.find('}', i + 7);
            if (close != std::string_view::npos) {
                out.append(v.substr(i, close + 1 - i));
                i = close;
            } else {
                out.push_back('{');
            }
        } else if (allowed.has(c)) {
            out.push_back(c);
        } else {
            // The cast keeps bytes from 0x80 up from becoming negative where char is signed, which
            // would index outside hex.
            const unsigned u = static_cast<unsigned char>(c);
            out.push_back('%');
            out.push_back(hex[u >> 4]);
            out.push_back(hex[u & 15]);
        }
    }
}

void sip_uri_append(std::string& out, const shared_string& s) { out.append(view_of(s)); }

void set_pair(sip_parameter_list& list, const shared_string& name, const shared_string& value)
{
    if (name.empty())
        return;
    if (sip_parameter* p = find_sip_parameter(list, view_of(name)))
        p->value = value;
    else
        list.push_back(sip_parameter{name, value});
}

bool in_list(const sip_parameter_list& list, std::string_view name)
{
    return find_sip_parameter(list, name) != nullptr;
}

// Step 7 of the comparison for one direction.
bool parameters_agree(const sip_parameter_list& mine, const sip_parameter_list& theirs)
{
    // Finds differing values and the parameters that count even when one side lacks them. It sees
    // only names present in mine, so equals calls it a second time with the lists exchanged.
    for (const sip_parameter& p : mine) {
        const std::string_view name = view_of(p.name);
        if (const sip_parameter* q = find_sip_parameter(theirs, name)) {
            if (!p.value.equals(q->value))
                return false;
        } else if (sip_uri_same_nocase(p.name, "user") || sip_uri_same_nocase(p.name, "ttl") ||
                   sip_uri_same_nocase(p.name, "method") || sip_uri_same_nocase(p.name, "maddr")) {
            return false;
        }
    }
    return true;
}

} // namespace

const sip_parameter* find_sip_parameter(const sip_parameter_list& list, std::string_view name)
{
    for (const sip_parameter& p : list)
        if (sip_uri_same_nocase(p.name, name))
            return &p;
    return nullptr;
}

// The pointer goes into the vector itself, so it is good only until the list grows or is cleared.
sip_parameter* find_sip_parameter(sip_parameter_list& list, std::string_view name)
{
    for (sip_parameter& p : list)
        if (sip_uri_same_nocase(p.name, name))
            return &p;
    return nullptr;
}

sip_uri::sip_uri() = default;

sip_uri sip_uri::from_text(const shared_string& text)
{
    // A new URI has empty parts and nothing pending, so setting the text and the two flags is
    // enough; text_assigned has to clear more because it works on a URI already in use.
    sip_uri uri;
    // Trimming here as well as in parse keeps to_string of an untouched URI
    // the same before and after its first parse.
    uri.stored_text_ = text.trim_set(uri_trim_set());
    uri.needs_parse_ = true;
    uri.needs_rebuild_ = false;
    return uri;
}

void sip_uri::assign_text(const shared_string& text)
{
    // The text first (it may be one of the parts cleared next); a view of
    // the buffer the URI viewed already only moves its offsets.
    stored_text_ = text;
    text_assigned();
}

void sip_uri::assign_text(shared_string&& text)
{
    // Stored before text_assigned empties the parts, since text may refer to one of them.
    stored_text_ = std::move(text);
    text_assigned();
}

void sip_uri::assign_text(const shared_string& source, int from, int count)
{
    stored_text_.assign_substr(source, from, count);
    text_assigned();
}

void sip_uri::text_assigned()
{
    // The parts belong to the former text. Clearing them, pending_ and the spans together leaves
    // no offset that could be applied to the new text before split has run.
    clear_parts();
    if (!stored_text_.empty() &&
        (is_trim_byte(stored_text_.at(0)) || is_trim_byte(stored_text_.at(stored_text_.length() - 1))))
        stored_text_ = stored_text_.trim_set(uri_trim_set());
    needs_parse_ = true;
    needs_rebuild_ = false;
    pending_ = 0;
    spans_ = part_spans();
}

sip_uri sip_uri::from_parts(const shared_string& scheme, const shared_string& user, const shared_string& host)
{
    // needs_rebuild_ starts out true and needs_parse_ false, so the parts set here count as the
    // newer side and the first to_string writes the text from them.
    sip_uri uri;
    uri.scheme_ = scheme;
    uri.user_ = user;
    uri.host_ = host;
    return uri;
}

// Member by member, as the move assignment leaves both: built in place
// rather than made empty first and then assigned.
sip_uri::sip_uri(sip_uri&& other) noexcept
    : stored_text_(std::move(other.stored_text_)), needs_parse_(other.needs_parse_),
      needs_rebuild_(other.needs_rebuild_), scheme_(std::move(other.scheme_)), user_(std::move(other.user_)),
      password_(std::move(other.password_)), host_(std::move(other.host_)), port_(std::move(other.port_)),
      parameters_(std::move(other.parameters_)), headers_(std::move(other.headers_)), spans_(other.spans_),
      pending_(other.pending_)
{
    other.parameters_.clear();
    other.headers_.clear();
    // These are the flags of a new URI: nothing to split, and a text that the next to_string
    // writes from the emptied parts.
    other.needs_parse_ = false;
    other.needs_rebuild_ = true;
    other.spans_ = part_spans();
    other.pending_ = 0;
}

void sip_uri::copy_parts_of(const sip_uri& other)
{
    stored_text_ = other.stored_text_;
    needs_parse_ = other.needs_parse_;
    needs_rebuild_ = other.needs_rebuild_;
    scheme_ = other.scheme_;
    user_ = other.user_;
    password_ = other.password_;
    host_ = other.host_;
    port_ = other.port_;
    spans_ = other.spans_;
    // The lists are not copied here, so their pending bit is masked off; take hands them over by
    // swapping. Parts may stay uncut, because the text and the spans their offsets need come
    // along.
    pending_ = other.pending_ & pending_parts;
}

sip_uri& sip_uri::operator=(sip_uri&& other) noexcept
{
    // Without this test a move onto itself would clear its own lists and mark its text stale.
    if (this != &other) {
        // Everything moves as it is, parts not yet cut out included (their
        // spans go with the text); the source ends as a new, empty URI.
        stored_text_ = std::move(other.stored_text_);
        scheme_ = std::move(other.scheme_);
        user_ = std::move(other.user_);
        password_ = std::move(other.password_);
        host_ = std::move(other.host_);
        port_ = std::move(other.port_);
        parameters_ = std::move(other.parameters_);
        headers_ = std::move(other.headers_);
        other.parameters_.clear();
        other.headers_.clear();
        needs_parse_ = other.needs_parse_;
        needs_rebuild_ = other.needs_rebuild_;
        spans_ = other.spans_;
        pending_ = other.pending_;
        other.needs_parse_ = false;
        other.needs_rebuild_ = true;
        other.spans_ = part_spans();
        other.pending_ = 0;
    }
    return *this;
}

void sip_uri::take(sip_uri& source)
{
    if (this == &source)
        return;
    // The lists have to be cut before the swap, because copy_parts_of drops their pending bit and
    // nothing would cut them afterwards. A source not yet split has no lists to give; this URI
    // then gets needs_parse_ and splits the text itself on first read.
    if (!source.needs_parse_)
        source.lists_ready();
    copy_parts_of(source);
    parameters_.swap(source.parameters_);
    headers_.swap(source.headers_);
    // After the swap source holds the lists this URI had before. Clearing drops those pairs but
    // keeps the vectors' capacity for later use.
    source.parameters_.clear();
    source.headers_.clear();
}

std::string_view sip_uri::scheme_view() const
{
    if (needs_parse_)
        split();
    // Not cut yet: the scheme is the first scheme_to bytes of the text, as
    // cut_parts would cut it.
    if (pending_ & pending_parts)
        return std::string_view(stored_text_.data(), size_t(spans_.scheme_to));
    return view_of(scheme_);
}

std::string_view sip_uri::user_view() const
{
    if (needs_parse_)
        split();
    // split notes an escape in the user while it looks for the password's colon, so the flag
    // decides here without another scan. An escaped user needs decoded bytes, which have to come
    // from the cut part.
    if ((pending_ & pending_parts) && !spans_.user_escaped) {
        const int n = spans_.user_to - spans_.user_from;
        return n > 0 ? view_of(stored_text_).substr(size_t(spans_.user_from), size_t(n)) : std::string_view();
    }
    return view_of(user());
}

std::string_view sip_uri::host_view() const
{
    if (needs_parse_)
        split();
    if (pending_ & pending_parts) {
        const std::string_view v = view_of(stored_text_);
        // split keeps no escape flag for the host, so its bytes are scanned on each call until the
        // parts are cut.
        if (!contains_percent(v.data(), spans_.host_from, spans_.host_to)) {
            const int n = spans_.host_to - spans_.host_from;
            return n > 0 ? v.substr(size_t(spans_.host_from), size_t(n)) : std::string_view();
        }
    }
    return view_of(host());
}

const shared_string& sip_uri::number() const
{
    // A tel URI such as "tel:911" has no "@", so split puts the number into the host.
    parts_ready();
    return scheme_.equals("tel", 3) ? host_ : user_;
}

shared_string sip_uri::get_parameter(std::string_view name) const
{
    const sip_parameter* p = find_sip_parameter(lists_ready().parameters_, name);
    return p ? p->value : shared_string();
}

// Tells a parameter without a value from an absent one: for ";lr" this is true, while
// get_parameter gives the empty string in both cases.
bool sip_uri::has_parameter(std::string_view name) const { return in_list(lists_ready().parameters_, name); }

shared_string sip_uri::get_header(std::string_view name) const
{
    const sip_parameter* p = find_sip_parameter(lists_ready().headers_, name);
    return p ? p->value : shared_string();
}

void sip_uri::changing()
{
    // Both the parts and the lists are cut before the change. A group left pending would overwrite
    // the new value when it is cut later, and rebuild, which reads the members directly, would
    // miss what was still only an offset.
    parsed();
    needs_rebuild_ = true;
}

void sip_uri::change(shared_string& part, const shared_string& value)
{
    changing();
    part = value;
}

void sip_uri::set_scheme(const shared_string& value) { change(scheme_, value); }

void sip_uri::set_user(const shared_string& value) { change(user_, value); }

void sip_uri::set_password(const shared_string& value) { change(password_, value); }

void sip_uri::set_host(const shared_string& value) { change(host_, value); }

void sip_uri::set_port(const shared_string& value) { change(port_, value); }

void sip_uri::set_parameter(const shared_string& name, const shared_string& value)
{
    changing();
    set_pair(parameters_, name, value);
}

void sip_uri::set_header(const shared_string& name, const shared_string& value)
{
    changing();
    set_pair(headers_, name, value);
}

void sip_uri::clear_parts() const
{
    scheme_.clear();
    user_.clear();
    password_.clear();
    host_.clear();
    port_.clear();
    parameters_.clear();
    headers_.clear();
}

void sip_uri::clear()
{
    stored_text_.clear();
    clear_parts();
    // Empty text already matches empty parts, so neither a split nor a rewrite is due. The old
    // spans may stay, since with pending_ at 0 no reader looks at them.
    needs_parse_ = false;
    needs_rebuild_ = false;
    pending_ = 0;
}

void sip_uri::reset()
{
    clear();
    needs_rebuild_ = true;
    spans_ = part_spans();
}

// Splits even when the parts are already there. Changes not yet written by to_string are replaced
// by what the stored text holds.
void sip_uri::parse() { split(); }

void sip_uri::split() const
{
    // From here on parts and text agree, so both flags go down; the part readers rely on this to
    // split just once per text.
    needs_parse_ = false;
    needs_rebuild_ = false;
    clear_parts();
    if (!stored_text_.empty() &&
        (is_trim_byte(stored_text_.at(0)) || is_trim_byte(stored_text_.at(stored_text_.length() - 1))))
        stored_text_ = stored_text_.trim_set(uri_trim_set());

    // Example: "sip:bob:pw@pbx:5060;lr=1" gives scheme_to 3, user 4..7, password 8..10, host
    // 11..14, port 15..19 and lists_from 19. The spans are half-open, and equal ends mean an empty
    // part.
    const std::string_view v = view_of(stored_text_);
    const char* p = v.data();
    const int len = int(v.size());
    part_spans& at_ = spans_;
    at_ = part_spans{};

    // Userinfo: everything before the first "@".
    const size_t at_sign = v.find('@');
    const bool has_userinfo = at_sign != std::string_view::npos;
    const int at = has_userinfo ? int(at_sign) : -1;
    int userinfo_from = 0;
    int pos = has_userinfo ? at + 1 : 0;

    // Scheme: a run of letters followed by ":".
    int letters = 0;
    while (letters < len && is_letter(p[letters]))
        ++letters;
    if (has_userinfo) {
        // With userinfo, letters up to a colon are taken as the scheme without the port test
        // below: "bob:pw@h" has the scheme "bob" and the user "pw". In "bob@h" the letters run up
        // to the "@", so there is no scheme.
        if (letters < at && p[letters] == ':') {
            at_.scheme_to = letters;
            userinfo_from = letters + 1;
        }
    } else if (letters < len && p[letters] == ':') {
        // "localhost:5060" is a host with a port; "sip:h" and "tel:911" are not.
        bool host_and_port = false;
        if (!is_known_scheme(p, letters)) {
            int end = letters + 1;
            while (end < len && p[end] != ';')
                ++end;
            // For "localhost:5060" letters is 9 and the text tested is "5060", so scheme_to stays
            // 0 and the host starts at offset 0. For "urn:abc" the test fails and "urn" becomes
            // the scheme.
            host_and_port = is_port_number(p + letters + 1, end - letters - 1);
        }
        if (!host_and_port) {
            at_.scheme_to = letters;
            pos = letters + 1;
        }
    }

    // User and password. A "%" escape hides the two bytes behind it.
    if (has_userinfo) {
        int i = userinfo_from;
        int colon = -1;
        while (i < at) {
            if (p[i] == '%') {
                at_.user_escaped = true;
                // This can step past the "@" when an escape is cut short; the loop then ends, and
                // user_to is still taken from at.
                i += 3;
            } else if (p[i] == ':') {
                colon = i;
                break;
            } else {
                ++i;
            }
        }
        at_.user_from = userinfo_from;
        at_.user_to = colon >= 0 ? colon : at;
        if (colon >= 0) {
            at_.password_from = colon + 1;
            at_.password_to = at;
        }
    }

    // Host, with an IPv6 literal in brackets kept whole.
    {
        // In "sip:[::1]:5060" the colons inside the brackets do not end the host, so it spans 4..9
        // and the port 10..14. A "[" that is never closed takes the rest of the text into the
        // host.
        int i = pos;
        bool literal = false;
        while (i < len) {
            const char c = p[i];
            if (c == '[')
                literal = true;
            else if (c == ']')
                literal = false;
            else if (!literal && (c == ';' || c == '?' || c == ':'))
                break;
            ++i;
        }
        at_.host_from = pos;
        at_.host_to = i;
        pos = i;
    }

    // Port.
    if (pos < len && p[pos] == ':') {
        // A colon without digits leaves an empty span, so "h:" reads like "h" with no port.
        at_.port_from = ++pos;
        while (pos < len && is_digit(p[pos]))
            ++pos;
        at_.port_to = pos;
    }
    at_.lists_from = pos;
    // Set last, once the spans are complete: the bits tell the readers that these offsets are
    // valid for stored_text_.
    pending_ = pending_parts | pending_lists;
}

void sip_uri::cut_parts() const
{
    // Parts and lists have separate bits, so reading a user or a host does not cut the parameters
    // and headers.
    pending_ &= ~pending_parts;
    const std::string_view v = view_of(stored_text_);
    const char* p = v.data();
    const part_spans& at = spans_;
    set_part(scheme_, stored_text_, p, 0, at.scheme_to);
    // The user is handled apart from set_part because split already recorded whether it holds an
    // escape; the other parts are scanned for "%" as they are cut.
    if (at.user_to > at.user_from) {
        user_ = stored_text_.substr(at.user_from, at.user_to - at.user_from);
        if (at.user_escaped)
            user_ = unescape(user_);
    }
    set_part(password_, stored_text_, p, at.password_from, at.password_to);
    set_part(host_, stored_text_, p, at.host_from, at.host_to);
    set_part(port_, stored_text_, p, at.port_from, at.port_to);
}

void sip_uri::cut_lists() const
{
    pending_ &= ~pending_lists;
    const shared_string& text = stored_text_;
    const std::string_view v = view_of(text);
    const char* p = v.data();
    const int len = int(v.size());
    int pos = spans_.lists_from;

    // Parameters.
    if (pos < len && p[pos] == ';')
        parameters_.reserve(size_t(count_of(p, pos, len, ';')));
    while (pos < len && p[pos] == ';') {
        const int name_from = ++pos;
        while (pos < len && p[pos] != '=' && p[pos] != ';' && p[pos] != '?')
            ++pos;
        const int name_to = pos;
        int value_from = pos;
        if (pos < len && p[pos] == '=') {
            value_from = ++pos;
            // Only ";" and "?" end a value, so a further "=" stays in it: ";a=b=c" gives the name
            // "a" and the value "b=c".
            while (pos < len && p[pos] != ';' && p[pos] != '?')
                ++pos;
        }
        // Drops pairs without a name, as in ";;lr" or ";=x", which keeps empty names out of the
        // list.
        if (name_to > name_from) {
            sip_parameter& added = parameters_.emplace_back();
            set_part(added.name, text, p, name_from, name_to);
            set_part(added.value, text, p, value_from, pos);
        }
    }

    // Headers. Anything else left here is ignored.
    if (pos < len && p[pos] == '?') {
        ++pos;
        // Headers are separated by "&", so one more than the count of "&" is enough room.
        headers_.reserve(size_t(count_of(p, pos, len, '&') + 1));
        while (pos < len) {
            const int name_from = pos;
            while (pos < len && p[pos] != '=' && p[pos] != '&')
                ++pos;
            const int name_to = pos;
            // Without a "=" the value span starts and ends at the name's end, so the value stays
            // empty.
            int value_from = pos;
            if (pos < len && p[pos] == '=') {
                value_from = ++pos;
                while (pos < len && p[pos] != '&')
                    ++pos;
            }
            // Taken before the "&" is skipped, so that the separator does not end up in the value.
            const int value_to = pos;
            if (pos < len)
                ++pos; // the "&"
            if (name_to > name_from) {
                sip_parameter& added = headers_.emplace_back();
                set_part(added.name, text, p, name_from, name_to);
                set_part(added.value, text, p, value_from, value_to);
            }
        }
    }
}

const shared_string& sip_uri::to_string() const
{
    if (needs_rebuild_)
        rebuild();
    return stored_text_;
}

void sip_uri::rebuild() const
{
    std::string out;
    // A first estimate: the 32 bytes are for separators, port and short lists, and the string
    // grows when escapes or longer lists need more.
    out.reserve(size_t(scheme_.length() + user_.length() + password_.length() + host_.length() + 32));
    if (!scheme_.empty()) {
        sip_uri_append(out, scheme_);
        out.push_back(':');
    }
    if (!user_.empty()) {
        append_escaped(out, user_, uri_user_chars);
        // The password is written only behind a user, and below this the port, parameters and
        // headers only behind a host. With an empty user or host those parts stay in the object
        // but do not appear in the text.
        if (!password_.empty()) {
            out.push_back(':');
            append_escaped(out, password_, uri_user_chars);
        }
        out.push_back('@');
    }
    if (!host_.empty()) {
        sip_uri_append(out, host_);
        if (!port_.empty()) {
            out.push_back(':');
            sip_uri_append(out, port_);
        }
        for (const sip_parameter& p : parameters_) {
            out.push_back(';');
            append_escaped(out, p.name, uri_param_chars);
            // An empty value is written without "=", so a parameter read as ";a=" comes out as
            // ";a" once the text is rewritten.
            if (!p.value.empty()) {
                out.push_back('=');
                append_escaped(out, p.value, uri_param_chars);
            }
        }
        bool first = true;
        for (const sip_parameter& h : headers_) {
            out.push_back(first ? '?' : '&');
            first = false;
            append_escaped(out, h.name, uri_header_chars);
            if (!h.value.empty()) {
                out.push_back('=');
                append_escaped(out, h.value, uri_header_chars);
            }
        }
    }
    // The spans are not renewed for the new text. Nothing reads them, because wherever
    // needs_rebuild_ is set no part or list is pending.
    stored_text_ = shared_string(out.data(), int(out.size()));
    needs_rebuild_ = false;
}

bool sip_uri::equals(const sip_uri& other) const
{
    // Both sides are cut in full first, since the comparison reads the members directly. Comparing
    // number as well as host covers both kinds of URI: for "tel" it is the host again, now byte
    // for byte, and for other schemes the user.
    parsed();
    other.parsed();
    return scheme_.equals(other.scheme_) && number().equals(other.number()) && password_.equals(other.password_) &&
           host_.equals_nocase(other.host_) && port_.equals(other.port_) &&
           headers_.size() == other.headers_.size() && parameters_agree(parameters_, other.parameters_) &&
           parameters_agree(other.parameters_, parameters_) && [&] {
               for (const sip_parameter& h : headers_)
                   if (!h.value.equals(other.get_header(view_of(h.name))))
                       return false;
               return true;
           }();
}

shared_string sip_uri::unescape(const shared_string& part)
{
    const std::string_view v = view_of(part);
    const int n = int(v.size());
    std::string out;
    out.reserve(v.size());
    for (int i = 0; i < n; ++i) {
        if (v[size_t(i)] != '%') {
            out.push_back(v[size_t(i)]);
            continue;
        }
        // A missing digit, or one that is no hex digit, counts as 0.
        const int high = i + 1 < n ? std::max(hex_value(v[size_t(i) + 1]), 0) : 0;
        const int low = i + 2 < n ? std::max(hex_value(v[size_t(i) + 2]), 0) : 0;
        out.push_back(char(high * 16 + low));
        // Skips the two digits, and the loop's own step passes the "%".
        i += 2;
    }
    return shared_string(out.data(), int(out.size()));
}

shared_string sip_uri::escape_part(const shared_string& part, const char_class& allowed)
{
    std::string out;
    out.reserve(size_t(part.length()));
    append_escaped(out, part, allowed);
    return shared_string(out.data(), int(out.size()));
}

} // namespace pbx
