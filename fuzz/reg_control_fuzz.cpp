// The registrar's control side on the texts a phone chose: the Event,
// From, To, Expires, Contact, instance, authorization user name and body of
// a REGISTER or SUBSCRIBE as the SIP side forwards them (bus message 42),
// then a refresh of the same Call-ID (43) and the live contacts of the
// extension. The input is split at line feeds into those eight texts. The
// schema lives in memory (no directory: nothing is written) with one domain
// whose star codes are set and two extensions; the answers posted to the
// server half are dropped after each run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "bus/queues.h"
#include "bus/registration_msgs.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "db/table.h"
#include "presence/live_contacts.h"
#include "presence/reg_control.h"

namespace reg_control_fuzz_cpp {

using namespace pbx;

namespace {

struct rows {
    int32_t domain;
    int32_t first;
    int32_t second;
    rows()
    {
        for (const table_definition& t : table_catalogue)
            if (t.plain)
                for (int32_t c = 0; c < t.column_count; ++c)
                    t.plain->add_column(t.columns[c].name, t.columns[c].indexed, false);
        domain = tables::domains.create(false);
        const int32_t alias = tables::domain_alias.create(false);
        tables::domain_alias.set(alias, "domain", shared_string(domain), false, false);
        tables::domain_alias.set(alias, "name", "localhost", false, false);
        tables::domains.set(domain, "code_dndt", "*78", false, false);
        tables::domains.set(domain, "code_agent_toggle", "*65", false, false);
        tables::domains.set(domain, "code_cfat", "*7", false, false);
        first = account("12");
        second = account("40");
    }
    int32_t account(const char* name)
    {
        const int32_t row = tables::extensions.create(false);
        const int32_t id = tables::users.create(false);
        tables::users.set(id, "type", "extensions", false, false);
        tables::users.set(id, "id", shared_string(row), false, false);
        tables::users.set(id, "domain", shared_string(domain), false, false);
        const int32_t alias = tables::user_alias.create(false);
        tables::user_alias.set(alias, "user", shared_string(id), false, false);
        tables::user_alias.set(alias, "domain", shared_string(domain), false, false);
        tables::user_alias.set(alias, "name", name, false, false);
        return id;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static rows r;
    const string_vector parts = split(shared_string(reinterpret_cast<const char*>(data), int(size)), '\n');
    auto part = [&](size_t i) { return i < parts.size() ? parts[i] : shared_string(); };
    register_request request;
    request.call_id = "fuzz-call";
    request.cseq = 1;
    request.event = part(0);
    request.from = part(1);
    request.to = part(2);
    request.expires = part(3);
    request.contact = part(4);
    request.instance = part(5);
    request.user_name = part(6);
    request.body = part(7);
    request.transport = "udp";
    request.connection = "tcp:1";
    request.source = address_port(shared_string("\x7f\x00\x00\x01", 4), 5060);
    registration_request(request);
    registration_request_update(request.call_id, request.expires, request.body);
    account_contacts contacts;
    get_account_contacts(contacts, r.first);
    if (contacts.registrations.size() > tables::registrations.size())
        std::abort();
    account_contacts_release(contacts);
    tables::registrations.clear();
    pbxsrv_soap();
    return 0;
}

} // namespace reg_control_fuzz_cpp
