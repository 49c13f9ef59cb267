#pragma once
// name_addr: the value of From, To, Contact, Route, Record-Route and similar
// headers: an optional display name, a URI, a tag and further header
// parameters. Like sip_uri it keeps the text it was made from, splits it on
// first use (and its URI only when the URI is used) and writes it again only
// after a part was changed, so a value that is only passed along leaves the
// system as it came in.
//
// Also the small helpers of parameter lists that the SIP and HTTP code use:
// quote_string, unquote_string, get_list_parameter and get_list_item.
//
// Display names and quoted strings are written with CR, LF and NUL as blanks:
// a display name comes from a user-editable field or from a peer, and a line
// break in it would end the header line.
//
// One thread at a time, like sip_uri.
#include <string>
#include <string_view>

#include "core/shared_string.h"
#include "sip/sip_uri.h"

namespace pbx {

class name_addr {
public:
    // The empty value, written in name-addr form once something is set.
    name_addr();
    // Keeps the text; nothing is split until a part is asked for.
    static name_addr from_text(const shared_string& text);
    // The same taking the text over (a text made for the value, a cut of
    // a header line): it joins no ring a second time.
    static name_addr from_text(shared_string&& text);
    // from_text(std::move(text)) made in place, for a list entry or a
    // field that is new: no value is made first and then moved.
    explicit name_addr(shared_string&& text) noexcept;
    // The same for the view source.substr(from, count), made in place: a
    // list entry cut out of a header line joins the line's ring once.
    name_addr(const shared_string& source, int from, int count);
    // The same in place: the value becomes what from_text(text) gives,
    // without a value made and moved.
    void assign_text(const shared_string& text);
    void assign_text(shared_string&& text);
    // A copy of the URI with no display name and no parameters, written on
    // first use (From, To and Contact values made from URIs).
    static name_addr from_uri(const sip_uri& uri);
    // The same taking the URI over (one of a value that ends).
    static name_addr from_uri(sip_uri&& uri);

    name_addr(const name_addr& other) = default;
    name_addr& operator=(const name_addr& other) = default;
    // The parts move as they are (nothing is split or copied); the source
    // ends as a new, empty value.
    name_addr(name_addr&& other) noexcept;
    name_addr& operator=(name_addr&& other) noexcept;
    // Copies the parts (the URI by sip_uri::take) and flags and exchanges the
    // parameter lists with source.
    void take(name_addr& source);

    // ---- parts (each parses first when needed) ----
    // Without quotes, backslash escapes resolved.
    const shared_string& display_name() const { return parsed().display_name_; }
    const sip_uri& uri() const { return parsed().uri_; }
    // The URI for changing it in place; the caller then calls mark_changed.
    sip_uri& uri();
    // The tag parameter's value; empty when absent.
    const shared_string& tag() const { return parsed().tag_; }
    // The header parameters other than the tag, in text order; a name may
    // occur more than once.
    const sip_parameter_list& parameters() const { return parsed().parameters_; }
    // Value of the first parameter of that name (ASCII case ignored), never
    // the tag; empty when there is none.
    shared_string get_parameter(std::string_view name) const;

    // ---- changes ----
    // Each parses first when needed and marks the text stale.
    void set_display_name(const shared_string& value);
    void set_uri(const sip_uri& value);
    void set_tag(const shared_string& value);
    // After a change made through uri().
    void mark_changed();
    // "tag" in any letter case sets the tag; any other name is appended as a
    // new pair, even when present. Does not mark the text stale: the parser
    // stores its parameters through here.
    void set_parameter(const shared_string& name, const shared_string& value);
    // Replaces the value of the first "expires" parameter or appends one.
    // Does not mark the text stale (the REGISTER answer calls it on a value
    // made from a URI, which is marked already).
    void set_expires(const shared_string& value);
    // Empties every part and the list.
    void clear();

    // ---- text ----
    // Splits the stored text when it has not been split yet.
    void parse() const
    {
        if (needs_parse_)
            split();
    }
    // The value written from its parts in name-addr form
    // ("display" <uri>;tag=t;name=value), whatever the flags say; the stored
    // text is not changed.
    shared_string to_string() const;
    // The same text appended to out (the writer's line), without a value of
    // its own.
    void append_to(std::string& out) const
    {
        parse();
        write_name_addr(out);
    }
    // The value's text; rewritten from the parts first when a part changed.
    // Does not parse: an unparsed value gives its stored text. The
    // reference holds until the value changes.
    const shared_string& text() const;

    bool bracketed() const { return parsed().bracketed_; }
    bool display_quoted() const { return parsed().display_quoted_; }
    bool needs_parse() const { return needs_parse_; }
    bool needs_rebuild() const { return needs_rebuild_; }

    // The display name as written: in double quotes, with a backslash before
    // each quote and backslash, when it holds either; else quoted when the
    // flag is set and bare when not. CR, LF and NUL become blanks.
    static shared_string quote_display_name(const shared_string& display, bool quoted);

private:
    const name_addr& parsed() const
    {
        parse();
        return *this;
    }
    void split() const;
    void changing();
    // The texts move into the tag or the list.
    void add_parameter(shared_string name, shared_string value) const;
    void write_name_addr(std::string& out) const;
    // ";tag=" and the header parameters; with quoted, a value that is not
    // a token is written as a quoted string.
    void write_parameters(std::string& out, bool quoted) const;
    void rebuild() const;

    mutable shared_string stored_text_;
    mutable shared_string display_name_;
    mutable sip_uri uri_;
    mutable shared_string tag_;
    mutable sip_parameter_list parameters_;
    mutable bool bracketed_ = true;
    mutable bool display_quoted_ = true;
    mutable bool needs_parse_ = false;
    mutable bool needs_rebuild_ = false;
};

// The text in double quotes: bytes 0x20..0x7E other than backslash and
// double quote as they are, CR, LF and NUL as blanks, every other byte
// behind a backslash.
shared_string quote_string(const shared_string& text);
// The contents of a quoted string: the first byte (the opening quote) is
// dropped, the text runs to the first double quote without a backslash
// before it (or the end), and the backslash before an escaped double quote
// is removed; other backslashes stay.
shared_string unquote_string(const shared_string& text);
// The value of name=value in a list of items separated by separator
// (',' for digest fields, ';' for header and cookie parameters). Quoted
// strings hide separators and '='; names compare without regard to ASCII
// case; values are trimmed and unquoted. Empty when no item matches.
shared_string get_list_parameter(const shared_string& text, std::string_view name, char separator);
// get_list_parameter of several names in one walk of the list: values[k]
// gets the value of names[k] (count at most 32, names distinct). A quoted
// value may be a view of text: for values read and dropped, not kept.
void get_list_parameters(const shared_string& text, const std::string_view* names, shared_string* values, int count,
                         char separator);
// Item number index (from 0) of the list, trimmed, quotes kept; empty when
// the list is shorter.
shared_string get_list_item(const shared_string& text, int index, char separator);

} // namespace pbx
