#pragma once
// The REST request of the fuzz targets that call resource handlers
// directly: a POST from 127.0.0.1 on a socket record of its own, in the one
// session "fuzzsessionaaaaaaaaa" of the given type and domain. The caller
// sets the session's other variables.
#include <cstdint>

#include "core/shared_string.h"
#include "net/tcp_socket.h"
#include "web/http_request.h"
#include "web/web_session.h"

namespace rest_fuzz {

inline pbx::web_session& start_request(pbx::http_request& c, int session_type, int32_t domain)
{
    auto* record = new pbx::tcp_socket;
    record->references = 1;
    record->remote = pbx::address_port(pbx::shared_string("\x7f\x00\x00\x01", 4), 40000);
    c.socket.record = record;
    c.version = "HTTP/1.1";
    c.headers = "POST /rest HTTP/1.1\r\n";
    const pbx::shared_string id("fuzzsessionaaaaaaaaa");
    pbx::web_session& s = pbx::find_or_create_session(id);
    s.type = session_type;
    s.set("domain", pbx::shared_string(domain));
    c.set_session(id);
    return s;
}

} // namespace rest_fuzz
