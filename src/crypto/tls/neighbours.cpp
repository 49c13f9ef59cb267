#include "crypto/tls/neighbours.h"

namespace pbx {

tls_engine_neighbours tls_neighbours = {
    {nullptr, nullptr, nullptr}, // key_log
    nullptr, // receive_handshake
    nullptr, // receive_dtls_handshake
};

bool key_log_destination_allowed(const shared_string& address)
{
    auto byte = [&](int i) { return uint8_t(address.at(i)); };
    if (address.length() == 4)
        return byte(0) == 127;
    if (address.length() != 16)
        return false;
    for (int i = 0; i < 10; ++i)
        if (byte(i) != 0)
            return false;
    if (byte(10) == 0xFF && byte(11) == 0xFF)
        return byte(12) == 127;
    for (int i = 10; i < 15; ++i)
        if (byte(i) != 0)
            return false;
    return byte(15) == 1;
}

} // namespace pbx
