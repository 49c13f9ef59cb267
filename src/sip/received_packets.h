#pragma once
// Received SIP packets parsed by the thread that received them, before the
// server half takes them. The control half's receivers (the main loop for
// UDP datagrams and stream input) have time to spare while the server
// half's thread does all of SIP; parsing there moves the work that needs no
// server state off that thread.
//
// A receiver calls sip_prepare_received with the packet it posts and puts
// the returned ticket into the posted message; the server half's receive
// filter takes the parsed message back by that ticket (sip_take_prepared)
// and goes on exactly as if it had parsed the text itself. Nothing else
// changes: the posted message still carries the packet, its place in the
// bus queue gives the order, and a ticket that is not found (the store was
// full, or cleared) leaves the filter to parse the text as before.
//
// Threads: any control-half thread prepares, the server half takes; the
// store has its own lock. A prepared message is parsed from a private,
// pinned copy of the packet, and its fields are views of that copy or of
// buffers of its own: once stored, no thread but the taker touches its
// strings.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/shared_string.h"

namespace pbx {

class sip_message;

// Prepared messages kept at most: while the server half is that far
// behind, further packets are left for it to parse.
constexpr std::size_t sip_prepared_limit = 1024;

// Parses packet and keeps the message; its ticket (above 0), or 0 when
// nothing was kept (a packet of 4 bytes or less, a STUN-like first byte,
// or a full store).
int64_t sip_prepare_received(const shared_string& packet);
// The message of ticket, now the caller's; null when there is none.
// Messages of lower tickets that were never taken are forgotten on the way.
std::unique_ptr<sip_message> sip_take_prepared(int64_t ticket);

// Messages kept now; forgets them all (tests, server reset).
std::size_t sip_prepared_count();
void sip_clear_prepared();

} // namespace pbx
