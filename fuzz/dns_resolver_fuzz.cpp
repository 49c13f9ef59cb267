// Responses to a pending query as the resolver takes them in: the header
// comes from the input with the pending id, then the question the query
// asked (so the checks let the message through), then the rest of the
// input as answer and authority records. The records go through the CNAME
// chain, the record texts and the cache.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/callback.h"
#include "net/dns_resolver.h"

namespace dns_resolver_fuzz_cpp {

using namespace pbx;

namespace {

struct pending_query {
    int id = 0;
    std::string question;  // name, QTYPE and QCLASS as the query has them

    pending_query(const char* name, int type)
    {
        dns_resolver& r = the_dns_resolver;
        r.request_dns(name, type, callback_argument());  // no server: nothing is sent
        id = r.pending_by_key.at(dns_key(dns_canonical_name(name), type));
        const dns_request& request = r.pending_by_id.at(id);
        question.assign(request.query.data() + 12, size_t(request.query.length() - 12));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static pending_query queries[] = {{"www.example.test", dns_type_a}, {"_sip._udp.example.test", dns_type_srv},
                                      {"4.3.2.1.e164.arpa", dns_type_naptr}, {"v6.example.test", dns_type_aaaa}};
    if (size < 1)
        return 0;
    const pending_query& q = queries[data[0] % 4];
    data++;
    size--;
    std::string header(reinterpret_cast<const char*>(data), size < 12 ? size : 12);
    header.resize(12, '\0');
    header[0] = char(q.id >> 8);
    header[1] = char(q.id);
    header[4] = 0;
    header[5] = 1;  // one question: ours
    std::string message = header + q.question;
    if (size > 12)
        message.append(reinterpret_cast<const char*>(data) + 12, size - 12);
    dns_resolver& r = the_dns_resolver;
    r.process_answer(shared_string(message.data(), int(message.size())), q.id);
    if (r.dns_cache.size() > size + 8)
        __builtin_trap();
    r.clear_cache();
    return 0;
}

} // namespace dns_resolver_fuzz_cpp
