#include "rest/resources/alias_resources.h"

#include <string_view>

#include "accounts/account_accessors.h"
#include "accounts/account_deletion.h"
#include "accounts/account_settings.h"
#include "accounts/domains.h"
#include "core/format_text.h"
#include "core/json_value.h"
#include "core/resultset.h"
#include "core/string_lists.h"
#include "db/schema.h"
#include "db/table.h"
#include "rest/access.h"
#include "rest/records/wave_resources.h"
#include "rest/rest_common.h"
#include "web/forms/phone_number.h"
#include "web/http_request.h"
#include "web/server_log.h"

namespace pbx {

namespace {

constexpr const char* alias_unsupported = "REST: Unsupported call";

struct alias_columns {
    shared_string user{"user"}, domain{"domain"}, name{"name"}, display{"display"}, text{"text"}, wav{"wav"},
        comment{"comment"}, type{"type"}, alias{"alias"};
};

const alias_columns& alias_col()
{
    static const alias_columns c;
    return c;
}

void alias_answer(http_request& c, const shared_string& body)
{
    c.send_rest_response(200, shared_string("Ok"), shared_string("application/json"), body);
}

void alias_answer_id(http_request& c, int32_t row) { alias_answer(c, shared_string(row)); }

string_set alias_did_names(int32_t domain)
{
    string_set out;
    domain_global_numbers(domain, out);
    return out;
}

// After a change in the domain: its trunks register the "+" names, so they
// are set up again when those changed.
void alias_did_names_check(int32_t domain, const string_set& before)
{
    if (maps_differ(before, alias_did_names(domain)))
        reinit_domain_trunks(domain);
}

// Whether a name may not be given (again): a name of the domain, or a "+"
// name anywhere in the system.
bool alias_name_taken(int32_t domain, const shared_string& name)
{
    const table& aliases = tables::user_alias;
    const alias_columns& n = alias_col();
    if (name.at(0) == '+')
        return aliases.find(n.name, name) > 0;
    return aliases.find2(n.name, name, n.domain, shared_string(domain)) > 0;
}

const json_value* alias_member(const json_value& request, const char* name, int32_t type)
{
    if (request.type != json_object)
        return nullptr;
    const auto it = request.object.find(std::string_view(name));
    return it == request.object.end() || it->second.type != type ? nullptr : &it->second;
}

// "primary" true, "text" and "comment" of the body into the row; the last
// column is written with the row.
void alias_common_members(int32_t account, int32_t row, const json_value& request)
{
    table& aliases = tables::user_alias;
    const alias_columns& n = alias_col();
    const json_value* primary = alias_member(request, "primary", json_boolean);
    if (primary && primary->boolean)
        tables::users.set(account, n.alias, shared_string(row), true, true);
    if (const json_value* text = alias_member(request, "text", json_string))
        aliases.set(row, n.text, text->string, false, false);
    if (const json_value* comment = alias_member(request, "comment", json_string))
        aliases.set(row, n.comment, comment->string, false, false);
    aliases.write_row(row, true);
}

void alias_list(http_request& c, int32_t account)
{
    const table& aliases = tables::user_alias;
    const alias_columns& n = alias_col();
    const int32_t primary = tables::users.get(account, n.alias).to_int();
    const resultset rows = aliases.list(n.user, shared_string(account));
    shared_string members;
    for (resultset::iterator it = rows.begin(); *it > 0; it.next()) {
        const int32_t row = *it;
        shared_string member;
        format_text(member,
                    "\"%d\":{\"user\":%d,\"primary\":%j,\"name\":%j,\"display\":%j,\"text\":%j,\"wav\":%j,"
                    "\"comment\":%j}",
                    8, format_arg_int(row), format_arg_int(account), format_arg_bool(row == primary),
                    format_arg_string(aliases.get(row, n.name)), format_arg_string(aliases.get(row, n.display)),
                    format_arg_string(aliases.get(row, n.text)), format_arg_string(aliases.get(row, n.wav)),
                    format_arg_string(aliases.get(row, n.comment)));
        if (!members.empty())
            members.append(",");
        members.append(member);
    }
    shared_string out("{");
    out.append(members);
    out.append("}");
    alias_answer(c, out);
}

void alias_delete(http_request& c, int32_t account, int32_t row)
{
    const table& aliases = tables::user_alias;
    const alias_columns& n = alias_col();
    if (row <= 0 || !aliases.exists(row) || aliases.get(row, n.user).to_int() != account ||
        aliases.count(n.user, shared_string(account)) < 2) {
        send_unsupported_call(c, alias_unsupported);
        return;
    }
    const int32_t domain = account_domain(account);
    const string_set before = alias_did_names(domain);
    // The primary mark moves to the account's lowest remaining alias.
    delete_alias(row);
    alias_did_names_check(domain, before);
    alias_answer(c, shared_string("true"));
}

void alias_recording(http_request& c, int32_t row, const shared_string& body)
{
    shared_string file;
    format_text(file, "recordings/alias%d.wav", 1, format_arg_int(row));
    // Only an empty body removes the recording; anything that is not
    // playable leaves it as it was.
    if (!store_audio_upload(file, body)) {
        send_unsupported_call(c, alias_unsupported);
        return;
    }
    tables::user_alias.set(row, alias_col().wav, body.empty() ? shared_string() : file, true, true);
    alias_answer_id(c, row);
}

void alias_change(http_request& c, int32_t account, int32_t row, const json_value& request)
{
    table& aliases = tables::user_alias;
    const alias_columns& n = alias_col();
    const int32_t domain = account_domain(account);
    const string_set before = alias_did_names(domain);
    if (const json_value* display = alias_member(request, "display", json_string)) {
        const shared_string name = normalize_phone_number(domain, display->string);
        // A name the domain has already (the alias's own included) leaves
        // the alias as it is.
        if (!name.empty() && !alias_name_taken(domain, name)) {
            aliases.set(row, n.name, name, false, false);
            aliases.set(row, n.display, display->string, false, false);
            aliases.set(row, n.type, shared_string(name.at(0) == '+' ? "did" : "acc"), false, false);
        }
    }
    alias_common_members(account, row, request);
    alias_did_names_check(domain, before);
    alias_answer_id(c, row);
}

void alias_create(http_request& c, int32_t account, const json_value& request)
{
    const int32_t domain = account_domain(account);
    const json_value* display = alias_member(request, "display", json_string);
    const shared_string name = display ? normalize_phone_number(domain, display->string) : shared_string();
    if (name.empty() || alias_name_taken(domain, name)) {
        send_unsupported_call(c, alias_unsupported);
        return;
    }
    const string_set before = alias_did_names(domain);
    table& aliases = tables::user_alias;
    const alias_columns& n = alias_col();
    const int32_t row = aliases.create(false);
    aliases.set(row, n.user, shared_string(account), false, false);
    aliases.set(row, n.domain, shared_string(domain), false, false);
    aliases.set(row, n.name, name, false, false);
    aliases.set(row, n.type, shared_string(name.at(0) == '+' ? "did" : "acc"), false, false);
    aliases.set(row, n.display, display->string, false, false);
    alias_common_members(account, row, request);
    alias_did_names_check(domain, before);
    alias_answer_id(c, row);
}

} // namespace

void rest_account_login_cred(http_request& c, int32_t account, const shared_string& method)
{
    if (!user_may_get(c, account, method, "REST: Unsupported call for user"))
        return;
    // The digest of the web password is what the login takes in place of
    // the password: whoever reads it logs in as the account, also after the
    // session that read it is gone. It is no longer handed out.
    if (server_log_on(log_category_webserver, c.domain, 4))
        server_log(log_category_webserver, c.domain, 4,
                   shared_string("REST: Login credentials of an account are not handed out"));
    send_plain_permission_denied(c);
}

void rest_account_alias(http_request& c, int32_t account, const shared_string& method, const shared_string& body,
                        const shared_string& media_type, const shared_string& name)
{
    if (!is_domain_admin(c, account_domain(account))) {
        send_plain_permission_denied(c);
        return;
    }
    const table& aliases = tables::user_alias;
    const int32_t row = name.to_int();
    const bool exists = row > 0 && aliases.exists(row);
    if (method.equals("GET")) {
        alias_list(c, account);
    } else if (method.equals("DELETE")) {
        alias_delete(c, account, row);
    } else if (!method.equals("PUT") && !method.equals("POST")) {
        send_unsupported_call(c, alias_unsupported);
    } else if (!exists) {
        alias_create(c, account, json_value(body));
    } else if (aliases.get(row, alias_col().user).to_int() != account) {
        // Another account's alias, perhaps of another domain.
        send_unsupported_call(c, alias_unsupported);
    } else if (media_type.equals("audio/wav")) {
        alias_recording(c, row, body);
    } else {
        alias_change(c, account, row, json_value(body));
    }
}

} // namespace pbx
