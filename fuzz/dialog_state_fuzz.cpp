// The dialog state on the texts that callers and phones chose: the From and
// To of a call object (name-addr texts from SIP headers), its leg's Call-ID,
// the hunt group start time "ss", a "dialog_subscribe" list and the
// subscriber's User-Agent. The input is split at line feeds into those
// texts. Two calls ring an extension, a hunt group and an agent group; the
// lists are built, recalculated, cut for the phone and written as dialog-
// info documents; every document must be well formed at its ends. The
// schema lives in memory (no directory: nothing is written).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/text_utils.h"
#include "db/schema.h"
#include "db/table.h"
#include "presence/dialog_info.h"
#include "presence/dialog_lists.h"
#include "presence/dialog_state.h"

namespace dialog_state_fuzz_cpp {

using namespace pbx;

namespace {

struct rows {
    int32_t domain;
    int32_t extension;
    int32_t watcher;
    int32_t hunt;
    int32_t acd;
    rows()
    {
        for (const table_definition& t : table_catalogue)
            if (t.plain)
                for (int32_t c = 0; c < t.column_count; ++c)
                    t.plain->add_column(t.columns[c].name, t.columns[c].indexed, false);
        domain = tables::domains.create(false);
        tables::domains.set(domain, "name", "example.com", false, false);
        tables::domains.set(domain, "code_pickup", "*87", false, false);
        const int32_t alias = tables::domain_alias.create(false);
        tables::domain_alias.set(alias, "domain", shared_string(domain), false, false);
        tables::domain_alias.set(alias, "name", "example.com", false, false);
        extension = account("extensions", "12", &tables::extensions);
        watcher = account("extensions", "40", &tables::extensions);
        hunt = account("hunts", "hg", &tables::hunts);
        acd = account("acds", "ag", &tables::acds);
    }
    int32_t account(const char* type, const char* name, table* rows)
    {
        const int32_t row = rows->create(false);
        const int32_t id = tables::users.create(false);
        tables::users.set(id, "type", type, false, false);
        tables::users.set(id, "id", shared_string(row), false, false);
        tables::users.set(id, "domain", shared_string(domain), false, false);
        const int32_t alias = tables::user_alias.create(false);
        tables::user_alias.set(alias, "user", shared_string(id), false, false);
        tables::user_alias.set(alias, "domain", shared_string(domain), false, false);
        tables::user_alias.set(alias, "name", name, false, false);
        tables::users.set(id, "alias", shared_string(alias), false, false);
        return id;
    }
};

void check_document(dialog_list& list)
{
    shared_string doc;
    dialog_info_xml(list, doc, "sip:12@example.com");
    const std::string_view v(doc.data(), size_t(doc.length()));
    if (v.rfind("<?xml", 0) != 0 || v.size() < 16 || v.substr(v.size() - 16) != "</dialog-info>\r\n")
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static rows r;
    const string_vector parts = split(shared_string(reinterpret_cast<const char*>(data), int(size)), '\n');
    auto part = [&](size_t i) { return i < parts.size() ? parts[i] : shared_string(); };

    tables::users.set(r.extension, "dialog_subscribe", part(4), false, false);
    int32_t calls[2];
    for (int i = 0; i < 2; ++i) {
        const int32_t call = tables::cobjs.create(false);
        calls[i] = call;
        tables::cobjs.set(call, "from", part(0), false, false);
        tables::cobjs.set(call, "to", part(1), false, false);
        tables::cobjs.set(call, "ss", part(3), false, false);
        tables::cobjs.set(call, "type", i == 0 ? "attendant" : "hunt", false, false);
        tables::cobjs.set(call, "iu", shared_string(i == 0 ? r.acd : r.hunt), false, false);
        tables::cobjs.set(call, "is", i == 0 ? "ringing" : "stage1", false, false);
        const int32_t leg = tables::legs.create(false);
        tables::legs.set(leg, "ref", shared_string(call), false, false);
        tables::legs.set(leg, "ext", shared_string(r.extension), false, false);
        tables::legs.set(leg, "state", i == 0 ? "alerting" : "holding", false, false);
        tables::legs.set(leg, "cid", part(2), false, false);
        tables::cobjs.set(call, "leg", shared_string(leg), false, false);
    }
    const int32_t sub = tables::registrations.create(false);
    tables::registrations.set(sub, "fuser", shared_string(r.watcher), false, false);
    tables::registrations.set(sub, "user_agent", part(5), false, false);
    tables::registrations.set(sub, "to", part(1), false, false);

    for (int32_t account : {r.extension, r.hunt, r.acd}) {
        dialog_list list;
        dialog_state_for_account_type(r.domain, account, list);
        check_document(list);
        reduce_dialogs_for_phone(sub, list);
        check_document(list);
        calculate_dialog_state(account);
    }
    (void)may_subscribe_dialog(r.extension, r.watcher);
    (void)may_subscribe_dialog_by_pattern(r.extension, r.watcher);
    send_dialog_state_to_subscription(r.extension, sub);

    // The calls end: the states report them once as terminated.
    for (int32_t call : calls)
        tables::cobjs.remove(call);
    tables::legs.clear();
    for (int32_t account : {r.extension, r.hunt, r.acd}) {
        calculate_dialog_state(account);
        check_document(dialog_states[account]);
    }
    tables::registrations.clear();
    clear_dialog_states();
    return 0;
}

} // namespace dialog_state_fuzz_cpp
