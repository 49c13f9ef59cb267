/*
 * Answers a GET with a JSON object of texts from the "domains" row of the account's domain. The
 * list starcode_columns drives it: each entry is both the column to read and the member name in
 * the answer, so a new code needs no other logic. Rights are checked before the method, and both
 * before the row is read.
 */
#include "rest/user/starcodes_resource.h"

#include <string>

#include "accounts/account_accessors.h"
#include "db/schema.h"
#include "db/table.h"
#include "rest/access.h"
#include "rest/domain/domain_json.h"
#include "rest/rest_common.h"
#include "web/http_request.h"

namespace pbx {

namespace {

// The code columns of "domains", in the order of the answer.
constexpr const char* starcode_columns[] = {
    "code_park",         "code_retrieve",    "code_pickup",       "code_connect",   "code_return",
    "code_redial",       "code_cfr",         "code_cfaa",         "code_cfae",      "code_cfad",
    "code_cfat",         "code_cfbe",        "code_cfbd",         "code_cfne",      "code_cfnd",
    "code_bcide",        "code_bcidd",       "code_banoe",        "code_banod",     "code_dnde",
    "code_dndd",         "code_dndt",        "code_roomcleaned",  "code_agent_login", "code_agent_logout",
    "code_agent_toggle", "code_play_recs",   "code_clrvm",        "code_intercom",  "code_govm",
    "code_rec",          "code_transfer",    "code_conf",         "code_trace",     "code_vme",
    "code_vmd",          "code_barge",       "code_listen",       "code_teach",     "code_mixin",
    "code_white",        "code_black",       "code_dnc",          "code_page",      "code_seize",
    "code_unseize",      "code_readvm",      "code_callcell",     "code_wakeup",    "code_credit",
    "code_cleanup",      "code_c1",          "code_c2",           "code_c3",        "code_cm",
    "code_sa",           "record_start",     "record_end",        "park_call",      "end_call",
    "code_ob",
};
// Adding or dropping a name stops the build until the number is changed as well. It checks the
// count only: a misspelled or repeated name still compiles.
static_assert(sizeof starcode_columns / sizeof starcode_columns[0] == 61);

} // namespace

void rest_user_starcodes(http_request& c, int32_t account, const shared_string& method)
{
    if (!is_user(c, account)) {
        send_permission_denied(c);
        return;
    }
    if (!method.equals("GET")) {
        send_unsupported_call(c, "REST: Unsupported call for star codes");
        return;
    }
    const int32_t domain = account_domain(account);
    std::string out = "{";
    bool first = true;
    // The array order is the member order of the answer. The loop itself does not touch the flag
    // first; placing the commas is left to put_json_name.
    for (const char* column : starcode_columns) {
        put_json_name(out, column, first);
        put_json_string(out, tables::domains.get(domain, shared_string(column)));
    }
    out += '}';
    answer_json(c, out);
}

} // namespace pbx
