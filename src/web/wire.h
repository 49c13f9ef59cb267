#pragma once
// The web server's services to the subsystems below it, assigned where the
// process starts.

namespace pbx {

// Assigns the network base's hooks for connection objects: the idle
// time-out, input and deletion of a connection by id, the number of open
// connections, and the connection object of a connection that the
// outbound tunnel forwards. An id that names no connection does nothing.
// Also hands the connections' HTTP requests to the request dispatch and
// their WebSocket input to the frame decoder, and lets the app's session
// restoration see the calls waiting for a woken mobile app (fcm_calls).
// Query strings and form bodies go to parse_form_parameters. FTP control
// connections, tunnel frames, provisioning files and "app/" requests go
// to their handlers here; the output of tunnel-borne streams and SIP
// answers to datagrams that came through a tunnel are framed back into
// their tunnel.
void wire_web();

} // namespace pbx
