#include "net/tunnel_frame.h"

namespace pbx {

shared_string make_tunnel_frame(int type, const shared_string& payload)
{
    const int n = payload.length();
    if (n > tunnel_max_payload)
        return shared_string();
    const char head[4] = {char(type & 0xFF), char((n >> 16) & 0xFF), char((n >> 8) & 0xFF), char(n & 0xFF)};
    shared_string frame(head, 4);
    frame.append(payload);
    return frame;
}

bool read_tunnel_frame(shared_string& buffer, int& type, shared_string& payload)
{
    if (buffer.length() < 4)
        return false;
    const int n = uint8_t(buffer.at(1)) << 16 | uint8_t(buffer.at(2)) << 8 | uint8_t(buffer.at(3));
    if (buffer.length() - 4 < n)
        return false;
    type = uint8_t(buffer.at(0));
    payload = buffer.substr(4, n);
    buffer = buffer.substr_from(4 + n);
    return true;
}

shared_string address_record_bytes(const address_port& ap)
{
    shared_string out = ap.address.length() == 16 ? ap.address : ap.address.left(4);
    while (out.length() < 4)
        out.append('\0');
    out.append(char((ap.port >> 8) & 0xFF));
    out.append(char(ap.port & 0xFF));
    return out;
}

address_port address_record_from_bytes(const shared_string& bytes)
{
    const int n = bytes.length() == 18 ? 16 : 4;
    shared_string address = bytes.left(n);
    while (address.length() < n)
        address.append('\0');
    const int port = uint8_t(bytes.at(n)) << 8 | uint8_t(bytes.at(n + 1));
    return address_port(address, port);
}

} // namespace pbx
