#include "call/dialplan/languages.h"

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "core/settings_reader.h"
#include "db/schema.h"
#include "db/table.h"

namespace pbx {

namespace {

constexpr int setting_language_web = 188;

} // namespace

shared_string get_account_web_language(int32_t account)
{
    shared_string language;
    if (is_extension(account))
        language = get_account_setting(account, "lang_web");
    else if (is_conference(account))
        language = tables::conferences.get(tables::users.get(account, "id").to_int(), "language");
    if (!language.empty())
        return language;
    return get_domain_web_language(account_domain(account));
}

shared_string get_domain_web_language(int32_t domain)
{
    if (domain != 0) {
        const shared_string language = tables::domains.get(domain, "lang_web");
        if (!language.empty())
            return language;
    }
    return get_system_web_language();
}

shared_string get_system_web_language()
{
    const shared_string language = ctrl_read_registry(setting_language_web);
    return language.empty() ? shared_string("en") : language;
}

} // namespace pbx
