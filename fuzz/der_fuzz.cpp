// The DER walk over arbitrary bytes: every element taken lies inside the
// input, every walk ends, what is written reads back, and the time reader
// and the certificate-file walk take any text.
#include "crypto/der.h"
#include "crypto/trusted_authorities.h"

#include "fuzz_check.h"

namespace der_fuzz_cpp {

using namespace pbx;
using fuzz_check::check;

namespace {

// Walks every element and, one level down, the elements inside it.
void walk(shared_string text, int depth, bool checked)
{
    const int total = text.length();
    int steps = 0;
    while (!text.empty()) {
        int before = text.length(), tag = 0;
        shared_string content;
        if (checked)
            read_certificate_der(text, tag, content);
        else
            der_take_any(text, tag, content);
        check(content.length() <= before);
        check(text.length() < before || tag == 0);
        if (tag == 0)
            break;
        check(++steps <= total);
        if (depth < 4 && (tag & 0x20))
            walk(content, depth + 1, checked);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    shared_string input(reinterpret_cast<const char*>(data + 1), int(size - 1));
    walk(input, 0, false);
    walk(input, 0, true);

    // Asking for one tag leaves the text alone or takes one element off.
    shared_string text = input, out;
    der_take(out, data[0], text);
    check(text.length() <= input.length());
    check(out.length() <= input.length());

    shared_string element;
    der_encode16(element, data[0], input);
    shared_string back = element, content;
    int tag = 0;
    der_take_any(back, tag, content);
    if (data[0] != 0) {
        check(tag == data[0]);
        check(content.equals(input));
    }
    der_encode(element, data[0] | 1, input);
    back = element;
    der_take_any(back, tag, content);
    check(content.equals(input));

    time_ms t = parse_asn1_time(input);
    (void)t;

    shared_string common_name, name_der;
    read_ca_name(common_name, name_der, input);
    check(common_name.length() <= input.length());
    return 0;
}

} // namespace der_fuzz_cpp
