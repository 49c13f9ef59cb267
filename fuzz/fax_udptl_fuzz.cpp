// UDPTL packets that any sender may send to a port in T.38 fax mode, taken
// by fax_receiver::receive_udptl: sequence numbers, secondaries, IFP and
// field lengths, HDLC frames and T.4 page data (with the line check and the
// PDF document at EOP).
//
// Input: byte 0 picks the state the receiver starts in (so page data is
// taken), then packets, each as one length byte and that many bytes.
#include <cstddef>
#include <cstdint>

#include "bus/queues.h"
#include "media/fax_receiver.h"
#include "media/media_files.h"

namespace fax_udptl_fuzz_cpp {

using namespace pbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    srv_run_mutex.lock("fax_udptl_fuzz", 1);
    {
        fax_receiver fax;
        fax.reset();
        fax.local_id = "fuzz";
        fax.file_name = "/nonexistent/fax-fuzz.pdf";
        fax.setup(1, 0, (data[0] & 0x10) ? 4 : 0);
        fax.state = data[0] % 10;
        size_t at = 1;
        while (at < size) {
            const size_t n = data[at] < size - at - 1 ? data[at] : size - at - 1;
            fax.receive_udptl(shared_string(reinterpret_cast<const char*>(data + at + 1), int(n)));
            fax.tick();
            at += 1 + n;
        }
    }
    media_files_reset();
    srv_run_mutex.unlock("fax_udptl_fuzz", 1);
    return 0;
}

} // namespace fax_udptl_fuzz_cpp
