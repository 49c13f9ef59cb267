// The wall between tenants on the running exchange: two domains, a.test
// and b.test, each with an administrator, the extensions 500, 501 and 502
// (web and SIP passwords), a mailbox message and a call recording of 500,
// a location, an SMS number of 501, a paging group 550 that pages 502, an
// auto attendant 800, and a dial plan with a trunk. From each role of
// b.test (its administrator and the user 500 logged in through the REST
// session, curl; the phone of 500, sipp) every road of the table is tried
// twice: into a.test, where it is refused with the answer the road gives
// and a log line, and within b.test, where the same action works. One
// exchange serves the whole table.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_creation.h"
#include "accounts/account_settings.h"
#include "accounts/domains.h"
#include "accounts/trunks.h"
#include "core/time_ms.h"
#include "db/indexed_table.h"
#include "db/schema.h"
#include "db/table.h"
#include "rest/web_answers.h"
#include "support/exchange_calls.h"
#include "support/exchange_fixture.h"
#include "support/free_ports.h"
#include "support/run_peer.h"

namespace tenant_wall_test_cpp {

using exchange::read_file;

const char* const own_domain = "b.test";
const char* const foreign_domain = "a.test";

std::string peers() { return std::string(PBX_SOURCE_DIR) + "/tests/app/peers/"; }

// What one domain holds, by the names the table's templates use: "dom"
// (its name), "ext500", "ext501" (account ids), "msg" and "msgfile" (500's
// message: row id and file), "rec" (500's recording), "plan" (its dial
// plan), "loc" (its location), "sani" (501's SMS number), and the
// passwords "sip/<ext>", "web/<ext>" and "admin".
using party = std::map<std::string, std::string>;

// The template with every "{name}" of the party replaced.
std::string expand(const std::string& text, const party& p)
{
    std::string out = text;
    for (const auto& [name, value] : p) {
        const std::string key = "{" + name + "}";
        for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + value.size()))
            out.replace(at, key.size(), value);
    }
    return out;
}

namespace build {

using pbx::shared_string;

shared_string text(const std::string& s) { return shared_string(s.data(), int(s.size())); }
std::string str(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }

// In the forked child, with the data directory as working directory: the
// domain of the party and what it holds; the ids go into the party. Exit
// code 0 when all was written.
int domain_of(party& p, int index)
{
    using namespace pbx;
    if (!create_domain({text(p["dom"])}).equals("ok"))
        return 20;
    const int32_t domain = find_domain(text(p["dom"]));
    if (domain <= 0)
        return 21;
    const int32_t admin = tables::admins.create(false);
    tables::admins.set(admin, "domain", shared_string(domain), false, false);
    tables::admins.set(admin, "name", shared_string("boss"), false, false);
    tables::admins.set(admin, "password", text(p["admin"]), true, false);
    for (const char* number : {"500", "501", "502"}) {
        if (!exchange::detail::add_extension(domain, number, p[std::string("sip/") + number]))
            return 22;
        const int32_t account = find_account(domain, shared_string(number));
        if (!set_account_setting(account, shared_string("web_pass"), text(p[std::string("web/") + number])))
            return 23;
        p[std::string("ext") + number] = std::to_string(account);
        p[std::string("address") + number] = str(account_name_addr(account));
    }
    const int32_t ext500 = std::stoi(p["ext500"]), ext501 = std::stoi(p["ext501"]);
    p["sani"] = "+1555010" + std::to_string(index) + "501";
    tables::users.set(ext501, "sani", text(p["sani"]), true, false);

    // The auto attendant, which answers at once; the paging group of 502.
    const int32_t attendant = create_user(domain, 0, {shared_string("800")}, shared_string("attendants"), true, false).to_int();
    const int32_t attendant_row = tables::attendants.create(true);
    tables::users.set(attendant, "id", shared_string(attendant_row), true, false);
    tables::attendants.set(attendant_row, "answer_wait", shared_string(), true, false);
    const int32_t group = create_user(domain, 0, {shared_string("550")}, shared_string("hoots"), true, false).to_int();
    if (attendant <= 0 || group <= 0)
        return 24;
    const int32_t group_row = tables::hoots.create(true);
    tables::users.set(group, "id", shared_string(group_row), true, false);
    tables::hoots.set(group_row, "ext", shared_string("502"), false, false);
    tables::hoots.set(group_row, "perm", shared_string("*"), true, false);

    // A trunk nobody answers (its provider is an address of the
    // documentation range) and the domain's dial plan that uses it.
    table& trunks = tables::trunks;
    const int32_t trunk = trunks.create(false);
    for (const auto& [column, value] : {std::pair<const char*, const char*>{"name", "provider"},
                                        {"type", "sip"},
                                        {"outbound_proxy", "192.0.2.1:5060"},
                                        {"reg_registrar", "192.0.2.1:5060"}})
        trunks.set(trunk, column, shared_string(value), false, false);
    trunks.set(trunk, "domain", shared_string(domain), false, false);
    trunks.write_row(trunk, false);
    default_dial_plan(domain, trunk);
    p["plan"] = str(tables::domains.get(domain, "default_dialplan"));
    if (p["plan"].empty() || p["plan"] == "0")
        return 25;

    const int32_t location = tables::locations.create(false);
    tables::locations.set(location, "domain", shared_string(domain), false, false);
    tables::locations.set(location, "name", text("Office of " + p["dom"]), true, false);
    p["loc"] = std::to_string(location);

    // 500's voicemail message and a recording of its call.
    table& messages = tables::messages;
    const int32_t message = messages.create(false);
    p["msg"] = std::to_string(message);
    p["msgfile"] = "recordings/msg" + p["msg"] + ".wav";
    const std::pair<const char*, std::string> message_columns[] = {
        {"user", p["ext500"]},
        {"from", "<sip:501@" + p["dom"] + ">"},
        {"to", "<sip:500@" + p["dom"] + ">"},
        {"start", str(time_ms::now().to_text())},
        {"duration", "2"},
        {"new", "true"},
        {"type", "vmail"},
        {"filename", p["msgfile"]},
        {"avail", "true"},
        {"callid", "wall-message-" + p["dom"]},
    };
    for (const auto& [column, value] : message_columns)
        messages.set(message, column, text(value), false, false);
    messages.write_row(message, false);
    // The lamp of the mailbox, as the mailbox leaves it after a message.
    if (!set_account_setting(ext500, shared_string("vm_indicator"), shared_string("1/0 (0/0)")))
        return 26;
    indexed_table& recs = tables::recs;
    const int32_t rec = recs.create(false);
    p["rec"] = std::to_string(rec);
    p["recfile"] = "recordings/rec-" + p["dom"] + ".wav";
    const std::pair<const char*, std::string> rec_columns[] = {
        {"c", "wall-call-" + p["dom"]}, {"t", str(time_ms::now().to_text())}, {"r", "20240101"},
        {"f", p["recfile"]},           {"e", p["ext500"]},                    {"d", std::to_string(domain)},
        {"F", "<sip:500@" + p["dom"] + ">"}, {"T", "<sip:501@" + p["dom"] + ">"}, {"D", "2"},
        {"C", "linear"},
    };
    for (const auto& [column, value] : rec_columns)
        recs.set(rec, column, text(value), false);
    recs.write_row(rec);
    return 0;
}

} // namespace build

// An answer of the web server: its status code and body.
struct answer {
    int status = 0;
    std::string body;
};

class tenant_wall : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string name = "/tmp/tenant_wall_XXXXXX";
        if (!mkdtemp(name.data()))
            return;
        dir_ = name;
        setup_failure_ = set_up();
    }

    static void TearDownTestSuite()
    {
        if (pbx_)
            EXPECT_EQ(pbx_->stop(), 0) << "telmond did not end well:\n" << pbx_->output();
        pbx_.reset();
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
        if (data_.media_begin > 0)
            net_test::release_udp_range(data_.media_begin, data_.media_end - data_.media_begin + 1);
    }

    void SetUp() override { ASSERT_EQ(setup_failure_, "") << read_file(data_.root + "/telmond.log"); }

    // The data directory, the exchange and the logins; the empty text when
    // all went well.
    static std::string set_up()
    {
        // Every phone meets a challenge first, and refused requests are
        // many: far more than the default number of attempts.
        if (!exchange::pick_ports(data_, dir_))
            return "no ports";
        data_.settings = {{"blacklist_attempts", "100000"}};
        int index = 0;
        for (const char* name : {foreign_domain, own_domain}) {
            party& p = parties_[name];
            p["dom"] = name;
            p["n"] = std::to_string(index);
            p["admin"] = exchange::random_password() + "-9Ad";
            for (const char* number : {"500", "501", "502"}) {
                p[std::string("sip/") + number] = exchange::random_password() + "-7Qz";
                p[std::string("web/") + number] = exchange::random_password() + "-8Wx";
            }
            ++index;
        }
        // The settings, then both domains, in a child of the test.
        const std::string ids = dir_ + "/ids.txt";
        const bool built = exchange::change_data(data_.root, [&] {
            using namespace pbx;
            for (const auto& [name, value] : exchange::detail::listening_settings(data_)) {
                const int setting = ctrl_find_setting(build::text(name));
                if (setting < 0)
                    return 10;
                ctrl_write_setting(setting, build::text(value));
            }
            for (const auto& [name, value] : data_.settings)
                ctrl_write_setting(ctrl_find_setting(build::text(name)), build::text(value));
            ctrl_save_settings();
            std::ofstream out(ids);
            int n = 0;
            for (auto& [name, p] : parties_) {
                if (const int failed = build::domain_of(p, n++))
                    return failed;
                for (const auto& [key, value] : p)
                    out << name << ' ' << key << ' ' << value << '\n';
            }
            out.close();
            return out ? 0 : 11;
        });
        if (!built)
            return "the data directory was not built";
        {
            std::ifstream in(ids);
            std::string domain, key, value;
            while (in >> domain >> key && std::getline(in >> std::ws, value))
                parties_[domain][key] = value;
        }
        std::filesystem::create_directories(data_.root + "/recordings");
        for (const auto& [name, p] : parties_)
            for (const char* file : {"msgfile", "recfile"})
                if (!exchange_calls::make_tone_wav(data_.root + "/" + p.at(file), 600, 1))
                    return "sox did not make " + p.at(file);

        pbx_ = std::make_unique<exchange::running>(data_);
        if (!pbx_->wait_listening())
            return "telmond did not listen:\n" + pbx_->output();
        for (const auto& [name, p] : parties_) {
            sessions_[name + "/admin"] = exchange::web_login(data_, "boss@" + name, p.at("admin"));
            sessions_[name + "/500"] = exchange::web_login(data_, "500@" + name, p.at("web/500"));
            if (sessions_[name + "/admin"].empty() || sessions_[name + "/500"].empty())
                return "the logins of " + name + " failed";
            // Each 500 stores its picture.
            const answer stored =
                request_as(name + "/500", "POST",
                           "/rest/domain/" + name + "/account/self/image?category=picture&resolution=150x150&type=image/png",
                           "picture of 500@" + name, "image/png");
            if (stored.status != 200 || stored.body != "true")
                return "the picture of 500@" + name + " was not stored: " + stored.body;
        }
        return std::string();
    }

    // curl as the role ("admin" or "500" of b.test, through its session
    // cookie): the method on the path with the body, with the Origin of
    // the exchange's own pages, as they send it.
    static answer request(const std::string& role, const std::string& method, const std::string& path,
                          const std::string& body = "", const std::string& content_type = "application/json")
    {
        return request_as(std::string(own_domain) + "/" + role, method, path, body, content_type);
    }
    // The same through the session of "<domain>/<role>".
    static answer request_as(const std::string& session, const std::string& method, const std::string& path,
                             const std::string& body = "", const std::string& content_type = "application/json")
    {
        const std::string origin = "http://127.0.0.1:" + std::to_string(data_.http);
        // Some GET roads act too (the page of a file).
        std::string options = "-b 'session=" + sessions_.at(session) + "' -H 'Origin: " + origin + "'";
        if (method != "GET")
            options += " -X " + method + " -H 'Content-Type: " + content_type + "' --data-binary @-";
        const peer::result r = peer::run("curl -s -i --max-time 20 " + options + " '" + origin + path + "'", body);
        answer a;
        const std::string status = rest_test::status_line(r.out);
        a.status = status.size() > 12 ? std::atoi(status.c_str() + 9) : 0;
        a.body = rest_test::body_of(r.out);
        return a;
    }

public:
    static std::string directory() { return dir_; }
    static int sip_port() { return data_.sip_udp; }

protected:
    static std::string log() { return read_file(data_.root + "/telmond.log"); }
    // Whether the line shows in the log after its first size bytes, within
    // five seconds (the logging thread writes the file).
    static bool logged_after(size_t size, const std::string& line)
    {
        for (int i = 0; i < 50; ++i) {
            const std::string now = log();
            if (now.size() > size && now.find(line, size) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    static inline std::string dir_, setup_failure_;
    static inline exchange::data data_;
    static inline std::unique_ptr<exchange::running> pbx_;
    static inline std::map<std::string, party> parties_;
    static inline std::map<std::string, std::string> sessions_;
};

// ---- the web roads ----

// One road of the table: a request of a role of b.test (its administrator
// "admin" or the user "500", each by its session) whose path and body name
// things of the target domain ({dom}, {ext501}, {plan}, ...). Into a.test
// it is refused: the answer's status and the log line (a template of the
// target as well); within b.test the same request works: its status, its
// body when one is given. took, when given, tells whether the request's
// effect is there for the target (read back through the domains' own
// administrators): within b.test it is, from a.test it is not.
struct road {
    const char* what;
    const char* role;
    const char* method;
    const char* path;
    const char* body;
    int own_status;
    const char* own_body; // nullptr: not compared
    int foreign_status;
    const char* refusal;  // the log line of the refusal
    std::function<bool(const party& target)> took;
};

TEST_F(tenant_wall, every_web_road_into_another_domain_is_refused_and_works_within_the_own)
{
    // The domain administrator's and the user's login names in the
    // refusals' lines.
    const std::string admin = "[boss@b.test]", user = "500@b.test";
    // A setting of an account of b.test, as its administrator reads it.
    auto setting = [](const std::string& account, const std::string& name) {
        return rest_test::python_json(
            request("admin", "GET", "/rest/domain/b.test/user_settings/" + account).body,
            "print(d.get(\"" + name + "\", \"\"), end=\"\")");
    };
    auto as_target_admin = [](const party& target, const std::string& path) {
        return request_as(target.at("dom") + "/admin", "GET", path);
    };
    const road roads[] = {
        {"the domain's accounts", "admin", "GET", "/rest/domain/{dom}/users", "", 200, nullptr, 403,
         "REST: Permission denied for [boss@b.test]: GET /rest/domain/{dom}/users", nullptr},
        {"the domain's dial plans", "admin", "GET", "/rest/domain/{dom}/dialplans", "", 200, nullptr, 403,
         "REST: Permission denied for [boss@b.test]: GET /rest/domain/{dom}/dialplans", nullptr},
        {"the domain's settings", "admin", "GET", "/rest/domain/{dom}/settings", "", 200, nullptr, 403,
         "REST: Permission denied for [boss@b.test]: GET /rest/domain/{dom}/settings", nullptr},
        {"a recording of the domain", "admin", "GET", "/rest/domain/{dom}/recs?id={rec}", "", 200, nullptr, 403,
         "REST: Permission denied for [boss@b.test]: GET /rest/domain/{dom}/recs", nullptr},
        {"a mailbox of the domain", "500", "GET", "/rest/user/500@{dom}/messages", "", 200, nullptr, 403,
         "REST: Permission denied for 500@b.test: GET /rest/user/500@{dom}/messages", nullptr},
        {"a message by its id", "500", "GET", "/rest/user/self/message/{msg}", "", 200, nullptr, 404,
         "REST: Unsupported call for mailbox message retrieval", nullptr},
        {"chat to an account id", "500", "POST", "/rest/user/500@b.test/chat?number=%40{ext501}",
         "{\"type\":\"text\",\"text\":\"wall\"}", 200, "true", 403,
         "REST: Chat of {caller} to @{ext501} refused: no account of its domain",
         [&](const party& target) {
             return as_target_admin(target, "/rest/user/501@" + target.at("dom") + "/chat-history").body.find(
                        "\"500\"") != std::string::npos;
         }},
        {"a page of a message", "500", "GET", "/playpage.wav?dest=550&file={msgfile}", "", 404, nullptr, 403,
         "Hoot 550: Refused file {msgfile}, which 500 may not play",
         [&](const party& target) {
             return log().find("Hoot 550: Request received from 500 to play " + target.at("msgfile")) !=
                        std::string::npos &&
                    log().find("Refused file " + target.at("msgfile")) == std::string::npos;
         }},
        {"the dial plan of an extension", "admin", "POST", "/rest/domain/b.test/account/500/user_settings",
         "{\"table\":\"users\",\"settings\":[{\"name\":\"dial_plan\",\"value\":\"{plan}\"}]}", 200, "{}", 403,
         "Account 500: dial_plan {plan} is not of domain b.test",
         [&](const party& target) { return setting("500", "dial_plan") == target.at("plan"); }},
        {"the dial plan in the account form", "admin", "POST", "/rest/domain/b.test/user_settings/501",
         "{\"dial_plan\":\"{plan}\"}", 200, "{}", 403, "Account 501: dial_plan {plan} is not of domain b.test",
         [&](const party& target) { return setting("501", "dial_plan") == target.at("plan"); }},
        {"the SMS number of an extension", "admin", "POST", "/rest/domain/b.test/user_settings/500",
         "{\"sani\":\"{sani}\"}", 200, "{}", 403, "Account 500: sani {sani} is not of domain b.test",
         [&](const party& target) { return setting("500", "sani") == target.at("sani"); }},
        {"the user's own location", "500", "POST", "/rest/domain/b.test/account/self/user_settings",
         "{\"table\":\"users\",\"settings\":[{\"name\":\"location\",\"value\":\"{loc}\"}]}", 200, "{}", 403,
         "Account 500: location {loc} is not of domain b.test",
         [&](const party& target) { return setting("500", "location") == target.at("loc"); }},
        {"a location in the account import", "admin", "POST", "/rest/domain/b.test/addacc",
         "{\"type\":\"\",\"csv\":\"type,alias,location\\nextensions,52{n},{loc}\\n\"}", 200, "{}", 200,
         "Account 52{n}: location {loc} is not of domain b.test",
         [&](const party& target) { return setting("52" + target.at("n"), "location") == target.at("loc"); }},
        {"the domain's default dial plan", "admin", "POST", "/rest/domain/b.test/settings",
         "{\"default_dialplan\":\"{plan}\"}", 200, "{}", 403, "Domain b.test: dial plan {plan} is not of the domain",
         [&](const party& target) {
             return rest_test::python_json(request("admin", "GET", "/rest/domain/b.test/settings").body,
                                           "print(d[\"default_dialplan\"], end=\"\")") == target.at("plan");
         }},
        {"an account's picture through \"self\"", "500", "GET",
         "/rest/domain/{dom}/account/self/image?category=picture&resolution=150x150&ext=500", "", 200,
         "picture of 500@b.test", 403, "REST: Permission denied for 500@b.test: GET /rest/domain/{dom}/account/self",
         nullptr},
        {"account settings through \"self\"", "500", "POST", "/rest/domain/{dom}/account/self/user_settings",
         "{\"table\":\"users\",\"settings\":[{\"name\":\"department\",\"value\":\"{dom}\"}]}", 200, "{}", 403,
         "REST: Permission denied for 500@b.test: POST /rest/domain/{dom}/account/self",
         [&](const party& target) { return setting("500", "department") == target.at("dom"); }},
        {"notes of a recording", "500", "POST", "/rest/user/500@b.test/recs?id={rec}", "\"noted in {dom}\"", 200,
         "true", 403, "REST: Notes of 1 recordings left: not seen by {caller}",
         [&](const party& target) {
             return as_target_admin(target, "/rest/domain/" + target.at("dom") + "/recs?page=1&size=10")
                        .body.find("noted in " + target.at("dom")) != std::string::npos;
         }},
    };
    for (const road& r : roads) {
        for (const char* target : {foreign_domain, own_domain}) {
            SCOPED_TRACE(std::string(r.what) + " in " + target);
            party p = parties_.at(target);
            p["caller"] = parties_.at(own_domain).at("address500");
            const size_t logged = log().size();
            const answer a = request(r.role, r.method, expand(r.path, p), expand(r.body, p));
            const bool own = std::string(target) == own_domain;
            EXPECT_EQ(a.status, own ? r.own_status : r.foreign_status) << a.body;
            if (own && r.own_body) {
                EXPECT_EQ(a.body, r.own_body);
            }
            if (!own)
                EXPECT_TRUE(logged_after(logged, expand(r.refusal, p))) << expand(r.refusal, p) << "\n"
                                                                        << log().substr(logged);
            if (r.took) {
                EXPECT_EQ(r.took(p), own);
            }
        }
    }
}


// ---- the phone's roads ----

// sipp from 127.0.0.1:port as the extension of the party (its digest
// credentials in a users file of dir), with the scenario of peers() and
// the options, its messages traced into the file.
std::string sipp_command(const std::string& scenario, const party& p, const std::string& number, int port,
                         const std::string& options, const std::string& trace)
{
    const std::string dir = tenant_wall::directory();
    const std::string users = dir + "/users-" + p.at("dom") + "-" + number + ".csv";
    std::ofstream(users) << "SEQUENTIAL\n"
                         << number << ";[authentication username=" << number << " password=" << p.at("sip/" + number)
                         << "]\n";
    return "cd '" + dir + "' && exec sipp 127.0.0.1:" + std::to_string(tenant_wall::sip_port()) + " -sf " + peers() +
           scenario + " -inf " + users + " -key domain " + p.at("dom") + " " + options +
           " -m 1 -t u1 -i 127.0.0.1 -p " + std::to_string(port) + " -mp " +
           std::to_string(net_test::free_udp_range(4)) + " -timeout 30s -timeout_error -nostdin -trace_msg" +
           " -message_file " + trace;
}

// The status codes of the final responses in a sipp trace, in order
// (" 200 403"), of the requests of the method.
std::string final_statuses(const std::string& trace, const std::string& method)
{
    std::string out;
    std::istringstream in(trace);
    std::string line, status;
    while (std::getline(in, line)) {
        if (line.rfind("SIP/2.0 ", 0) == 0)
            status = line.substr(8, 3);
        else if (line.rfind("CSeq:", 0) == 0 && !status.empty()) {
            if (line.find(" " + method) != std::string::npos && status[0] >= '2' && status != "401" && status != "407")
                out += " " + status;
            status.clear();
        } else if (line.rfind("UDP message", 0) == 0 || line.rfind("---", 0) == 0) {
            status.clear();
        }
    }
    return out;
}

// How many requests of the method a phone's trace received.
int received(const std::string& trace, const std::string& method)
{
    int n = 0;
    for (size_t at = trace.find("\n" + method + " sip:"); at != std::string::npos;
         at = trace.find("\n" + method + " sip:", at + 1))
        ++n;
    return n;
}

// A phone of b.test calls, writes to and subscribes to the lamps and the
// mailbox of extensions, and transfers a call, once at a.test and once at
// b.test. Each road into a.test is handled as for any number of the
// caller's own domain (the call and the transfer stay in b.test) or
// refused (the message is dropped, the subscriptions answered 403), each
// with its log line; a.test's phone never hears of b.test. The calls'
// records go to the file targets of b.test's own list, of which the one
// into a.test's folder writes nothing.
TEST_F(tenant_wall, the_phone_reaches_nothing_of_another_domain)
{
    const party& own = parties_.at(own_domain);
    const party& foreign = parties_.at(foreign_domain);
    // b.test sends its records to two files: its own folder's and a.test's.
    EXPECT_EQ(request("admin", "POST", "/rest/domain/b.test/settings",
                      "{\"cdr_adr\":\"file:cdr/b.test/wall.csv file:cdr/a.test/wall.csv\"}")
                  .body,
              "{}");
    std::map<std::string, int> ports;
    auto registered = [&](const party& p, const std::string& number) {
        const int port = net_test::free_port(SOCK_DGRAM);
        ports[p.at("dom") + "/" + number] = port;
        const std::string trace = dir_ + "/reg-" + p.at("dom") + "-" + number + ".txt";
        peer::process r(sipp_command("wall-register.xml", p, number, port, "", trace));
        return r.wait(20000) && r.exited_cleanly();
    };
    ASSERT_TRUE(registered(own, "500")) << read_file(dir_ + "/reg-b.test-500.txt");
    // The phones that answer: 501 and 502 of b.test, 501 of a.test.
    std::vector<std::pair<std::string, std::unique_ptr<peer::process>>> phones;
    for (const auto& [p, number] : {std::pair<const party*, const char*>{&own, "501"}, {&own, "502"}, {&foreign, "501"}}) {
        ASSERT_TRUE(registered(*p, number)) << number;
        const std::string trace = dir_ + "/phone-" + p->at("dom") + "-" + number + ".txt";
        std::string command = sipp_command("wall-phone.xml", *p, number, ports[p->at("dom") + "/" + number],
                                           "-aa", trace);
        command.replace(command.find(" -m 1 "), 6, " ");
        phones.emplace_back(trace, std::make_unique<peer::process>(command));
    }
    struct phone_road {
        const char* what;
        const char* scenario;
        const char* options;
        bool own_port;            // from 500's registered port (else a fresh one)
        const char* method;       // whose final responses count
        const char* own_statuses;
        const char* foreign_statuses;
        const char* logged;       // the log line of the road into a.test
        const char* own_shows;    // in the trace of the road within b.test, or nullptr
    } const roads[] = {
        {"a call", "wall-invite.xml", "-s 501", true, "INVITE", " 200", " 200",
         "Incoming call in domain b.test on port", nullptr},
        {"a message", "wall-message.xml", "-s 501 -key text wall", true, "MESSAGE", " 200", " 200",
         "Instant message from {caller} to {address501} dropped: the receiver is in another domain", nullptr},
        {"a transfer", "wall-refer.xml", "-s 501 -key number1 502 -aa", true, "REFER", " 202", " 202",
         "Incoming call in domain b.test on port", nullptr},
        {"the lamp of an extension", "wall-subscribe.xml",
         "-s 501 -key event dialog -key accept application/dialog-info+xml", false, "SUBSCRIBE", " 200", " 403",
         "Registration: dialog of {caller} for 501@{dom} refused: another domain",
         "Subscription-State: active"},
        {"the mailbox of an extension", "wall-subscribe.xml",
         "-s 500 -key event message-summary -key accept application/simple-message-summary", false, "SUBSCRIBE",
         " 200", " 403", "Registration: message-summary of {caller} for 500@{dom} refused: another domain",
         "Messages-Waiting: yes"},
    };
    int runs = 0;
    for (const phone_road& r : roads) {
        for (const char* target : {foreign_domain, own_domain}) {
            SCOPED_TRACE(std::string(r.what) + " at " + target);
            party p = parties_.at(target);
            p["caller"] = own.at("address500");
            const bool at_own = std::string(target) == own_domain;
            const size_t logged = log().size();
            const std::string trace = dir_ + "/run-" + std::to_string(++runs) + ".txt";
            peer::process caller(sipp_command(r.scenario, own, "500",
                                              r.own_port ? ports[std::string(own_domain) + "/500"]
                                                         : net_test::free_port(SOCK_DGRAM),
                                              std::string(r.options) + " -key target " + target, trace));
            ASSERT_TRUE(caller.wait(40000));
            EXPECT_TRUE(caller.exited_cleanly()) << read_file(trace);
            EXPECT_EQ(final_statuses(read_file(trace), r.method), at_own ? r.own_statuses : r.foreign_statuses)
                << read_file(trace);
            if (!at_own)
                EXPECT_TRUE(logged_after(logged, expand(r.logged, p))) << expand(r.logged, p) << "\n"
                                                                       << log().substr(logged);
            if (at_own && r.own_shows)
                EXPECT_NE(read_file(trace).find(r.own_shows), std::string::npos) << read_file(trace);
        }
    }
    // The phones' traces are complete once they end.
    std::map<std::string, std::string> heard;
    for (auto& [trace, phone] : phones) {
        phone->signal(SIGTERM);
        phone->wait(5000);
        heard[trace] = read_file(trace);
    }
    const std::string ours = heard[dir_ + "/phone-b.test-501.txt"];
    const std::string theirs = heard[dir_ + "/phone-a.test-501.txt"];
    // b.test's 501 took both calls and both transfers and the one message
    // for it; a.test's 501 nothing.
    EXPECT_EQ(received(ours, "INVITE"), 4) << ours;
    EXPECT_EQ(received(ours, "MESSAGE"), 1) << ours;
    EXPECT_EQ(received(theirs, "INVITE") + received(theirs, "MESSAGE"), 0) << theirs;

    // The records of b.test's calls: in its own folder, none in a.test's.
    const std::string file = data_.root + "/cdr/b.test/wall.csv";
    for (int i = 0; i < 50 && read_file(file).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(read_file(file).find("500"), std::string::npos) << read_file(file);
    EXPECT_FALSE(std::filesystem::exists(data_.root + "/cdr/a.test/wall.csv"));
    EXPECT_NE(log().find("CDR URL: File cdr/a.test/wall.csv of domain b.test is outside cdr/b.test/"),
              std::string::npos)
        << log();
}

} // namespace tenant_wall_test_cpp
