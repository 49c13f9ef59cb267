#pragma once
// A domain with extension accounts, the web client's queued requests taken
// one step at a time (nothing goes on the wire), and a small WBXML writer
// for the server's answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/neighbours.h"
#include "mail/groupware/activesync.h"
#include "mail/groupware/carddav.h"
#include "mail/groupware/groupware_neighbours.h"
#include "net/client_loop.h"
#include "net/webclient_connection.h"
#include "report_mail_fixture.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace groupware_test {

using namespace pbx;
using mail_test::ss;
using mail_test::str;

// WBXML bytes written token by token.
struct wb_writer {
    std::string bytes = std::string("\x03\x01\x6A\x00", 4);
    wb_writer& page(int p) { bytes += '\0'; bytes += char(p); return *this; }
    wb_writer& open(int token) { bytes += char(token | 0x40); return *this; }
    wb_writer& empty(int token) { bytes += char(token); return *this; }
    wb_writer& end() { bytes += '\x01'; return *this; }
    wb_writer& text(const std::string& s) { bytes += '\x03'; bytes += s; bytes += '\0'; return *this; }
    wb_writer& field(int token, const std::string& s) { return open(token).text(s).end(); }
    shared_string done() const { return shared_string(bytes.data(), int(bytes.size())); }
};

inline std::string gw_normalize_fake(const std::string& number) { return "n" + number; }

class groupware_fixture : public report_mail_test::report_fixture {
protected:
    void SetUp() override
    {
        report_fixture::SetUp();
        net_test::reset_clients();
        activesync_objects.clear();
        carddav_records.clear();
        db_neighbours.normalize_phone_number = [](int32_t, const shared_string& n) {
            return n.empty() ? n : ss(gw_normalize_fake(str(n)));
        };
    }
    void TearDown() override
    {
        net_test::reset_clients();
        activesync_objects.clear();
        carddav_records.clear();
        report_fixture::TearDown();
    }

    // An extension with its e-mail address.
    int32_t add_extension(const std::string& name, const std::string& email)
    {
        const int32_t account = add_account("extensions", name);
        const int32_t row = tables::extensions.create(false);
        tables::extensions.set(row, "email_address", ss(email), false, false);
        tables::users.set(account, "id", ss(id_text(row)), false, false);
        return account;
    }

    // The requests queued since the last call, in the order of their
    // connections; the client starts empty again.
    static std::vector<web_request> taken()
    {
        std::vector<web_request> out;
        for (const auto& [key, c] : webclient_connections)
            for (const web_request& r : c->queue)
                out.push_back(r);
        net_test::reset_clients();
        return out;
    }
    // The one request queued since the last call.
    static web_request one()
    {
        std::vector<web_request> all = taken();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? web_request() : all.front();
    }
    static void answer(const web_request& r, int status, const shared_string& body,
                       const std::string& headers = "")
    {
        ASSERT_NE(r.callback, nullptr);
        r.callback(r.context, r.address, shared_string(), status, body, header_list(ss(headers)));
    }
    static std::string header_names(const web_request& r)
    {
        std::string out;
        for (const header_element& h : r.headers.elements)
            out += str(h.name) + ";";
        return out;
    }

    test_support::seam_override<groupware_hooks> groupware_{groupware_neighbours};
    test_support::seam_override<network_neighbours> net_{net_neighbours};
};

} // namespace groupware_test
