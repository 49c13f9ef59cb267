// The list forms against the running exchange: curl posts the selections
// in a system administrator's session, and the tables read back after the
// exchange stopped show what each selection reached.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "core/text_utils.h"
#include "support/exchange_fixture.h"
#include "support/run_peer.h"

namespace list_selection_exchange_test_cpp {

namespace {

using exchange::detail::text;

class list_selection_exchange : public exchange::data_test {
protected:
    list_selection_exchange() : data_test("pbx_lists") {}

    std::string curl(const std::string& options, const std::string& path)
    {
        return peer::run("exec curl -s -D - --max-time 10 -H 'Host: localhost' " + options + " 'http://127.0.0.1:" +
                             std::to_string(data_.http) + path + "'",
                         "")
            .out;
    }

    // The session cookie of a login with the query; empty when none was
    // set.
    std::string login(const std::string& query)
    {
        const std::string answer = curl("", "/x.htm?" + query);
        const size_t cookie = answer.find("Set-Cookie: session=");
        if (cookie == std::string::npos) {
            ADD_FAILURE() << "no session after " << query << ":\n" << answer.substr(0, 600);
            return "";
        }
        return "-b 'session=" + answer.substr(cookie + 20, answer.find_first_of(";\r", cookie) - cookie - 20) + "' ";
    }

    // Runs the function in a child on the data's tables; false when it
    // did not end with 0.
    template <class F>
    bool in_tables(F f)
    {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(data_.root.c_str()) != 0)
                ::_exit(9);
            pbx::wire_db();
            pbx::ctrl_load_settings();
            pbx::define_tables();
            ::_exit(f());
        }
        int status = -1;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::string ids_file() const { return data_.root + "/ids.txt"; }
};

// The account of the name in the domain (the data's extensions 40 to 42).
int32_t account_named(int32_t domain, const char* name)
{
    const int32_t alias = pbx::tables::user_alias.find2("name", text(name), "domain", pbx::shared_string(domain));
    return alias ? pbx::tables::user_alias.get(alias, "user").to_int() : 0;
}

int32_t add_entry(int32_t domain, int32_t user)
{
    pbx::table& book = pbx::tables::adrbook;
    const int32_t row = book.create(false);
    book.set(row, "domain", pbx::shared_string(domain), false, false);
    book.set(row, "user", user ? pbx::shared_string(user) : pbx::shared_string(), false, false);
    book.set(row, "name", text("entry"), false, false);
    book.set(row, "type", text(""), true, false);
    return row;
}

} // namespace

TEST_F(list_selection_exchange, administrator_posts_change_the_selected_rows)
{
    ASSERT_TRUE(in_tables([this] {
        const int32_t own = pbx::tables::domains.find("name", text("localhost"));
        pbx::table& admins = pbx::tables::admins;
        const int32_t admin = admins.create(false);
        admins.set(admin, "name", text("root"), false, false);
        admins.set(admin, "password", text("root-pw"), true, false);
        const int32_t a40 = account_named(own, "40"), a41 = account_named(own, "41"), a42 = account_named(own, "42");
        const int32_t trunk = pbx::tables::trunks.create(false);
        pbx::tables::trunks.set(trunk, "domain", pbx::shared_string(own), false, false);
        pbx::tables::trunks.set(trunk, "dis", text("false"), false, false);
        pbx::tables::trunks.set(trunk, "name", text("carrier"), true, false);
        const int32_t e40 = add_entry(own, a40), e41 = add_entry(own, a41), shared = add_entry(own, 0);
        std::ofstream(ids_file()) << a40 << " " << a41 << " " << a42 << " " << trunk << " " << e40 << " " << e41
                                  << " " << shared << "\n";
        return own > 0 && a40 > 0 && a41 > 0 && a42 > 0 ? 0 : 1;
    }));
    int32_t a40 = 0, a41 = 0, a42 = 0, trunk = 0, e40 = 0, e41 = 0, shared = 0;
    std::ifstream(ids_file()) >> a40 >> a41 >> a42 >> trunk >> e40 >> e41 >> shared;
    ASSERT_GT(shared, 0);
    const std::string t = std::to_string(trunk);

    std::filesystem::copy_file(std::string(PBX_BINARY_DIR) + "/telmond.dat", data_.root + "/telmond.dat");
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();

    const std::string admin = login("page=helplinks.txt&username=root&password=root-pw");
    ASSERT_FALSE(admin.empty()) << pbx.output();
    for (const std::string& post :
         {std::string("-d disable_selected=1 -d 'accounts=42  nobody'"), "-d disable_trunks=1 -d trunk=" + t,
          "-d black_list=1 -d adrbook=" + std::to_string(e41), "-d delete_address=1 -d sel_" + std::to_string(e40) + "=on",
          "-d white_list=1 -d sel_" + std::to_string(shared) + "=on -d adrbook="}) {
        const std::string answer = curl(admin + post, "/helplinks.txt");
        EXPECT_NE(answer.find("HTTP/1.1 200 "), std::string::npos) << post << "\n" << answer;
    }
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();

    const std::string state_file = data_.root + "/state.txt";
    ASSERT_TRUE(in_tables([&] {
        std::ofstream out(state_file);
        const pbx::table& users = pbx::tables::users;
        const pbx::table& book = pbx::tables::adrbook;
        out << "41:" << users.exists(a41) << pbx::view_of(users.get(a41, "disabled")) << " 42:"
            << pbx::view_of(users.get(a42, "disabled")) << " trunk:" << pbx::view_of(pbx::tables::trunks.get(trunk, "dis"))
            << " e40:" << (book.exists(e40) ? "kept" : "gone") << " e41:" << pbx::view_of(book.get(e41, "type"))
            << " shared:" << (book.exists(shared) ? std::string(pbx::view_of(book.get(shared, "type"))) : "gone");
        return 0;
    }));
    std::ifstream in(state_file);
    std::stringstream state;
    state << in.rdbuf();
    EXPECT_EQ(state.str(), "41:1 42:true trunk:true e40:gone e41:black shared:") << pbx.output();
}

} // namespace list_selection_exchange_test_cpp
