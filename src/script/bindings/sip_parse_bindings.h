#pragma once
// The script layer's own SIP text parsers: system.parseSipUri,
// system.parseSipContact and system.parseSipRoute take SIP URIs,
// name-addr values (Contact, From, To) and Route or Record-Route values
// apart for scripts. They are small and lenient: no input is rejected, odd
// input gives empty or partial parts. Their rules are not the SIP stack's
// and must not be shared with it.
//
// The texts are bytes; the functions keep no state.
#include <map>
#include <utility>
#include <vector>

#include "core/shared_string.h"

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace pbx {

// Every "%" with the two characters behind it becomes the byte the two hex
// digits (either case) give; when they are not two hex digits the three
// (or fewer) characters are dropped. A "%" is never kept.
shared_string percent_decode(const shared_string& text);

// Drops double quotes; inside them a backslash is dropped and the next
// character kept whatever it is. Outside quotes a backslash is kept.
shared_string unquote_text(const shared_string& text);

// Splits at every separator outside double quotes (inside, a backslash
// protects the next character); every piece is trimmed of blank, tab, CR
// and LF. Empty pieces between separators are kept; the text after the
// last separator is a piece only when it is not empty after trimming.
std::vector<shared_string> split_unquoted(const shared_string& text, char separator);

// The parts of a SIP URI. Header and parameter maps are in byte order of
// their names; a later entry of a name replaces an earlier one.
struct sip_uri_parts {
    shared_string scheme;
    shared_string user;
    shared_string password;
    shared_string host;
    shared_string port;
    std::map<shared_string, shared_string> headers;
    std::map<shared_string, shared_string> parameters;
};

sip_uri_parts parse_sip_uri(const shared_string& text);

// The parts of a name-addr value. Without a closed "<...>" only content is
// set (to the whole text). Parameter values keep their quotes; "tag" is
// kept apart from the parameters.
struct name_addr_parts {
    shared_string content;
    shared_string display_name;
    shared_string uri;
    shared_string tag;
    std::vector<std::pair<shared_string, shared_string>> parameters;
};

name_addr_parts parse_name_addr_parts(const shared_string& text);

// The entries of a Route or Record-Route value: split at commas outside
// quotes and angle brackets, trimmed, empty ones dropped.
std::vector<shared_string> split_sip_route(const shared_string& text);

// system.parseSipUri(text) -> {original, scheme, user, pass, host, port,
// headers, parameters}. The text is taken up to its first zero byte.
int js_parse_sip_uri(duk_context* ctx);
// system.parseSipContact(text) -> {content, name, uri, tag?, header}. The
// whole string is taken, zero bytes included.
int js_parse_sip_contact(duk_context* ctx);
// system.parseSipRoute(array, text): appends the entries to the array (an
// object; anything else raises the type error). The text is taken up to
// its first zero byte.
int js_parse_sip_route(duk_context* ctx);

} // namespace pbx
