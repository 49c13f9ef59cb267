// Archive bytes of any form (forged sizes, names without NUL, missing
// padding, garbage between members) through read_tar and the configuration
// restore's validator: no crash, no read past the bytes. The members that
// read_tar returns, written again, read back the same.
#include "db/tar.h"

#include <cstdint>
#include <cstdlib>

#include "db/config_backup.h"

namespace tar_fuzz_cpp {

using namespace pbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    shared_string archive(reinterpret_cast<const char*>(data), int(size));
    tar_members members;
    read_tar(archive, members);
    validate_configuration_archive(archive);

    tar_writer writer(0, 0);
    for (const auto& [name, content] : members)
        writer.add_file(shared_string(name.data(), int(name.size())), content);
    std::vector<shared_string> out;
    writer.finish(out);
    shared_string again;
    for (const shared_string& chunk : out)
        again.append(chunk);
    tar_members back;
    read_tar(again, back);
    if (back.size() != members.size())
        abort();
    for (const auto& [name, content] : members) {
        auto found = back.find(name);
        if (found == back.end() || found->second.not_equals(content))
            abort();
    }
    return 0;
}

} // namespace tar_fuzz_cpp
