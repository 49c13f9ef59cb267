/*
 * Lists, downloads, stores and deletes the rows of the certificates table on behalf of REST
 * callers. The entry point tests for a system administrator, reads "id" and "type" from the query
 * and passes the call to one helper by method; each helper sends exactly one answer itself. The
 * helpers share the table and the column names of cert_col(). Storing and deleting touch both the
 * table and the in-memory store under the same pair of type and subject, so the two steps belong
 * together.
 */
#include "rest/system/certs_resource.h"

#include <string>
#include <vector>

#include "core/json_value.h"
#include "crypto/certificate_record.h"
#include "crypto/certificate_store.h"
#include "crypto/der.h"
#include "crypto/trusted_authorities.h"
#include "db/schema.h"
#include "db/table.h"
#include "rest/access.h"
#include "rest/domain/domain_json.h"
#include "rest/form_fields.h"
#include "rest/rest_common.h"
#include "web/http_request.h"

namespace pbx {

namespace {

// The columns "private" and "public" are C++ keywords, so their fields carry longer names than the
// columns themselves.
struct cert_columns {
    shared_string private_key{"private"}, public_text{"public"}, subject{"subject"}, type{"type"};
};

const cert_columns& cert_col()
{
    // Built on the first call and kept, so the names do not depend on the order in which static
    // objects of different files are constructed.
    static const cert_columns names;
    return names;
}

void certs_unsupported(http_request& c) { send_unsupported_call(c, "REST: Unsupported call for domain admins"); }

void certs_list(http_request& c)
{
    const cert_columns& n = cert_col();
    table& certs = tables::certificates;
    std::string out = "[";
    for (int32_t row = certs.first(); row > 0; row = certs.next(row)) {
        // The text starts as "[", so a size of 1 means that no object has been written yet and no
        // comma is due.
        if (out.size() > 1)
            out += ',';
        out += "{\"id\":";
        out += std::to_string(row);
        out += ",\"subject\":";
        put_json_string(out, certs.get(row, n.subject));
        out += ",\"type\":";
        put_json_string(out, certs.get(row, n.type));
        out += ",\"cert\":\"certificate.cert\"}";
    }
    out += ']';
    answer_json(c, out);
}

// The certificates of one type with the issuer's first name and the end of
// the validity in seconds; 0 for a text that does not read as a
// certificate.
void certs_list_type(http_request& c, const shared_string& type)
{
    const cert_columns& n = cert_col();
    table& certs = tables::certificates;
    std::string out = "[";
    for (int32_t row = certs.first(); row > 0; row = certs.next(row)) {
        // Rows of another type are passed over before any parsing, so only the matching
        // certificates cost a read.
        if (!certs.get(row, n.type).equals(type))
            continue;
        // Read for its names and dates only: a listing checks no chain (the
        // authorities whose key cannot be checked are listed once when the
        // table is loaded, not on every look at the page).
        certificate_record record;
        record.read_pem(shared_string("default"), certs.get(row, n.public_text), shared_string());
        std::vector<shared_string> issuer_names;
        int64_t until = 0;
        // With an empty chain both values keep their defaults: the row is still listed, with an
        // empty issuer and 0 as its end.
        if (!record.chain.empty()) {
            asn1_parse(issuer_names, record.issuer, shared_string());
            // Milliseconds become whole seconds, so 1700000000999 is answered as 1700000000.
            until = int64_t(parse_asn1_time(record.not_after).value / 1000);
        }
        if (out.size() > 1)
            out += ',';
        out += "{\"id\":";
        out += std::to_string(row);
        out += ",\"subject\":";
        put_json_string(out, certs.get(row, n.subject));
        out += ",\"issuer\":";
        put_json_string(out, issuer_names.empty() ? shared_string() : issuer_names.front());
        out += ",\"until\":";
        out += std::to_string(until);
        out += '}';
    }
    out += ']';
    answer_json(c, out);
}

// Only the public column is read here, so the private key cannot slip into the download.
void certs_download(http_request& c, int32_t row)
{
    if (row <= 0 || !tables::certificates.exists(row)) {
        certs_unsupported(c);
        return;
    }
    c.send_file_content(tables::certificates.get(row, cert_col().public_text),
                        shared_string("application/x-x509-ca-cert"), shared_string());
}

void certs_store(http_request& c, const shared_string& body)
{
    const json_value posted(body);
    const shared_string type = posted.get_string("type");
    // Handled before the certificate texts are looked at, so a reload needs no other member. It
    // also means that "reload" can never be stored as a certificate's type.
    if (type.equals("reload")) {
        init_certificates(true);
        answer_json(c, shared_string("{}"));
        return;
    }
    const shared_string public_text = posted.get_string("public");
    const shared_string private_text = posted.get_string("private");
    // Read for its names and its key only: under the kind "server" or
    // "client" the chain would have to lead to an authority trusted
    // already, and no new authority could ever be added.
    certificate_record record;
    // Nothing has been written up to here, so a refused text leaves table and store as they were.
    // The test for names also guards the front() below, which needs at least one.
    if (!record.read_pem(shared_string("default"), public_text, private_text) || record.chain.empty() ||
        record.names.empty()) {
        certs_unsupported(c);
        return;
    }
    const cert_columns& n = cert_col();
    table& certs = tables::certificates;
    const shared_string name = record.names.front();
    // Subject and type together are the key: the same name under a second type gets a row of its
    // own, while a repeated pair overwrites the row and keeps its id.
    int32_t row = certs.find2(n.subject, name, n.type, type);
    if (row <= 0) {
        row = certs.create(true);
        certs.set(row, n.subject, name, false, false);
    }
    certs.set(row, n.private_key, private_text, false, false);
    certs.set(row, n.public_text, public_text, false, false);
    certs.set(row, n.type, type, false, false);
    // The values are set first and the row is written once, after the last of them.
    certs.write_row(row, true);
    certificate_record stored;
    // Uses the same type and name as the row, because certs_delete later finds the store's entry
    // by these two.
    certificate_store_add(stored, type, name, public_text, private_text);
    answer_json(c, shared_string("{}"));
}

void certs_delete(http_request& c, int32_t row)
{
    const cert_columns& n = cert_col();
    table& certs = tables::certificates;
    // A row without a subject is refused too, since the removal from the store goes by type and
    // subject.
    if (row <= 0 || !certs.exists(row) || certs.get(row, n.subject).empty()) {
        certs_unsupported(c);
        return;
    }
    // Must come before remove(): type and subject are read from the row, which is gone afterwards.
    certificate_store_remove(certs.get(row, n.type), certs.get(row, n.subject));
    certs.remove(row);
    answer_json(c, shared_string("\"ok\""));
}

} // namespace

void rest_system_certs(http_request& c, const shared_string& method, const shared_string& body,
                       const shared_string& query)
{
    if (!is_system_admin(c)) {
        send_permission_denied(c);
        return;
    }
    shared_string id, type;
    get_form_fields2(query, "id", id, "type", type);
    if (method.equals("GET")) {
        // The type wins when both fields are given, so ?id=5&type=x lists the type x and ignores
        // the id.
        if (!type.empty())
            certs_list_type(c, type);
        else if (!id.empty())
            certs_download(c, id.to_int());
        else
            certs_list(c);
    } else if (method.equals("POST")) {
        certs_store(c, body);
    } else if (method.equals("DELETE")) {
        certs_delete(c, id.to_int());
    } else {
        certs_unsupported(c);
    }
}

} // namespace pbx
