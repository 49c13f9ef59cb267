// Outside texts through the feature requests of phones: the body of an
// "as-feature-event" SUBSCRIBE, applied to one extension. The whole schema
// is defined in memory (no directory, so nothing is written to disk) with
// one domain, one extension and its subscription row; every service of
// later subsystems keeps its default.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "accounts/account_settings.h"
#include "db/schema.h"
#include "db/table.h"
#include "presence/phone_features.h"

namespace phone_features_fuzz_cpp {

using namespace pbx;

namespace {

struct rows {
    int32_t domain;
    int32_t extension;
    int32_t subscription;
    rows()
    {
        for (const table_definition& t : table_catalogue)
            if (t.plain)
                for (int32_t c = 0; c < t.column_count; ++c)
                    t.plain->add_column(t.columns[c].name, t.columns[c].indexed, false);
        domain = tables::domains.create(false);
        const int32_t row = tables::extensions.create(false);
        extension = tables::users.create(false);
        tables::users.set(extension, "type", "extensions", false, false);
        tables::users.set(extension, "id", shared_string(row), false, false);
        tables::users.set(extension, "domain", shared_string(domain), false, false);
        subscription = tables::registrations.create(false);
        tables::registrations.set(subscription, "fuser", shared_string(extension), false, false);
        tables::registrations.set(subscription, "adr", "udp:192.0.2.1:5060", false, false);
    }
};

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static rows r;
    apply_phone_feature_event(r.extension, r.subscription,
                              shared_string(reinterpret_cast<const char*>(data), int(size)));

    // Do-not-disturb is a flag; the no-answer time is whole rings of five
    // seconds, at most a thousand of them.
    const shared_string dnd = get_account_setting(r.extension, "dnd");
    check(dnd.empty() || dnd.equals("true") || dnd.equals("false"));
    const shared_string timeout = get_account_setting(r.extension, "cfn_timeout");
    if (!timeout.empty()) {
        const int32_t seconds = timeout.to_int();
        check(seconds >= 0 && seconds <= 5000 && seconds % 5 == 0);
    }
    // The audit entries would pile up over a run.
    tables::extlog.remove_rows(tables::extlog.list("u", shared_string(r.extension)));
    return 0;
}

} // namespace phone_features_fuzz_cpp
