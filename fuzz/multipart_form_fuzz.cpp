// Multipart upload bodies as browsers and other clients send them: any
// bytes, with a boundary of any length (the first input byte gives it).
// The form takes views of the body: a value is empty, shares the body's
// buffer, or is a "[]" list (joined with blanks). A body without its
// closing delimiter leaves the form alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>

#include "web/forms/multipart_form.h"

namespace multipart_form_fuzz_cpp {

using namespace pbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const int boundary_length = data[0] % 72;
    if (size_t(boundary_length) + 1 > size)
        return 0;
    const char* p = reinterpret_cast<const char*>(data) + 1;
    const shared_string boundary(p, boundary_length);
    const shared_string body(p + boundary_length, int(size) - 1 - boundary_length);

    std::map<shared_string, shared_string> form;
    const bool read = read_multipart_form(form, body, boundary, 0);

    shared_string closing("\r\n--");
    closing.append(boundary);
    closing.append("--");
    if (read != (body.find(closing) >= 0))
        std::abort();
    if (!read && !form.empty())
        std::abort();
    for (const auto& [name, value] : form) {
        if (!value.empty() && !value.shares_buffer(body) && value.find(" ") < 0)
            std::abort();
    }
    return 0;
}

} // namespace multipart_form_fuzz_cpp
