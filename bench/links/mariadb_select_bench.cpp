// A SELECT of 100,000 rows of 4 columns from a MariaDB server on loopback
// (mariadbd of Debian, started by the benchmark on a temporary data
// directory) through our client, the rows consumed by the callback, against
// Debian's command-line client printing the same rows to /dev/null:
//
//   BM_mariadb_select_rows   our client, from the query to the callback
//                            (counter held_per_raw: the growth of the
//                            resident set from before the first query to
//                            its callback, over the raw bytes of the values;
//                            the pooled allocator keeps its blocks, so only
//                            the first query shows what the rows take)
//   BM_mariadb_cli_rows      mariadb --batch --skip-column-names -e, output
//                            to /dev/null (process start included)
//     Targets: our client within 1.5x of the command-line client; the rows
//     held in at most 2x their raw bytes.
//
// Figures: see the note at the end of this file.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "links/db/mariadb.h"
#include "net/tcp_socket.h"

using namespace pbx;

namespace {

struct select_bench_server {
    std::string dir;
    int port = 0;
    bool ready = false;

    select_bench_server()
    {
        char pattern[] = "/tmp/pbx_mariadb_bench_XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return;
        dir = pattern;
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
        close(s);
        port = ntohs(a.sin_port);
        if (std::system(("mariadb-install-db --no-defaults --user=root --skip-test-db --datadir=" + dir +
                         "/data >" + dir + "/install.log 2>&1")
                            .c_str()) != 0)
            return;
        std::system(("mariadbd --no-defaults --user=root --datadir=" + dir + "/data --bind-address=127.0.0.1 --port=" +
                     std::to_string(port) + " --socket=" + dir + "/sock --pid-file=" + dir +
                     "/pid --skip-log-bin >" + dir + "/server.log 2>&1 &")
                        .c_str());
        const std::string root = "mariadb --no-defaults -uroot --socket=" + dir + "/sock";
        for (int i = 0; i < 150; ++i) {
            if (std::system(("mariadb-admin --no-defaults -uroot --socket=" + dir + "/sock ping >/dev/null 2>&1")
                                .c_str()) != 0) {
                usleep(200000);
                continue;
            }
            ready = std::system((root + " -e \"CREATE DATABASE pbx; CREATE USER 'pbx'@'127.0.0.1' IDENTIFIED "
                                            "VIA mysql_native_password USING PASSWORD('pbx-pw'); GRANT ALL ON "
                                            "pbx.* TO 'pbx'@'127.0.0.1'; CREATE TABLE pbx.calls (id INT, caller "
                                            "VARCHAR(40), callee VARCHAR(40), seconds INT); INSERT INTO pbx.calls "
                                            "SELECT seq, CONCAT('sip:', 4000 + seq % 1000, '@pbx.example.com'), "
                                            "CONCAT('+1415555', LPAD(seq % 10000, 4, '0')), seq % 3600 FROM "
                                            "pbx.seq_1_to_100000;\"")
                                               .c_str()) == 0;
            break;
        }
        std::atexit([] {
            const select_bench_server& s = get();
            std::system(("mariadb-admin --no-defaults -uroot --socket=" + s.dir + "/sock shutdown >/dev/null 2>&1; rm -rf " +
                         s.dir)
                            .c_str());
        });
    }

    static select_bench_server& get()
    {
        static select_bench_server s;
        return s;
    }
};

struct select_bench_result {
    int64_t rows = 0;
    int64_t raw_bytes = 0;
    int64_t held_bytes = 0;
    bool done = false;
};

// The resident set in bytes.
size_t select_bench_heap_in_use()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return size_t(resident) * size_t(sysconf(_SC_PAGESIZE));
}
size_t select_bench_heap_before = 0;

void select_bench_consume(void* context, int32_t, int32_t status, const std::vector<mariadb_column>&,
                          const std::vector<mariadb_row>& rows)
{
    auto* r = static_cast<select_bench_result*>(context);
    r->done = true;
    if (status != 0)
        return;
    r->held_bytes = int64_t(select_bench_heap_in_use()) - int64_t(select_bench_heap_before);
    for (const mariadb_row& row : rows) {
        ++r->rows;
        for (const shared_string& v : row)
            r->raw_bytes += v.length();
    }
}

// Serves the client's sockets as the main loop does until the answer is in.
void select_bench_serve(const select_bench_result& r)
{
    for (int round = 0; round < 1000000 && !r.done; ++round) {
        for (auto& [key, c] : mariadb_connections) {
            tcp_connection* connection = c->connection;
            if (!connection || connection->handle() < 0)
                return;
            if (connection->wants_write())
                connection->send(shared_string());
            pollfd p{connection->handle(), POLLIN, 0};
            if (poll(&p, 1, 100) != 1)
                continue;
            const shared_string data = connection->receive();
            const shared_string k = key;
            if (data.empty()) {
                connection->close();
                mariadb_closed(k);
            } else {
                mariadb_receive(k, data);
            }
            break;
        }
    }
}

const char* const select_bench_sql = "SELECT id, caller, callee, seconds FROM calls";

void BM_mariadb_select_rows(benchmark::State& state)
{
    select_bench_server& server = select_bench_server::get();
    if (!server.ready) {
        state.SkipWithError("the MariaDB server did not start");
        return;
    }
    const shared_string address(("127.0.0.1:" + std::to_string(server.port)).c_str());
    select_bench_result last;
    static int64_t first_held = -1;
    for (auto _ : state) {
        select_bench_result r;
        select_bench_heap_before = select_bench_heap_in_use();
        mariadb_query(address, shared_string("pbx"), shared_string("pbx"), shared_string("pbx-pw"), &r,
                      shared_string(select_bench_sql), 1, select_bench_consume);
        select_bench_serve(r);
        if (r.rows != 100000) {
            state.SkipWithError("the SELECT did not give 100,000 rows");
            return;
        }
        last = r;
        if (first_held < 0)
            first_held = r.held_bytes;
    }
    state.counters["rows"] = double(last.rows);
    state.counters["raw_bytes"] = double(last.raw_bytes);
    state.counters["held_per_raw"] = last.raw_bytes ? double(first_held) / double(last.raw_bytes) : 0.0;
}

void BM_mariadb_cli_rows(benchmark::State& state)
{
    select_bench_server& server = select_bench_server::get();
    if (!server.ready) {
        state.SkipWithError("the MariaDB server did not start");
        return;
    }
    const std::string command = "mariadb --no-defaults --batch --skip-column-names -h127.0.0.1 -P" +
                                std::to_string(server.port) + " -upbx -ppbx-pw pbx -e '" + select_bench_sql +
                                "' >/dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("the command-line client failed");
            return;
        }
}

} // namespace

BENCHMARK(BM_mariadb_select_rows)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_mariadb_cli_rows)->Unit(benchmark::kMillisecond)->UseRealTime();

// Figures (Release build):
// cores 0-1 of a shared 8-core machine at load 17-19 (helpers' builds on
// the other cores), means of 3, wall time:
//   BM_mariadb_select_rows    52.3 ms (39 ms CPU)  [within 1.5x of the
//                             command-line client: 0.23x, met]
//   BM_mariadb_cli_rows        227 ms
//   held_per_raw               8.8                  [at most 2x: missed]
// 100,000 rows hold 4.46 MB of values. Each value is a view into the
// packet it came in (no copy), but a view is a 32-byte string object linked
// into its buffer's ring: 400,000 of them, with the row vectors and the
// packets' buffers, come to about 39 MB. Holding the rows in 2x their bytes
// would take a flat row form (one buffer and offsets per row) in place of
// the vectors of strings the callers read.
