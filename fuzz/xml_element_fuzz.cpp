// XML texts from outside (SOAP, CSTA, provisioning, sync answers) through the
// element parser, the child walk and the cutting functions.
#include "core/xml_element.h"

#include <cstddef>
#include <cstdint>

namespace xml_element_fuzz_cpp {

using namespace pbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const shared_string text(reinterpret_cast<const char*>(data), static_cast<int>(size));
    for (const bool document : {false, true}) {
        const xml_element e(text, document);
        shared_string a, b, c, d, f;
        e.child_texts("a", a, "b", b, "c", c, "d", d, "e", f);
        (void)e.attribute("id");
        (void)e.to_text(true);
    }

    // Every call on a non-empty buffer takes at least one byte off it.
    shared_string buffer = text;
    while (!buffer.empty()) {
        const int before = buffer.length();
        (void)xml_take_element(buffer);
        if (buffer.length() >= before) __builtin_trap();
    }
    buffer = text;
    while (!buffer.empty()) {
        const int before = buffer.length();
        (void)xml_take_element_by_name(buffer);
        if (buffer.length() >= before) __builtin_trap();
    }

    (void)xml_unescape(text);
    (void)strip_quotes(text);
    (void)xml_tag_content(text.left(3), text);
    return 0;
}

} // namespace xml_element_fuzz_cpp
