#pragma once
// A MariaDB server of Debian's mariadb-server for the tests: a data
// directory, a unix socket and a loopback TCP port of its own, run as a
// child and ended by its pid; the database "pbx" and its user "pbx", who
// logs in from 127.0.0.1 with mysql_native_password. Its temporary files
// go into its own folder too.
//
//     mariadb_peer::server db;              // a suite starts it once
//     ASSERT_TRUE(db.ready());
//     db.sql("CREATE TABLE pbx.t (a INT)");
//     ... the exchange's client on db.address(), user "pbx", db.password() ...
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <sys/stat.h>

#include "support/free_ports.h"
#include "support/run_peer.h"

namespace mariadb_peer {

class server {
public:
    explicit server(std::string password = "pbx-pw") : password_(std::move(password))
    {
        char dir_template[] = "/tmp/pbx_mariadb_XXXXXX";
        if (!mkdtemp(dir_template))
            return;
        dir_ = dir_template;
        port_ = net_test::free_port(SOCK_STREAM);
        // A temporary folder of its own: servers set up at the same time
        // in the shared one remove each other's temporary tables, and the
        // set-up fails.
        const std::string temporary = dir_ + "/tmp";
        if (mkdir(temporary.c_str(), 0700) != 0)
            return;
        if (std::system(("mariadb-install-db --no-defaults --user=root --skip-test-db --datadir=" + dir_ +
                         "/data --tmpdir=" + temporary + " >" + dir_ + "/install.log 2>&1")
                            .c_str()) != 0)
            return;
        process_ = std::make_unique<peer::process>(
            "exec mariadbd --no-defaults --user=root --datadir=" + dir_ + "/data --bind-address=127.0.0.1 --port=" +
            std::to_string(port_) + " --socket=" + dir_ + "/sock --pid-file=" + dir_ +
            "/pid --tmpdir=" + temporary + " --skip-log-bin --innodb-buffer-pool-size=16M");
        for (int i = 0; i < 150; ++i) { // up to 30 s
            if (std::system(("mariadb-admin --no-defaults -uroot --socket=" + dir_ + "/sock ping >/dev/null 2>&1")
                                .c_str()) == 0) {
                ready_ = sql("CREATE DATABASE pbx; CREATE USER 'pbx'@'127.0.0.1' IDENTIFIED VIA "
                             "mysql_native_password USING PASSWORD('" +
                             password_ + "'); GRANT ALL ON pbx.* TO 'pbx'@'127.0.0.1';")
                             .ok;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    ~server()
    {
        process_.reset(); // ends the server by its pid
        if (!dir_.empty())
            peer::remove_dir(dir_);
    }
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    // True once the server answers and the database and user are made.
    bool ready() const { return ready_; }
    int port() const { return port_; }
    // "127.0.0.1:<port>", as the exchange's client takes it.
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    const std::string& password() const { return password_; }
    // The server's own folder (for the files a test keeps beside it).
    const std::string& folder() const { return dir_; }

    // The mariadb client as root over the socket: the statements' rows,
    // tab-separated, without column names and without escapes.
    peer::result sql(const std::string& statements) const
    {
        return peer::run("mariadb --no-defaults -uroot --socket=" + dir_ + "/sock -N -B -r 2>&1", statements);
    }

private:
    std::string password_, dir_;
    int port_ = 0;
    bool ready_ = false;
    std::unique_ptr<peer::process> process_;
};

} // namespace mariadb_peer
