#pragma once
// The CDR writer: the record of every call leg that the call objects
// remove. It reads the leg once, posts the charge to the domain's hotel PMS,
// stores the billing record, counts the call statistics, writes the "recs",
// "cdrt" and "cdre" rows (with the extension's CDR mail, last-call time and
// row limit), then hands the record to every configured destination:
// SOAP and JSON posts, mail, CSV files and fixed-format lines over TCP.
// Nothing here waits for a delivery. Control half, under ctrl_run_mutex.
//
// Destinations, as the administrator writes them: "json", "soap" and their
// TLS forms post to the target ("host[:port]/path"); a JSON post is sent
// again after a time-out, up to 10 times in all, so a receiver may see a
// record twice. "cdr" and "trunk..." entries are split at ':' into host,
// port and format, so a host cannot be written as an IPv6 literal.
#include <cstdint>
#include <vector>

#include "core/shared_string.h"
#include "links/cdr/cdr_formats.h"
#include "call/cdr_delivery.h"
#include "net/web_client.h"

namespace pbx {

// The system settings the writer reads (soap_cdr_adr: call/cdr_delivery.h).
constexpr int setting_cdr_file_name = 212;
constexpr int setting_cdr_format = 219;

// Writes the records of the leg (row of "legs") of the call object (row of
// "cobjs") while both rows still hold their values.
void write_cdr(int32_t call, int32_t leg);

// The values of the leg as the writer reads them at its start, with the
// end at now (ms since 1970). The recording lists are filled by the writer
// when it stores the "recs" rows.
cdr_leg cdr_leg_read(int32_t call, int32_t leg, uint64_t now_ms);

// One entry of the destination list: the scheme in lower case and the target
// (the text after the first ':' with its leading '/' removed); entry is the
// whole entry as written; of_domain is set for an entry of the domain's own
// list, whose files stay inside "cdr/<domain name>/" and its folders (a
// file entry that leads elsewhere writes nothing and logs, in APP at level
// 3, "CDR URL: File %s of domain %s is outside cdr/%s/").
struct cdr_destination {
    shared_string scheme;
    shared_string target;
    shared_string entry;
    bool of_domain = false;
};
// The domain's cdr_adr, then the system's soap_cdr_adr; entries separated by
// runs of blanks. Entries without ':' are left out.
std::vector<cdr_destination> cdr_destination_list(int32_t domain);

// Posts a trunk leg's charge to the domain's PMS link: only for the call
// type "extcall" and a domain with a link. from and to are not used.
void send_pms_cdr(int32_t domain, const shared_string& call_type, const shared_string& charged_account,
                  const shared_string& remote_party, const shared_string& from, const shared_string& to,
                  const shared_string& start, int32_t duration, const shared_string& cost);

// The number of stored per-call CDR rows, for the metrics report.
int64_t cdr_rows_stored();

// The two network hand-offs of the deliveries. They are the web client's
// and the plain client's own; tests and benchmarks put counting stubs in.
struct cdr_delivery_calls {
    void (*post)(int domain, const shared_string& context, const shared_string& scheme, const shared_string& address,
                 const shared_string& path, const shared_string& body, const header_list& headers, int tries);
    void (*send_line)(int domain, const shared_string& host, int port, const shared_string& data);
};
extern cdr_delivery_calls cdr_delivery;

} // namespace pbx
