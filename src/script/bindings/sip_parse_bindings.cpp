#include "script/bindings/sip_parse_bindings.h"

#include <cstring>

#include <duktape.h>

#include "core/encoding.h"
#include "script/script_values.h"

namespace pbx {

namespace {

const shared_string& sip_parse_white()
{
    static const shared_string set(" \t\r\n");
    return set;
}

shared_string sip_trimmed(const shared_string& text)
{
    return text.trim_set(sip_parse_white());
}

// The text split at every separator, empty pieces included.
std::vector<shared_string> sip_split_plain(const shared_string& text, char separator)
{
    std::vector<shared_string> out;
    const char* p = text.data();
    const int n = text.length();
    int start = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] == separator) {
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    out.push_back(text.substr_from(start));
    return out;
}

// name=value pieces of the headers and parameters: name and value decoded,
// parts after the second ignored, an empty name dropped.
void sip_put_pair(std::map<shared_string, shared_string>& map, const shared_string& piece)
{
    const std::vector<shared_string> parts = sip_split_plain(piece, '=');
    const shared_string name = percent_decode(parts[0]);
    if (name.empty())
        return;
    map[name] = parts.size() > 1 ? percent_decode(parts[1]) : shared_string();
}

// ---- results as script values ----
//
// The results are built natively first; these fill the engine's values in
// a safe call, so that a setter or proxy of the script that throws cannot
// jump over the native strings' destructors.

duk_ret_t sip_push_uri(duk_context* ctx, void* udata)
{
    const auto& in = *static_cast<const std::pair<const shared_string*, const sip_uri_parts*>*>(udata);
    const sip_uri_parts& uri = *in.second;
    duk_push_object(ctx);
    js_put_string_property(ctx, "original", *in.first);
    js_put_string_property(ctx, "scheme", uri.scheme);
    js_put_string_property(ctx, "user", uri.user);
    js_put_string_property(ctx, "pass", uri.password);
    js_put_string_property(ctx, "host", uri.host);
    js_put_string_property(ctx, "port", uri.port);
    duk_push_object(ctx);
    for (const auto& [name, value] : uri.headers) {
        js_push_string(ctx, name);
        js_push_string(ctx, value);
        duk_put_prop(ctx, -3);
    }
    duk_put_prop_string(ctx, -2, "headers");
    duk_push_object(ctx);
    for (const auto& [name, value] : uri.parameters) {
        js_push_string(ctx, name);
        js_push_string(ctx, value);
        duk_put_prop(ctx, -3);
    }
    duk_put_prop_string(ctx, -2, "parameters");
    return 1;
}

duk_ret_t sip_push_contact(duk_context* ctx, void* udata)
{
    const name_addr_parts& parts = *static_cast<const name_addr_parts*>(udata);
    duk_push_object(ctx);
    js_put_string_property(ctx, "content", parts.content);
    js_put_string_property(ctx, "name", parts.display_name);
    js_put_string_property(ctx, "uri", parts.uri);
    if (!parts.tag.empty())
        js_put_string_property(ctx, "tag", parts.tag);
    duk_push_array(ctx);
    duk_uarridx_t i = 0;
    for (const auto& [name, value] : parts.parameters) {
        duk_push_array(ctx);
        js_push_string(ctx, name);
        duk_put_prop_index(ctx, -2, 0);
        js_push_string(ctx, value);
        duk_put_prop_index(ctx, -2, 1);
        duk_put_prop_index(ctx, -2, i++);
    }
    duk_put_prop_string(ctx, -2, "header");
    return 1;
}

// The array is the safe call's one argument; the result is undefined.
duk_ret_t sip_store_route(duk_context* ctx, void* udata)
{
    const std::vector<shared_string>& entries = *static_cast<const std::vector<shared_string>*>(udata);
    duk_uarridx_t n = duk_uarridx_t(duk_get_length(ctx, -1));
    for (const shared_string& entry : entries) {
        js_push_string(ctx, entry);
        duk_put_prop_index(ctx, -2, n++);
    }
    duk_push_undefined(ctx);
    return 1;
}

} // namespace

shared_string percent_decode(const shared_string& text)
{
    const char* p = text.data();
    const int n = text.length();
    if (!std::memchr(p, '%', size_t(n)))
        return text;
    shared_string out;
    out.reserve(n);
    for (int i = 0; i < n; ++i) {
        if (p[i] != '%') {
            out.append(p[i]);
            continue;
        }
        const int high = i + 1 < n ? hex_value(p[i + 1]) : -1;
        const int low = i + 2 < n ? hex_value(p[i + 2]) : -1;
        if (high >= 0 && low >= 0)
            out.append(char(high * 16 + low));
        i += 2;
    }
    return out;
}

shared_string unquote_text(const shared_string& text)
{
    const char* p = text.data();
    const int n = text.length();
    shared_string out;
    out.reserve(n);
    bool quoted = false;
    for (int i = 0; i < n; ++i) {
        const char c = p[i];
        if (!quoted) {
            if (c == '"')
                quoted = true;
            else
                out.append(c);
        } else if (c == '\\') {
            if (++i < n)
                out.append(p[i]);
        } else if (c == '"') {
            quoted = false;
        } else {
            out.append(c);
        }
    }
    return out;
}

std::vector<shared_string> split_unquoted(const shared_string& text, char separator)
{
    std::vector<shared_string> out;
    const char* p = text.data();
    const int n = text.length();
    bool quoted = false;
    int start = 0;
    for (int i = 0; i < n; ++i) {
        const char c = p[i];
        if (quoted) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == separator) {
            out.push_back(sip_trimmed(text.substr(start, i - start)));
            start = i + 1;
        }
    }
    const shared_string last = sip_trimmed(text.substr_from(start));
    if (!last.empty())
        out.push_back(last);
    return out;
}

sip_uri_parts parse_sip_uri(const shared_string& text)
{
    sip_uri_parts out;
    shared_string t = text;

    // Scheme: letters up to the first ":"; anything else means "sip" and
    // the whole text.
    {
        const char* p = t.data();
        const int n = t.length();
        shared_string scheme;
        bool complete = false;
        int i = 0;
        for (; i < n; ++i) {
            char c = p[i];
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
            if (c >= 'a' && c <= 'z') {
                scheme.append(c);
                continue;
            }
            complete = c == ':';
            break;
        }
        if (complete) {
            out.scheme = scheme;
            t = t.substr_from(i + 1);
        } else {
            out.scheme = "sip";
        }
    }

    const int at = t.find("@");
    if (at >= 0) {
        const shared_string info = t.left(at);
        t = t.substr_from(at + 1);
        const int colon = info.find(":");
        if (colon >= 0) {
            out.user = percent_decode(info.left(colon));
            out.password = percent_decode(info.substr_from(colon + 1));
        } else {
            out.user = info;
        }
    }

    const int question = t.find("?");
    if (question >= 0) {
        for (const shared_string& piece : sip_split_plain(t.substr_from(question + 1), '&'))
            if (!piece.empty())
                sip_put_pair(out.headers, piece);
        t = t.left(question);
    }

    const std::vector<shared_string> pieces = sip_split_plain(t, ';');
    for (size_t i = 1; i < pieces.size(); ++i)
        if (!pieces[i].empty())
            sip_put_pair(out.parameters, pieces[i]);

    const shared_string& first = pieces[0];
    const int n = first.length();
    if (n > 2 && first.at(0) == '[') {
        const int close = first.find("]");
        if (close >= 0) {
            out.host = first.substr(1, close - 1);
            out.port = first.substr_from(close + 1);
            if (out.port.at(0) == ':')
                out.port = out.port.substr_from(1);
        } else {
            out.host = first.substr(1, n - 2);
        }
    } else if (n > 0) {
        const int colon = first.find(":");
        if (colon >= 0) {
            out.host = percent_decode(first.left(colon));
            out.port = first.substr_from(colon + 1);
        } else {
            out.host = first;
        }
    }
    return out;
}

name_addr_parts parse_name_addr_parts(const shared_string& text)
{
    name_addr_parts out;
    out.content = text;
    const char* p = text.data();
    const int n = text.length();
    bool quoted = false;
    int open = -1;
    int close = -1;
    for (int i = 0; i < n && close < 0; ++i) {
        const char c = p[i];
        if (open >= 0) {
            if (c == '>')
                close = i;
        } else if (quoted) {
            if (c == '"' && (i == 0 || p[i - 1] != '\\'))
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '<') {
            open = i;
        }
    }
    if (close < 0)
        return out;

    out.content = text.left(close + 1);
    if (open > 0) {
        out.display_name = sip_trimmed(text.left(open));
        if (out.display_name.at(0) == '"')
            out.display_name = unquote_text(out.display_name);
    }
    if (close > open + 1)
        out.uri = sip_trimmed(text.substr(open + 1, close - open - 1));

    const shared_string rest = text.substr_from(close + 1);
    if (rest.empty())
        return out;
    for (const shared_string& piece : split_unquoted(rest, ';')) {
        const std::vector<shared_string> parts = split_unquoted(piece, '=');
        if (parts.size() == 1 && !parts[0].empty())
            out.parameters.emplace_back(parts[0], shared_string());
        else if (parts.size() == 2 && parts[0].equals("tag"))
            out.tag = parts[1];
        else if (parts.size() == 2 && !parts[0].empty())
            out.parameters.emplace_back(parts[0], parts[1]);
    }
    return out;
}

std::vector<shared_string> split_sip_route(const shared_string& text)
{
    std::vector<shared_string> out;
    const char* p = text.data();
    const int n = text.length();
    bool quoted = false;
    bool angled = false;
    int start = 0;
    // A virtual "," stands after the end: it ends the last entry unless a
    // quote or bracket is still open.
    for (int i = 0; i <= n; ++i) {
        const char c = i < n ? p[i] : ',';
        if (quoted) {
            if (c == '"' && (i == 0 || p[i - 1] != '\\'))
                quoted = false;
        } else if (angled) {
            if (c == '>')
                angled = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '<') {
            angled = true;
        } else if (c == ',') {
            const shared_string entry = sip_trimmed(text.substr(start, i - start));
            if (!entry.empty())
                out.push_back(entry);
            start = i + 1;
        }
    }
    return out;
}

int js_parse_sip_uri(duk_context* ctx)
{
    // Type checks raise before any native string exists.
    duk_require_string(ctx, 0);
    bool ok = false;
    {
        const shared_string text(duk_get_string(ctx, 0));
        const sip_uri_parts uri = parse_sip_uri(text);
        std::pair<const shared_string*, const sip_uri_parts*> in(&text, &uri);
        ok = duk_safe_call(ctx, sip_push_uri, &in, 0, 1) == DUK_EXEC_SUCCESS;
    }
    return ok ? 1 : duk_throw(ctx);
}

int js_parse_sip_contact(duk_context* ctx)
{
    duk_require_string(ctx, 0);
    bool ok = false;
    {
        duk_size_t n = 0;
        const char* p = duk_get_lstring(ctx, 0, &n);
        const name_addr_parts parts = parse_name_addr_parts(shared_string(p, int(n)));
        ok = duk_safe_call(ctx, sip_push_contact, const_cast<name_addr_parts*>(&parts), 0, 1) == DUK_EXEC_SUCCESS;
    }
    return ok ? 1 : duk_throw(ctx);
}

int js_parse_sip_route(duk_context* ctx)
{
    duk_require_string(ctx, 1);
    duk_require_object(ctx, 0);
    bool ok = false;
    {
        const std::vector<shared_string> entries = split_sip_route(shared_string(duk_get_string(ctx, 1)));
        duk_dup(ctx, 0);
        ok = duk_safe_call(ctx, sip_store_route, const_cast<std::vector<shared_string>*>(&entries), 1, 1) ==
             DUK_EXEC_SUCCESS;
    }
    return ok ? 1 : duk_throw(ctx);
}

} // namespace pbx
