// The local file of an account's picture from any `picture` setting text
// (a user may store any text there): never a crash, and the result is
// either empty or "recordings/" followed by one plain file name, so that
// removing the picture never reaches a file outside "recordings".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "apps/mailbox/greetings.h"

namespace picture_file_fuzz_cpp {

using namespace pbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const shared_string picture(reinterpret_cast<const char*>(data), int(size));
    const shared_string file = picture_file_of(picture);
    if (file.empty())
        return 0;
    const std::string text(file.data(), size_t(file.length()));
    if (text.rfind("recordings/", 0) != 0)
        std::abort();
    const std::string name = text.substr(11);
    if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
        name.find("..") != std::string::npos)
        std::abort();
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            std::abort();
    return 0;
}

} // namespace picture_file_fuzz_cpp
