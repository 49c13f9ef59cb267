// The answers of the outside services that action URLs and CRM links read:
// the input's first line is an identity service's answer to a login, the
// rest the body of a CRM answer (a Salesforce SOAP login answer, a contact
// query answer, a SugarCRM login, entry or contact list answer).
//
// Checked: an identity answer ends its pending login and either queues the
// action URL request (at the answer's endpoint, with the token marked
// secret) or calls the caller back exactly once; every CRM request queued
// carries its registry key as context and the bearer header marked secret.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "links/actionurl/action_url.h"
#include "links/crm/crm.h"
#include "net/neighbours.h"
#include "net/web_client.h"
#include "net/webclient_connection.h"

namespace outbound_answer_fuzz_cpp {

using namespace pbx;

namespace {

int outbound_fuzz_answers = 0;

void outbound_fuzz_answer(const shared_string&, const shared_string&, const shared_string&, int,
                          const shared_string&, const header_list&)
{
    ++outbound_fuzz_answers;
}

void outbound_fuzz_check_queue(bool crm_requests)
{
    for (const auto& [key, c] : webclient_connections)
        for (const web_request& r : c->queue) {
            for (const header_element& e : r.headers.elements)
                if ((e.name.equals("Authorization") || e.name.equals("X-Auth-Token")) && !e.secret)
                    std::abort();
            if (crm_requests && !r.context.equals("7:9"))
                std::abort();
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        net_neighbours.post_dns_request = [](const shared_string&, const shared_string&, const shared_string&) {};
        return true;
    }();
    (void)ready;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t eol = input.find('\n');
    const std::string_view first = input.substr(0, eol);
    const std::string_view rest = eol == std::string_view::npos ? std::string_view() : input.substr(eol + 1);
    const shared_string identity(first.data(), int(first.size()));
    const shared_string answer(rest.data(), int(rest.size()));

    // The web client counts requests per target and drops them past its
    // limit: each run starts with empty queues and counts.
    webclient_connections.clear();
    webclient_request_counts.clear();
    outbound_fuzz_answers = 0;
    const int32_t id = action_url_next_id;
    const int before = action_url_pending_count();
    action_url_open(0, shared_string("{\"url\":\"http://127.0.0.1:9/a?b\",\"auth\":\"rackspace\",\"region\":\"dfw\","
                                     "\"user\":\"u\",\"pass\":\"p\",\"body\":\"{token}\"}"),
                    {}, outbound_fuzz_answer, shared_string("c"));
    webclient_connections.clear();
    action_url_token_answer(shared_string(int(id)), shared_string(), shared_string(), 200, identity, header_list());
    if (action_url_pending_count() != before)
        std::abort();
    size_t queued = 0;
    for (const auto& [key, c] : webclient_connections)
        queued += c->queue.size();
    if (queued + size_t(outbound_fuzz_answers) != 1)
        std::abort();
    outbound_fuzz_check_queue(false);

    for (const char* type : {"sf", "sugar"}) {
        webclient_connections.clear();
        webclient_request_counts.clear();
        crm_registry_clear();
        crm link;
        link.login(shared_string("7"), shared_string("9"), shared_string("u"), shared_string("p"),
                   shared_string("https://127.0.0.1:9/rest"), shared_string("+14155551234"), shared_string(),
                   shared_string("Inbound"), shared_string("61000"), shared_string(), false, shared_string(type));
        crm copy = get_crm_object(shared_string("7:9"));
        copy.login_answer(answer);
        copy = get_crm_object(shared_string("7:9"));
        copy.log_call_task(answer);
        outbound_fuzz_check_queue(true);
    }
    webclient_connections.clear();
    crm_registry_clear();
    return 0;
}

} // namespace outbound_answer_fuzz_cpp
