// Outside SIP texts that scripts hand to parseSipUri, parseSipContact and
// parseSipRoute: header values of requests, responses and trunk answers.
// The first byte picks the parser, the rest is its text. Besides never
// failing, the parts must stand in the text they came from.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <duktape.h>

#include "script/bindings/sip_parse_bindings.h"
#include "script/script_heap.h"
#include "script/script_host.h"

#include "fuzz_check.h"

namespace script_sip_parse_fuzz_cpp {

using namespace pbx;
using fuzz_check::check;

namespace {

duk_context* sip_fuzz_context()
{
    static duk_context* ctx = [] {
        duk_context* c = create_script_heap();
        init_script_globals(c);
        return c;
    }();
    return ctx;
}

std::string_view view(const shared_string& s)
{
    return std::string_view(s.data(), size_t(s.length()));
}

bool white(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool trimmed(const shared_string& s)
{
    return s.empty() || (!white(s.at(0)) && !white(s.at(s.length() - 1)));
}

// One system function called as a script calls it; the value stack ends
// as it was.
void call_script(const char* name, const uint8_t* data, size_t size, bool with_array)
{
    duk_context* ctx = sip_fuzz_context();
    const int top = duk_get_top(ctx);
    duk_get_global_string(ctx, "system");
    duk_get_prop_string(ctx, -1, name);
    duk_remove(ctx, -2);
    if (with_array)
        duk_push_array(ctx);
    duk_push_lstring(ctx, reinterpret_cast<const char*>(data), size);
    check(duk_pcall(ctx, with_array ? 2 : 1) == DUK_EXEC_SUCCESS);
    duk_pop(ctx);
    check(duk_get_top(ctx) == top);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 1 << 14)
        return 0;
    const uint8_t op = data[0];
    const shared_string text(reinterpret_cast<const char*>(data + 1), int(size - 1));
    const std::string_view whole = view(text);
    switch (op % 6) {
    case 0: {
        const sip_uri_parts uri = parse_sip_uri(text);
        for (const auto& [name, value] : uri.headers)
            check(!name.empty());
        for (const auto& [name, value] : uri.parameters)
            check(!name.empty());
        // Undecoded parts are pieces of the text.
        check(whole.find(view(uri.port)) != std::string_view::npos);
        // A scheme is read from the text, else it is "sip".
        check(uri.scheme.equals("sip") || uri.scheme.length() < text.length());
        break;
    }
    case 1: {
        const name_addr_parts parts = parse_name_addr_parts(text);
        check(whole.substr(0, size_t(parts.content.length())) == view(parts.content));
        check(trimmed(parts.uri) && whole.find(view(parts.uri)) != std::string_view::npos);
        for (const auto& [name, value] : parts.parameters)
            check(!name.empty());
        break;
    }
    case 2: {
        for (const shared_string& entry : split_sip_route(text))
            check(!entry.empty() && trimmed(entry) && whole.find(view(entry)) != std::string_view::npos);
        break;
    }
    case 3: {
        check(percent_decode(text).length() <= text.length());
        check(unquote_text(text).length() <= text.length());
        for (const shared_string& piece : split_unquoted(text, ';'))
            check(trimmed(piece));
        break;
    }
    case 4:
        call_script(op & 8 ? "parseSipUri" : "parseSipContact", data + 1, size - 1, false);
        break;
    default:
        call_script("parseSipRoute", data + 1, size - 1, true);
        break;
    }
    return 0;
}

} // namespace script_sip_parse_fuzz_cpp
