/*
 * Answers GET requests for an agent group's current calls and for its call records, as JSON text
 * put together piece by piece. Both handlers first go through acdlist_group, which resolves the
 * group and checks the caller and the method; when it returns false the refusal has already been
 * sent, so the handler must return without answering again. After that a resultset of row ids is
 * walked, each row becomes one object, and the finished array goes out through acdlist_answer. The
 * tables are only read here.
 */
#include "rest/resources/acd_call_lists.h"

#include "accounts/account_accessors.h"
#include "core/format_text.h"
#include "core/resultset.h"
#include "core/string_lists.h"
#include "db/indexed_table.h"
#include "db/schema.h"
#include "db/table.h"
#include "rest/access.h"
#include "rest/form_fields.h"
#include "rest/rest_common.h"
#include "web/http_request.h"

namespace pbx {

namespace {

constexpr int32_t acdcdr_default_size = 50;

// The agent group named by the query's "acd" in the user's domain; 0 when
// it names no account. The refusal is sent when the user may not read it.
bool acdlist_group(http_request& c, int32_t account, const shared_string& method, const shared_string& name,
                   int32_t& group)
{
    // An empty name skips the lookup, but group 0 still goes to is_acd_member, so that check
    // decides about a request without a group.
    group = name.empty() ? 0 : find_account(account_domain(account), name);
    if (!is_acd_member(c, account, group)) {
        send_plain_permission_denied(c);
        return false;
    }
    // The method is looked at after the membership, so a caller outside the group gets the
    // permission refusal whatever method was used.
    if (!method.equals("GET")) {
        send_unsupported_call(c, "REST: Unsupported call for ACD info");
        return false;
    }
    return true;
}

// The names of the extensions among the blank-separated account ids, as a
// JSON array.
shared_string acdlist_missed(const shared_string& ids)
{
    shared_string out("[");
    for (const shared_string& id : split_list(ids, ' ')) {
        const int32_t agent = id.to_int();
        // An id that is not an extension is dropped without leaving a gap, so the array can be
        // shorter than the id list.
        if (!is_extension(agent))
            continue;
        const shared_string name = account_name(agent);
        shared_string element;
        // %s writes the name as it stands, %j as a quoted JSON string: agents named 40 and bob
        // give [40,"bob"].
        format_text(element, is_bare_json_number(name, false) ? "%s" : "%j", 1, format_arg_string(name));
        // A length above 1 means that an element already follows the opening bracket. Counting ids
        // instead would put a stray comma after a skipped first id.
        if (out.length() > 1)
            out.append(",");
        out.append(element);
    }
    out.append("]");
    return out;
}

void acdlist_answer(http_request& c, const shared_string& body)
{
    c.send_rest_response(200, shared_string("Ok"), shared_string("application/json"), body);
}

shared_string acdcalls_element(int32_t row)
{
    const table& calls = tables::cobjs;
    shared_string out;
    json_members m(out);
    m.text("id", calls.get(row, "id"))
        .text("from", calls.get(row, "from"))
        .text("to", calls.get(row, "to"))
        .text("state", calls.get(row, "state"))
        .text("language", calls.get(row, "lang"));
    const shared_string start = calls.get(row, "ss");
    // An empty start leaves the member out altogether; raw with an empty value would break the
    // JSON.
    if (!start.empty()) {
        if (is_bare_json_number(start, true))
            m.raw("start", start);
        else
            m.text("start", start);
    }
    const int32_t agent = calls.get(row, "ia").to_int();
    // Without an agent in the row there is no "extension" member, so a reader must expect it to be
    // absent.
    if (agent != 0)
        m.text("extension", account_name(agent));
    m.text("stage", calls.get(row, "is")).raw("missed", acdlist_missed(calls.get(row, "missed")));
    m.close();
    return out;
}

shared_string acdcdr_element(int32_t row)
{
    indexed_table& records = tables::cdri;
    static const shared_string cid("cid"), e("e"), f("f"), t("t"), l("l"), code("c"), s("s"), di("di"), dr("dr"),
        dt("dt"), dh("dh"), dl("dl"), r("r"), ic("ic"), im("im"), i("i");
    const shared_string call = records.get(row, cid);
    // The rating is not in the cdri record: it comes from field r of the cdr row with the same
    // call id, while "reason" is field r of the cdri record itself. Without a call id or a
    // matching row the rating is an empty string.
    const int32_t rated = call.empty() ? 0 : tables::cdr.find(i, call);
    shared_string out;
    json_members m(out);
    m.text("id", call)
        .text("extension", account_name(records.get(row, e).to_int()))
        .text("from", records.get(row, f))
        .text("to", records.get(row, t))
        .text("language", records.get(row, l))
        .text("code", records.get(row, code))
        .text("start", records.get(row, s))
        .text("ivr", records.get(row, di))
        .text("ring", records.get(row, dr))
        .text("talk", records.get(row, dt))
        .text("hold", records.get(row, dh))
        .text("idle", records.get(row, dl))
        .text("reason", records.get(row, r))
        .text("codec", records.get(row, ic))
        .text("rating", rated > 0 ? tables::cdr.get(rated, r) : shared_string())
        .raw("missed", acdlist_missed(records.get(row, im)));
    m.close();
    return out;
}

} // namespace

void rest_user_acdcalls(http_request& c, int32_t account, const shared_string& method, const shared_string&,
                        const shared_string& query)
{
    shared_string name;
    get_form_field(query, "acd", name);
    int32_t group = 0;
    if (!acdlist_group(c, account, method, name, group))
        return;
    const resultset calls = tables::cobjs.list(shared_string("iu"), shared_string(group));
    shared_string out("[");
    for (resultset::iterator it = calls.begin(); *it > 0; it.next()) {
        if (out.length() > 1)
            out.append(",");
        out.append(acdcalls_element(*it));
    }
    out.append("]");
    acdlist_answer(c, out);
}

void rest_user_acdcdr(http_request& c, int32_t account, const shared_string& method, const shared_string&,
                      const shared_string& query)
{
    shared_string page, size, name, day;
    get_form_fields4(query, "page", page, "size", size, "acd", name, "day", day);
    int32_t group = 0;
    if (!acdlist_group(c, account, method, name, group))
        return;
    indexed_table& records = tables::cdri;
    const shared_string u("u"), ds("ds"), group_text(group);
    // With a day given, both the group and the day must match, so the count and the pages below
    // cover that day alone.
    const resultset selected = day.empty() ? records.list(u, group_text) : records.list2(u, group_text, ds, day);
    // Without a page the body is the bare number of selected records, not an array.
    if (page.empty()) {
        acdlist_answer(c, shared_string(selected.size()));
        return;
    }
    const int64_t per_page = size.to_int() < 1 ? acdcdr_default_size : size.to_int();
    // Pages count from 1, and anything lower reads as page 1. Page 3 with size 20 gives first =
    // 40, so positions 40 to 59 are sent. The product is taken in 64 bits because two large 32-bit
    // query values would overflow.
    const int64_t first = int64_t(page.to_int() < 1 ? 0 : page.to_int() - 1) * per_page;
    shared_string out("[");
    // A page past the last record yields "[]".
    if (first < selected.size()) {
        // Newest first: from the highest row id down, stopping at the
        // page's end.
        resultset::iterator it = selected.end();
        // end() stands behind the last row, so one step back is needed before the first read.
        it.prev();
        for (int64_t position = 0; *it > 0 && position < first + per_page; it.prev(), ++position) {
            // Records of earlier pages are stepped over one by one but not formatted.
            if (position < first)
                continue;
            if (out.length() > 1)
                out.append(",");
            out.append(acdcdr_element(*it));
        }
    }
    out.append("]");
    acdlist_answer(c, out);
}

} // namespace pbx
