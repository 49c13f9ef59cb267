#pragma once
// The catalogue of uploaded audio files ("audiofiles") and the download of
// a call's packet capture:
//
//   /rest/system/audio[/<id>]           system administrators, every row
//   /rest/domain/<domain>/audio[/<id>]  the domain's administrators: its own
//                                       rows and the system-wide ones (empty
//                                       domain column); writes only its own
//   /rest/system/pcap?id=<cdr row>      system administrators, the file named
//                                       by the row's "p" column
//
// GET lists {"<id>":{"file","type","description","domain"},...}; POST makes
// a row and PUT changes one from the string members "type", "string" (the
// description) and, system-wide only, "domain"; DELETE removes the row and
// its file. Each answers the row id it wrote ("0" when a DELETE removed
// nothing). Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

void rest_system_audio(http_request& c, const shared_string& method, const shared_string& body,
                       const shared_string& id);
void rest_domain_audio(http_request& c, int32_t domain, const shared_string& method, const shared_string& body,
                       const shared_string& id);
void rest_system_pcap(http_request& c, const shared_string& method, const shared_string& query);

} // namespace pbx
