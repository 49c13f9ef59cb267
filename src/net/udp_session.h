#pragma once
// A UDP socket toward one peer that the main loop serves beside its
// listening sockets: the TFTP transfers of the provisioning. The loop
// watches every listed session's socket, hands a datagram with its sender
// to receive, and serves only the first readable session in list order per
// pass (serving one may end others); datagrams from blocked senders are
// dropped before receive.
#include <vector>

#include "net/address.h"
#include "net/udp_socket.h"

namespace pbx {

struct udp_session {
    udp_socket socket;
    void (*receive)(udp_session& session, const shared_string& data, const address_port& sender) = nullptr;
    void* owner = nullptr;
};

// The TFTP transfers, in creation order; their owner adds and removes them.
extern std::vector<udp_session*> tftp_sessions;

} // namespace pbx
