// Index block files of an indexed table on arbitrary bytes (truncated
// records, huge counts and lengths, ids of 0 and below, unknown tags): the
// load never crashes or loops on a declared count, puts no id of 0 or below
// into the table, and leaves the indexes agreeing with the row set. A
// change made afterwards keeps them agreeing.
#include "db/indexed_table.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace index_block_fuzz_cpp {

using namespace pbx;

namespace {

bool enter_data_root()
{
    char name[] = "/tmp/pbx_index_fuzz_XXXXXX";
    std::string pattern = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/pbx_index_fuzz_XXXXXX" : name;
    return mkdtemp(pattern.data()) && chdir(pattern.c_str()) == 0;
}

void check(bool condition)
{
    if (!condition)
        abort();
}

void check_table(const indexed_table& t)
{
    std::map<int32_t, int32_t> rows_per_block;
    for (resultset::iterator it = t.row_ids.begin(); *it >= 0; it.next()) {
        check(*it > 0);
        ++rows_per_block[index_block_of(*it)];
    }
    for (const auto& [number, block] : t.blocks)
        check(block.row_count == (rows_per_block.count(number) ? rows_per_block[number] : 0));
    for (const auto& [number, count] : rows_per_block)
        check(t.blocks.count(number) == 1);
    for (const auto& [c, index] : t.column_indexes) {
        int32_t entered = 0;
        for (const auto& [value, ids] : index.ids_by_value) {
            check(!ids.empty());
            entered += ids.size();
            for (resultset::iterator it = ids.begin(); *it >= 0; it.next()) {
                check(t.row_ids.find(*it) != t.row_ids.end());
                check(index.value_by_row.get(*it).equals(value));
            }
        }
        check(entered == t.row_ids.size());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = enter_data_root();
    if (!ready)
        abort();
    if (size > (1 << 14))
        return 0;
    const shared_string text(reinterpret_cast<const char*>(data), int(size));

    // The reader alone: every record moves forward and stays in the text.
    index_reader reader(text);
    index_record record;
    int32_t last = 0;
    while (reader.next(record)) {
        check(reader.position() > last && reader.position() <= int32_t(size));
        last = reader.position();
        if (record.tag == 'i')
            for (int32_t n = 0; n < record.count; ++n)
                (void)reader.id(n);
    }

    std::filesystem::remove_all("t");
    std::filesystem::create_directories("t/index");
    std::ofstream("t/index/0.bin", std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));

    indexed_table t;
    t.add_column("a", true);
    t.add_column("n", false);
    t.add_column("b", true);
    t.load("t");
    check_table(t);

    // A few changes on what was read.
    const int32_t first = t.first();
    if (first > 0) {
        t.set(first, "a", "changed", false);
        t.set(first, "n", "plain", true);
        t.remove(t.last());
    }
    t.set(t.create(false), "b", "new", true);
    check_table(t);
    for (int32_t id = t.first(); id != 0; id = t.next(id))
        check(t.exists(id));
    return 0;
}

} // namespace index_block_fuzz_cpp
