#include "call/caller_records.h"

#include <string>

#include "accounts/number_forms.h"
#include "call/recording.h"
#include "core/format_text.h"
#include "core/random.h"
#include "core/string_lists.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "db/schema.h"
#include "plat/clock.h"
#include "sip/name_addr.h"

namespace pbx {

int (*client_matter_code_random)() = random_int;

namespace {

const shared_string caller_records_col_domain("domain");
const shared_string caller_records_col_user("user");
const shared_string col_number("number");
const shared_string caller_records_col_cmc("cmc");

// "YYYYMMDD" of UTC seconds.
shared_string utc_date(int64_t seconds)
{
    plat::broken_time t{};
    plat::utc_time(uint64_t(seconds < 0 ? 0 : seconds) * 1000, t);
    shared_string out;
    format_text(out, "%04d%02d%02d", 3, format_arg_int(t.year), format_arg_int(t.month), format_arg_int(t.day));
    return out;
}

shared_string client_matter_digits(int32_t n)
{
    std::string digits;
    for (int32_t i = 0; i < n; ++i)
        digits += char('0' + (client_matter_code_random() & 0xffff) % 10);
    return shared_string(digits.data(), int(digits.size()));
}

} // namespace

int32_t add_caller_to_address_book(int32_t call, int32_t domain, int32_t days)
{
    const name_addr from = name_addr::from_text(tables::cobjs.get(call, shared_string("from")));
    const shared_string caller = from.uri().number();
    if (caller.empty())
        return 0;
    const shared_string number = to_global_number(domain, 0, caller);

    table& adrbook = tables::adrbook;
    const shared_string domain_id(domain);
    const shared_string no_user;
    for (const char* column : {"number", "mobile", "fax"})
        if (const int32_t found = adrbook.find3(caller_records_col_domain, domain_id, caller_records_col_user, no_user,
                                                shared_string(column), number))
            return found;

    const int32_t row = adrbook.create(false);
    if (row == 0)
        return 0;
    adrbook.set(row, caller_records_col_domain, domain_id, false, false);
    adrbook.set(row, col_number, number, false, false);
    adrbook.set(row, shared_string("display_number"), caller, false, false);
    const shared_string display = from.display_name();
    string_vector words;
    for (const shared_string& word : split_list(display, ' '))
        words.push_back(word);
    if (words.size() < 2) {
        adrbook.set(row, shared_string("name"), display, false, false);
    } else {
        adrbook.set(row, shared_string("name"), words.back(), false, false);
        words.pop_back();
        adrbook.set(row, shared_string("first"), join(words, ' '), false, false);
    }
    if (days > 0)
        adrbook.set(row, shared_string("expires"),
                    utc_date(int64_t(time_ms::now().value / 1000) + int64_t(days) * 86400), false, false);
    adrbook.write_row(row, false);
    return row;
}

shared_string make_client_matter_code(int32_t call, int32_t domain, const shared_string& rule)
{
    if (rule.empty())
        return shared_string();
    const int32_t n = rule.substr_from(1).to_int();
    shared_string code;
    if (rule.at(0) == 'R') {
        const shared_string domain_id(domain);
        for (int draw = 1; draw <= 20; ++draw) {
            code = client_matter_digits(n);
            if (tables::adrbook.find2(caller_records_col_domain, domain_id, caller_records_col_cmc, code) == 0)
                break;
        }
    } else if (rule.at(0) == 'A') {
        table& domains = tables::domains;
        const shared_string col_last("last_cmc");
        std::string value = std::to_string(int64_t(domains.get(domain, col_last).to_int()) + 1);
        const size_t width = n > 0 ? size_t(n) : 0;
        if (value.size() < width)
            value.insert(0, width - value.size(), '0');
        code = shared_string(value.data(), int(value.size()));
        // The counter lives in the domain row; a domain that does not exist
        // is not made by it.
        if (domains.exists(domain)) {
            domains.set(domain, col_last, code, false, false);
            domains.write_row(domain, false);
        }
    }
    set_client_matter_code(call, code);
    return code;
}

} // namespace pbx
