// Result sets driven by a byte program and checked against std::set: every
// operation, copy-on-write sharing, the set operations and both directions
// of iteration must agree with the model.
#include "core/resultset.h"

#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

namespace resultset_fuzz_cpp {

using namespace pbx;

namespace {

// Aborts unless the set and the model hold the same ids in ascending order, walked from either
// end.
void check(const resultset& set, const std::set<int32_t>& model)
{
    if (set.size() != int32_t(model.size()))
        abort();
    auto m = model.begin();
    for (auto it = set.begin(); it != set.end(); ++it, ++m)
        if (m == model.end() || *it != *m)
            abort();
    if (m != model.end())
        abort();
    // The backward walk starts by stepping back from end() and stops on reaching end() again, so
    // stepping back from the first id, or from end() of an empty set, must give end().
    auto r = model.rbegin();
    auto it = set.end();
    for (--it; it != set.end(); --it, ++r)
        if (r == model.rend() || *it != *r)
            abort();
    if (r != model.rend())
        abort();
    // A block without a set bit must not stay in the map after erasures or intersections.
    for (const auto& [number, block] : set.blocks())
        if (bitset_next(block, 0) < 0)
            abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    resultset sets[2];
    std::set<int32_t> models[2];
    size_t i = 0;
    while (i + 3 <= size) {
        uint8_t op = data[i];
        // Ids are multiples of 3 from 0 to 2997: bytes 04 00 give 1024 * 3 % 3000 = 72.
        int32_t id = int32_t((uint32_t(data[i + 1]) << 8 | data[i + 2]) * 3 % 3000);
        if (op & 0x80)
            id = INT32_MAX - id; // the top of the id range
        i += 3;
        int s = op & 1;
        // Bit 0 picks the set, bits 1 to 3 the operation: 0x87 is case 3 on set 1 with a high id.
        switch ((op >> 1) % 8) {
        case 0:
        case 1:
            sets[s].insert(id);
            models[s].insert(id);
            break;
        case 2:
            sets[s].erase(id);
            models[s].erase(id);
            break;
        case 3: {
            resultset copy(sets[s]);
            copy.insert(id);
            // The source must still match its model without id, or the insert into the copy wrote
            // through shared blocks.
            check(sets[s], models[s]);
            sets[s] = copy;
            models[s].insert(id);
            break;
        }
        case 4: {
            sets[s] = resultset::intersection_of(sets[0], sets[1]);
            // Built apart because models[s] is itself one of the two inputs.
            std::set<int32_t> both;
            for (int32_t x : models[0])
                if (models[1].count(x))
                    both.insert(x);
            models[s] = both;
            break;
        }
        case 5:
            sets[s] = resultset::union_of(sets[0], sets[1]);
            models[s].insert(models[1 - s].begin(), models[1 - s].end());
            break;
        case 6:
            sets[s].erase_all(sets[1 - s]);
            for (int32_t x : models[1 - s])
                models[s].erase(x);
            break;
        case 7: {
            bool present = sets[s].find(id) != sets[s].end();
            if (present != (models[s].count(id) == 1))
                abort();
            break;
        }
        }
    }
    check(sets[0], models[0]);
    check(sets[1], models[1]);
    return 0;
}

} // namespace resultset_fuzz_cpp
