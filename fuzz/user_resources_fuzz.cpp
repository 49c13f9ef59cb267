// The user and agent-group resources on any input: agent logins (JSON
// body, group name), the plug-and-play window, password histories, the
// group call lists (page, size, day), wallboard lists, the account
// directory, aliases (JSON bodies, WAV uploads, ids), greetings (WAV
// uploads), the marks of missed calls and stored message templates. The
// first byte picks the resource and whether the caller is the extension's
// user or the domain's administrator; the rest up to the first line feed
// is the query, path piece or stored text, what follows it the body.
//
// Never a crash; every request is answered exactly once; a 200 JSON answer
// is JSON a strict reader takes; another account's alias and recordings
// never change; a stored recording is a body that passed the WAV test.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "apps/acd/acd.h"
#include "bus/queues.h"
#include "core/files.h"
#include "core/mutex.h"
#include "core/run_mutexes.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "fuzz_tables.h"
#include "media/wav_files.h"
#include "rest/json_syntax.h"
#include "rest/resources/acd_call_lists.h"
#include "rest/resources/acd_login_resources.h"
#include "rest/resources/alias_resources.h"
#include "rest/resources/greeting_resource.h"
#include "rest/resources/messaging_dial_resources.h"
#include "rest/resources/user_accounts_resource.h"
#include "rest/resources/user_log_resources.h"
#include "rest_fuzz_request.h"
#include "web/http_request.h"
#include "web/web_session.h"

using namespace pbx;

namespace {

int32_t domain = 0;
int32_t user = 0;        // extension "40", agent of 80
int32_t colleague = 0;   // extension "41" with an alias of its own
int32_t group = 0;       // agent group "80"
int32_t primary = 0;     // 40's alias "40"
int32_t own_alias = 0;   // 40's second alias "9"
int32_t other_alias = 0; // 41's alias "77"
int32_t last_alias = 0;  // the highest alias row of the setup
std::string directory;

int32_t add_account(const char* type, table* rows, const char* name)
{
    const int32_t row = rows ? fuzz_tables::add_row(*rows, {{"web_pass", "pw"}}) : 0;
    const int32_t account = fuzz_tables::add_row(
        tables::users, {{"domain", shared_string(domain)}, {"type", type}, {"id", shared_string(row)}});
    const int32_t alias = fuzz_tables::add_row(
        tables::user_alias, {{"user", shared_string(account)}, {"domain", shared_string(domain)}, {"name", name}});
    tables::users.set(account, "alias", shared_string(alias), false, false);
    return account;
}

void set_up()
{
    char pattern[] = "/tmp/pbx_user_resources_fuzz_XXXXXX";
    if (!mkdtemp(pattern))
        std::abort();
    directory = pattern;
    if (chdir(pattern) != 0)
        std::abort();
    std::atexit([] { std::filesystem::remove_all(directory); });
    fuzz_tables::define_catalogue_columns();
    ctrl_read_registry = default_settings_reader;
    domain = fuzz_tables::add_row(tables::domains, {{"name", "pbx.test"}});
    fuzz_tables::add_row(tables::domain_alias, {{"domain", shared_string(domain)}, {"name", "pbx.test"}});
    user = add_account("extensions", &tables::extensions, "40");
    primary = tables::users.get(user, "alias").to_int();
    colleague = add_account("extensions", &tables::extensions, "41");
    group = add_account("acds", &tables::acds, "80");
    add_account("acds", &tables::acds, "81");
    tables::acds.set(tables::users.get(group, "id").to_int(), "all_agents", "40 41", false, false);
    own_alias = fuzz_tables::add_row(tables::user_alias,
                                     {{"user", shared_string(user)}, {"domain", shared_string(domain)}, {"name", "9"}});
    other_alias = fuzz_tables::add_row(
        tables::user_alias, {{"user", shared_string(colleague)}, {"domain", shared_string(domain)}, {"name", "77"}});
    last_alias = other_alias;
    for (int i = 0; i < 30; ++i) {
        const int32_t row = tables::cdri.create(false);
        tables::cdri.set(row, "u", shared_string(i % 3 ? group : group + 1), false);
        tables::cdri.set(row, "ds", i % 2 ? "20210101" : "20201231", false);
        tables::cdri.set(row, "e", shared_string(user), false);
        tables::cdri.set(row, "im", i % 4 ? "40 41 80" : "x", false);
        tables::cdri.set(row, "cid", shared_string(i), true);
        const int32_t cdr = tables::cdr.create(false);
        tables::cdr.set(cdr, "i", shared_string(i), false);
        tables::cdr.set(cdr, "d", shared_string(i % 2 ? domain : domain + 1), true);
    }
    fuzz_tables::add_row(tables::cobjs, {{"iu", shared_string(group)}, {"ia", shared_string(user)},
                                         {"ss", "12.5"}, {"missed", "41 x"}});
}

// Back to the setup's state: aliases made or changed by the input, logins
// and audit lines; the recordings stay as files.
void tidy()
{
    for (int32_t row = tables::user_alias.next(last_alias); row > 0; row = tables::user_alias.next(last_alias))
        tables::user_alias.remove(row);
    const std::pair<int32_t, const char*> names[] = {{primary, "40"}, {own_alias, "9"}};
    for (const auto& [row, name] : names)
        for (const char* column : {"display", "text", "comment", "type"})
            tables::user_alias.set(row, column, shared_string(), false, false);
    for (const auto& [row, name] : names)
        tables::user_alias.set(row, "name", name, false, false);
    tables::users.set(user, "alias", shared_string(primary), false, false);
    for (const int32_t extension : {user, colleague}) {
        const int32_t row = tables::users.get(extension, "id").to_int();
        tables::extensions.set(row, "loggedout", shared_string(), false, false);
        tables::extensions.set(row, "personal_greetings", shared_string(), false, false);
    }
    tables::login.remove_rows(tables::login.row_ids);
    tables::extlog.remove_rows(tables::extlog.row_ids);
    srv_run_mutex.lock("user_resources_fuzz", 1);
    pbxsrv_soap();
    srv_run_mutex.unlock("user_resources_fuzz", 2);
}

// A recording is absent or a body that passed the WAV test.
void check_recording(const shared_string& file)
{
    const shared_string stored = load_file(file);
    if (!stored.empty() && !check_wav_format(stored))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = (set_up(), true);
    (void)ready;
    if (size == 0 || size > 65536)
        return 0;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t line_end = input.find('\n');
    const std::string first = input.substr(0, line_end);
    const std::string rest = line_end == std::string::npos ? std::string() : input.substr(line_end + 1);
    const shared_string piece(first.data(), int(first.size()));
    const shared_string body(rest.data(), int(rest.size()));
    const bool as_user = (data[0] & 0x80) == 0;

    http_request c;
    web_session& s = rest_fuzz::start_request(c, as_user ? session_user : session_domain_admin, domain);
    if (as_user) {
        s.set("id", shared_string(user));
        c.set_session(c.session_id);
    }
    const shared_string get("GET"), post("POST"), put("PUT"), del("DELETE");
    const shared_string other_name = tables::user_alias.get(other_alias, "name");
    const uint64_t before = c.send_count;
    switch (data[0] & 15) {
    case 0: rest_account_acd_login(c, domain, user, post, body, piece); break;
    case 1: rest_account_acd_login(c, domain, user, get, body, piece); break;
    case 2: rest_user_pnp(c, user, post, body); break;
    case 3: rest_user_pwhist(c, user, get, piece); break;
    case 4: rest_user_acdcdr(c, user, get, body, piece); break;
    case 5: rest_user_acdcalls(c, user, get, body, piece); break;
    case 6: rest_user_wallboard(c, user, get, piece); break;
    case 7: rest_user_accounts(c, domain, user, get, body, piece); break;
    case 8: rest_account_alias(c, user, (data[0] & 0x40) ? put : post, body, shared_string("application/json"), piece); break;
    case 9: rest_account_alias(c, user, post, body, shared_string("audio/wav"), piece); break;
    case 10: {
        // The setup's own aliases stay: only those the input made, or
        // another account's, may be named.
        const int32_t named = piece.to_int();
        const bool made = named > last_alias || named == other_alias;
        rest_account_alias(c, user, del, body, shared_string(), made ? piece : shared_string(other_alias));
        break;
    }
    case 11: rest_user_greetings(c, user, post, piece, body); break;
    case 12: rest_user_greetings(c, user, get, piece, body); break;
    case 13: rest_account_update_cdrs(c, user, post, body); break;
    case 14:
        tables::domains.set(domain, "msggrp", piece, false, false);
        tables::domains.set(domain, "msgpre", body, false, false);
        rest_account_msgtempl(c, domain, user, get);
        break;
    default: rest_user_log(c, user, get); break;
    }
    if (c.send_count - before != 1u)
        std::abort();
    // Every answer with a 2xx status is kept; each is JSON ("true", an id
    // and a count included).
    if (!c.last_rest_body.empty() && !is_json_text(view_of(c.last_rest_body)))
        std::abort();
    if (!tables::user_alias.exists(other_alias) || !tables::user_alias.get(other_alias, "name").equals(other_name) ||
        tables::user_alias.get(other_alias, "user").to_int() != colleague)
        std::abort();
    check_recording(shared_string(("recordings/alias" + std::to_string(own_alias) + ".wav").c_str()));
    check_recording(shared_string(("recordings/name" + std::to_string(user) + ".wav").c_str()));
    if (file_exists(shared_string(("recordings/alias" + std::to_string(other_alias) + ".wav").c_str())))
        std::abort();
    tidy();
    session_map.clear();
    return 0;
}
