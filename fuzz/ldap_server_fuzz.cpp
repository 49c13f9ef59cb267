// The directory server on arbitrary input of an LDAP connection: framing,
// bind and extended requests of an unbound connection; then every
// top-level element taken as a search filter (text form and evaluation
// against an address-book row) and as a DN value.
#include <cstddef>
#include <cstdint>

#include "net/tcp_socket.h"
#include "prov/ldap/ldap_ber.h"
#include "prov/ldap/ldap_directory.h"
#include "prov/ldap/ldap_server.h"
#include "web/connection_table.h"
#include "web/http_request.h"

namespace ldap_server_fuzz_cpp {

using namespace pbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const shared_string bytes(reinterpret_cast<const char*>(data), int(size));
    http_request& c = create_connection();
    auto* record = new tcp_socket;
    record->references = 1;
    record->handle = -1;
    c.socket.record = record;
    c.kind = connection_ldap;
    const int32_t id = c.id;
    // In two reads, so that split elements are completed by the second.
    const int half = int(size / 2);
    c.input = bytes.left(half);
    ldap_process_request(c);
    if (http_request* same = find_connection(id)) {
        same->input.append(bytes.substr_from(half));
        ldap_process_request(*same);
        delete_connection(id);
    }

    const ldap_view view;
    const ldap_search_candidate candidate{ldap_kind_adrbook, 1};
    shared_string rest = bytes;
    int tag = 0;
    shared_string value;
    while (ber_read_tlv(rest, tag, value)) {
        ldap_filter_text(tag, value);
        ldap_match_filter(view, tag, value, candidate);
        ldap_dn_unescape(ldap_dn_escape(value));
        ber_write_tlv(tag, value);
    }
    return 0;
}

} // namespace ldap_server_fuzz_cpp
