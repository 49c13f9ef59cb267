// Form posts against the running exchange: curl posts as the built-in
// administrator with the password of the first start.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/text_utils.h"
#include "support/exchange_fixture.h"
#include "support/run_peer.h"

namespace web_forms_exchange_test_cpp {

namespace {

int count_of(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class web_forms_exchange : public exchange::data_test {
protected:
    web_forms_exchange() : data_test("pbx_forms") {}

    // curl with the options against the path; headers and body of the
    // answers.
    std::string curl(const std::string& options, const std::string& path)
    {
        return peer::run("exec curl -s -D - --max-time 10 " + options + " 'http://127.0.0.1:" +
                             std::to_string(data_.http) + path + "'",
                         "")
            .out;
    }

    // The request on a connection of its own; what came back within ms.
    std::string raw(const std::string& request, int ms)
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(data_.http));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string out;
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
            pollfd p{fd, POLLIN, 0};
            char buffer[4096];
            while (poll(&p, 1, ms) > 0) {
                const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                out.append(buffer, size_t(n));
            }
        }
        close(fd);
        return out;
    }

    // A system administrator "root" with the password in the data (written
    // by a child process, so that the tables of the test stay as they are)
    // and the built-in pages beside it.
    void prepare(const std::string& password)
    {
        std::filesystem::copy_file(std::string(PBX_BINARY_DIR) + "/telmond.dat", data_.root + "/telmond.dat");
        ASSERT_TRUE(exchange::change_data(data_.root, [&] {
            pbx::table& admins = pbx::tables::admins;
            const int32_t row = admins.create(false);
            admins.set(row, "name", "root", false, false);
            admins.set(row, "password", exchange::detail::text(password), true, false);
            return row > 0 ? 0 : 1;
        }));
    }
};

// The statistics files that the "quickdump" action wrote into the data
// ("dump/quickinfo_N.txt", numbered per call).
int quick_dumps(const std::string& root)
{
    int n = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(root + "/dump", error))
        n += entry.path().filename().string().rfind("quickinfo_", 0) == 0;
    return n;
}

std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// The administrator's one-request post ("post.htm" with "user", "pass" and
// "file") runs its action and gets the page once; without the right
// password, or as a visitor without a session, nothing runs.
TEST_F(web_forms_exchange, curl_posts_a_form_as_administrator)
{
    // The built-in pages beside the data, where the exchange reads them.
    std::filesystem::copy_file(std::string(PBX_BINARY_DIR) + "/telmond.dat", data_.root + "/telmond.dat");
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    const std::string console = pbx.output();
    const std::string said = "initial admin password: ";
    const size_t at = console.find(said);
    ASSERT_NE(at, std::string::npos) << console;
    const std::string password = console.substr(at + said.size(), console.find('\n', at) - at - said.size());

    const std::string post = curl("-d user=admin --data-urlencode 'pass=" + password +
                                      "' -d file=robots.txt --data-urlencode 'quickdump=yes please'",
                                  "/post.htm");
    EXPECT_EQ(count_of(post, "HTTP/1.1 "), 1) << post << "password [" << password << "]";
    EXPECT_NE(post.find("HTTP/1.1 200 "), std::string::npos) << post;
    EXPECT_NE(post.find("Disallow: /"), std::string::npos) << post;
    EXPECT_EQ(quick_dumps(data_.root), 1) << "the administrator's action did not run";

    for (const std::string path : {"/post.htm?user=admin&pass=wrong&file=robots.txt", "/x.htm"}) {
        const std::string refused = curl("--data-urlencode 'quickdump=yes please'", path);
        EXPECT_EQ(count_of(refused, "HTTP/1.1 "), 1) << refused;
        EXPECT_EQ(quick_dumps(data_.root), 1) << path;
    }
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

// A system administrator's session (the administrator form login with the
// page, name and password in the query): an upload and a URL-encoded post
// each get one answer with the page; an upload without its closing
// delimiter gets none and runs nothing.
TEST_F(web_forms_exchange, curl_uploads_and_posts_in_an_administrator_session)
{
    prepare("root-pw");
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    const std::string login = curl("-H 'Host: localhost'", "/x.htm?page=helplinks.txt&username=root&password=root-pw");
    const size_t cookie = login.find("Set-Cookie: session=");
    ASSERT_NE(cookie, std::string::npos) << login;
    const std::string session = login.substr(cookie + 20, login.find_first_of(";\r", cookie) - cookie - 20);
    // The forms of the exchange's own pages, as the browser's Origin says.
    const std::string with_session = "-H 'Host: localhost' -H 'Origin: http://localhost' -b 'session=" + session + "' ";

    std::ofstream(dir_ + "/x.tar", std::ios::binary) << std::string(3000, 't');
    const std::string upload = curl(with_session + "-F 'tar=@" + dir_ +
                                        "/x.tar' -F 'savetar.x=3' -F 'tags[]=a' -F 'tags[]=b'",
                                    "/helplinks.txt");
    EXPECT_EQ(count_of(upload, "HTTP/1.1 "), 1) << upload;
    EXPECT_NE(upload.find("HTTP/1.1 200 "), std::string::npos) << upload;
    EXPECT_NE(upload.find("welcome.htm: getting-started/login"), std::string::npos) << upload;

    const std::string post = curl(with_session + "--data-urlencode 'quickdump=yes please'", "/helplinks.txt");
    EXPECT_EQ(count_of(post, "HTTP/1.1 "), 1) << post;
    EXPECT_NE(post.find("welcome.htm: getting-started/login"), std::string::npos) << post;
    EXPECT_EQ(quick_dumps(data_.root), 1) << "the administrator's action did not run";
    const std::string uploaded_word = curl(with_session + "-F 'quickdump=1'", "/helplinks.txt");
    EXPECT_EQ(count_of(uploaded_word, "HTTP/1.1 "), 1) << uploaded_word;
    EXPECT_EQ(quick_dumps(data_.root), 2) << "the uploaded action word did not run";

    const std::string anonymous = curl("-H 'Host: localhost' --data-urlencode 'quickdump=yes please'", "/helplinks.txt");
    EXPECT_EQ(count_of(anonymous, "HTTP/1.1 "), 1) << anonymous;
    EXPECT_EQ(quick_dumps(data_.root), 2) << "an action ran without a session";

    const std::string body = "--B\r\nContent-Disposition: form-data; name=\"quickdump\"\r\n\r\n1\r\n--B\r\n";
    const std::string unanswered =
        raw("POST /helplinks.txt HTTP/1.1\r\nHost: localhost\r\nOrigin: http://localhost\r\nCookie: session=" + session +
                "\r\nContent-Type: multipart/form-data; boundary=B\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n\r\n" + body,
            1500);
    EXPECT_EQ(unanswered, "");
    EXPECT_EQ(quick_dumps(data_.root), 2) << "the dropped upload ran its action";
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
    const std::string log = file_text(data_.root + "/telmond.log");
    EXPECT_NE((pbx.output() + log).find("multipart/form-data: Could not find end B in body"), std::string::npos)
        << pbx.output() << log;
}

// An administrator working on the domain of the request saves a dial plan
// of that domain through the running exchange: the CSV entries are stored,
// and an entry naming the trunk of another domain is not.
TEST_F(web_forms_exchange, curl_saves_a_dial_plan_of_the_own_domain)
{
    const std::string ids_file = data_.root + "/ids.txt";
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(data_.root.c_str()) != 0)
            ::_exit(9);
        pbx::wire_db();
        pbx::ctrl_load_settings();
        pbx::define_tables();
        using exchange::detail::text;
        const int32_t own = pbx::tables::domains.find("name", text("localhost"));
        pbx::table& admins = pbx::tables::admins;
        const int32_t admin = admins.create(false);
        admins.set(admin, "name", text("root"), false, false);
        admins.set(admin, "password", text("root-pw"), true, false);
        const int32_t plan = pbx::tables::dial_plan.create(false);
        pbx::tables::dial_plan.set(plan, "domain", pbx::shared_string(own), false, false);
        pbx::tables::dial_plan.set(plan, "name", text("own plan"), true, false);
        const int32_t carrier = pbx::tables::trunks.create(false);
        pbx::tables::trunks.set(carrier, "domain", pbx::shared_string(own), false, false);
        pbx::tables::trunks.set(carrier, "name", text("carrier"), true, false);
        const int32_t other = pbx::tables::domains.create(false);
        pbx::tables::domains.set(other, "name", text("other.test"), true, false);
        const int32_t foreign = pbx::tables::trunks.create(false);
        pbx::tables::trunks.set(foreign, "domain", pbx::shared_string(other), false, false);
        pbx::tables::trunks.set(foreign, "name", text("foreign"), true, false);
        std::ofstream(ids_file) << plan << " " << carrier << " " << foreign << "\n";
        ::_exit(own > 0 ? 0 : 1);
    }
    int status = -1;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    int plan = 0, carrier = 0, foreign = 0;
    std::ifstream(ids_file) >> plan >> carrier >> foreign;
    ASSERT_GT(plan, 0);

    std::filesystem::copy_file(std::string(PBX_BINARY_DIR) + "/telmond.dat", data_.root + "/telmond.dat");
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    const std::string login =
        curl("-H 'Host: localhost'", "/x.htm?page=helplinks.txt&username=root&password=root-pw");
    const size_t cookie = login.find("Set-Cookie: session=");
    ASSERT_NE(cookie, std::string::npos) << login;
    const std::string session = login.substr(cookie + 20, login.find_first_of(";\r", cookie) - cookie - 20);
    // The forms of the exchange's own pages, as the browser's Origin says.
    const std::string with_session = "-H 'Host: localhost' -H 'Origin: http://localhost' -b 'session=" + session + "' ";

    const std::string edit = curl(with_session + "-d dialplanedit=" + std::to_string(plan), "/helplinks.txt");
    EXPECT_EQ(count_of(edit, "HTTP/1.1 200 "), 1) << edit;
    const std::string csv = "100;carrier;;0*;;;\n200;-;c;1*\n300;foreign;;3*";
    const std::string saved = curl(with_session + "-d savedial=1 -d dialplan=" + std::to_string(plan) +
                                       " --data-urlencode 'csv=" + csv + "'",
                                   "/helplinks.txt");
    EXPECT_EQ(count_of(saved, "HTTP/1.1 200 "), 1) << saved;
    const std::string refused = curl(with_session + "-d savedial=1 -d dpz0=0 -d dpa0=400 -d dpc0=4* -d dpb0=" +
                                         std::to_string(foreign),
                                     "/helplinks.txt");
    EXPECT_EQ(count_of(refused, "HTTP/1.1 200 "), 1) << refused;
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();

    // The plan's entries as the tables hold them after the exchange stopped.
    const std::string entries_file = data_.root + "/entries.txt";
    const pid_t reader = ::fork();
    if (reader == 0) {
        if (::chdir(data_.root.c_str()) != 0)
            ::_exit(9);
        pbx::wire_db();
        pbx::ctrl_load_settings();
        pbx::define_tables();
        {
            std::ofstream out(entries_file);
            const pbx::table& t = pbx::tables::dial_plan_entry;
            for (const int32_t row : t.list(exchange::detail::text("id"), pbx::shared_string(plan)))
                out << pbx::view_of(t.get(row, "preference")) << " " << pbx::view_of(t.get(row, "trunk")) << " "
                    << pbx::view_of(t.get(row, "pattern")) << "\n";
        }
        ::_exit(0);
    }
    ::waitpid(reader, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(file_text(entries_file), "100 " + std::to_string(carrier) + " 0*\n200 - 1*\n")
        << pbx.output();
}

} // namespace web_forms_exchange_test_cpp
