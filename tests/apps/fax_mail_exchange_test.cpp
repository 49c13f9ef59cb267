// A fax into a mailbox of the running exchange, mailed as a PDF. The fax
// machine is Debian's spandsp: its T.30 sender sends a three-page TIFF as
// G.711 audio over RTP in real time from this test, while sipp does its
// signalling. 40 calls 41, which has no phone registered and whose mailbox
// takes faxes only; the exchange hears the calling tone, receives the
// pages with its fax modem and mails them to each of 41's two addresses.
// The mails reach an SMTP relay on loopback (python3-aiosmtpd), whose
// e-mail parser reads the HTML part with the page count and the PDF
// attachment, byte for byte the file the mailbox wrote.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <spandsp.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/domains.h"
#include "apps_sipp.h"
#include "core/encoding.h"
#include "mail/smtp_relay.h"
#include "support/exchange_fixture.h"
#include "support/fax_tiff.h"
#include "support/free_ports.h"
#include "support/run_peer.h"

namespace fax_mail_exchange_test_cpp {

using exchange::read_file;

constexpr int fmx_pages = 3;

// The document the fax machine sends: three pages of 120 rows, standard
// resolution, one-dimensional coding; each white with a black band whose
// place and width tell the pages apart.
bool fmx_write_tiff(const std::string& path)
{
    fax_tiff::layout document;
    document.pages = fmx_pages;
    return fax_tiff::write(path, document, [](int page, int x, int y) {
        return y >= 20 + 30 * page && y < 40 + 30 * page && x >= 100 * (page + 1) && x < 400 * (page + 1);
    });
}

// The fax machine's media side: spandsp's calling T.30 terminal behind an
// RTP socket on 127.0.0.1, PCMU in packets of 20 ms, paced by the clock.
// It sends to where the exchange's packets come from, and feeds what
// arrives to the terminal. Runs on a thread of its own until the terminal
// has finished and had a second to send its disconnect, or until stop().
class fmx_fax_machine {
public:
    explicit fmx_fax_machine(const std::string& tiff)
    {
        port_ = net_test::free_udp_range(2);
        socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(uint16_t(port_));
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = port_ > 0 && ::bind(socket_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
                 ::fcntl(socket_, F_SETFL, O_NONBLOCK) == 0;
        fax_ = fax_init(nullptr, true);
        t30_state_t* t30 = fax_get_t30_state(fax_);
        t30_set_tx_file(t30, tiff.c_str(), -1, -1);
        t30_set_tx_ident(t30, "+1 555 0100");
        t30_set_supported_modems(t30, T30_SUPPORT_V29);
        t30_set_ecm_capability(t30, false);
        t30_set_phase_e_handler(t30, phase_e, this);
        fax_set_transmit_on_idle(fax_, true);
    }
    ~fmx_fax_machine()
    {
        stop();
        fax_free(fax_);
        ::close(socket_);
    }
    fmx_fax_machine(const fmx_fax_machine&) = delete;
    fmx_fax_machine& operator=(const fmx_fax_machine&) = delete;

    bool ready() const { return bound_ && fax_ != nullptr; }
    int port() const { return port_; }
    void start() { thread_ = std::thread([this] { run(); }); }
    void stop()
    {
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    // The thread ended with the terminal's result.
    bool finished() const { return ended_ && completion_ >= 0; }
    bool ended() const { return ended_; }
    int completion() const { return completion_; }
    int pages_sent() const { return pages_; }
    int packets_received() const { return received_; }

private:
    static void phase_e(t30_state_t* t30, void* user, int code)
    {
        auto* self = static_cast<fmx_fax_machine*>(user);
        t30_stats_t stats;
        t30_get_transfer_statistics(t30, &stats);
        self->pages_ = stats.pages_tx;
        self->completion_ = code;
    }

    void run()
    {
        sockaddr_in exchange{};
        bool known = false;
        uint16_t seq = 0;
        uint32_t timestamp = 0;
        int after_end = 0;
        auto next = std::chrono::steady_clock::now();
        while (!stopping_ && after_end < 50) {
            uint8_t in[2048];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            ssize_t n;
            while ((n = ::recvfrom(socket_, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &length)) > 0) {
                length = sizeof from;
                const size_t header = 12 + 4 * size_t(in[0] & 0x0f);
                if (n <= ssize_t(header) || (in[0] >> 6) != 2 || (in[1] & 0x7f) != 0)
                    continue;
                exchange = from;
                known = true;
                ++received_;
                int16_t samples[2048];
                const int count = int(n - ssize_t(header));
                for (int i = 0; i < count; ++i)
                    samples[i] = ulaw_to_linear(in[header + size_t(i)]);
                fax_rx(fax_, samples, count);
            }
            int16_t samples[160] = {};
            fax_tx(fax_, samples, 160);
            if (known) {
                uint8_t out[12 + 160] = {0x80, 0};
                out[2] = uint8_t(seq >> 8);
                out[3] = uint8_t(seq);
                for (int i = 0; i < 4; ++i)
                    out[4 + i] = uint8_t(timestamp >> (24 - 8 * i));
                out[8] = 0xfa;
                out[9] = 0xc5;
                for (int i = 0; i < 160; ++i)
                    out[12 + i] = linear_to_ulaw(samples[i]);
                ::sendto(socket_, out, sizeof out, 0, reinterpret_cast<sockaddr*>(&exchange), sizeof exchange);
                ++seq;
                timestamp += 160;
            }
            if (completion_ >= 0)
                ++after_end;
            next += std::chrono::milliseconds(20);
            std::this_thread::sleep_until(next);
        }
        ended_ = true;
    }

    int port_ = 0;
    int socket_ = -1;
    bool bound_ = false;
    fax_state_t* fax_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stopping_{false}, ended_{false};
    std::atomic<int> completion_{-1}, pages_{0}, received_{0};
};

// The SIP INFO that tells sipp's fax-caller.xml, in the dialog of the
// Call-ID, to hang up; sent from an unbound socket to sipp's port.
void fmx_hang_up(int sipp_port, const std::string& call_id)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(sipp_port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &length);
    const std::string info = "INFO sip:40@127.0.0.1:" + std::to_string(sipp_port) +
                             " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(ntohs(local.sin_port)) +
                             ";branch=z9hG4bK-fax-done\r\nFrom: <sip:test@127.0.0.1>;tag=done\r\n"
                             "To: <sip:40@localhost>\r\nCall-ID: " + call_id +
                             "\r\nCSeq: 1 INFO\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    ::send(s, info.data(), info.size(), 0);
    ::close(s);
}

class fax_mail_exchange : public apps_sipp::sipp_test {
protected:
    fax_mail_exchange() : sipp_test("fax_mail_exchange") {}
};

TEST_F(fax_mail_exchange, a_spandsp_fax_to_a_fax_mailbox_is_mailed_to_each_address_as_the_written_pdf)
{
    mail_test::relay relay("--count 2 --idle 240");
    ASSERT_GT(relay.port(), 0) << relay.output();
    ASSERT_TRUE(exchange::change_data(data_.root, [&] {
        using pbx::shared_string;
        // The audio fax modem (no T.38); the relay and the sender of the
        // system's mails serve every domain.
        const std::pair<const char*, std::string> settings[] = {
            {"t38_enabled", "false"},
            {"email_global", "true"},
            {"email_smtp", relay.server()},
            {"smtp_starttls", "false"},
            {"email_from", "PBX <pbx@example.test>"},
        };
        for (const auto& [name, value] : settings)
            pbx::ctrl_write_setting(pbx::ctrl_find_setting(shared_string(name)), exchange::detail::text(value));
        pbx::ctrl_save_settings();
        const int32_t forty_one = pbx::find_account(pbx::find_domain(shared_string("localhost")), shared_string("41"));
        return pbx::set_account_setting(forty_one, shared_string("mb_enable"), shared_string("fax")) &&
                       pbx::set_account_setting(forty_one, shared_string("email_address"),
                                                shared_string("Fax <fax@example.test>;office@example.test"))
                   ? 0
                   : 1;
    }));
    const std::string tiff = dir_ + "/document.tif";
    ASSERT_TRUE(fmx_write_tiff(tiff));
    fmx_fax_machine machine(tiff);
    ASSERT_TRUE(machine.ready());

    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    const std::string log = data_.root + "/telmond.log";

    // 40's fax machine calls 41: sipp signals, the machine sends.
    const int sipp_port = net_test::free_port(SOCK_DGRAM);
    // sipp's Call-ID of its first call: "%u" is the call's number.
    const std::string token = exchange::random_password();
    const std::string call_id = "fax-1-" + token + "@127.0.0.1";
    const std::string users = dir_ + "/fax.csv";
    std::ofstream(users) << "SEQUENTIAL\n40;[authentication username=40 password=" << data_.passwords["40"] << "];"
                         << machine.port() << "\n";
    const std::string trace = dir_ + "/fax-40.txt";
    machine.start();
    peer::process caller(sipp("-sf " + apps_sipp::apps_peers() + "fax-caller.xml -inf " + users +
                                  " -s 41 -cid_str 'fax-%u-" + token + "@127.0.0.1' -mp " +
                                  std::to_string(net_test::free_udp_range(4)),
                              sipp_port, trace, "150s"));
    // Three pages at 9600 bit/s with the training and the handshakes take
    // about half a minute; the guard is generous.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!machine.ended() && !caller.wait(0) && std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const bool finished = machine.finished();
    fmx_hang_up(sipp_port, call_id);
    ASSERT_TRUE(caller.wait(20000)) << read_file(trace) << "\n---\n" << read_file(log);
    EXPECT_TRUE(caller.exited_cleanly()) << read_file(trace) << "\n---\n" << read_file(log);
    ASSERT_TRUE(finished) << "received " << machine.packets_received() << " packets\n"
                          << read_file(trace) << "\n---\n"
                          << read_file(log);
    EXPECT_EQ(machine.completion(), T30_ERR_OK) << t30_completion_code_to_str(machine.completion()) << "\n"
                                                << read_file(log);
    EXPECT_EQ(machine.pages_sent(), fmx_pages);

    // One mail per address.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (relay.messages().size() < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::vector<pbx::json_value> mails = relay.messages();
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
    ASSERT_EQ(mails.size(), 2u) << relay.output() << "\n---\n" << read_file(log);

    // The fax message of 41 and the file its mailbox wrote.
    ASSERT_TRUE(exchange::change_data(data_.root, [&] {
        using pbx::shared_string;
        const int32_t forty_one = pbx::find_account(pbx::find_domain(shared_string("localhost")), shared_string("41"));
        const int32_t row = pbx::tables::messages.find2(shared_string("user"), shared_string(forty_one),
                                                        shared_string("type"), shared_string("fax"));
        if (row <= 0)
            return 1;
        // Mailed and kept: read.
        if (pbx::tables::messages.get(row, shared_string("new")).not_equals("false"))
            return 2;
        std::ofstream(dir_ + "/filename") << mail_test::str(pbx::tables::messages.get(row, shared_string("filename")));
        return 0;
    }));
    const std::string filename = read_file(dir_ + "/filename");
    const std::string pdf = read_file(data_.root + "/" + filename);
    ASSERT_EQ(pdf.rfind("%PDF-", 0), 0u) << filename;
    // poppler reads the three pages.
    const peer::result info = peer::run("pdfinfo '" + data_.root + "/" + filename + "'", "");
    EXPECT_NE(info.out.find("\nPages:           3\n"), std::string::npos) << info.out;
    const std::string shown = filename.substr(filename.find('/') + 1);

    std::vector<std::string> to;
    for (const pbx::json_value& mail : mails) {
        for (const pbx::json_value& address : mail.get_array("to").array)
            to.push_back(mail_test::str(address.string));
        const pbx::json_value& parsed = mail.get_object("parsed");
        EXPECT_EQ(parsed.get_array("defects").array.size(), 0u);
        EXPECT_EQ(mail_test::str(parsed.get_object("headers").get_string("content-type")).rfind("multipart/mixed", 0),
                  0u);
        EXPECT_NE(mail_test::str(parsed.get_object("headers").get_string("subject")).find("(3 pages)"),
                  std::string::npos);
        const std::vector<pbx::json_value>& parts = parsed.get_array("parts").array;
        ASSERT_EQ(parts.size(), 2u);
        EXPECT_EQ(mail_test::str(parts[0].get_string("type")), "text/html");
        EXPECT_NE(mail_test::str(pbx::base64_decode(parts[0].get_string("data"))).find("<td>Pages</td><td>3</td>"),
                  std::string::npos);
        EXPECT_EQ(mail_test::str(parts[1].get_string("type")), "application/pdf");
        EXPECT_TRUE(mail_test::str(pbx::base64_decode(parts[1].get_string("data"))) == pdf)
            << "the attachment is not the file " << filename;
        EXPECT_NE(mail_test::raw_data(mail).find("filename=\"" + shown + "\""), std::string::npos);
    }
    EXPECT_EQ(to, (std::vector<std::string>{"fax@example.test", "office@example.test"}));
}

} // namespace fax_mail_exchange_test_cpp
