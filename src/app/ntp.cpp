#include "app/ntp.h"

#include "app/main_loop.h"
#include "core/byte_order.h"
#include "core/time_ms.h"
#include "core/usage.h"
#include "net/address.h"
#include "net/ip_utils.h"
#include "net/udp_socket.h"

namespace pbx {

namespace {

constexpr int packet_size = 48;
constexpr int mode_client = 3;
// Seconds from 1900-01-01 (the NTP era) to 1970-01-01.
constexpr uint64_t ntp_epoch_offset = 2208988800u;

} // namespace

shared_string ntp_answer(const shared_string& request, uint64_t now_ms, const shared_string& local_address)
{
    if (request.length() < packet_size || (request.at(0) & 7) != mode_client)
        return shared_string();
    char p[packet_size] = {};
    p[0] = 0x1C;  // leap indicator 0, version 3, mode 4 (server)
    p[1] = 2;     // stratum
    p[2] = 0;     // poll
    p[3] = char(0xEE); // precision -18
    if (local_address.length() == 4) {
        for (int i = 0; i < 4; ++i)
            p[12 + i] = local_address.at(i);
    } else {
        p[12] = 'I';
        p[13] = 'P';
        p[14] = 'v';
        p[15] = '6';
    }
    for (int i = 0; i < 8; ++i)
        p[24 + i] = request.at(40 + i);
    const uint32_t seconds = uint32_t(now_ms / 1000 + ntp_epoch_offset);
    const uint32_t fraction = (uint32_t(now_ms % 1000) * 4294967u) & 0xFFFF0000u;
    store_be32(p + 32, seconds);
    store_be32(p + 36, fraction);
    store_be32(p + 40, seconds);
    store_be32(p + 44, fraction);
    return shared_string(p, packet_size);
}

void ntp_server(udp_socket& socket, const shared_string& data, const address_port& sender)
{
    (void)socket;
    usage_scope scope("NTP server");
    if (data.length() < packet_size || (data.at(0) & 7) != mode_client)
        return;
    const shared_string answer =
        ntp_answer(data, time_ms::now().value, utils::get_ip_adr(sender.address));
    udp_socket& from = sender.address.length() == 16 ? ntp_socket_v6 : ntp_socket_v4;
    from.destination = sender;
    from.send(answer.data(), answer.length());
}

} // namespace pbx
