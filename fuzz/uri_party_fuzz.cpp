// From and To values through the registrar's quick read of a URI's user and
// host, which must give what the whole name-address parse gives.
#include <cstddef>
#include <cstdint>

#include "core/shared_string.h"
#include "presence/reg_control.h"
#include "sip/name_addr.h"

#include "fuzz_check.h"

namespace uri_party_fuzz_cpp {

using namespace pbx;
using fuzz_check::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 512)
        return 0;
    const shared_string text(reinterpret_cast<const char*>(data), int(size));
    const uri_party quick = uri_party_of(text);
    const name_addr parsed = name_addr::from_text(text);
    const sip_uri& uri = parsed.uri();
    check(quick.user.equals(uri.user()));
    check(quick.host.equals(uri.host()));
    check(quick.tel == uri.scheme().equals("tel"));
    return 0;
}

} // namespace uri_party_fuzz_cpp
