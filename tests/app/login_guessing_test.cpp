// Guessing passwords on every way of logging in to the running exchange:
// each way is driven with wrong passwords from a loopback address of its
// own by real clients (curl, ldapsearch, python3 for CSTA) until that
// address is blacklisted; then the right password from the guessing address
// gets no answer, and from another address it still logs in.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/encoding.h"
#include "crypto/hash.h"
#include "db/schema.h"
#include "support/exchange_fixture.h"
#include "support/run_peer.h"

namespace login_guessing_test_cpp {

namespace {

using pbx::shared_string;

// The length goes along with the pointer, so the text does not end at an embedded zero byte.
shared_string text_of(const std::string& s) { return shared_string(s.data(), int(s.size())); }
std::string str(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }
// The REST session logins below send this hex digest in place of the password itself.
std::string md5_of(const std::string& s) { return str(pbx::md5_hex(text_of(s))); }

constexpr const char* phone_mac = "001565ABCDEF";
// Holds the twelve hex digits of phone_mac in lower case with colons, so change both together.
constexpr const char* phone_agent = "Yealink SIP-T46S 66.85.0.5 00:15:65:ab:cd:ef";

// An anonymous file whose phone may prove an account with the URL's "user"
// and "pass" (or a Basic header), and a file that asks for Digest.
const char guessing_rules[] =
    "<plug-and-play>"
    "<file name=\"u.cfg\"><vendor>Yealink</vendor><pattern mac=\"2\">u/############.cfg</pattern>"
    "<protocol>http,https</protocol><anonymous>true</anonymous><uamac>1</uamac>"
    "<uri-username>user</uri-username><uri-password>pass</uri-password></file>"
    "<file name=\"y.cfg\"><vendor>Yealink</vendor><pattern mac=\"2\">y/############.cfg</pattern>"
    "<protocol>http,https</protocol><authenticate>digest</authenticate></file>"
    "</plug-and-play>";

// One way of logging in: the shell command of a client run from source
// with the password, what its output holds when it logged in, and the
// right password.
enum class password_of { web, phone, soap };
// command is a plain function pointer, so the entries of the table can be lambdas without captures
// only; what they need of the running exchange they read from the static members of
// login_guessing. logged_in is searched as a substring of the client's output and must not turn up
// in a refused answer.
struct login_way {
    const char* what;
    std::string (*command)(const std::string& source, const std::string& password);
    const char* logged_in;
    password_of right = password_of::web;
};

class login_guessing : public exchange::data_test {
protected:
    login_guessing() : data_test("pbx_login_guessing") {}

    // Writes the whole data directory before the test starts the exchange on it. The LDAP port is
    // picked first because it goes into the configuration, and dir_ is taken after mkdtemp because
    // that call fills in the X's of name in place.
    void SetUp() override
    {
        std::string name = "/tmp/pbx_login_guessing_XXXXXX";
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir_ = name;
        ldap_port = net_test::free_port(SOCK_STREAM);
        // Three failures of weight 16 reach the limit; the blocks outlast
        // the test.
        data_ = exchange::make_data(dir_, 0, false, {},
                                    {{"ip_ldap_port", std::to_string(ldap_port)},
                                     {"blacklist_attempts", "3"},
                                     {"blacklist_expires", "600"},
                                     {"soap_trusted_ip", "soapuser:" + soap_password}},
                                    {{"40", {{"web_pass", web_password}}}, {"41", {{"web_pass", "other-pw"}}}});
        ASSERT_FALSE(data_.root.empty());
        ASSERT_TRUE(exchange::add_system_pages(
            data_.root, {{"pnp.xml", guessing_rules}, {"u.cfg", "user={account}\n"}, {"y.cfg", "user={account}\n"}}));
        // Follows make_data, as account 40 must exist to be looked up. The macs row gives the
        // phone a password of its own and ties it to 40, so a phone that logs in is served a file
        // with "user=40".
        ASSERT_TRUE(exchange::change_data(data_.root, [&] {
            const int32_t account = pbx::find_account(pbx::find_domain("localhost"), "40");
            pbx::table& macs = pbx::tables::macs;
            const int32_t row = macs.create(false);
            macs.set(row, "adr", phone_mac, false, false);
            macs.set(row, "pass", text_of(phone_password), false, false);
            macs.set(row, "user", shared_string(account), false, false);
            macs.set(row, "domain", shared_string(pbx::find_domain("localhost")), true, false);
            pbx::table& admins = pbx::tables::admins;
            const int32_t admin = admins.create(false);
            admins.set(admin, "name", "root", false, false);
            admins.set(admin, "password", text_of(web_password), true, false);
            return 0;
        }));
        port = data_.http;
    }

public:
    // Static, so that the captureless lambdas of the table can read them. SetUp writes the
    // passwords into the data and right_password hands the same ones back. They go unescaped into
    // URLs, JSON and single-quoted shell words, so they may hold no character special to those.
    static inline int port = 0, ldap_port = 0;
    static inline const std::string web_password = exchange::random_password();
    static inline const std::string phone_password = exchange::random_password();
    static inline const std::string soap_password = exchange::random_password();
    static inline std::string websocket_cookie;
};

// The single quotes keep ? and & of the query from the shell; a path may therefore hold no single
// quote itself.
std::string url(const std::string& path)
{
    return "'http://127.0.0.1:" + std::to_string(login_guessing::port) + path + "'";
}

// --interface makes the exchange see source as the client's address. -i puts the headers into the
// output, where several logged_in texts are looked for. The limit of 8 seconds leaves room for an
// answer held for 5 and still ends a request that gets none.
std::string curl(const std::string& options, const std::string& source, const std::string& path)
{
    return "curl -s -i --max-time 8 --interface " + source + " " + options + " " + url(path);
}

std::string basic(const std::string& credentials)
{
    return "-H 'Authorization: Basic " + str(pbx::base64_encode(text_of(credentials), 0)) + "'";
}

// --data-binary makes curl send a POST; json stands in single quotes and may hold none.
std::string session_post(const std::string& source, const std::string& json)
{
    return curl("-H 'Content-Type: application/json' --data-binary '" + json + "'", source, "/rest/system/session");
}

// The position in this table decides the addresses a way uses, by source_of and by the test's
// second range, so two entries never share a blacklist entry.
const login_way ways[] = {
    {"administrator form login",
     [](const std::string& s, const std::string& p) {
         return curl("", s, "/?page=welcome.htm&username=root&password=" + p);
     },
     "Set-Cookie: session="},
    {"REST session login",
     [](const std::string& s, const std::string& p) {
         return session_post(s, "{\"name\":\"auth\",\"value\":\"40@localhost " + md5_of(p) + "\"}");
     },
     "Set-Cookie: session="},
    {"REST app login",
     [](const std::string& s, const std::string& p) {
         // Differs from the entry above by the "session" member, and its success is read from the
         // body instead of a cookie.
         return session_post(s, "{\"name\":\"auth\",\"value\":\"40@localhost " + md5_of(p) + "\",\"session\":\"\"}");
     },
     "\"missed\":"},
    {"REST Basic credentials",
     [](const std::string& s, const std::string& p) {
         return curl(basic("40:" + p), s, "/rest/user/40@localhost/adrbook");
     },
     "HTTP/1.1 200"},
    {"web Basic login",
     [](const std::string& s, const std::string& p) {
         return curl(basic("40@localhost:" + p), s, "/usr_index.htm?auth=basic");
     },
     "HTTP/1.1 200"},
    {"Digest credentials of a phone",
     [](const std::string& s, const std::string& p) {
         // curl first asks without credentials, gets the challenge and repeats the request with
         // the answer to it. The file's text is "user={account}", so "user=40" shows that the
         // phone's account was found.
         return curl("--digest -u " + std::string(phone_mac) + ":" + p, s, "/y/" + std::string(phone_mac) + ".cfg");
     },
     "user=40", password_of::phone},
    {"provisioning URL credentials",
     [](const std::string& s, const std::string& p) {
         return curl("-A '" + std::string(phone_agent) + "'", s,
                     "/u/" + std::string(phone_mac) + ".cfg?user=40&pass=" + p);
     },
     "user=40"},
    {"provisioning Basic credentials",
     [](const std::string& s, const std::string& p) {
         return curl("-A '" + std::string(phone_agent) + "' " + basic("40:" + p), s,
                     "/u/" + std::string(phone_mac) + ".cfg");
     },
     "user=40"},
    {"device credentials of the app interface",
     [](const std::string& s, const std::string& p) {
         return curl("-A '" + std::string(phone_agent) + "' " + basic(std::string(phone_mac) + ":" + p), s,
                     "/app/directory");
     },
     // Past the credentials the built-in application answers the directory.
     "HTTP/1.1 200", password_of::phone},
    {"WebSocket upgrade with Basic credentials",
     [](const std::string& s, const std::string& p) {
         // This --max-time follows the 8 seconds set by curl() and takes their place: an upgraded
         // connection stays open, so a successful client ends by the limit alone. The cookie is
         // read when the command is built, so it must be set before.
         return curl("--max-time 3 -H 'Connection: Upgrade' -H 'Upgrade: websocket' -H 'Sec-WebSocket-Version: 13' "
                     "-H 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==' -b session=" +
                         login_guessing::websocket_cookie + " " + basic("40:" + p),
                     s, "/websocket?domain=localhost&user=40");
     },
     "HTTP/1.1 101"},
    {"LDAP bind",
     [](const std::string& s, const std::string& p) {
         // ldapsearch through a relay (socat) that connects from the source.
         const std::string relay = std::to_string(net_test::free_port(SOCK_STREAM));
         // Each command takes a relay port of its own, as many run at once. The sleep lets socat
         // start listening before ldapsearch connects. A search that finds nobody still exits with
         // 0, so the echoed exit code tells whether the bind was accepted.
         return "socat -T 20 TCP4-LISTEN:" + relay + ",bind=127.0.0.1,reuseaddr TCP4:127.0.0.1:" +
                std::to_string(login_guessing::ldap_port) + ",bind=" + s + " & sleep 0.3; timeout 15 ldapsearch -LLL " +
                "-x -o nettimeout=12 -H ldap://127.0.0.1:" + relay + " -D 'cn=40,dc=localhost' -w '" + p +
                "' -b '' '(cn=nobody)' cn 2>&1; echo ldap exit $?";
     },
     "ldap exit 0"},
    {"CSTA login",
     [](const std::string& s, const std::string& p) {
         return "python3 '" + std::string(PBX_SOURCE_DIR) + "/tests/app/peers/csta_login.py' " + s +
                " 127.0.0.1 " + std::to_string(login_guessing::port) + " 40 '" + p + "' localhost";
     },
     "StartApplicationSessionPosResponse"},
    {"SOAP login",
     [](const std::string& s, const std::string& p) {
         return curl("-H 'Content-Type: text/xml' " + basic("soapuser:" + p), s, "/soap");
     },
     "Content-Type: application/xml", password_of::soap},
};

// A new password_of value without a case here gets the web password.
std::string right_password(const login_way& way)
{
    switch (way.right) {
    case password_of::phone: return login_guessing::phone_password;
    case password_of::soap: return login_guessing::soap_password;
    default: return login_guessing::web_password;
    }
}

std::string source_of(int way) { return "127.0.0." + std::to_string(10 + way); }

} // namespace

TEST_F(login_guessing, every_way_in_blacklists_its_guesser_and_the_right_password_still_works_elsewhere)
{
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    const std::string out = pbx.output();
    const size_t at = out.find("initial admin password: ");
    ASSERT_NE(at, std::string::npos) << out;
    // 24 is the length of the text searched for, so the password runs from there to the end of its
    // line.
    const std::string admin = "admin:" + out.substr(at + 24, out.find('\n', at) - at - 24);

    // The WebSocket upgrade needs a session: 41's own, from the guesser's
    // address (a login of 41 forgives nothing of 40's).
    const int n = int(std::size(ways));
    // Found by its text, so the entry can move within the table as long as its name holds
    // "WebSocket"; at index 9 its source is 127.0.0.19.
    int websocket_way = 0;
    while (websocket_way < n && std::string(ways[websocket_way].what).find("WebSocket") == std::string::npos)
        ++websocket_way;
    websocket_cookie = exchange::session_cookie_of(
        peer::run(session_post(source_of(websocket_way),
                               "{\"name\":\"auth\",\"value\":\"41@localhost " + md5_of("other-pw") + "\"}"),
                  "")
            .out);
    ASSERT_EQ(websocket_cookie.size(), 20u);

    // Every way's guesses at once, each on a connection of its own: three
    // wrong passwords, each answered after the hold, reach the limit.
    std::vector<std::unique_ptr<peer::process>> guesses;
    // The order of the pushes matters: guess g of way i is found again at 3 * i + g, so way 2 has
    // 6, 7 and 8.
    for (int i = 0; i < n; ++i)
        for (int g = 0; g < 3; ++g)
            guesses.push_back(std::make_unique<peer::process>(
                ways[i].command(source_of(i), "wrong" + std::to_string(g))));
    // All guesses must have ended before the list is read and the right passwords are tried, or a
    // block might not be in place yet.
    for (auto& g : guesses)
        ASSERT_TRUE(g->wait(40000));

    const std::string list = peer::run(curl(basic(admin), "127.0.0.1", "/rest/system/access"), "").out;
    // The right password from the guessing address and from another one,
    // every way at once.
    std::vector<std::unique_ptr<peer::process>> blocked, elsewhere;
    for (int i = 0; i < n; ++i) {
        blocked.push_back(std::make_unique<peer::process>(
            ways[i].command(source_of(i), right_password(ways[i]))));
        elsewhere.push_back(std::make_unique<peer::process>(
            ways[i].command("127.0.1." + std::to_string(10 + i), right_password(ways[i]))));
    }
    for (int i = 0; i < n; ++i) {
        const login_way& way = ways[i];
        SCOPED_TRACE(way.what);
        const std::string source = source_of(i);
        for (int g = 0; g < 3; ++g)
            EXPECT_EQ(guesses[size_t(3 * i + g)]->output().find(way.logged_in), std::string::npos)
                << guesses[size_t(3 * i + g)]->output();
        // Matches the JSON text literally, member order included. The quote after the address
        // keeps one address from matching as the beginning of another, and the type is "http" for
        // LDAP and CSTA as well.
        EXPECT_NE(list.find("{\"adr\":\"" + source + "\",\"port\":0,\"mask\":32,\"type\":\"http\""),
                  std::string::npos)
            << list;
        ASSERT_TRUE(blocked[size_t(i)]->wait(30000));
        ASSERT_TRUE(elsewhere[size_t(i)]->wait(30000));
        EXPECT_EQ(blocked[size_t(i)]->output().find(way.logged_in), std::string::npos) << blocked[size_t(i)]->output();
        // Shows that the address was blocked and not the account. It also proves that logged_in
        // does appear on success, without which the checks for its absence above would mean
        // nothing.
        EXPECT_NE(elsewhere[size_t(i)]->output().find(way.logged_in), std::string::npos)
            << elsewhere[size_t(i)]->output();
    }
    // Stopped before the log is read, so that the file is complete.
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
    const std::string log = exchange::read_file(data_.root + "/telmond.log");
    EXPECT_NE(log.find("Failed login from 127.0.0.10, answer held for 5 seconds"), std::string::npos);
}

} // namespace login_guessing_test_cpp
