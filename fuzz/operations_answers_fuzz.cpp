// The answers the operations services take from outside: a software update
// list (first byte 0), a download's body with its digest check (1), the
// public-address service's answer (2) and a failover settings update from
// the REST body (3). Runs in an empty folder of its own, which is the update's
// root directory (in memory when it can be); the web client's requests
// are dropped after each input.
// Checks that no list entry leaves the root directory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "app/failover.h"
#include "app/metrics.h"
#include "app/swupdate.h"
#include "core/logging.h"
#include "net/neighbours.h"
#include "net/web_client.h"
#include "net/webclient_connection.h"

namespace operations_answers_fuzz_cpp {

using namespace pbx;

namespace {

std::string root;

void no_dns(const shared_string&, const shared_string&, const shared_string&) {}

// The program entry stays in the folder too.
shared_string program_file() { return shared_string((root + "/telmond").c_str()); }

bool prepare()
{
    // In memory where there is such a folder: the writes' fsync costs
    // nothing there.
    char in_memory[] = "/dev/shm/pbx_ops_fuzz_XXXXXX";
    char on_disk[] = "/tmp/pbx_ops_fuzz_XXXXXX";
    char* name = mkdtemp(in_memory);
    if (!name)
        name = mkdtemp(on_disk);
    if (!name || chdir(name) != 0)
        abort();
    root = name;
    net_neighbours.post_dns_request = no_dns;
    swupdate_program_file = program_file;
    logging_on = true;
    global_log.levels[log_category_webclient] = 9;
    global_log.levels[log_category_general] = 9;
    log_set_length(16);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = prepare();
    (void)ready;
    if (size == 0)
        return 0;
    const shared_string input(reinterpret_cast<const char*>(data + 1), int(size - 1));
    const header_list none;
    switch (data[0] % 4) {
    case 0:
        swupdate_list_answer(shared_string(), shared_string(), shared_string(), 200, input, none);
        for (const swupdate_entry& e : swupdate_list) {
            const shared_string path = swupdate_local_path(e.name);
            if (path.length() < int(root.size()) || !path.substr(0, int(root.size())).equals(root.c_str()))
                __builtin_trap();
        }
        break;
    case 1:
        if (!swupdate_list.empty())
            swupdate_file_answer(swupdate_list.front().link, shared_string(), shared_string(), 200, input, none);
        break;
    case 2:
        public_ip_answer(shared_string(), shared_string(), shared_string(), 200, input, none);
        break;
    default:
        failover_update(input);
        failover_json();
        failover_reset();
        break;
    }
    webclient_connections.clear();
    webclient_request_counts.clear();
    return 0;
}

} // namespace operations_answers_fuzz_cpp
