// The directory server of the running exchange against Debian's ldapsearch:
// telmond started as "make run" starts it, on a fresh data directory with
// the LDAP and LDAPS ports on free loopback ports and address-book rows of
// the domain.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "db/schema.h"
#include "support/exchange_fixture.h"
#include "support/free_ports.h"
#include "support/run_peer.h"

namespace ldap_exchange_test_cpp {

namespace {

using pbx::shared_string;

shared_string text_of(const std::string& s) { return shared_string(s.data(), int(s.size())); }

// A python3 client on raw sockets: pipelined, split and long-form
// messages, an unbind with a search behind it, and plaintext behind a
// StartTLS request. It prints one line per check.
const char* const raw_client = R"(
import socket, ssl, sys, time
port, password = int(sys.argv[1]), sys.argv[2].encode()
def tlv(t, v):
    n = len(v)
    head = bytes([t, n]) if n < 128 else bytes([t, 0x81, n]) if n < 256 else bytes([t, 0x82, n >> 8, n & 255])
    return head + v
def msg(i, op, id_bytes=None):
    return tlv(0x30, tlv(2, id_bytes if id_bytes is not None else bytes([i])) + op)
def bind(i):
    return msg(i, tlv(0x60, tlv(2, b'\x03') + tlv(4, b'cn=40,dc=localhost') + tlv(0x80, password)))
def ext(i, name):
    return msg(i, tlv(0x77, tlv(0x80, name)))
def search(i):
    f = tlv(0xA4, tlv(4, b'cn') + tlv(0x30, tlv(0x80, b'ann')))
    return msg(i, tlv(0x63, tlv(4, b'') + tlv(10, b'\x02') + tlv(10, b'\x00') + tlv(2, b'\x00') + tlv(2, b'\x00') +
                      tlv(1, b'\x00') + f + tlv(0x30, tlv(4, b'cn'))))
def answers(data):
    out, at = [], 0
    while at + 2 <= len(data):
        n = data[at + 1]
        h = 2
        if n & 0x80:
            k = n & 0x7f
            n = int.from_bytes(data[at + 2:at + 2 + k], 'big')
            h += k
        if at + h + n > len(data):
            break
        m = data[at + h:at + h + n]
        idlen = m[1]
        out.append((m[2:2 + idlen].hex(), m[2 + idlen]))
        at += h + n
    return out, data[at:]
def read_answers(s, count, buffered=b''):
    data, got = buffered, []
    s.settimeout(5)
    while len(got) < count:
        got, rest = answers(data)
        if len(got) >= count:
            break
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    return answers(data)[0]
def connect():
    return socket.create_connection(('127.0.0.1', port), timeout=5)

s = connect()
s.sendall(bind(1) + ext(2, b'1.2.3') + ext(3, b'1.2.4'))
print('pipelined', [a for a in read_answers(s, 3)])
whole = ext(4, b'split')
for piece in (whole[:2], whole[2:6], whole[6:]):
    s.sendall(piece)
    time.sleep(0.2)
print('split', read_answers(s, 1))
s.sendall(msg(0, tlv(0x77, tlv(0x80, b'x')), b'\x00\x05'))
print('long-id', read_answers(s, 1))
s.sendall(tlv(0x30, tlv(2, b'\x06') + tlv(0x42, b'')) + search(7))
s.settimeout(5)
rest = b''
try:
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        rest += chunk
except Exception as e:
    rest += b'error'
print('unbind', rest.hex() or 'closed')
s.close()

s = connect()
s.sendall(bind(1))
read_answers(s, 1)
s.sendall(ext(2, b'1.3.6.1.4.1.1466.20037') + ext(3, b'behind'))
first = read_answers(s, 1)
s.settimeout(0.5)
try:
    extra = s.recv(65536)
except socket.timeout:
    extra = b''
print('starttls', first, 'clear-after', extra.hex() or 'none')
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
t = ctx.wrap_socket(s)
t.sendall(search(8))
got = read_answers(t, 3)
print('tls', [a for a in got])
)";

class ldap_exchange : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string name = "/tmp/pbx_ldap_XXXXXX";
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir_ = name;
        ldap_port_ = net_test::free_port(SOCK_STREAM);
        ldaps_port_ = net_test::free_port(SOCK_STREAM);
        data_ = exchange::make_data(dir_, 0, false, {},
                                    {{"ip_ldap_port", std::to_string(ldap_port_)},
                                     {"ip_ldaps_port", std::to_string(ldaps_port_)}});
        ASSERT_FALSE(data_.root.empty());
        // Twelve rows of the domain's address book: Ann Lee, Anna Smith and
        // ten others, the names beginning with letters other than a.
        ASSERT_TRUE(exchange::change_data(data_.root, [] {
            const int32_t domain = pbx::find_domain("localhost");
            const std::vector<std::pair<std::string, std::string>> rows = {
                {"Ann", "Lee"},   {"Anna", "Smith"}, {"Bea", "Moss"}, {"Carl", "Dunn"}, {"Dora", "Fenn"},
                {"Emil", "Gray"}, {"Fay", "Hart"},   {"Gus", "Ivy"},  {"Hal", "Jost"},  {"Ida", "Kell"},
                {"Jon", "Lamb"},  {"Kim", "Nash"},
            };
            int number = 5550100;
            for (const auto& [first, last] : rows) {
                pbx::table& book = pbx::tables::adrbook;
                const int32_t row = book.create(false);
                book.set(row, "domain", shared_string(domain), false, false);
                book.set(row, "first", text_of(first), false, false);
                book.set(row, "name", text_of(last), false, false);
                // The start-up forms "number" from the number as shown.
                book.set(row, "display_number", text_of(std::to_string(number)), false, false);
                book.set(row, "number", text_of(std::to_string(number++)), false, false);
                book.write_row(row, false);
            }
            return 0;
        }));
    }
    void TearDown() override
    {
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
        net_test::release_udp_range(data_.media_begin, data_.media_end - data_.media_begin + 1);
    }

    bool ldap_listening(int seconds = 30)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            const std::string ss = exchange::listening();
            if (ss.find(":" + std::to_string(ldap_port_) + " ") != std::string::npos &&
                ss.find(":" + std::to_string(ldaps_port_) + " ") != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // ldapsearch with its output and error text; url and options before
    // the base, filter and attributes after it.
    peer::result search(const std::string& url, const std::string& options, const std::string& password,
                        const std::string& filter, const std::string& attributes)
    {
        return peer::run("LDAPTLS_REQCERT=never timeout 20 ldapsearch -LLL -x -o nettimeout=10 -H " + url + " " +
                             options + " -D 'cn=40,dc=localhost' -w '" + password + "' -b '' '" + filter + "' " +
                             attributes + " 2>&1",
                         "");
    }
    std::string plain() const { return "ldap://127.0.0.1:" + std::to_string(ldap_port_); }

    // The entries' DNs in the order ldapsearch printed them.
    static std::vector<std::string> dns(const std::string& out)
    {
        std::vector<std::string> found;
        size_t at = 0;
        while ((at = out.find("dn: ", at)) != std::string::npos) {
            const size_t end = out.find('\n', at);
            found.push_back(out.substr(at + 4, end - at - 4));
            at = end;
        }
        return found;
    }

    std::string dir_;
    exchange::data data_;
    int ldap_port_ = 0, ldaps_port_ = 0;
};

TEST_F(ldap_exchange, ldapsearch_binds_and_searches)
{
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    ASSERT_TRUE(ldap_listening()) << pbx.output();
    const std::string password = data_.passwords.at("40");

    peer::result r = search(plain(), "", password, "(cn=ann*)", "cn telephoneNumber");
    ASSERT_TRUE(r.ok) << r.out;
    EXPECT_EQ(dns(r.out), (std::vector<std::string>{"cn=Ann Lee", "cn=Anna Smith"})) << r.out;
    EXPECT_NE(r.out.find("cn: Ann Lee\ntelephoneNumber: 5550100\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("telephoneNumber: 5550101"), std::string::npos) << r.out;

    // A size limit of five: at most five entries.
    r = search(plain(), "-z 5", password, "(objectClass=*)", "cn");
    EXPECT_LE(dns(r.out).size(), 5u) << r.out;
    EXPECT_GE(dns(r.out).size(), 1u) << r.out;

    // Every row whose display name does not begin with a: the ten rows of
    // the book (the extensions have no names, so no entries).
    r = search(plain(), "", password, "(|(cn=zz*)(!(cn=a*)))", "cn");
    ASSERT_TRUE(r.ok) << r.out;
    const std::vector<std::string> others = dns(r.out);
    EXPECT_EQ(others.size(), 10u) << r.out;
    for (const std::string& dn : others)
        EXPECT_NE(dn.substr(0, 4), "cn=A") << dn;

    // A wrong password.
    r = search(plain(), "", "wrong-" + password, "(cn=ann*)", "cn");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.out.find("Operations error (1)"), std::string::npos) << r.out;

    // StartTLS on the plain port and LDAPS on its own port give the same.
    const peer::result clear = search(plain(), "", password, "(cn=ann*)", "cn telephoneNumber");
    const peer::result starttls = search(plain(), "-ZZ", password, "(cn=ann*)", "cn telephoneNumber");
    const peer::result ldaps = search("ldaps://127.0.0.1:" + std::to_string(ldaps_port_), "", password,
                                      "(cn=ann*)", "cn telephoneNumber");
    EXPECT_TRUE(starttls.ok) << starttls.out;
    EXPECT_TRUE(ldaps.ok) << ldaps.out;
    EXPECT_EQ(starttls.out, clear.out);
    EXPECT_EQ(ldaps.out, clear.out);

    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

TEST_F(ldap_exchange, python_raw_client_framing_and_starttls)
{
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    ASSERT_TRUE(ldap_listening()) << pbx.output();
    const std::string script_path = dir_ + "/client.py";
    std::ofstream(script_path) << raw_client;
    const peer::result r = peer::run("timeout 60 python3 " + script_path + " " + std::to_string(ldap_port_) + " '" +
                                         data_.passwords.at("40") + "' 2>&1",
                                     "");
    ASSERT_TRUE(r.ok) << r.out;
    // Bind, then two unknown extended requests, answered in order.
    EXPECT_NE(r.out.find("pipelined [('01', 97), ('02', 120), ('03', 120)]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("split [('04', 120)]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("long-id [('0005', 120)]"), std::string::npos) << r.out;
    // Nothing for the search behind the unbind: the connection just ends.
    EXPECT_NE(r.out.find("unbind closed"), std::string::npos) << r.out;
    // "Ok" in clear, nothing for the request behind it; over TLS the two
    // entries and the done of the search.
    EXPECT_NE(r.out.find("starttls [('02', 120)] clear-after none"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("tls [('08', 100), ('08', 100), ('08', 101)]"), std::string::npos) << r.out;
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

} // namespace

} // namespace ldap_exchange_test_cpp
