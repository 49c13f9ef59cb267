#pragma once
// What the CDR code and the other links need of subsystems built after
// them. Each member has a documented default (never null); the owner
// assigns its own function at start-up and tests assign fakes.
#include <cstdint>
#include <string_view>

#include "core/shared_string.h"

namespace pbx {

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
};

extern link_service_neighbours links_neighbours;

} // namespace pbx
