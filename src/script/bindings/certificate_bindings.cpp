#include "script/bindings/certificate_bindings.h"

#include <string>
#include <vector>

#include <arpa/inet.h>

#include <duktape.h>

#include "core/logging.h"
#include "core/time_ms.h"
#include "crypto/certificate_record.h"
#include "crypto/certificate_request.h"
#include "crypto/builtin_certificates.h"
#include "crypto/certificate_store.h"
#include "crypto/der.h"
#include "db/schema.h"
#include "net/address.h"
#include "net/ip_utils.h"
#include "script/script_values.h"

namespace pbx {

namespace {

void log_script(int level, const char* text)
{
    if (log_enabled(log_category_script, level))
        log_add_message_global(0, shared_string(text), shared_string(), log_category_script, level);
}

// Copies the names (argument 0) and the subject's own enumerable
// properties (argument 1) into plain arrays of strings: [names, keys,
// values]. Run as a protected call, so that getters, proxies and the type
// error of a subject that is no object meet no native frame holding
// objects; non-strings become the empty text.
duk_ret_t copy_request_arguments(duk_context* ctx, void*)
{
    // Stack: names, subject.
    duk_push_array(ctx);
    if (duk_is_array(ctx, 0)) {
        duk_size_t n = duk_get_length(ctx, 0);
        if (n > duk_size_t(csr_name_limit))
            n = duk_size_t(csr_name_limit);
        for (duk_size_t i = 0; i < n; ++i) {
            duk_get_prop_index(ctx, 0, duk_uarridx_t(i));
            if (!duk_is_string(ctx, -1)) {
                duk_pop(ctx);
                duk_push_string(ctx, "");
            }
            duk_put_prop_index(ctx, -2, duk_uarridx_t(i));
        }
    } else {
        if (duk_is_string(ctx, 0))
            duk_dup(ctx, 0);
        else
            duk_push_string(ctx, "");
        duk_put_prop_index(ctx, -2, 0);
    }
    duk_require_object(ctx, 1);
    duk_push_array(ctx);
    duk_push_array(ctx);
    duk_enum(ctx, 1, DUK_ENUM_OWN_PROPERTIES_ONLY);
    duk_uarridx_t count = 0;
    while (duk_next(ctx, -1, 1)) {
        if (!duk_is_string(ctx, -1)) {
            duk_pop(ctx);
            duk_push_string(ctx, "");
        }
        // Stack: ..., keys, values, enumerator, key, value.
        duk_put_prop_index(ctx, -4, count);
        duk_put_prop_index(ctx, -4, count);
        ++count;
    }
    duk_pop(ctx);
    return 3;
}

// The strings of a plain array made by copy_request_arguments.
std::vector<shared_string> strings_of(duk_context* ctx, int index)
{
    std::vector<shared_string> out;
    const duk_size_t n = duk_get_length(ctx, index);
    for (duk_size_t i = 0; i < n; ++i) {
        duk_get_prop_index(ctx, index, duk_uarridx_t(i));
        out.push_back(js_get_string(ctx, -1));
        duk_pop(ctx);
    }
    return out;
}

// The bytes of a dotted IPv4 text or an IPv6 text (in brackets or not);
// empty for anything else.
shared_string address_of(const shared_string& text)
{
    std::string plain(text.data(), size_t(text.length()));
    if (plain.size() >= 2 && plain.front() == '[' && plain.back() == ']')
        plain = plain.substr(1, plain.size() - 2);
    if (plain.find('\0') != std::string::npos)
        return shared_string();
    unsigned char bytes[16];
    if (inet_pton(AF_INET, plain.c_str(), bytes) == 1)
        return shared_string(reinterpret_cast<const char*>(bytes), 4);
    if (inet_pton(AF_INET6, plain.c_str(), bytes) == 1)
        return shared_string(reinterpret_cast<const char*>(bytes), 16);
    return shared_string();
}

} // namespace

// generateCsr(names, subject, key) -> Uint8Array of the request's DER.
int js_generate_csr(duk_context* ctx)
{
    duk_set_top(ctx, 3);
    duk_dup(ctx, 0);
    duk_dup(ctx, 1);
    if (duk_safe_call(ctx, copy_request_arguments, nullptr, 2, 3) != DUK_EXEC_SUCCESS) {
        // The error stands in the first of the three result places.
        duk_pop_2(ctx);
        return duk_throw(ctx);
    }
    // Stack: names, subject, key, name list, keys, values.
    shared_string der;
    {
        certificate_record record;
        record.read_pem(shared_string(), shared_string(), js_get_string(ctx, 2));
        const std::vector<shared_string> names = strings_of(ctx, 3);
        const std::vector<shared_string> keys = strings_of(ctx, 4);
        const std::vector<shared_string> values = strings_of(ctx, 5);
        string_map subject;
        for (size_t i = 0; i < keys.size() && i < values.size(); ++i)
            subject[keys[i]] = values[i];
        if (record.rsa_n.empty() || record.rsa_d.empty())
            log_script(2, "Certificate request needs an RSA key");
        else
            make_certificate_request(record, der, names, subject);
    }
    js_push_buffer(ctx, der);
    return 1;
}

// parseKey(key) -> {e, d, p, q, n}, each a Uint8Array (empty without key).
int js_parse_key(duk_context* ctx)
{
    certificate_record record;
    // Without a certificate the read reports a mismatch; the key parts are
    // filled all the same.
    record.read_pem(shared_string(), shared_string(), js_get_string(ctx, 0));
    duk_push_object(ctx);
    const struct {
        const char* name;
        const shared_string* bytes;
    } parts[] = {{"e", &record.rsa_e}, {"d", &record.rsa_d}, {"p", &record.rsa_p}, {"q", &record.rsa_q},
                 {"n", &record.rsa_n}};
    for (const auto& part : parts) {
        js_push_buffer(ctx, *part.bytes);
        duk_put_prop_string(ctx, -2, part.name);
    }
    return 1;
}

// importCertificate(certificate, key, type) -> true when both were read,
// the key belongs to the certificate and the certificate names a host.
int js_import_certificate(duk_context* ctx)
{
    bool stored = false;
    {
        const shared_string certificate = js_get_string(ctx, 0);
        const shared_string key = js_get_string(ctx, 1);
        const shared_string type = js_get_string(ctx, 2);
        certificate_record record;
        const bool read = record.read_pem(shared_string("default"), certificate, key);
        // An empty key text reads as "nothing to check": no pair to import.
        if (read && !record.chain.empty() && !key.empty()) {
            if (record.names.empty()) {
                log_script(2, "Certificate without a name was not imported");
            } else {
                const shared_string& name = record.names.front();
                table& rows = tables::certificates;
                int32_t row = rows.find2(shared_string("subject"), name, shared_string("type"), type);
                if (row == 0) {
                    row = rows.create(true);
                    rows.set(row, "subject", name, false, false);
                }
                if (row > 0) {
                    rows.set(row, "private", key, false, false);
                    rows.set(row, "public", certificate, false, false);
                    rows.set(row, "type", type, true, true);
                    certificate_record added;
                    certificate_store_add(added, type, name, certificate, key);
                    stored = true;
                }
            }
        }
    }
    duk_push_boolean(ctx, stored);
    return 1;
}

// certificateValidity(name) -> whole seconds until the domain certificate
// of the name (or of its parent's wildcard) expires; 0 when none or expired.
int js_certificate_validity(duk_context* ctx)
{
    double seconds = 0;
    {
        const shared_string name = js_get_string(ctx, 0);
        const shared_string kind("domain");
        if (wildcard_name_match(kind, name) != certificate_store.end()) {
            certificate_record record;
            certificate_store_find(record, kind, name, false);
            const time_ms end = parse_asn1_time(record.not_after);
            const time_ms now = time_ms::now();
            if (end.value > now.value)
                seconds = double((end.value - now.value) / 1000);
        }
    }
    duk_push_number(ctx, seconds);
    return 1;
}

// getIP(destination) -> the local address toward it: dotted for IPv4,
// bracketed for IPv6; empty for a text that is no address.
int js_get_ip(duk_context* ctx)
{
    shared_string out;
    {
        const shared_string destination = address_of(js_get_string(ctx, 0));
        if (!destination.empty()) {
            const shared_string local = utils::get_ip_adr(destination);
            if (local.length() == 4 || local.length() == 16)
                out = ip_to_string(local, true);
        }
    }
    js_push_string(ctx, out);
    return 1;
}

int js_generate_key(duk_context* ctx)
{
    const int32_t bits = duk_is_number(ctx, 0) ? js_get_integer(ctx, 0) : 2048;
    shared_string pem;
    if (bits >= 2048 && bits <= 4096 && bits % 2 == 0)
        pem = new_rsa_key_pem(bits);
    js_push_string(ctx, pem);
    return 1;
}

} // namespace pbx
