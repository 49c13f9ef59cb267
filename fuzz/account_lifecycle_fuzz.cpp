// Outside texts through the creation and deletion of domains and accounts:
// domain names and account names as REST, SOAP and the web forms hand them
// in, dial plan names, stored audit times, trunk columns, and the file names
// that rows hold (greetings, prompts, voicemail, music on hold, audio files,
// recordings), which deletions act on. The first byte picks the operation;
// the rest is split at line feeds into texts.
//
// The tables live in memory (no directory: no row file is written); file
// deletions act on the working directory, which is, while an input runs, a
// sandbox four levels deep with a sentinel file at every level above it. Every input must
// leave the sentinels in place and refused operations must leave the tables
// as they were. Texts that climb more than four levels or start with "/"
// are kept inside the sandbox, so a fault cannot reach the host's files.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_creation.h"
#include "accounts/account_deletion.h"
#include "accounts/audit_log.h"
#include "accounts/domains.h"
#include "accounts/neighbours.h"
#include "accounts/server_messages.h"
#include "accounts/trunks.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "db/schema.h"
#include "fuzz_tables.h"

namespace account_lifecycle_fuzz_cpp {

using namespace pbx;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

std::string sandbox;
std::string data_dir;
std::string start_dir;
std::vector<std::string> sentinels;

struct session_record {
    int type = 4;
};

struct setup {
    setup()
    {
        char root[] = "/tmp/pbx_lifecycle_fuzz_XXXXXX";
        check(mkdtemp(root) != nullptr);
        sandbox = root;
        std::string dir = sandbox;
        for (const char* level : {"a", "b", "c", "data"}) {
            sentinels.push_back(dir + "/sentinel");
            FILE* f = fopen(sentinels.back().c_str(), "w");
            check(f != nullptr);
            fclose(f);
            dir += "/";
            dir += level;
            check(mkdir(dir.c_str(), 0700) == 0);
        }
        data_dir = dir;
        std::atexit([] { std::filesystem::remove_all(sandbox); });
        char here[4096];
        check(getcwd(here, sizeof here) != nullptr);
        start_dir = here;
        fuzz_tables::define_catalogue_columns();
        accounts_neighbours.session_type = [](const web_session& s) {
            return reinterpret_cast<const session_record*>(&s)->type;
        };
    }
};

// Keeps a text inside the sandbox: an absolute path is moved below it, and
// a text climbing more than four levels makes the input void.
bool confine(shared_string& text)
{
    if (text.at(0) == '/')
        text = shared_string::concat(shared_string(sandbox.data(), int(sandbox.size())), text);
    return text.find("../../../../..") < 0 && text.find("..\\..\\..\\..\\..") < 0;
}

void check_sentinels()
{
    for (const std::string& s : sentinels)
        check(access(s.c_str(), F_OK) == 0);
}

void empty_tables()
{
    for (const table_definition& t : table_catalogue) {
        if (t.plain)
            t.plain->clear();
        else
            t.indexed->remove_rows(t.indexed->row_ids);
    }
}

void drain_server_queue()
{
    srv_run_mutex.lock("fuzz", 1);
    pbxsrv_soap();
    srv_run_mutex.unlock("fuzz", 2);
}

int32_t some_domain()
{
    const int32_t d = tables::domains.first();
    return d > 0 ? d : tables::domains.create(false);
}

bool is_answer_word(const shared_string& a, std::initializer_list<const char*> words)
{
    for (const char* w : words)
        if (a.equals(w))
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static setup s;
    static int runs = 0;
    if (size == 0)
        return 0;
    // The data directory is the working directory while an input runs;
    // libFuzzer's own paths are relative to where it was started.
    struct working_directory {
        working_directory() { check(chdir(data_dir.c_str()) == 0); }
        ~working_directory() { check(chdir(start_dir.c_str()) == 0); }
    } in_data_dir;
    if (++runs % 64 == 0)
        empty_tables();
    string_vector texts = split(shared_string(reinterpret_cast<const char*>(data) + 1, int(size - 1)), '\n');
    for (shared_string& t : texts)
        if (!confine(t))
            return 0;
    const shared_string& first = texts[0];
    const shared_string second = texts.size() > 1 ? texts[1] : shared_string();
    const int op = data[0] % 10;
    const bool flag_a = data[0] & 0x40, flag_b = data[0] & 0x80;

    switch (op) {
    case 0: {
        const int domains = tables::domains.size(), aliases = tables::domain_alias.size();
        const shared_string answer = create_domain(texts);
        check(is_answer_word(answer, {"empty", "name", "exists", "ok"}));
        if (!answer.equals("ok")) {
            check(tables::domains.size() == domains && tables::domain_alias.size() == aliases);
        } else {
            for (const shared_string& t : texts)
                check(find_domain(t) > 0);
        }
        break;
    }
    case 1: {
        const int32_t d = some_domain();
        const int aliases = tables::domain_alias.size();
        const shared_string answer = set_domain_aliases(d, texts);
        check(is_answer_word(answer, {"empty", "invalid", "ok"}));
        if (answer.equals("ok"))
            check(tables::domain_alias.count("domain", shared_string(d)) == int(texts.size()));
        else
            check(tables::domain_alias.size() == aliases);
        break;
    }
    case 2: {
        const int32_t d = some_domain();
        const int32_t account = flag_a ? tables::users.first() : 0;
        const int users = tables::users.size(), aliases = tables::user_alias.size();
        string_vector names(texts.begin() + 1, texts.end());
        const shared_string answer = create_user(d, account, names, first, flag_b, data[0] & 0x20);
        if (is_answer_word(answer, {"invalid_user_type", "no_username", "invalid_username", "user_exists"}))
            check(tables::users.size() == users && tables::user_alias.size() == aliases);
        else
            check(answer.to_int() > 0 && tables::users.exists(answer.to_int()));
        break;
    }
    case 3: {
        // Ids that are texts of any kind.
        const int32_t id = first.to_int();
        switch (data[0] >> 6) {
        case 0: delete_user(id); break;
        case 1: delete_alias(id); break;
        case 2: delete_domain(id); break;
        default: delete_domain_alias(id); break;
        }
        break;
    }
    case 4: {
        // File names in the rows of an account, then the account goes.
        const int32_t d = some_domain();
        const char* types[] = {"attendants", "hoots", "ivrnodes", "acds", "extensions"};
        const char* type = types[(data[0] >> 4) % 5];
        const shared_string answer = create_user(d, 0, {shared_string(runs)}, type, true, false);
        const int32_t account = answer.to_int();
        if (account <= 0)
            break;
        table* rows = type[0] == 'a' ? (type[1] == 't' ? &tables::attendants : &tables::acds)
                      : type[0] == 'h' ? &tables::hoots
                      : type[0] == 'i' ? &tables::ivrnodes
                                       : &tables::extensions;
        const int32_t row = rows->create(false);
        tables::users.set(account, "id", shared_string(row), false, false);
        for (const char* column : {"wavfile", "wf1", "wavfile3", "personal_greetings"})
            rows->set(row, column, first, false, false);
        rows->set(row, "record", "static", false, false);
        const int32_t message = tables::messages.create(false);
        tables::messages.set(message, "user", shared_string(account), false, false);
        tables::messages.set(message, "filename", first, false, false);
        tables::messages.set(message, "mp3", second, false, false);
        session_record session;
        if (flag_b)
            reset_extension(account, *reinterpret_cast<web_session*>(&session), flag_a);
        delete_user(account);
        break;
    }
    case 5: {
        // File names in the domain's rows, then the domain goes.
        const int32_t d = tables::domains.create(false);
        const shared_string ds(d);
        const int32_t moh = tables::mohs.create(false);
        tables::mohs.set(moh, "domain", ds, false, false);
        tables::mohs.set(moh, "type", "file", false, false);
        tables::mohs.set(moh, "file", first, false, false);
        const int32_t audio = tables::audiofiles.create(false);
        tables::audiofiles.set(audio, "domain", ds, false, false);
        tables::audiofiles.set(audio, "name", second, false, false);
        const int32_t rec = tables::recs.create(false);
        tables::recs.set(rec, "d", ds, false);
        tables::recs.set(rec, "f", first, false);
        delete_domain(d);
        check(tables::mohs.count("domain", ds) == 0 && tables::recs.count("d", ds) == 0);
        break;
    }
    case 6: {
        session_record session;
        session.type = data[0] & 3;
        const int plans = tables::dial_plan.size();
        add_dial_plan(*reinterpret_cast<web_session*>(&session), first);
        check(tables::dial_plan.size() <= plans + 1);
        break;
    }
    case 7: {
        // Stored audit times of any form.
        const int32_t account = 1 + (data[0] >> 4);
        for (const shared_string& t : texts) {
            const int32_t row = tables::extlog.create(false);
            tables::extlog.set(row, "u", shared_string(account), false);
            tables::extlog.set(row, "t", t, false);
        }
        const uint64_t now = second.to_unsigned() * 1000ull + uint64_t(audit_retention_ms);
        purge_audit_log(account, now);
        const int32_t oldest = tables::extlog.find("u", shared_string(account));
        if (oldest > 0)
            check(time_ms::parse(tables::extlog.get(oldest, "t")).value + uint64_t(audit_retention_ms) >= now);
        break;
    }
    case 8: {
        // Trunk columns of any content reach the server half as a message
        // that reads back field by field.
        const int32_t d = some_domain();
        const int32_t t = tables::trunks.create(false);
        const char* columns[] = {"name", "type", "domain", "sip_port", "country_code", "area_code", "dir", "aadr"};
        for (size_t i = 0; i < texts.size() && i < std::size(columns); ++i)
            tables::trunks.set(t, columns[i], texts[i], false, false);
        if (flag_a)
            tables::trunks.set(t, "domain", shared_string(d), false, false);
        drain_server_queue();
        init_trunk(t);
        const std::vector<shared_string> entries = bus_queue_entries(pbxsrv_queue);
        check(entries.size() <= 1);
        for (shared_string entry : entries) {
            int type = 0;
            shared_string body;
            check(tlv_read(entry, type, body) && type == 59 && entry.empty());
            int fields = 0;
            tlv_each(body, [&](int, const shared_string&) { ++fields; });
            check(fields >= 38 && fields <= 43);
        }
        drain_server_queue();
        if (flag_b)
            default_dial_plan(d, t);
        tables::trunks.remove(t);
        break;
    }
    default: {
        const int32_t d = some_domain();
        create_user(d, 0, texts, "extensions", flag_a, flag_b);
        delete_account_aliases(tables::users.first());
        break;
    }
    }
    drain_server_queue();
    check_sentinels();
    return 0;
}

} // namespace account_lifecycle_fuzz_cpp
