#pragma once
// The loopback relay of the SMTP client tests (smtp_peer.py, on the
// Debian package python3-aiosmtpd) and a small main loop that serves the
// SMTP clients until a condition holds.
#include <unistd.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/encoding.h"
#include "core/json_value.h"
#include "core/text_utils.h"
#include "core/timeout.h"
#include "mail/smtp/smtp_client.h"
#include "plat/clock.h"
#include "plat/poll_set.h"
#include "support/run_peer.h"

namespace mail_test {

inline std::string str(const pbx::shared_string& s) { return std::string(pbx::view_of(s)); }
inline pbx::shared_string ss(const std::string& s) { return pbx::shared_string(s.data(), int(s.size())); }

class relay {
public:
    explicit relay(const std::string& args)
        : peer_("exec /usr/bin/python3 " PBX_SOURCE_DIR "/tests/mail/smtp_peer.py " + args)
    {
        for (int i = 0; i < 1000 && port_ == 0; ++i) {
            for (const pbx::json_value& e : events())
                if (e.object.count(pbx::shared_string("port")))
                    port_ = int(e.object.at(pbx::shared_string("port")).number);
            if (port_ == 0)
                usleep(10000);
        }
    }

    int port() const { return port_; }
    std::string server() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string output() const { return peer_.output(); }

    // Every JSON line the relay printed so far.
    std::vector<pbx::json_value> events() const
    {
        std::vector<pbx::json_value> out;
        std::istringstream in(peer_.output());
        std::string line;
        while (std::getline(in, line))
            if (!line.empty() && line[0] == '{')
                out.emplace_back(ss(line));
        return out;
    }

    // The commands seen, each with " [tls]" when it came over TLS.
    std::vector<std::string> commands() const
    {
        std::vector<std::string> out;
        for (const pbx::json_value& e : events()) {
            const std::string cmd = str(e.get_string("cmd"));
            if (!cmd.empty())
                out.push_back(cmd + (e.object.at(pbx::shared_string("tls")).boolean ? " [tls]" : ""));
        }
        return out;
    }

    // The logins: "<mechanism> <login> <password>".
    std::vector<std::string> logins() const
    {
        std::vector<std::string> out;
        for (const pbx::json_value& e : events())
            if (!e.get_string("auth").empty())
                out.push_back(str(e.get_string("auth")) + " " + str(e.get_string("login")) + " " +
                              str(e.get_string("password")));
        return out;
    }

    // The messages taken: the "msg" objects.
    std::vector<pbx::json_value> messages() const
    {
        std::vector<pbx::json_value> out;
        for (const pbx::json_value& e : events())
            if (e.get_object("msg").type == pbx::json_object)
                out.push_back(e.get_object("msg"));
        return out;
    }

private:
    peer::process peer_;
    int port_ = 0;
};

// The raw data of a message the relay took.
inline std::string raw_data(const pbx::json_value& msg) { return str(pbx::base64_decode(msg.get_string("data"))); }

// Serves the SMTP clients as the main loop does until done() holds or the
// hang guard (seconds) passes; false on the guard.
inline bool serve_until(const std::function<bool()>& done, int seconds = 20)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        pbx::plat::poll_set set;
        pbx::smtp_loop_add_to_set(set);
        set.wait(20);
        pbx::smtp_loop_serve(set, 0);
    }
    return true;
}

// Runs the control timer queue's entries that are due by now + seconds
// (the clock of the test moved on).
inline void advance_clock(int seconds)
{
    const int64_t later = pbx::plat::counter_ticks() + int64_t(seconds) * pbx::plat::counter_frequency;
    while (pbx::ctrl_timer_queue.next_if_due(later)) {
    }
}

} // namespace mail_test
