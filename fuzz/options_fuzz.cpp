// The command line: arguments (split at NUL bytes) through the option
// parser with the acting options replaced by recorders, then the key-log
// destination through its checks. Checks that a value option never takes a
// missing argument, that the exit code is one of -1, 0, 1, and that only a
// loopback destination opens the key-log socket.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/neighbours.h"
#include "app/options.h"
#include "app/startup.h"
#include "core/encoding.h"
#include "core/logging.h"
#include "crypto/tls/neighbours.h"
#include "db/settings_store.h"
#include "net/address.h"
#include "net/udp_socket.h"

namespace options_fuzz_cpp {

using namespace pbx;

namespace {

bool enter(const shared_string&) { return true; }
bool read_key(const shared_string& path, shared_string& content)
{
    content = path;
    return !path.empty();
}
void key_constant(const shared_string& constant)
{
    if (constant.length() > 16)
        __builtin_trap();
}
void install(const start_options&) {}
void uninstall() {}

FILE* sink = std::fopen("/dev/null", "w");

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    option_acts = {enter, read_key, key_constant, install, uninstall};
    option_output = sink;
    std::vector<std::string> args{"telmond"};
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(char(data[i]));
        }
    }
    args.push_back(current);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    start_options options;
    const int code = parse_options(int(args.size()), argv.data(), options);
    if (code < -1 || code > 1)
        __builtin_trap();
    // The values point into this input: back to the defaults.
    settings_file_name = "pbx.xml";
    service_mode = true;

    if (code == -1 && !options.key_log_address.empty()) {
        logging_on = false;
        key_log_socket.close();
        open_key_log(options.key_log_address);
        if (key_log_socket.is_open() && !key_log_destination_allowed(key_log_socket.destination.address))
            __builtin_trap();
        key_log_socket.close();
    }
    return 0;
}

} // namespace options_fuzz_cpp
