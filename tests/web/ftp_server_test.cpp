// The FTP server for provisioning files: the commands of a control
// connection, the session's passive data connection, and curl and
// python3's ftplib downloading a generated file on loopback.
#include "web/ftp_server.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "net/listen_ports.h"
#include "support/run_peer.h"
#include "web/accept.h"
#include "web/wire.h"
#include "web_test_support.h"

namespace ftp_server_test_cpp {

using namespace pbx;
using namespace web_test;

namespace {

// The provisioning stand-ins: every "*.cfg" belongs to one phone.
std::vector<std::string> generated;
void fake_detect(const shared_string& file, const shared_string& user, const address_port&, shared_string& mac,
                 shared_string& template_name, shared_string& encoding)
{
    if (!str(file).ends_with(".cfg"))
        return;
    mac = "00AABBCCDDEE";
    template_name = "phone.xml";
    encoding = str(user) == "binary" ? "bin" : "";
}

shared_string fake_render(int32_t, const shared_string& template_name, const shared_string& file,
                          const shared_string&, const std::vector<int32_t>&,
                          const std::map<shared_string, shared_string>& attributes, bool, const shared_string&)
{
    generated.push_back(str(file));
    std::string out = "<config file=\"" + str(file) + "\" template=\"" + str(template_name) + "\"";
    for (const auto& [name, value] : attributes)
        out += " " + str(name) + "=\"" + str(value) + "\"";
    out += ">\n";
    // Large enough that a transfer takes several writes.
    for (int i = 0; i < 2000; ++i)
        out += "  <line n=\"" + std::to_string(i) + "\" password=\"secret\"/>\n";
    return text(out + "</config>\n");
}

class ftp_server_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        wire_web();
        web_dispatch.pnp_detect_tftp = fake_detect;
        web_dispatch.get_pnp_parameter = fake_render;
        generated.clear();
        env.log->also(log_category_prov);
        settings[setting_http_threads] = "500";
        settings[setting_web_timeout] = "60";
    }
    void TearDown() override
    {
        for (auto it = listener_list.begin(); it != listener_list.end();)
            it = it->kind == listen_kind_ftp_data || it->kind == listen_kind_ftp ? listener_list.erase(it) : ++it;
    }

    // A control connection whose peer is at peer.
    http_request& control(const char* remote = "127.0.0.1")
    {
        http_request& c = create_connection();
        peer.attach(c, remote, 40000);
        c.kind = connection_ftp;
        return c;
    }

    // One command line through the connection's input; the answer.
    std::string command(http_request& c, const std::string& line)
    {
        c.on_input(text(line), 0);
        return peer.read();
    }

    size_t data_listeners() const
    {
        size_t n = 0;
        for (const listen_port_entry& e : listener_list)
            n += e.kind == listen_kind_ftp_data ? 1 : 0;
        return n;
    }

    environment env;
    peer_end peer;
};

// The port of a 227 answer.
int passive_port(const std::string& answer)
{
    int a, b, c, d, p1, p2;
    if (std::sscanf(answer.c_str(), "227 Entering Passive Mode (%d,%d,%d,%d,%d,%d).", &a, &b, &c, &d, &p1, &p2) != 6)
        return 0;
    return p1 * 256 + p2;
}

int connect_to(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    return fd;
}

// Accepts what waits on the data listeners, as the main loop does.
void accept_waiting()
{
    for (listen_port_entry& e : listener_list) {
        if (e.kind != listen_kind_ftp_data)
            continue;
        pollfd p{e.listener.handle(), POLLIN, 0};
        if (poll(&p, 1, 2000) > 0)
            accept_connection(e);
    }
}

// What arrives until the end of the stream or a pause of ms.
std::string read_all(int fd, int ms = 2000)
{
    std::string out;
    char buffer[65536];
    for (pollfd p{fd, POLLIN, 0}; poll(&p, 1, ms) > 0;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        out.append(buffer, size_t(n));
    }
    return out;
}

} // namespace

TEST_F(ftp_server_test, a_session_answers_each_command_and_retrieves_through_its_own_data_connection)
{
    http_request& c = control();
    struct case_ {
        const char* line;
        const char* answer;
    };
    const case_ cases[] = {
        {"USER phone\r\n", "331 Password required.\r\n"},
        {"PASS anything\r\n", "230 Logged in.\r\n"},
        {"TYPE I\r\n", "200 TYPE command successful.\r\n"},
        {"PORT 127,0,0,1,4,1\r\n", "200 PORT command successful.\r\n"},
        {"CWD cfg\r\n", "250 Command successful.\r\n"},
        {"SIZE missing.txt\r\n", "450 File cfg/missing.txt not found.\r\n"},
        {"LIST\r\n", "450 File not found.\r\n"},
        {"user phone\r\n", "450 File not found.\r\n"},
        {"RETR\r\n", "450 File not found.\r\n"},
        {"CWD\r\n", "450 File not found.\r\n"},
    };
    for (const case_& k : cases)
        EXPECT_EQ(command(c, k.line), k.answer) << k.line;
    EXPECT_EQ(str(c.vars[shared_string("username")]), "phone");
    // The password is not logged.
    EXPECT_TRUE(env.log->has("8 FTP: < PASS ****", log_category_prov)) << env.log->all();

    // SIZE generates the file once; RETR of the same name reuses it.
    const std::string size = command(c, "SIZE x.cfg\r\n");
    EXPECT_EQ(generated, std::vector<std::string>{"cfg/x.cfg"});
    const std::string content = str(c.vars[shared_string("content")]);
    EXPECT_EQ(size, "213 " + std::to_string(content.size()) + "\r\n");
    EXPECT_NE(content.find("mac=\"00AABBCCDDEE\""), std::string::npos);
    // The templates get the phone's address as its bytes.
    EXPECT_NE(content.find(std::string("ip=\"\x7F\x00\x00\x01\"", 9)), std::string::npos);
    // Its length is logged, not its passwords.
    EXPECT_TRUE(env.log->has("8 TFTP: Generated cfg/x.cfg for 00AABBCCDDEE", log_category_prov));
    EXPECT_EQ(env.log->all().find("secret"), std::string::npos);

    // Without a data connection nothing is transferred, and it says so.
    EXPECT_EQ(command(c, "RETR x.cfg\r\n"), "425 Can't open data connection.\r\n");

    const int port = passive_port(command(c, "PASV\r\n"));
    ASSERT_GT(port, 0);
    EXPECT_EQ(str(c.vars[shared_string("socket")]), std::to_string(port));
    EXPECT_EQ(data_listeners(), 1u);
    const int fd = connect_to(port);
    accept_waiting();
    EXPECT_EQ(command(c, "RETR x.cfg\r\n"), "150 Transfer started.\r\n226 Transfer complete.\r\n");
    // Written out as the main loop would while the peer reads; the end of
    // the stream ends the file.
    std::string got;
    for (int i = 0; i < 1000; ++i) {
        std::vector<int32_t> done;
        for (auto& [id, d] : connection_table) {
            if (d.kind != connection_ftp_data)
                continue;
            if (d.socket.wants_write())
                d.socket.send(shared_string());
            if (d.close_after_answer && !d.socket.wants_write())
                done.push_back(id);
        }
        for (int32_t id : done)
            delete_connection(id);
        got += read_all(fd, 20);
        if (got.size() >= content.size())
            break;
    }
    got += read_all(fd);
    close(fd);
    EXPECT_TRUE(got == content) << got.size() << " of " << content.size() << " bytes";
    EXPECT_EQ(generated.size(), 1u);

    // PWD leaves the directory; QUIT closes the data listener.
    EXPECT_EQ(command(c, "PWD\r\n"), "257 \"/\"\r\n");
    EXPECT_TRUE(c.vars[shared_string("cwd")].empty());
    EXPECT_EQ(command(c, "QUIT\r\n"), "221 Goodbye.\r\n");
    EXPECT_EQ(data_listeners(), 0u);
}

TEST_F(ftp_server_test, lines_are_answered_one_per_read_and_passive_mode_needs_ipv4)
{
    http_request& c = control();
    // Two lines in one read: the second waits for the next read.
    EXPECT_EQ(command(c, "USER a\r\nPASS b\r\nTY"), "331 Password required.\r\n");
    EXPECT_EQ(command(c, "PE A\r\n"), "230 Logged in.\r\n");
    EXPECT_EQ(command(c, ""), "200 TYPE command successful.\r\n");
    EXPECT_TRUE(c.input.empty());

    // A second PASV replaces the first listener; deleting the session
    // closes the last.
    passive_port(command(c, "PASV\r\n"));
    const int second = passive_port(command(c, "PASV\r\n"));
    ASSERT_GT(second, 0);
    EXPECT_EQ(data_listeners(), 1u);
    delete_connection(c.id);
    EXPECT_EQ(data_listeners(), 0u);

    // Over IPv6 there is no answer to PASV.
    http_request& v6 = control();
    v6.socket.record->local = address_port(shared_string("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01", 16), 21);
    EXPECT_EQ(command(v6, "PASV\r\n"), "");
    EXPECT_EQ(data_listeners(), 0u);
}

TEST_F(ftp_server_test, retrieve_takes_no_data_connection_of_another_client)
{
    // Session A opens a listener, but the connection that arrives on it
    // comes from another address than A's control connection.
    http_request& a = control("192.0.2.10");
    a.socket.record->local = address_port(shared_string("\x7f\x00\x00\x01", 4), 21);
    const int port = passive_port(command(a, "PASV\r\n"));
    ASSERT_GT(port, 0);
    const int fd = connect_to(port);
    accept_waiting();
    EXPECT_EQ(command(a, "RETR x.cfg\r\n"), "425 Can't open data connection.\r\n");
    EXPECT_TRUE(read_all(fd, 100).empty());
    close(fd);
}

// ---- real peers ----

namespace {

// The duties of the main loop for the FTP ports: accepting on every
// listener of the list, reading connections, writing their output, and
// deleting those that ended or finished their answer.
class ftp_loop {
public:
    ftp_loop()
    {
        listener_list.emplace_back();
        listen_port_entry& e = listener_list.back();
        e.kind = listen_kind_ftp;
        e.listener.open(0, shared_string("\x7f\x00\x00\x01", 4));
        port = e.listener.record ? e.listener.record->port : 0;
    }

    void pass()
    {
        // Listeners first: command handling may replace them.
        std::vector<pollfd> waiting;
        for (listen_port_entry& e : listener_list)
            if (e.kind == listen_kind_ftp || e.kind == listen_kind_ftp_data)
                waiting.push_back(pollfd{e.listener.handle(), POLLIN, 0});
        poll(waiting.data(), waiting.size(), 0);
        for (const pollfd& p : waiting) {
            if (!(p.revents & POLLIN))
                continue;
            for (listen_port_entry& e : listener_list)
                if (e.listener.handle() == p.fd) {
                    accept_connection(e);
                    break;
                }
        }
        std::vector<pollfd> fds;
        std::vector<int32_t> ids;
        for (auto& [id, c] : connection_table) {
            if (c.socket.handle() < 0)
                continue;
            fds.push_back(pollfd{c.socket.handle(), short(POLLIN | (c.socket.wants_write() ? POLLOUT : 0)), 0});
            ids.push_back(id);
        }
        poll(fds.data(), fds.size(), 10);
        std::vector<int32_t> gone;
        for (size_t i = 0; i < ids.size(); ++i) {
            const pollfd& p = fds[i];
            http_request* c = find_connection(ids[i]);
            if (!c || c->socket.handle() != p.fd)
                continue;
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
                const shared_string data = c->socket.receive();
                if (data.empty()) {
                    gone.push_back(ids[i]);
                    continue;
                }
                c->on_input(data, ticks_now());
                if (!(c = find_connection(ids[i])))
                    continue;
            }
            if (c->socket.wants_write())
                c->socket.send(shared_string());
            if (c->close_after_answer && !c->socket.wants_write())
                gone.push_back(ids[i]);
        }
        for (int32_t id : gone)
            delete_connection(id);
        run_due_timers();
    }

    // Passes until the peer process ends; its output.
    std::string serve(peer::process& p, int ms = 20000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end && !p.wait(0))
            pass();
        return p.output();
    }

    int port = 0;
};

} // namespace

TEST_F(ftp_server_test, curl_and_python_ftplib_download_the_generated_file)
{
    ftp_loop server;
    ASSERT_GT(server.port, 0);
    const std::string expected = str(fake_render(0, shared_string("phone.xml"), shared_string("cfg/x.cfg"),
                                                 shared_string(), {},
                                                 {{shared_string("ip"), shared_string("\x7F\x00\x00\x01", 4)},
                                                  {shared_string("mac"), shared_string("00AABBCCDDEE")}},
                                                 false, shared_string()));
    generated.clear();

    char dir[] = "/tmp/pbx_ftp_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string curl_file = std::string(dir) + "/curl.cfg";
    {
        // curl tries EPSV first, is refused, and falls back to PASV.
        peer::process p("exec curl -s -S --max-time 15 -o " + curl_file + " ftp://user:pass@127.0.0.1:" +
                        std::to_string(server.port) + "/cfg/x.cfg");
        const std::string out = server.serve(p);
        EXPECT_TRUE(out.empty()) << out;
    }
    std::ifstream curl_in(curl_file, std::ios::binary);
    const std::string curl_got((std::istreambuf_iterator<char>(curl_in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(curl_got == expected) << curl_got.size() << " of " << expected.size() << " bytes";

    const std::string script = std::string(dir) + "/get.py";
    std::ofstream(script) << "import ftplib, sys\n"
                             "f = ftplib.FTP()\n"
                             "f.connect('127.0.0.1', int(sys.argv[1]), timeout=10)\n"
                             "f.login('phone', 'pw')\n"
                             "f.cwd('cfg')\n"
                             "print('size', f.size('x.cfg'))\n"
                             "data = bytearray()\n"
                             "f.retrbinary('RETR x.cfg', data.extend)\n"
                             "sys.stdout.write(data.decode())\n";
    peer::process p("exec python3 " + script + " " + std::to_string(server.port));
    const std::string out = server.serve(p);
    EXPECT_TRUE(out == "size " + std::to_string(expected.size()) + "\n" + expected) << out.size() << " bytes: " << out.substr(0, 300);
    // Each client generated its file once.
    EXPECT_EQ(generated, (std::vector<std::string>{"cfg/x.cfg", "cfg/x.cfg"}));
    std::remove(curl_file.c_str());
    std::remove(script.c_str());
    rmdir(dir);
}

} // namespace ftp_server_test_cpp
