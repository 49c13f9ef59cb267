#include "call/ringback.h"

#include "accounts/account_accessors.h"
#include "call/call_object.h"
#include "core/files.h"
#include "db/schema.h"

namespace pbx {

namespace {

// The file a ringback setting names; empty when it names none that exists.
shared_string existing_file(const shared_string& candidate)
{
    const shared_string file =
        candidate.is_number() ? tables::audiofiles.get(candidate.to_int(), shared_string("name")) : candidate;
    return !file.empty() && file_exists(file) ? file : shared_string();
}

} // namespace

shared_string get_ringback_file(int32_t account)
{
    const shared_string col_rb("rb");
    const bool busy = tables::legs.find2(shared_string("ext"), shared_string(account), shared_string("state"),
                                         shared_string(leg_state_connected)) != 0;
    const int32_t domain = account_domain(account);
    table& users = tables::users;
    table& domains = tables::domains;
    shared_string candidates[4];
    int n = 0;
    if (busy) {
        candidates[n++] = users.get(account, col_rb);
        candidates[n++] = domains.get(domain, shared_string("rbb"));
    }
    candidates[n++] = users.get(account, shared_string("rf"));
    candidates[n++] = domains.get(domain, col_rb);
    for (int i = 0; i < n; ++i) {
        const shared_string file = existing_file(candidates[i]);
        if (!file.empty())
            return file;
    }
    return shared_string("$t/ringback.wav");
}

} // namespace pbx
