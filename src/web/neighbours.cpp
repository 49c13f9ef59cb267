#include "web/neighbours.h"

namespace pbx {

web_server_neighbours web_neighbours = {
    nullptr, // csta_process_request
    nullptr, // csta_remove_session
    nullptr, // ldap_process_request
    nullptr, // send_file_chunk
    nullptr, // get_localtime3
};

// Every member null: its documented default.
web_dispatch_neighbours web_dispatch = {};

} // namespace pbx
