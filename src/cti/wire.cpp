#include "cti/wire.h"

#include "cti/csta/csta_dispatch.h"
#include "cti/csta/csta_transport.h"
#include "web/neighbours.h"

namespace pbx {

void wire_cti()
{
    web_neighbours.csta_process_request = csta_process_request;
    web_neighbours.csta_remove_session = csta_remove_session;
}

} // namespace pbx
