// Received header values through the name-address parser and writer and the
// parameter-list helpers.
#include "sip/name_addr.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace pbx;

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
    for (int i = 0; i < 4; ++i)
        (void)get_list_item(text, i, ',');
    (void)unquote_string(text);
    (void)quote_string(text);
    return 0;
}
