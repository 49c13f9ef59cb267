// The web server's text encodings on any bytes.
#include "core/url_encode.h"
#include "web/text_encoding.h"

#include <cstddef>
#include <cstdint>

namespace text_encoding_fuzz_cpp {

using namespace pbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const shared_string text(reinterpret_cast<const char*>(data), int(size));

    // Form decoding undoes the form encoding exactly.
    if (!form_decode(url_encode(text)).equals(text))
        __builtin_trap();
    if (form_decode(text).length() > text.length())
        __builtin_trap();

    // No markup survives escaping but the line breaks it writes.
    const shared_string html = html_escape(text);
    for (int i = 0; i < html.length(); ++i) {
        const char c = html.at(i);
        const bool stray_open = c == '<' && !html.substr(i, 5).equals("<br>\n");
        const bool stray_close = c == '>' && (i < 3 || !html.substr(i - 3, 4).equals("<br>"));
        if (stray_open || stray_close)
            __builtin_trap();
        if (c == '\r')
            __builtin_trap();
    }

    const shared_string type = mime_type_of(text);
    if (type.empty())
        __builtin_trap();
    return 0;
}

} // namespace text_encoding_fuzz_cpp
