// The fuzz targets as tests: every target of fuzz/ is compiled into this
// program by the test build (its entry point renamed <target>_one_input),
// and "fuzz_replay <target> <folder>" feeds it an empty input and then each
// file of the folder once, in name order, so that a seed that crashes a
// target, or a change that breaks a target's code, fails the tests.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#define PBX_FUZZ_TARGET(name) extern "C" int name##_one_input(const uint8_t* data, size_t size);
#include "fuzz_targets.inc"
#undef PBX_FUZZ_TARGET

namespace {

struct target {
    const char* name;
    int (*one_input)(const uint8_t* data, size_t size);
};

const target targets[] = {
#define PBX_FUZZ_TARGET(name) {#name, name##_one_input},
#include "fuzz_targets.inc"
#undef PBX_FUZZ_TARGET
};

// One input in a block of its own of exactly its size (never null, also
// when empty), as libFuzzer hands it over: a read past its end is caught.
void run_once(const target& t, const std::vector<char>& bytes)
{
    const std::unique_ptr<uint8_t[]> input(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), input.get());
    t.one_input(input.get(), bytes.size());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <target> <folder of inputs>\n", argv[0]);
        return 2;
    }
    const target* t = nullptr;
    for (const target& each : targets)
        if (std::strcmp(each.name, argv[1]) == 0)
            t = &each;
    if (t == nullptr) {
        std::fprintf(stderr, "%s: no fuzz target %s\n", argv[0], argv[1]);
        return 2;
    }
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // A target without seeds gets the empty input only.
    for (const auto& entry : std::filesystem::directory_iterator(argv[2], error))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());

    run_once(*t, {});
    for (const std::filesystem::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (!in.eof() && in.fail()) {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], file.c_str());
            return 1;
        }
        run_once(*t, bytes);
    }
    std::printf("%s: %zu inputs\n", t->name, files.size() + 1);
    return 0;
}
