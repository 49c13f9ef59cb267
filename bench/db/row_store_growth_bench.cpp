// The call-record store as it grows: an indexed table "cdr" whose row files
// lie one each in one folder, with 0, 10,000 and 1,000,000 rows stored
// before, on the disk's file system (PBX_BENCH_DIR, default /tmp: not
// tmpfs, whose directories cost nothing like ext4's). The stored rows are
// made directly as files "<id>.xml" of the folder, empty (a directory entry
// and an inode each, as many as the store holds; their contents do not
// change how a name is found), and "index.txt" and an empty index folder
// let the table load without reading them.
//   BM_records_written/N: 100 call records as the end of calls writes them
//     (create, 6 sets, write_row) through the running write-behind, then
//     its flush: every file's temporary, the sync, the renames, the
//     directory's fsync.
//   BM_record_files_unsynced/N: the same 100 files' directory work alone:
//     the temporary made and written, renamed over its target; no sync.
//   BM_record_file_reads/N: a stored row's file opened and read, at random
//     ids, as a record asked for is read.
// Each figure against its own N = 0 in the same run: the target is at most
// 10 % more time per record at 10,000 and at 1,000,000 rows.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "core/shared_string.h"
#include "db/indexed_table.h"
#include "db/row_writer.h"

using namespace pbx;

namespace {

namespace fs = std::filesystem;

const char* const cdr_columns[] = {"i", "d", "f", "t", "w", "r", "p", "t0", "t1", "t2", "y", "calledback"};

shared_string text(const std::string& s) { return shared_string(s.data(), int(s.size())); }

// The store folders by their number of stored rows, made once per run and
// removed at its end.
class stores {
public:
    ~stores()
    {
        row_writer_stop();
        if (!root_.empty())
            fs::remove_all(root_);
    }
    // "<root>/<rows>/cdr" holding rows stored rows 1..rows.
    std::string folder(int rows)
    {
        auto found = made_.find(rows);
        if (found != made_.end())
            return found->second;
        if (root_.empty()) {
            const char* where = std::getenv("PBX_BENCH_DIR");
            std::string pattern = std::string(where ? where : "/tmp") + "/pbx_growth_XXXXXX";
            if (!mkdtemp(pattern.data()))
                std::abort();
            root_ = pattern;
        }
        const std::string dir = root_ + "/" + std::to_string(rows) + "/cdr";
        fs::create_directories(dir + "/index");
        for (int id = 1; id <= rows; ++id) {
            const std::string name = dir + "/" + std::to_string(id) + ".xml";
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0)
                std::abort();
            ::close(fd);
        }
        const std::string next = std::to_string(rows + 1);
        const int fd = ::open((dir + "/index.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, next.data(), next.size()) != ssize_t(next.size()))
            std::abort();
        ::close(fd);
        ::sync();
        made_[rows] = dir;
        return dir;
    }

private:
    std::string root_;
    std::map<int, std::string> made_;
};

stores& the_stores()
{
    static stores s;
    return s;
}

void BM_records_written(benchmark::State& state)
{
    const std::string dir = the_stores().folder(int(state.range(0)));
    row_writer_start();
    indexed_table t;
    for (const char* name : cdr_columns)
        t.add_column(name, std::string(name) == "i" || std::string(name) == "d" || std::string(name) == "y");
    t.write_behind = true;
    t.load(text(dir));
    const shared_string names[] = {"i", "d", "f", "t", "w", "y"};
    const shared_string values[] = {"3", "20261214", "1042", "+4930555123", "sip:42@example.com", "out"};
    for (auto _ : state) {
        for (int k = 0; k < 100; ++k) {
            const int32_t id = t.create(false);
            for (int c = 0; c < 6; ++c)
                t.set(id, names[c], values[c], false);
            t.write_row(id);
        }
        row_writer_flush();
    }
    state.SetItemsProcessed(state.iterations() * 100);
}

void BM_record_files_unsynced(benchmark::State& state)
{
    const std::string dir = the_stores().folder(int(state.range(0)));
    const std::string content(160, 'x');
    int next = int(state.range(0)) + 1000000;
    for (auto _ : state) {
        for (int k = 0; k < 100; ++k) {
            const std::string name = dir + "/" + std::to_string(++next) + ".xml";
            const std::string temporary = name + ".tmp";
            const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::write(fd, content.data(), content.size()) != ssize_t(content.size()))
                std::abort();
            ::close(fd);
            if (::rename(temporary.c_str(), name.c_str()) != 0)
                std::abort();
        }
    }
    state.SetItemsProcessed(state.iterations() * 100);
}

void BM_record_file_reads(benchmark::State& state)
{
    const int rows = int(state.range(0));
    const std::string dir = the_stores().folder(rows);
    // The empty store reads the same file again and again.
    std::mt19937 random(7);
    char buffer[4096];
    for (auto _ : state) {
        const int id = rows > 0 ? 1 + int(random() % unsigned(rows)) : 0;
        const std::string name = dir + (rows > 0 ? "/" + std::to_string(id) + ".xml" : std::string("/index.txt"));
        const int fd = ::open(name.c_str(), O_RDONLY);
        if (fd < 0)
            std::abort();
        benchmark::DoNotOptimize(::read(fd, buffer, sizeof buffer));
        ::close(fd);
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_records_written)->Arg(0)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_record_files_unsynced)->Arg(0)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_record_file_reads)->Arg(0)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
