#include "rest/resources/cdr_call_lists.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <set>
#include <string>

#include "call/cdr_delivery.h"
#include "core/format_text.h"
#include "core/settings_reader.h"
#include "db/indexed_table.h"
#include "db/moh_mask.h"
#include "db/schema.h"
#include "db/table.h"
#include "rest/access.h"
#include "rest/form_fields.h"
#include "rest/rest_common.h"
#include "web/http_request.h"

namespace pbx {

namespace {

constexpr const char* cdl_unsupported = "REST: Unsupported call for domain admins";

void cdl_answer(http_request& c, const shared_string& body)
{
    c.send_rest_response(200, "Ok", "application/json", body);
}

// One end of a range: the decimal number the field starts with, 0 when it
// has none; values beyond the 32-bit range stay at its limit.
int64_t cdl_range_number(const shared_string& field)
{
    std::string text(field.data(), size_t(field.length()));
    // Only blanks and tabs may lead, as everywhere numbers are read.
    text.erase(0, std::min(text.size(), text.find_first_not_of(" \t")));
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '+' || text[0] == '-'))
        return 0;
    if (text[0] == '+' || text[0] == '-') {
        if (text.size() < 2 || !std::isdigit(static_cast<unsigned char>(text[1])))
            return 0;
    }
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str())
        return 0;
    if (value > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return value;
}

// A leg value as JSON: a decimal integer (blanks around, a sign) bare, any
// other text as a string.
shared_string cdl_leg_json(const shared_string& value)
{
    const std::string text(value.data(), size_t(value.length()));
    size_t at = text.find_first_not_of(" \t");
    size_t last = text.find_last_not_of(" \t");
    if (at != std::string::npos) {
        const std::string digits = text.substr(at, last + 1 - at);
        size_t first_digit = digits[0] == '-' || digits[0] == '+' ? 1 : 0;
        bool numeric = first_digit < digits.size() &&
                       digits.find_first_not_of("0123456789", first_digit) == std::string::npos;
        if (numeric) {
            errno = 0;
            const long long n = std::strtoll(digits.c_str(), nullptr, 10);
            if (errno == 0)
                return shared_string(int64_t(n));
        }
    }
    shared_string out;
    return format_text(out, "%j", 1, format_arg_string(value));
}

// The distinct values of the column over the legs of the call, in the
// order of first occurrence by ascending leg row.
shared_string cdl_legs(indexed_table& legs, const shared_string& call_id, const char* column)
{
    std::set<std::string> seen;
    shared_string out("[");
    const resultset rows = legs.list(shared_string("cid"), call_id);
    for (resultset::iterator it = rows.begin(); *it > 0; it.next()) {
        const shared_string value = legs.get(*it, shared_string(column));
        if (!seen.insert(std::string(value.data(), size_t(value.length()))).second)
            continue;
        if (seen.size() > 1)
            out.append(",");
        out.append(cdl_leg_json(value));
    }
    out.append("]");
    return out;
}

shared_string cdl_entry(int32_t row, int32_t domain, int mask_digits)
{
    indexed_table& cdr = tables::cdr;
    const shared_string call_id = cdr.get(row, shared_string("i"));
    shared_string from = cdr.get(row, shared_string("f"));
    shared_string to = cdr.get(row, shared_string("t"));
    if (mask_digits > 0) {
        from = mask_number(from, mask_digits);
        to = mask_number(to, mask_digits);
    }
    shared_string out;
    json_members m(out);
    m.number("id", row);
    m.text("call_id", call_id);
    m.number("domain", domain > 0 ? domain : cdr.get(row, shared_string("d")).to_int());
    m.text("from", from);
    m.text("to", to);
    m.text("start", cdr.get(row, shared_string("t0")));
    m.text("connect", cdr.get(row, shared_string("t1")));
    m.text("end", cdr.get(row, shared_string("t2")));
    m.text("rating", cdr.get(row, shared_string("r")));
    if (domain == 0)
        m.boolean("pcap", !cdr.get(row, shared_string("p")).empty());
    m.raw("extensions", cdl_legs(tables::cdre, call_id, "u"));
    m.raw("trunks", cdl_legs(tables::cdrt, call_id, "i"));
    m.close();
    return out;
}

void cdl_get(http_request& c, int32_t domain, const shared_string& piece)
{
    indexed_table& cdr = tables::cdr;
    if (piece.equals("count")) {
        const int64_t n = domain > 0 ? cdr.count(shared_string("d"), shared_string(domain)) : cdr.row_ids.size();
        cdl_answer(c, shared_string(n));
        return;
    }
    cdl_answer(c, cdr_range_json(domain, piece));
}

} // namespace

shared_string cdr_range_json(int32_t domain, const shared_string& range)
{
    indexed_table& cdr = tables::cdr;
    int64_t from = cdl_range_number(range.field(0, '-'));
    int64_t to = cdl_range_number(range.field(1, '-'));
    int mask_digits = 0;
    if (domain > 0 && tables::domains.get(domain, "lastdigits").equals("true")) {
        mask_digits = ctrl_read_registry(setting_cdr_last_digits).to_int();
    }
    const shared_string d(domain);
    shared_string out("[");
    bool first = true;
    for (int32_t row = domain > 0 ? cdr.last_where(shared_string("d"), d) : cdr.last(); row > 0;
         row = domain > 0 ? cdr.prev_where(row) : cdr.prev(row)) {
        if (from >= 1) {
            // Skipping would use up the whole range: nothing can follow.
            if (to <= from)
                break;
            --from;
            --to;
            continue;
        }
        if (to < 1)
            break;
        --to;
        if (cdr.get(row, shared_string("i")).empty())
            continue;
        if (!first)
            out.append(",");
        first = false;
        out.append(cdl_entry(row, domain, mask_digits));
    }
    out.append("]");
    return out;
}

void rest_system_cdr(http_request& c, const shared_string& method, const shared_string& piece)
{
    if (!is_system_admin(c)) {
        send_permission_denied(c);
        return;
    }
    if (!method.equals("GET")) {
        send_unsupported_call(c, cdl_unsupported);
        return;
    }
    cdl_get(c, 0, piece);
}

void rest_domain_cdr(http_request& c, int32_t domain, const shared_string& method, const shared_string&,
                     const shared_string& piece, const shared_string& query)
{
    if (!is_domain_admin(c, domain)) {
        send_permission_denied(c);
        return;
    }
    if (!method.equals("GET")) {
        send_unsupported_call(c, cdl_unsupported);
        return;
    }
    shared_string id;
    get_form_field(query, "id", id);
    if (!id.empty()) {
        indexed_table& cdr = tables::cdr;
        const int32_t row = id.to_int();
        if (row > 0 && cdr.exists(row) && cdr.get(row, shared_string("d")).to_int() == domain) {
            cdl_answer(c, cdr_json(domain, row));
        } else {
            send_not_found(c);
        }
        return;
    }
    cdl_get(c, domain, piece);
}

void rest_domain_calls(http_request& c, int32_t domain, const shared_string& method)
{
    if (!is_domain_admin(c, domain)) {
        send_permission_denied(c);
        return;
    }
    if (!method.equals("GET")) {
        send_unsupported_call(c, cdl_unsupported);
        return;
    }
    const table& calls = tables::cobjs;
    const resultset rows = calls.list("domain", shared_string(domain));
    shared_string out("[");
    bool first = true;
    for (resultset::iterator it = rows.begin(); *it > 0; it.next()) {
        const int32_t row = *it;
        if (!first)
            out.append(",");
        first = false;
        json_members(out)
            .text("id", calls.get(row, "id"))
            .text("from", calls.get(row, "from"))
            .text("to", calls.get(row, "to"))
            .text("start", calls.get(row, "t0"))
            .text("connect", calls.get(row, "t1"))
            .text("cmc", calls.get(row, "cmc"))
            .text("state", calls.get(row, "state"))
            .close();
    }
    out.append("]");
    cdl_answer(c, out);
}

} // namespace pbx
