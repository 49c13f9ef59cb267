#pragma once
// What the CDR code and the other links need of subsystems built after
// them. Each member has a documented default (never null); the owner
// assigns its own function at start-up and tests assign fakes.
#include <cstdint>
#include <string_view>

#include "core/shared_string.h"

namespace pbx {

class tcp_connection;

// The two kinds of database client the main loop serves.
enum class database_link_kind { mongodb, mariadb };
// A database client's handlers of its key's bytes read and of the close.
using database_receive_function = void (*)(const shared_string& key, const shared_string& data);
using database_closed_function = void (*)(const shared_string& key);

struct link_service_neighbours {
    // timezone_entry::get_time (time zones): the UTC seconds of a local
    // wall time in the named zone; 0 unless the year is 2000..2099 and the
    // other fields are in range. Default: the wall time taken as UTC, as
    // for a zone that the zone map does not know.
    uint32_t (*zone_time)(std::string_view zone, int year, int month, int day, int hour, int minute, int second);
    // gray_image::write_png (scripting): the bytes of an 8-bit grey-plus-
    // alpha PNG (colour type 4) of the two planes, width * height bytes
    // each, row by row from the top. Default: the empty text.
    shared_string (*write_gray_png)(int width, int height, const shared_string& grey, const shared_string& alpha);
    // soap_wrap_envelope (SOAP server): the body inside the SOAP 1.1
    // envelope and its Body element, ended by CR LF. Default: the body as
    // it is.
    shared_string (*soap_wrap_envelope)(const shared_string& body);

    // ---- the main loop's list of hotel PMS links (start-up) ----
    // Enters a link under key (made on first use, kept until pms_unwatch)
    // and gives the connection the loop watches for it: pending output is
    // flushed when the socket is writable, bytes read go to receive and an
    // empty read (the peer closed) to closed, each with the domain id. The
    // reference stays valid until pms_unwatch of the key. Default: a
    // connection of the links' own that no loop watches.
    tcp_connection& (*pms_watch)(const shared_string& key, int32_t domain,
                                 void (*receive)(int32_t domain, const shared_string& data),
                                 void (*closed)(int32_t domain));
    // Takes the key's link off the list and destroys its connection (the
    // socket closes). Default: destroys the links' own connection of the
    // key; nothing for a key that is not there.
    void (*pms_unwatch)(const shared_string& key);

    // ---- the main loop's lists of database links (start-up) ----
    // Enters a client connection under key in the loop's list of its kind
    // (made on first use, kept until database_unwatch) and gives the socket
    // the loop watches: pending output is flushed when it is writable, bytes
    // read go to receive; on an empty read (the server closed) the loop logs
    // the loss, closes the socket and calls closed, each with the key. The
    // reference stays valid until database_unwatch of the kind and key.
    // Default: a connection of the links' own that no loop watches.
    tcp_connection& (*database_watch)(database_link_kind kind, const shared_string& key,
                                      database_receive_function receive, database_closed_function closed);
    // Takes the key's link off the list of its kind and destroys its
    // connection (the socket closes). Default: destroys the links' own
    // connection; nothing for a key that is not there.
    void (*database_unwatch)(database_link_kind kind, const shared_string& key);
};

extern link_service_neighbours links_neighbours;

} // namespace pbx
