// Template texts as administrators upload them to the web page store, and
// the placeholder texts of action URLs, dial plans and provisioning: the
// input is expanded as a template (it is also the page store's "fz.htm",
// so "{ssi file fz.htm}" includes it again) and substituted with and
// without variables. Without variables the substitution must give the
// input back unchanged. The tables are defined in memory with one
// extension for the click-to-dial directives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "db/schema.h"
#include "db/table.h"
#include "fuzz_tables.h"
#include "mail/neighbours.h"
#include "mail/templates/template_expansion.h"
#include "web/web_pages.h"

namespace template_expansion_fuzz_cpp {

using namespace pbx;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

shared_string click_to_dial(int32_t account, const shared_string& number)
{
    shared_string url("https://pbx.test/remote_call.htm?user=");
    url.append(shared_string(account));
    url.append("&dest=");
    url.append(number);
    return url;
}

int32_t setup()
{
    fuzz_tables::define_catalogue_columns();
    const int32_t row = fuzz_tables::add_row(tables::extensions, {{"first_name", "Jo"}, {"display_name", "Doe"}});
    const int32_t alias = fuzz_tables::add_row(tables::user_alias, {{"name", "41"}});
    return fuzz_tables::add_row(
        tables::users, {{"type", "extensions"}, {"id", shared_string(row)}, {"alias", shared_string(alias)}});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int32_t account = setup();
    mail_neighbours.click_to_dial_url = click_to_dial;
    const shared_string text(reinterpret_cast<const char*>(data), int(size));
    builtin_pages[shared_string("fz.htm")] = text;

    template_variables variables;
    variables[shared_string("x")] = shared_string("1");
    variables[shared_string("e")] = shared_string();
    variables[shared_string("n")] = shared_string("+1 \"2\" <3>");
    variables[shared_string("user")] = shared_string(account);
    mail_header_list headers;
    expand_template(text, 0, variables, shared_string("fz.htm"), headers);

    check(substitute_variables(text, template_variables()).equals(text));
    substitute_variables(text, variables);
    const std::vector<std::pair<shared_string, shared_string>> list = {{shared_string("x"), shared_string("{x}")}};
    substitute_variables(text, list);
    return 0;
}

} // namespace template_expansion_fuzz_cpp
