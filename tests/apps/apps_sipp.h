#pragma once
// The sipp side of the apps' tests in the running exchange: a data
// directory of the exchange fixture, sipp's injection file with an
// extension's digest credentials, one sipp command line against the
// exchange's UDP port, a phone registered from a port, a group account
// made as the administration makes accounts, and the interaction rows the
// exchange wrote.
//
//     class hunt_sipp : public apps_sipp::sipp_test { ... };
//     ASSERT_TRUE(register_phone("41", port)) << read_file(dir_ + "/reg41.txt");
//     peer::process caller(sipp("-sf " + apps_sipp::app_peers() + "call-tone.xml -inf " +
//                               users("caller.csv", "40") + " -s 700", port, trace, "30s"));
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_creation.h"
#include "accounts/domains.h"
#include "db/indexed_table.h"
#include "db/schema.h"
#include "db/table.h"
#include "support/exchange_fixture.h"
#include "support/free_ports.h"
#include "support/run_peer.h"

namespace apps_sipp {

// The scenarios of the apps' tests, and those of the exchange's own
// (register-digest.xml, call-tone.xml).
inline std::string apps_peers() { return std::string(PBX_SOURCE_DIR) + "/tests/apps/peers/"; }
inline std::string app_peers() { return std::string(PBX_SOURCE_DIR) + "/tests/app/peers/"; }

// The account and the row of a group account (see add_group).
struct group_rows {
    int32_t account = 0;
    int32_t row = 0;
};

// In a change_data child: the account 700 of the domain "localhost" in the
// table of its kind ("hunts", "acds"), with a row of its own there. Its
// account is <= 0 when it could not be made.
inline group_rows add_group(const char* kind, pbx::table& rows)
{
    using pbx::shared_string;
    group_rows out;
    const int32_t domain = pbx::find_domain(shared_string("localhost"));
    out.account = pbx::create_user(domain, 0, {shared_string("700")}, shared_string(kind), true, false).to_int();
    if (out.account <= 0)
        return out;
    out.row = rows.create(true);
    pbx::tables::users.set(out.account, shared_string("id"), shared_string(out.row), true, false);
    return out;
}

// sipp's injection file dir/name: one line, the extension with its digest
// credentials (its password from d.passwords).
inline std::string users_file(const std::string& dir, const exchange::data& d, const std::string& name,
                              const std::string& number)
{
    const std::string path = dir + "/" + name;
    const auto found = d.passwords.find(number);
    std::ofstream(path) << "SEQUENTIAL\n"
                        << number << ";[authentication username=" << number
                        << " password=" << (found == d.passwords.end() ? std::string() : found->second) << "]\n";
    return path;
}

// The command line of sipp with the options (scenario, injection file,
// -s, -mp ...): one call against the exchange of d from 127.0.0.1:port,
// its messages traced into the file messages; a scenario that runs longer
// than timeout fails. It runs in dir, or in its subfolder folder (where
// the scenario's play_pcap_audio finds its file).
inline std::string command(const std::string& dir, const exchange::data& d, const std::string& options, int port,
                           const std::string& messages, const std::string& timeout, const std::string& folder = "")
{
    return "cd '" + dir + (folder.empty() ? "" : "/" + folder) + "' && exec sipp 127.0.0.1:" +
           std::to_string(d.sip_udp) + " " + options + " -m 1 -l 1 -t u1 -i 127.0.0.1 -p " + std::to_string(port) +
           " -timeout " + timeout + " -timeout_error -nostdin -trace_msg -message_file " + messages;
}

// Registers the extension from the port with its digest credentials;
// true when sipp's scenario ran through. Its messages: dir/reg<number>.txt.
inline bool register_phone(const std::string& dir, const exchange::data& d, const std::string& number, int port)
{
    peer::process reg(command(dir, d, "-sf " + app_peers() + "register-digest.xml -inf " +
                                          users_file(dir, d, "reg" + number + ".csv", number),
                              port, dir + "/reg" + number + ".txt", "15s"));
    return reg.wait(25000) && reg.exited_cleanly();
}

// The trace of a message-summary subscriber (mwi-subscriber.xml) once it
// shows the state the subscription was served with, waiting at most 15 s.
inline std::string wait_for_summary(const std::string& messages)
{
    std::string seen = exchange::read_file(messages);
    for (int i = 0; i < 150 && seen.find("Messages-Waiting") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        seen = exchange::read_file(messages);
    }
    return seen;
}

// The last message summary of a subscriber's trace, from its
// "Messages-Waiting" line on for length characters; empty when none came.
inline std::string last_summary(const std::string& trace, size_t length)
{
    const size_t at = trace.rfind("Messages-Waiting");
    return at == std::string::npos ? std::string() : trace.substr(at, length);
}

// One interaction row ("cdri") of the data directory: the name of the
// account it belongs to (`u`), its type (`y`) and its times in
// milliseconds, -1 where the row holds none: waiting (`di`), ringing
// (`dr`), talking (`dt`) and held (`dh`).
struct interaction_row {
    std::string account;
    std::string type;
    int64_t waited = -1, rang = -1, talked = -1, held = -1;
};

// Whether the running exchange has written an interaction row into the
// data directory at root within the seconds: a call's rows follow the end
// of its last leg, which the call ports report after the peers are gone.
inline bool interactions_written(const std::string& root, int seconds = 15)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::error_code failed;
    while (!std::filesystem::exists(root + "/cdri/1.xml", failed)) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// The interaction rows in the data directory at root, oldest first, read
// (once the exchange stopped) in a change_data child that writes them to
// the file at path.
inline std::vector<interaction_row> interaction_rows(const std::string& root, const std::string& path)
{
    const bool read = exchange::change_data(root, [&path] {
        using pbx::shared_string;
        pbx::indexed_table& rows = pbx::tables::cdri;
        std::ofstream out(path);
        const auto field = [&](int32_t r, const char* column) {
            const shared_string value = rows.get(r, shared_string(column));
            return value.empty() ? std::string("-") : std::string(value.data(), size_t(value.length()));
        };
        for (int32_t r = rows.first(); r != 0; r = rows.next(r)) {
            const shared_string name = pbx::account_name(rows.get(r, shared_string("u")).to_int());
            out << (name.empty() ? std::string("-") : std::string(name.data(), size_t(name.length()))) << ' '
                << field(r, "y") << ' ' << field(r, "di") << ' ' << field(r, "dr") << ' ' << field(r, "dt") << ' '
                << field(r, "dh") << '\n';
        }
        return out ? 0 : 1;
    });
    std::vector<interaction_row> out;
    if (!read)
        return out;
    std::ifstream in(path);
    std::string line;
    const auto ms = [](const std::string& text) { return text == "-" ? int64_t(-1) : int64_t(std::stoll(text)); };
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string di, dr, dt, dh;
        interaction_row row;
        words >> row.account >> row.type >> di >> dr >> dt >> dh;
        row.waited = ms(di);
        row.rang = ms(dr);
        row.talked = ms(dt);
        row.held = ms(dh);
        out.push_back(row);
    }
    return out;
}

class sipp_test : public exchange::data_test {
protected:
    explicit sipp_test(std::string prefix) : data_test(std::move(prefix)) {}

    // users_file, command and register_phone on the test's directory and
    // data.
    std::string users(const std::string& name, const std::string& number)
    {
        return users_file(dir_, data_, name, number);
    }
    std::string sipp(const std::string& options, int port, const std::string& messages, const std::string& timeout,
                     const std::string& folder = "")
    {
        return command(dir_, data_, options, port, messages, timeout, folder);
    }
    bool register_phone(const std::string& number, int port) { return apps_sipp::register_phone(dir_, data_, number, port); }
};

} // namespace apps_sipp
