/*
 * Supplies the common ground for the backup and restore tests: a fixture that replaces service
 * hooks with recorders, builders for domains and accounts, and helpers that turn a domain into an
 * archive and an archive into its members. A test typically fills the tables through add_domain,
 * add_account and set, then goes through backup_of and members_of, or builds an archive with
 * document_archive and hands it to restore. The recorders write to namespace variables that SetUp
 * clears, so a test sees just its own calls.
 */
#pragma once
// A data root with the whole schema for the domain backup and restore, the
// real accounts code behind them, and recorders for the services of later
// subsystems that the restore calls (each call appends one line to calls).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_creation.h"
#include "accounts/domain_export.h"
#include "accounts/domain_import.h"
#include "accounts/neighbours.h"
#include "core/logging.h"
#include "core/text_utils.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/schema_root.h"
#include "db/tar.h"
#include "support/seam_override.h"

namespace backup_test {

inline std::string str(const pbx::shared_string& s) { return std::string(pbx::view_of(s)); }
inline pbx::shared_string ss(const std::string& s) { return pbx::shared_string(s.data(), int(s.size())); }
inline std::string id(int32_t value) { return std::to_string(value); }

// The recorders are lambdas without captures and cannot reach the fixture object, so what they
// share with the tests lives here. As inline variables they are one object even when several test
// sources include this header.
inline std::vector<std::string> calls;
// The answer the mailbox count recorder gives; a test fills it before the restore, and SetUp
// returns it to zeros.
inline int32_t vm_counts[6] = {};

// SetUp replaces hooks only after the base class has set up, and TearDown works in the opposite
// order. TearDown itself puts back the trunk hook alone; the two neighbour structures are held by
// the seam_override members for the lifetime of the fixture.
class backup_fixture : public db_test::schema_root {
protected:
    void SetUp() override
    {
        schema_root::SetUp();
        saved_hook_ = pbx::tables::trunks.change_hook;
        // With no hook, tests can write trunk rows without starting the work that normally follows
        // a trunk change.
        pbx::tables::trunks.change_hook = nullptr;
        calls.clear();
        for (int32_t& c : vm_counts)
            c = 0;
        using pbx::shared_string;
        pbx::accounts_neighbours.rps_sync_mac_list = [](int32_t domain, const shared_string& macs, bool add) {
            calls.push_back("rps " + id(domain) + " " + str(macs) + " " + (add ? "1" : "0"));
        };
        pbx::database_neighbours& d = pbx::db_neighbours;
        d.set_phone_buttons = [](int32_t phone, const shared_string& buttons) {
            calls.push_back("buttons " + id(phone) + " " + str(buttons));
        };
        d.update_phone_account_index = [](int32_t phone, const shared_string& before, const shared_string& after) {
            // Both texts are quoted so that an empty one stays visible in the recorded line, as
            // in: index 3 '' '5'.
            calls.push_back("index " + id(phone) + " '" + str(before) + "' '" + str(after) + "'");
        };
        d.update_pickup_state = [](int32_t account, int32_t domain) {
            calls.push_back("pickup " + id(account) + " " + id(domain));
        };
        d.sms_number_map_rebuild = [] { calls.push_back("sms_map"); };
        // The only recorder that also returns data: it copies all six values into the caller's
        // array.
        d.mailbox_count_messages = [](int32_t account, int32_t counts[6]) {
            calls.push_back("count " + id(account));
            for (int i = 0; i < 6; i++)
                counts[i] = vm_counts[i];
        };
    }

    void TearDown() override
    {
        pbx::tables::trunks.change_hook = saved_hook_;
        schema_root::TearDown();
    }

    // A domain row with its name and the alias of that name.
    static int32_t add_domain(const char* name)
    {
        const int32_t d = pbx::tables::domains.create(false);
        pbx::tables::domains.set(d, "name", name, true, false);
        const int32_t alias = pbx::tables::domain_alias.create(false);
        pbx::tables::domain_alias.set(alias, "domain", pbx::shared_string(d), false, false);
        pbx::tables::domain_alias.set(alias, "name", name, true, false);
        return d;
    }

    // An account made as the system makes it, with its type row.
    static int32_t add_account(int32_t domain, const char* type, std::initializer_list<const char*> names)
    {
        pbx::string_vector list;
        for (const char* n : names)
            list.push_back(n);
        const int32_t account = pbx::create_user(domain, 0, list, type, true, false).to_int();
        EXPECT_GT(account, 0) << type;
        // The type name is also the name of a table: for "hunts" a row is made in the hunts table
        // and its number stored in the account's "id" column. Catalogue entries without a plain
        // table are passed over, so a type with no such table gets no row.
        for (const pbx::table_definition& t : pbx::table_catalogue)
            if (t.plain && std::string(t.name) == type) {
                const int32_t row = t.plain->create(true);
                pbx::tables::users.set(account, "id", pbx::shared_string(row), true, false);
            }
        return account;
    }

    // The row of the account's type.
    static int32_t type_row(int32_t account) { return pbx::tables::users.get(account, "id").to_int(); }

    static void set(pbx::table& t, int32_t row, const char* column, const std::string& value)
    {
        t.set(row, column, ss(value), true, false);
    }

    // The archive of a domain as one text, and its members.
    static std::string backup_of(int32_t domain)
    {
        std::vector<pbx::shared_string> chunks;
        // The export delivers the archive in pieces; joining them in order gives the bytes that
        // would be stored or sent.
        pbx::export_domain_xml(domain, chunks);
        std::string out;
        for (const pbx::shared_string& c : chunks)
            out += str(c);
        return out;
    }
    static pbx::tar_members members_of(const std::string& archive)
    {
        pbx::tar_members out;
        pbx::read_tar(ss(archive), out);
        return out;
    }
    static std::vector<std::string> names_of(const pbx::tar_members& members)
    {
        std::vector<std::string> out;
        // The names come in the order of the member container, which sorts them as text ("10"
        // before "2"), and not in the order of the archive.
        for (const auto& [name, content] : members)
            out.push_back(name);
        return out;
    }
    // An archive made by our writer from (name, content) pairs.
    static std::string archive_of(const std::vector<std::pair<std::string, std::string>>& members)
    {
        pbx::tar_writer writer(0, 0);
        // Members are written in the order given, which lets a test decide where the document
        // stands in the archive.
        for (const auto& [name, content] : members)
            writer.add_file(ss(name), ss(content));
        std::vector<pbx::shared_string> chunks;
        writer.finish(chunks);
        std::string out;
        for (const pbx::shared_string& c : chunks)
            out += str(c);
        return out;
    }
    // An archive whose document is the domain element around body.
    static std::string document_archive(const std::string& body,
                                        const std::vector<std::pair<std::string, std::string>>& files = {})
    {
        // The body goes in unescaped, so the caller writes finished XML. The document comes first
        // and the files follow under the names given, which are what the document's elements refer
        // to.
        std::vector<std::pair<std::string, std::string>> members = {
            {"domain.xml", "<?xml version=\"1.0\"?>\r\n<domain version=\"66.0\">" + body + "</domain>"}};
        members.insert(members.end(), files.begin(), files.end());
        return archive_of(members);
    }
    static pbx::domain_restore_result restore(int32_t domain, const std::string& archive)
    {
        return pbx::import_domain_xml(domain, ss(archive));
    }

    // Each is built from the live structure before SetUp assigns the recorders to it.
    test_support::seam_override<pbx::database_neighbours> saved_db_{pbx::db_neighbours};
    test_support::seam_override<pbx::account_neighbours> saved_accounts_{pbx::accounts_neighbours};
    pbx::table_change_hook saved_hook_ = nullptr;
};

} // namespace backup_test
