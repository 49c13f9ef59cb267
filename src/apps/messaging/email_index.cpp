/*
 * Keeps one process-wide map from address to a set of account ids. Adding and removing pass the
 * list through the same splitter and parser, so removing with the text that was added undoes it.
 * The lookup uses its argument as the key, with no trimming or parsing.
 */
#include "apps/messaging/email_index.h"

#include <map>

#include "core/resultset.h"
#include "core/string_lists.h"
#include "mail/smtp/email_message.h"

namespace pbx {

namespace {

struct emidx_less {
    bool operator()(const shared_string& a, const shared_string& b) const { return a.less(b); }
};

using emidx_map = std::map<shared_string, resultset, emidx_less>;

emidx_map& emidx_addresses()
{
    static emidx_map* map = new emidx_map;
    return *map;
}

const shared_string emidx_blanks(" \t\r\n");

// Calls use(address) for every valid address of the list.
template <class Use>
void emidx_each_address(const shared_string& addresses, Use use)
{
    for (const shared_string& field : split_list(addresses, ';')) {
        shared_string name, address;
        if (parse_email_address(field.trim_set(emidx_blanks), name, address) && !address.empty())
            use(address);
    }
}

} // namespace

void email_address_map_add(int32_t account, const shared_string& addresses)
{
    if (account <= 0)
        return;
    emidx_each_address(addresses, [&](const shared_string& address) {
        shared_string key = address;
        // The key stays in the map after the caller's list is gone, so the copy is isolated before
        // it is stored.
        key.isolate();
        emidx_addresses()[key].insert(account);
    });
}

void email_address_map_remove(int32_t account, const shared_string& addresses)
{
    emidx_each_address(addresses, [&](const shared_string& address) {
        const auto it = emidx_addresses().find(address);
        if (it == emidx_addresses().end())
            return;
        it->second.erase(account);
        // The loop runs over the parsed list and not over the map, so dropping the entry disturbs
        // no iterator still in use.
        if (it->second.empty())
            emidx_addresses().erase(it);
    });
}

int32_t email_address_account(const shared_string& address)
{
    const auto it = emidx_addresses().find(address);
    if (it == emidx_addresses().end() || it->second.empty())
        return 0;
    // With accounts 7 and 12 under one address the answer is 7, and 12 once 7 is removed.
    const int32_t first = *it->second.begin();
    return first > 0 ? first : 0;
}

void email_address_map_clear() { emidx_addresses().clear(); }

} // namespace pbx
