// Path handling of names that come from outside: native_path never leaves a
// NUL, a '\' or a reserved character; safe_join never lets a name climb out
// of its base, start at the root or carry a NUL.
#include "core/files.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace files_fuzz_cpp {

using namespace pbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    shared_string input(reinterpret_cast<const char*>(data), int(size));

    shared_string native = native_path(input);
    std::string n(native.data(), size_t(native.length()));
    if (n.find_first_of(std::string("\\<>\"|?*:\0", 10)) != std::string::npos)
        abort();

    shared_string joined = safe_join(shared_string("base"), input);
    std::string j(joined.data(), size_t(joined.length()));
    if (j.empty())
        return 0;
    if (j.compare(0, 5, "base/") != 0 || j.find('\0') != std::string::npos)
        abort();
    // No component of the joined path is "..".
    size_t start = 0;
    while (start <= j.size()) {
        size_t end = j.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = j.size();
        if (j.compare(start, end - start, "..") == 0)
            abort();
        start = end + 1;
    }
    return 0;
}

} // namespace files_fuzz_cpp
