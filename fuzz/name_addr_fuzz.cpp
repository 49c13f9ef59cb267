// Received header values through the name-address parser and writer and the
// parameter-list helpers.
#include "sip/name_addr.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace name_addr_fuzz_cpp {

using namespace pbx;

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// The list reader as it first was, one byte at a time with its quote state:
// the reference the faster walk must give the same values as.
shared_string reference_list_parameter(const shared_string& text, std::string_view name, char separator)
{
    const std::string_view v(text.data(), size_t(text.length()));
    const char* p = v.data();
    const int n = int(v.size());
    bool in_quotes = false;
    int item_from = 0;
    bool named = false;
    bool match = false;
    int value_from = 0;
    for (int i = 0; i <= n; ++i) {
        if (i < n) {
            const char c = p[i];
            if (in_quotes) {
                if (c == '\\' && i + 1 < n)
                    ++i;
                else if (c == '"')
                    in_quotes = false;
                continue;
            }
            if (c == '"') {
                in_quotes = true;
                continue;
            }
            if (c == '=' && !named) {
                int a = item_from, b = i;
                while (a < b && blank(p[a]))
                    ++a;
                while (b > a && blank(p[b - 1]))
                    --b;
                named = true;
                match = size_t(b - a) == name.size();
                for (int k = 0; match && k < b - a; ++k)
                    match = lower(p[a + k]) == lower(name[size_t(k)]);
                value_from = i + 1;
                continue;
            }
            if (c != separator)
                continue;
        }
        if (named && match) {
            int a = value_from, b = i;
            while (a < b && blank(p[a]))
                ++a;
            while (b > a && blank(p[b - 1]))
                --b;
            const shared_string value = text.substr(a, b - a);
            return value.at(0) == '"' ? unquote_string(value) : value;
        }
        item_from = i + 1;
        named = false;
        match = false;
    }
    return shared_string();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const shared_string text(reinterpret_cast<const char*>(data), static_cast<int>(size));

    name_addr v = name_addr::from_text(text);
    (void)v.display_name();
    (void)v.tag();
    (void)v.uri().user();
    (void)v.get_parameter("expires");
    // Untouched, the value leaves as it came.
    if (!v.text().equals(text))
        __builtin_trap();
    // Written from its parts: no line break and no NUL gets into the text
    // but those that a received URI or tag carried and that pass through.
    auto clean = [](const shared_string& s) {
        for (int i = 0; i < s.length(); ++i)
            if (s.at(i) == '\r' || s.at(i) == '\n' || s.at(i) == '\0')
                return false;
        return true;
    };
    if (!clean(quote_string(text)) || !clean(name_addr::quote_display_name(text, false)) ||
        !clean(name_addr::quote_display_name(text, true)))
        __builtin_trap();
    const bool clean_uri = clean(v.uri().to_string()) && clean(v.tag());
    name_addr changed = v;
    changed.set_display_name(text);
    changed.set_parameter("p", text);
    changed.mark_changed();
    const shared_string written = changed.text();
    const char* w = written.data();
    for (int i = 0; clean_uri && i < written.length(); ++i)
        if (w[i] == '\r' || w[i] == '\n' || w[i] == '\0')
            __builtin_trap();
    const name_addr again = name_addr::from_text(written);
    (void)again.uri().host();
    (void)again.to_string();

    (void)get_list_parameter(text, "nonce", ',');
    // The one-walk reader gives what each name gives alone.
    {
        static constexpr std::string_view names[] = {"nonce", "uri", "response", "username"};
        shared_string values[4];
        get_list_parameters(text, names, values, 4, ',');
        for (int k = 0; k < 4; ++k)
            if (!values[k].equals(get_list_parameter(text, names[k], ',')))
                __builtin_trap();
    }
    (void)get_list_parameter(text, "", ';');
    for (const char* name : {"nonce", "b", "x y", "", "RPORT"})
        for (const char separator : {',', ';'})
            if (!get_list_parameter(text, name, separator).equals(reference_list_parameter(text, name, separator)))
                __builtin_trap();
    for (int i = 0; i < 4; ++i)
        (void)get_list_item(text, i, ',');
    (void)unquote_string(text);
    (void)quote_string(text);
    return 0;
}

} // namespace name_addr_fuzz_cpp
