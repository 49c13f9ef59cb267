#pragma once
// Inputs that stand for several reads of one socket: the pieces between the
// bytes 0xff 0xfe, in order, each handed over as one read.
#include <cstdint>

#include "core/shared_string.h"

namespace fuzz_reads {

// Calls read(piece) for each piece of [p, end); stops early when read
// returns false.
template <class Read>
void for_each_read(const uint8_t* p, const uint8_t* end, Read read)
{
    while (p <= end) {
        const uint8_t* q = p;
        while (q + 1 < end && !(q[0] == 0xff && q[1] == 0xfe))
            ++q;
        if (q + 1 >= end)
            q = end;
        if (!read(pbx::shared_string(reinterpret_cast<const char*>(p), int(q - p))))
            return;
        p = q + 2;
    }
}

} // namespace fuzz_reads
