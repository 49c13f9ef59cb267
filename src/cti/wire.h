#pragma once
// The CSTA server's services to the folders below it, assigned where the
// process starts.

namespace pbx {

// Hands SOAP requests of the web server to the SOAP dispatcher, the input
// of CSTA connections to the CSTA dispatcher, and the end of
// a CSTA connection to the removal of its session and monitors; the changed
// features, registrations and dialog states of accounts, the end of a
// call's playback and the keys of IVR nodes to the CSTA events; the SOAP
// envelope to the outgoing SOAP messages of the links, and the IVR input
// and agent-group reports to their SOAP message writers.
void wire_cti();

} // namespace pbx
