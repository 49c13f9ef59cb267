#pragma once
// A fresh data root with every table defined (the queue "emails" on disk in
// it), no SMTP clients, the mail counters at 0, and helpers to read the
// queue back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "core/timeout.h"
#include "db/schema.h"
#include "db/schema_root.h"
#include "db/settings_store.h"
#include "mail/smtp/email_message.h"
#include "mail/smtp/smtp_client.h"
#include "smtp_relay.h"

namespace mail_test {

class mail_fixture : public db_test::schema_root {
protected:
    void SetUp() override
    {
        schema_root::SetUp();
        reset_clients();
    }

    void TearDown() override
    {
        reset_clients();
        schema_root::TearDown();
    }

    static void reset_clients()
    {
        pbx::smtp_clients.clear();
        pbx::email_sent = 0;
        pbx::email_rejected = 0;
        pbx::smtp_loop_reset();
    }

    static void set(int index, const std::string& value) { pbx::ctrl_write_setting(index, ss(value)); }

    // The ids of the queue's rows, in ascending order.
    static std::vector<int32_t> rows()
    {
        std::vector<int32_t> out;
        for (int32_t id = pbx::tables::emails.first(); id != 0; id = pbx::tables::emails.next(id))
            out.push_back(id);
        return out;
    }

    static std::string column(int32_t id, const char* name) { return str(pbx::tables::emails.get(id, name)); }

    // A domain row with the given columns.
    static int32_t make_domain(const std::vector<std::pair<std::string, std::string>>& columns)
    {
        const int32_t id = pbx::tables::domains.create(false);
        for (const auto& [name, value] : columns)
            pbx::tables::domains.set(id, ss(name), ss(value), false, false);
        return id;
    }
};

} // namespace mail_test
