#pragma once
// The presence's seams to the web server's connections, filled as wire_web
// fills them, for tests that open real connection objects. The fixtures
// restore presence_neighbours when the test ends.
#include "presence/neighbours.h"
#include "web/connection_table.h"

namespace presence_test {

inline void use_web_connections()
{
    pbx::presence_services& p = pbx::presence_neighbours;
    p.web_clients = pbx::websocket_clients;
    p.send_to_web_client = pbx::send_websocket_text;
    p.web_connection_account = pbx::connection_account;
}

} // namespace presence_test
