// A trunk's destination rules and a new call's request fields through
// match_dial_plan_ere and find_call_source. The input is six fields
// separated by line feeds: switches (the first byte's bits: global,
// use_epid, interoffice, loopback), the rule list, the Request-URI, To,
// From and Diversion (the rest). One domain with extension 201 (also
// reachable as +14155550201 and by the position id 911) and the trunk
// are made once, in memory.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "accounts/account_accessors.h"
#include "call/call_request.h"
#include "call/routing/call_source.h"
#include "db/schema.h"
#include "db/table.h"

namespace call_source_fuzz_cpp {

using namespace pbx;

namespace {

void define(table& t, const char* name)
{
    t.persistent = false;
    for (const table_definition& def : table_catalogue)
        if (std::strcmp(def.name, name) == 0)
            for (int32_t c = 0; c < def.column_count; ++c)
                t.add_column(shared_string(def.columns[c].name), def.columns[c].indexed, def.columns[c].encrypted);
}

struct rows {
    int32_t domain;
    int32_t trunk;
    rows()
    {
        define(tables::domains, "domains");
        define(tables::domain_alias, "domain_alias");
        define(tables::users, "users");
        define(tables::user_alias, "user_alias");
        define(tables::extensions, "extensions");
        define(tables::trunks, "trunks");
        define(tables::legs, "legs");
        define(tables::cells, "cells");
        domain = tables::domains.create(false);
        tables::domains.set(domain, "name", "a.example.com", false, false);
        tables::domains.set(domain, "country_code", "1", false, false);
        tables::domains.set(domain, "area_code", "415", false, false);
        const int32_t domain_alias = tables::domain_alias.create(false);
        tables::domain_alias.set(domain_alias, "domain", shared_string(domain), false, false);
        tables::domain_alias.set(domain_alias, "name", "a.example.com", false, false);
        const int32_t account = tables::users.create(false);
        const int32_t extension = tables::extensions.create(false);
        tables::users.set(account, "type", "extensions", false, false);
        tables::users.set(account, "id", shared_string(extension), false, false);
        tables::users.set(account, "domain", shared_string(domain), false, false);
        tables::users.set(account, "epid", "911", false, false);
        for (const char* name : {"201", "+14155550201"}) {
            const int32_t alias = tables::user_alias.create(false);
            tables::user_alias.set(alias, "user", shared_string(account), false, false);
            tables::user_alias.set(alias, "domain", shared_string(domain), false, false);
            tables::user_alias.set(alias, "name", name, false, false);
            if (tables::users.get(account, "alias").empty())
                tables::users.set(account, "alias", shared_string(alias), false, false);
        }
        trunk = tables::trunks.create(false);
        tables::trunks.set(trunk, "domain", shared_string(domain), false, false);
    }
};

const char* flag(bool on) { return on ? "true" : "false"; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static rows r;
    const char* bytes = reinterpret_cast<const char*>(data);
    shared_string fields[6];
    size_t start = 0;
    for (int f = 0; f < 6; ++f) {
        size_t end = start;
        while (end < size && (f == 5 || bytes[end] != '\n'))
            ++end;
        fields[f] = shared_string(bytes + start, int(end - start));
        start = end < size ? end + 1 : size;
    }
    const int switches = fields[0].at(0);
    tables::trunks.set(r.trunk, "global", flag(switches & 1), false, false);
    tables::trunks.set(r.trunk, "use_epid", flag(switches & 2), false, false);
    tables::trunks.set(r.trunk, "interoffice", flag(switches & 4), false, false);
    tables::trunks.set(r.trunk, "dial_extension", fields[1], false, false);

    call_request request;
    request.trunk = switches & 8 ? shared_string("lo") : shared_string(r.trunk);
    request.called_uri = sip_uri::from_text(fields[2]);
    request.to = name_addr::from_text(fields[3]);
    request.from = name_addr::from_text(fields[4]);
    request.diversion = name_addr::from_text(fields[5]);
    request.ppi = fields[4];

    int32_t domain = 0;
    account_alias alias;
    shared_string destination;
    match_dial_plan_ere(r.trunk, request.called_uri, request.to, request.from, request.diversion, domain, alias,
                        destination);
    // A destination found is an account of a known domain, or the trunk's
    // own domain for an inter-office one.
    if ((alias.account != 0 && domain != r.domain) || (alias.account == 0 && !destination.empty() && !(switches & 4)))
        __builtin_trap();

    call_source source;
    find_call_source(request, source);
    return 0;
}

} // namespace call_source_fuzz_cpp
