/*
 * Serves a user's call history from the "cdre" table: GET returns one page of calls with totals,
 * POST marks a single call. rest_user_history checks the caller once and picks the handler, so
 * history_get and history_post rely on that check. Each listed row is turned into JSON by
 * call_history_json, which also derives the local number and the display name of both parties. The
 * two halves meet in the columns "rd" and "dl": what POST stores there decides which rows a later
 * GET lists or counts as missed.
 */
#include "rest/user/call_history_resource.h"

#include <string>

#include "accounts/account_accessors.h"
#include "accounts/number_forms.h"
#include "core/format_text.h"
#include "core/json_value.h"
#include "core/resultset.h"
#include "db/indexed_table.h"
#include "db/schema.h"
#include "rest/access.h"
#include "rest/form_fields.h"
#include "rest/rest_common.h"
#include "rest/user/number_display_name.h"
#include "sip/name_addr.h"
#include "web/http_request.h"

namespace pbx {

namespace {

// Column names held as ready shared_string objects, so that a page of calls does not build them
// again for each cell. history_post refers to some of them by member pointer.
struct history_names {
    shared_string i{"i"}, f{"f"}, t{"t"}, o{"o"}, u{"u"}, r{"r"}, idle{"idle"}, s{"s"}, c{"c"}, e{"e"};
    shared_string p{"p"}, vq{"vq"}, ct{"ct"}, cmc{"cmc"}, dtmf{"dtmf"}, y{"y"}, rd{"rd"}, xc{"xc"}, dl{"dl"};
};

const history_names& history_col()
{
    // Built on the first call and shared from then on.
    static const history_names names;
    return names;
}

// The "-number" and "-name" members of one party.
void history_party(json_members& item, const char* number_member, const char* name_member, int32_t domain,
                   int32_t account, const shared_string& stored)
{
    const name_addr party = name_addr::from_text(stored);
    // The stored number is first brought to its global form, because the name lookup needs that
    // form. The caller gets the number converted back to the domain's local form.
    const shared_string global = to_global_number(domain, 0, party.uri().number());
    item.text(number_member, global_to_local_number(domain, global));
    item.text(name_member, number_display_name(domain, account, global, party.display_name()));
}

// Whether the call counts as unread and missed.
bool history_missed(indexed_table& cdre, int32_t row)
{
    const history_names& k = history_col();
    // Both conditions must hold, so storing any non-empty "read" text through history_post takes
    // the call out of this count.
    return cdre.get(row, k.rd).empty() && cdre.get(row, k.ct).equals("m");
}

bool history_matches(indexed_table& cdre, int32_t row, const shared_string& filter)
{
    const history_names& k = history_col();
    // Searches the stored from and to texts, not the local numbers or looked-up names shown in the
    // answer, so a filter typed in local form may not match.
    return cdre.get(row, k.f).find(filter) >= 0 || cdre.get(row, k.t).find(filter) >= 0;
}

void history_get(http_request& c, int32_t domain, int32_t account, const shared_string& query)
{
    const history_names& k = history_col();
    shared_string page_text, size_text, filter;
    get_form_fields3(query, "page", page_text, "size", size_text, "filter", filter);
    // Pages count from 1 in the query and from 0 here; a missing or smaller page becomes the
    // first. Page 3 with size 10 gives page = 2 and from = 20, so positions 20 to 29 are listed.
    // The 64-bit type keeps the product from overflowing.
    int64_t page = int64_t(page_text.to_int()) - 1;
    if (page < 0)
        page = 0;
    int64_t size = size_text.to_int();
    if (size < 1)
        size = 25;
    indexed_table& cdre = tables::cdre;
    // Rows with a non-empty "dl" are left out, which is how a call marked as deleted disappears
    // from the list and the total.
    const resultset rows = cdre.list2(k.u, shared_string(account), k.dl, shared_string());
    const int64_t from = page * size;
    int64_t total = 0, missed = 0, position = 0, listed = 0;
    std::string data;
    auto add_entry = [&](int32_t row) {
        if (listed++)
            data += ',';
        const shared_string item = call_history_json(domain, account, row);
        data.append(item.data(), size_t(item.length()));
    };
    // The set is walked from its last row backwards, so the highest positions of the set fill the
    // first page.
    resultset::iterator it = rows.end();
    it.prev();
    if (filter.empty()) {
        // Without a filter the total is known at once, and the loop can stop as soon as the page
        // is full. As a result "missed" covers just the rows of this page.
        total = rows.size();
        for (; *it > 0 && listed < size; it.prev(), ++position) {
            if (position < from)
                continue;
            if (history_missed(cdre, *it))
                ++missed;
            add_entry(*it);
        }
    } else {
        // With a filter the total is found only by testing each row, so the walk goes on after the
        // page is full, and "missed" covers all matches.
        for (; *it > 0; it.prev()) {
            if (!history_matches(cdre, *it, filter))
                continue;
            ++total;
            if (history_missed(cdre, *it))
                ++missed;
            // The position must advance for each match, so its increment stands left of the &&
            // where it is always evaluated.
            if (position++ >= from && listed < size)
                add_entry(*it);
        }
    }
    shared_string body;
    format_text(body, "{\"total\":%d,\"missed\":%d,\"data\":[%s]}", 3, format_arg_int64(total),
                format_arg_int64(missed), format_arg_string(shared_string(data.data(), int(data.size()))));
    c.send_rest_response(200, shared_string("Ok"), shared_string("application/json"), body);
}

void history_post(http_request& c, int32_t account, const shared_string& body, const shared_string& query)
{
    const history_names& k = history_col();
    shared_string id;
    get_form_field(query, "id", id);
    const int32_t row = id.to_int();
    indexed_table& cdre = tables::cdre;
    // The row must exist and belong to this account, since the id comes from the query and could
    // name another user's call. If not, nothing is changed and the answer below is the same.
    if (row > 0 && cdre.exists(row) && cdre.get(row, k.u).equals(shared_string(account))) {
        const json_value request(body);
        if (request.type == json_object) {
            static const struct {
                // Maps the member names a client may send to the columns they change. Other
                // members of the object are ignored, so this table limits what POST can alter.
                const char* member;
                const shared_string history_names::*column;
            } stored[] = {{"read", &history_names::rd}, {"deleted", &history_names::dl}, {"cmc", &history_names::cmc}};
            bool changed = false;
            for (const auto& s : stored) {
                const auto member = request.object.find(std::string_view(s.member));
                // Values must be JSON strings: {"read":true} is skipped, while {"read":"1"} is
                // stored. An empty string is stored too and makes a call unread or undeleted
                // again.
                if (member == request.object.end() || member->second.type != json_string)
                    continue;
                cdre.set(row, k.*(s.column), member->second.string, false);
                changed = true;
            }
            // Written once after up to three columns have been set, and not at all when no member
            // applied.
            if (changed)
                cdre.write_row(row);
        }
    }
    c.send_rest_response(200, shared_string("Ok"), shared_string("application/json"), shared_string("true"));
}

} // namespace

// The row is read without any check of existence or owner; history_get passes rows it has just
// found for the account.
shared_string call_history_json(int32_t domain, int32_t account, int32_t row)
{
    const history_names& k = history_col();
    indexed_table& cdre = tables::cdre;
    shared_string out;
    json_members item(out);
    item.number("id", row).text("call_id", cdre.get(row, k.i));
    const shared_string from = cdre.get(row, k.f);
    item.text("from", from);
    // Adds the derived members next to the raw text, so a client can show the short form and still
    // has the stored one.
    history_party(item, "from-number", "from-name", domain, account, from);
    const shared_string to = cdre.get(row, k.t);
    item.text("to", to);
    history_party(item, "to-number", "to-name", domain, account, to);
    item.text("direction", cdre.get(row, k.o))
        .text("extension", cdre.get(row, k.u))
        .text("redirect", cdre.get(row, k.r))
        .text("idle", cdre.get(row, k.idle))
        .text("start", cdre.get(row, k.s))
        .text("connect", cdre.get(row, k.c))
        .text("end", cdre.get(row, k.e))
        .text("ipadr", cdre.get(row, k.p))
        .text("quality_report", cdre.get(row, k.vq))
        .text("call_type", cdre.get(row, k.ct))
        .text("cmc", cdre.get(row, k.cmc))
        .text("dtmf", cdre.get(row, k.dtmf))
        .text("type", cdre.get(row, k.y))
        .text("read", cdre.get(row, k.rd))
        .text("codec", cdre.get(row, k.xc));
    item.close();
    return out;
}

void rest_user_history(http_request& c, int32_t account, const shared_string& method, const shared_string& body,
                       const shared_string& query)
{
    // The only rights check for both methods; it must stay ahead of the dispatch.
    if (!is_user(c, account)) {
        send_permission_denied(c);
        return;
    }
    const int32_t domain = account_domain(account);
    if (method.equals("GET"))
        history_get(c, domain, account, query);
    else if (method.equals("POST"))
        history_post(c, account, body, query);
    else
        send_unsupported_call(c, "REST: Unsupported call for user history", domain);
}

} // namespace pbx
