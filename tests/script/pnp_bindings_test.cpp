// system.pnpFile: what the provisioning expander is given for the script's
// options.
#include "script/bindings/pnp_bindings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "db/schema.h"
#include "script_fixture.h"
#include "support/seam_override.h"
#include "web/neighbours.h"

namespace pnp_bindings_test_cpp {

using namespace pbx;
using namespace script_test;

namespace {

// One recorded call, in standard types that gtest can compare and print. The defaults of domain
// and filter differ from the values the tests expect, so a field left unset would be noticed.
struct expander_call {
    int32_t domain = -1;
    std::string text, file, encoding;
    std::vector<int32_t> accounts;
    std::map<std::string, std::string> attributes;
    bool filter = true;
};
// fake_expander is a free function with no object to write to, so the record is shared by the file
// and has to be cleared before each test.
std::vector<expander_call> calls;

// The returned text has a prefix added to the input, which shows both that the file's content
// arrived and that the expander's answer goes back to the script.
shared_string fake_expander(int32_t domain, const shared_string& text, const shared_string& file,
                            const shared_string& encoding, const std::vector<int32_t>& accounts,
                            const std::map<shared_string, shared_string>& attributes, bool filter,
                            const shared_string&)
{
    // The values follow the order of the fields. text, file and encoding share one type, so
    // swapping them would still compile. attributes starts empty and is filled below, as its
    // strings need converting one by one.
    expander_call c{domain, str(text), str(file), str(encoding), accounts, {}, filter};
    for (const auto& [k, v] : attributes)
        c.attributes[str(k)] = str(v);
    calls.push_back(c);
    return shared_string::concat(shared_string("rendered:"), text);
}

class pnp_bindings : public script_fixture {
protected:
    void SetUp() override
    {
        script_fixture::SetUp();
        calls.clear();
        web_dispatch.get_pnp_parameter = fake_expander;
        put_file("jpnp_phone.xml", "<cfg/>");
    }
    // Members are constructed before SetUp runs, so this is set up while web_dispatch does not yet
    // hold the fake.
    test_support::seam_override<web_dispatch_neighbours> saved_{web_dispatch};
};

TEST_F(pnp_bindings, options_reach_the_expander)
{
    const int32_t d = add_domain("pnp.example");
    const int32_t a = add_account(d, "extensions", "10");
    const int32_t b = add_account(d, "extensions", "11");
    // This row links the address to an rps value; the expander should receive that value although
    // the script passes only mac.
    const int32_t mac_row = tables::macs.create(false);
    tables::macs.set(mac_row, "adr", "0004f2aabbcc", true, false);
    tables::macs.set(mac_row, "rps", "redirect-1", true, false);

    // domain after users still decides the lookup; unknown users left out.
    EXPECT_EQ(eval("system.pnpFile({filename: 'jpnp_phone.xml', users: ['10', 'nobody', 11, '11'],"
                   " attributes: {ip: '192.0.2.7', mac: '0004f2aabbcc', model: 'desk'}, domain: 'pnp.example'})"),
              "rendered:<cfg/>");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].domain, d);
    EXPECT_EQ(calls[0].file, "jpnp_phone.xml");
    EXPECT_EQ(calls[0].encoding, "ascii");
    // The unknown user is dropped, and account 11 appears once although it is listed both as a
    // number and as a string.
    EXPECT_EQ(calls[0].accounts, (std::vector<int32_t>{a, b}));
    EXPECT_FALSE(calls[0].filter);
    // The ip arrives as 4 raw bytes, c0 00 02 07 for 192.0.2.7. The explicit length is needed
    // because the second byte is zero.
    EXPECT_EQ(calls[0].attributes, (std::map<std::string, std::string>{{"ip", std::string("\xc0\x00\x02\x07", 4)},
                                                                        {"mac", "0004f2aabbcc"},
                                                                        {"model", "desk"},
                                                                        {"rps", "redirect-1"}}));

    // An rps given after mac wins; a mac without row adds none; an ip that
    // is no address is empty; a numeric encoding is empty.
    calls.clear();
    // The first call gives the domain as a row number instead of a name. The second gives none,
    // has a bracketed IPv6 address and a users value that is not an array. The third names a file
    // that does not exist.
    eval("system.pnpFile({filename: 'jpnp_phone.xml', domain: " + std::to_string(d) +
         ", encoding: 8, attributes: {mac: '0004f2aabbcc', rps: 'own', ip: 'not-an-ip'}});"
         "system.pnpFile({filename: 'jpnp_phone.xml', attributes: {mac: '000000000000', ip: '[2001:db8::1]'}, users: 'x'});"
         "system.pnpFile({filename: 'jpnp_missing.xml', encoding: 'utf8'});");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].encoding, "");
    EXPECT_EQ(calls[0].attributes, (std::map<std::string, std::string>{{"ip", ""}, {"mac", "0004f2aabbcc"}, {"rps", "own"}}));
    EXPECT_EQ(calls[1].domain, 0);
    EXPECT_EQ(calls[1].attributes.count("rps"), 0u);
    // The brackets are accepted and the address becomes its 16 raw bytes.
    EXPECT_EQ(calls[1].attributes["ip"].size(), 16u);
    EXPECT_TRUE(calls[1].accounts.empty());
    // A missing file does not stop the call: the expander still runs, with empty text.
    EXPECT_EQ(calls[2].text, "");
    EXPECT_EQ(calls[2].encoding, "utf8");
}

TEST_F(pnp_bindings, no_filename_or_no_object_renders_nothing)
{
    // An empty or numeric filename counts as none. The bare string names a file that exists, yet
    // it is not an options object and so renders nothing.
    for (const char* options : {"{encoding: 'ascii', domain: 'localhost', users: ['1'], attributes: {mac: 'x'}}",
                                "{filename: ''}", "{filename: 7}", "'jpnp_phone.xml'", "null"}) {
        EXPECT_EQ(eval(std::string("system.pnpFile(") + options + ")"), "") << options;
    }
    // The empty result comes from stopping early; an expander call would have been recorded here.
    EXPECT_TRUE(calls.empty());
}

} // namespace

} // namespace pnp_bindings_test_cpp
