#pragma once
// sip_uri: the one URI type of the system. Request URIs, the URIs inside
// From, To, Contact and Route values, registration and trunk addresses:
// SIP and SIPS URIs, tel URIs and a bare host with a port.
//
// A URI keeps the text it was made from and splits it only when a part is
// first asked for; it writes its text again only after a part was changed.
// A URI that is only read or passed along therefore leaves byte for byte as
// it came in (trimmed of blanks, tabs, CR and LF at both ends). The parts are
// views of the stored text; only unescaped parts and rewritten text take
// buffers of their own.
//
// Parts keep the bytes they decode to: a user "%00" holds a NUL byte. Keep
// them length-based; never hand a part to something that reads C strings.
//
// No defaults are added: no port, transport or scheme. Parsing never fails;
// text off the grammar gives whatever parts the steps find.
//
// One thread at a time, like the object that holds the URI. Readers are
// const and parse on first use, so a const URI is not safe to share between
// threads either.
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/shared_string.h"
#include "sip/char_class.h"

namespace pbx {

// One name=value pair of a parameter or header list. A pair without value
// holds the empty value.
struct sip_parameter {
    shared_string name;
    shared_string value;
};

// Pairs in text order. Names keep their letter case; look-ups ignore ASCII
// case. A pair with an empty name never enters a list.
using sip_parameter_list = std::vector<sip_parameter>;

// The first pair whose name equals name without regard to ASCII case; null
// when there is none.
const sip_parameter* find_sip_parameter(const sip_parameter_list& list, std::string_view name);
sip_parameter* find_sip_parameter(sip_parameter_list& list, std::string_view name);

class sip_uri {
public:
    // The empty URI: its text is empty, written on first use.
    sip_uri();
    // Keeps the text; nothing is split until a part is asked for.
    static sip_uri from_text(const shared_string& text);
    // The same in place: the URI becomes what from_text(text) gives,
    // without a value made and moved.
    void assign_text(const shared_string& text);
    // The same taking the text over (a cut of a header value): it joins no
    // ring a second time.
    void assign_text(shared_string&& text);
    // The same for the view source.substr(from, count), made in place: no
    // cut is made first and moved in.
    void assign_text(const shared_string& source, int from, int count);
    // A URI such as "sip:" user "@" host; the text is written by the first
    // to_string.
    static sip_uri from_parts(const shared_string& scheme, const shared_string& user, const shared_string& host);

    // Copies share the text's and the parts' buffers.
    sip_uri(const sip_uri& other) = default;
    sip_uri& operator=(const sip_uri& other) = default;
    // The text, parts and lists move as they are (parts not yet cut out
    // included); the source ends as a new, empty URI.
    sip_uri(sip_uri&& other) noexcept;
    sip_uri& operator=(sip_uri&& other) noexcept;
    // Copies text, flags and parts from source and exchanges the parameter
    // and header lists with it; source ends with empty lists.
    void take(sip_uri& source);

    // ---- parts (each parses first when needed) ----
    // "sip", "sips", "tel" or another run of letters; empty when none.
    const shared_string& scheme() const { return parts_ready().scheme_; }
    // The scheme's bytes read in place: a reader that asks a URI only for
    // its scheme leaves the other parts uncut (a scheme is letters only and
    // needs no unescaping). Valid while the URI is unchanged.
    std::string_view scheme_view() const;
    const shared_string& user() const { return parts_ready().user_; }
    // The user's and the host's bytes read in place while the parts are
    // not cut yet and the part holds no escape (else the cut part's bytes):
    // the same bytes user() and host() give, with no part cut. Valid while
    // the URI is unchanged.
    std::string_view user_view() const;
    std::string_view host_view() const;
    const shared_string& password() const { return parts_ready().password_; }
    // Host name, IPv4 address or IPv6 literal with its brackets; the number
    // of a tel URI.
    const shared_string& host() const { return parts_ready().host_; }
    // Decimal digits; empty when absent.
    const shared_string& port() const { return parts_ready().port_; }
    // The dialled number or extension: the host when the scheme is exactly
    // "tel", else the user.
    const shared_string& number() const;
    const sip_parameter_list& parameters() const { return lists_ready().parameters_; }
    const sip_parameter_list& headers() const { return lists_ready().headers_; }

    // Value of the first parameter (header) of that name, ASCII case
    // ignored; empty when there is none or it has no value.
    shared_string get_parameter(std::string_view name) const;
    bool has_parameter(std::string_view name) const;
    shared_string get_header(std::string_view name) const;

    // ---- changes (each parses first when needed and marks the text stale) ----
    void set_scheme(const shared_string& value);
    void set_user(const shared_string& value);
    void set_password(const shared_string& value);
    void set_host(const shared_string& value);
    void set_port(const shared_string& value);
    // Replaces the value of the first parameter of that name (the stored
    // name keeps its letter case), else appends the pair. An empty name
    // does nothing. There is no removal of one parameter.
    void set_parameter(const shared_string& name, const shared_string& value);
    void set_header(const shared_string& name, const shared_string& value);

    // Empties text, parts and lists; both flags clear.
    void clear();
    // Makes it the empty URI that sip_uri() gives.
    void reset();

    // ---- text ----
    // Splits the stored text into the parts (replacing every part); also
    // trims the stored text. Accessors call it when needed.
    void parse();
    // The text: the stored text, written from the parts first when a part
    // changed since it was last written. The reference holds until the URI
    // changes.
    const shared_string& to_string() const;

    bool needs_parse() const { return needs_parse_; }
    bool needs_rebuild() const { return needs_rebuild_; }

    // Same resource: schemes and numbers byte for byte, passwords byte for
    // byte, hosts without regard to ASCII case, ports as text (an absent
    // port differs from "5060"), the same number of headers with equal
    // values, and equal values of the parameters both carry; a parameter
    // only one carries is ignored unless it is user, ttl, method or maddr.
    bool equals(const sip_uri& other) const;

    // The decoded bytes of a part: "%" and two hexadecimal digits of either
    // case give one byte; a missing or non-hex digit counts as 0.
    static shared_string unescape(const shared_string& part);
    // The part with every byte outside the class written as "%" and two
    // upper-case hex digits; a "{x-pre-...}" placeholder of an outgoing
    // packet is copied as it stands.
    static shared_string escape_part(const shared_string& part, const char_class& allowed);

private:
    // The readers parse on first use, so the parsed state is mutable.
    // Parsing finds where each part lies; the five parts and the two lists
    // are cut out of the text when first read.
    const sip_uri& parts_ready() const
    {
        if (needs_parse_)
            split();
        if (pending_ & pending_parts)
            cut_parts();
        return *this;
    }
    const sip_uri& lists_ready() const
    {
        if (needs_parse_)
            split();
        if (pending_ & pending_lists)
            cut_lists();
        return *this;
    }
    const sip_uri& parsed() const
    {
        parts_ready();
        return lists_ready();
    }
    void split() const;
    // Empties the parts and lists (not the stored text).
    void clear_parts() const;
    // The rest of assign_text once the text is stored: the parts emptied,
    // the text trimmed, a split due.
    void text_assigned();
    void copy_parts_of(const sip_uri& other);
    void cut_parts() const;
    void cut_lists() const;
    // Parses when needed and marks the text stale.
    void changing();
    // changing(), then part becomes value.
    void change(shared_string& part, const shared_string& value);
    void rebuild() const;

    // Where split found the parts in the stored text (from..to offsets).
    struct part_spans {
        int32_t scheme_to = 0;
        int32_t user_from = 0, user_to = 0;
        int32_t password_from = 0, password_to = 0;
        int32_t host_from = 0, host_to = 0;
        int32_t port_from = 0, port_to = 0;
        // The parameters and headers, up to the end.
        int32_t lists_from = 0;
        bool user_escaped = false;
    };
    static constexpr uint8_t pending_parts = 1;
    static constexpr uint8_t pending_lists = 2;

    mutable shared_string stored_text_;
    mutable bool needs_parse_ = false;
    mutable bool needs_rebuild_ = true;
    mutable shared_string scheme_;
    mutable shared_string user_;
    mutable shared_string password_;
    mutable shared_string host_;
    mutable shared_string port_;
    mutable sip_parameter_list parameters_;
    mutable sip_parameter_list headers_;
    mutable part_spans spans_;
    // Which of the parts and lists split has located but not cut out yet.
    mutable uint8_t pending_ = 0;
};

} // namespace pbx
