/*
 * Checks the syslog sender from setting text to datagram. A python3 process receives on loopback
 * and prints the bytes in hex, which are compared with the expected line and, in one test, wrapped
 * into a capture for tshark to decode. Other tests read back the parsed destination and the log
 * lines written when it changes, and the last one changes it while another thread sends. The
 * destination is process-wide, so TearDown clears it.
 */
#include "net/syslog.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/logging.h"
#include "plat/net_info.h"
#include "support/run_peer.h"

namespace syslog_test_cpp {

using namespace pbx;

namespace {

std::string str(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }

// A fixed time whose day, hour, minute and second have one digit, so the zero padding of "Mar 04
// 09:05:07" is tested.
plat::broken_time march_4th()
{
    plat::broken_time t;
    t.year = 2026;
    t.month = 3;
    t.day = 4;
    t.hour = 9;
    t.minute = 5;
    t.second = 7;
    return t;
}

// Uses the machine's own name, so the expected line is right wherever the test runs.
std::string host()
{
    std::string name;
    plat::host_name(name);
    return name;
}

// A python3 UDP receiver on loopback: tells its port, then prints the hex
// of the first datagram it gets (nothing after 5 s).
class python_receiver {
public:
    explicit python_receiver(const char* address)
    {
        // A colon occurs only in the IPv6 form of an address.
        std::string family = std::string(address).find(':') != std::string::npos ? "AF_INET6" : "AF_INET";
        std::string script = "import socket,sys\n"
                             "s=socket.socket(socket.AF_FAMILY,socket.SOCK_DGRAM)\n"
                             "s.bind(('ADDRESS',0))\n"
                             "print(s.getsockname()[1],flush=True)\n"
                             "s.settimeout(5)\n"
                             "try:\n"
                             "  print(s.recvfrom(65536)[0].hex(),flush=True)\n"
                             "except socket.timeout:\n"
                             "  print('timeout',flush=True)\n";
        script.replace(script.find("AF_FAMILY"), 9, family);
        script.replace(script.find("ADDRESS"), 7, address);
        char pattern[] = "/tmp/syslog_peer_XXXXXX.py";
        // The 3 is the length of the ".py" suffix. mkstemps writes the final name into pattern, so
        // path_ can be set only after the call.
        int fd = mkstemps(pattern, 3);
        path_ = pattern;
        // The temporary stream is flushed and closed at the end of this statement, before python3
        // opens the file.
        std::ofstream(path_) << script;
        close(fd);
        pipe_ = popen(("python3 " + path_).c_str(), "r");
        char line[64] = {};
        // Blocks until the script prints its port, which it does after binding. A datagram sent
        // once the constructor returns therefore finds a socket. If python3 does not start, port
        // stays 0 and the tests stop there.
        if (pipe_ && fgets(line, sizeof line, pipe_))
            port = atoi(line);
    }
    ~python_receiver()
    {
        // Waits for the script to end, which takes up to 5 s if no datagram came; the file is
        // removed afterwards.
        if (pipe_)
            pclose(pipe_);
        unlink(path_.c_str());
    }
    // The bytes of the datagram ("" on time-out).
    std::string datagram()
    {
        std::string hex;
        char buffer[4096];
        // A line longer than the buffer comes in several parts, so parts are joined until the line
        // end appears.
        while (pipe_ && fgets(buffer, sizeof buffer, pipe_)) {
            hex += buffer;
            if (hex.back() == '\n')
                break;
        }
        std::string bytes;
        // Two digits make one byte. For n bytes the text has 2n digits and a line end, and the
        // bound i + 1 leaves that last character out.
        for (std::size_t i = 0; i + 1 < hex.size() && hex != "timeout\n"; i += 2)
            bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
        return bytes;
    }
    int port = 0;

private:
    FILE* pipe_ = nullptr;
    std::string path_;
};

class syslog : public testing::Test {
protected:
    // Level 9 lets the informational lines through that was_logged looks for, and clearing the log
    // removes those of earlier tests.
    void SetUp() override
    {
        logging_on = true;
        global_log.levels[log_category_app] = 9;
        log_set_length(1000);
        clear_log();
    }
    void TearDown() override
    {
        syslog_set_destination(shared_string());
        logging_on = false;
    }
    // Compares the whole line as "category level text". It walks the list under the log lock and
    // does not return early, so the unlock is always reached.
    bool was_logged(const std::string& line)
    {
        bool found = false;
        log_lock.lock("test", 1);
        for (const log_message& m : global_log.messages)
            found = found || std::to_string(m.category) + " " + std::to_string(m.level) + " " + str(m.text) == line;
        log_lock.unlock("test", 2);
        return found;
    }
};

} // namespace

TEST_F(syslog, python3_receives_the_line_byte_exact_and_tshark_decodes_it)
{
    python_receiver peer("127.0.0.1");
    ASSERT_GT(peer.port, 0) << "python3 receiver did not start";
    syslog_set_destination(shared_string(("127.0.0.1:" + std::to_string(peer.port)).c_str()));
    ASSERT_TRUE(syslog_is_on());
    EXPECT_TRUE(was_logged("3 1 syslog messages will be sent to 127.0.0.1:" + std::to_string(peer.port)));
    // The number in angle brackets is facility times 8 plus severity: 16 * 8 + 3 = 131. tshark
    // splits it again into 16 and 3.
    syslog_send(3, shared_string("text"), shared_string("extra"), march_4th());
    const std::string line = peer.datagram();
    EXPECT_EQ(line, "<131>Mar 04 09:05:07 " + host() + " text extra");

    // The same bytes in a capture file (raw IPv4 link type) for tshark.
    auto be16 = [](std::string& s, int v) { s += char(v >> 8); s += char(v & 255); };
    std::string udp, ip, pcap;
    // The UDP header: source port, destination port 514 by which tshark recognises syslog, length
    // including these 8 bytes, and checksum 0, which means none over IPv4.
    be16(udp, 40000), be16(udp, 514), be16(udp, 8 + int(line.size())), be16(udp, 0);
    udp += line;
    // IP version 4 with a header of five 32-bit words, hence the 20 added to the total length.
    ip = std::string("\x45\x00", 2);
    be16(ip, 20 + int(udp.size()));
    ip += std::string("\0\0\0\0\x40\x11\0\0\x7f\0\0\x01\x7f\0\0\x01", 16);
    ip += udp;
    auto le32 = [](std::string& s, uint32_t v) { for (int i = 0; i < 4; ++i) s += char(v >> (8 * i)); };
    // The file header, low byte first, so 0x00040002 is read as version 2.4. The record header
    // after it holds a zero time and the packet length twice, as captured and as sent.
    le32(pcap, 0xa1b2c3d4), le32(pcap, 0x00040002), le32(pcap, 0), le32(pcap, 0), le32(pcap, 65535), le32(pcap, 101);
    le32(pcap, 0), le32(pcap, 0), le32(pcap, uint32_t(ip.size())), le32(pcap, uint32_t(ip.size()));
    pcap += ip;
    peer::result decoded = peer::run("tshark -r - -T fields -e syslog.facility -e syslog.level -e syslog.msg 2>/dev/null", pcap);
    ASSERT_TRUE(decoded.ok) << "tshark did not run";
    EXPECT_EQ(decoded.out, "16\t3\tMar 04 09:05:07 " + host() + " text extra\n") << "facility LOCAL0, severity 3";
}

TEST_F(syslog, python3_gets_long_lines_cut_and_ipv6_with_port)
{
    python_receiver peer("::1");
    ASSERT_GT(peer.port, 0) << "python3 receiver did not start";
    syslog_set_destination(shared_string(("[::1]:" + std::to_string(peer.port)).c_str()));
    EXPECT_EQ(str(ip_port_to_string(syslog_destination())), "[::1]:" + std::to_string(peer.port));
    // Level 9 is above the highest syslog severity and is sent as 7: 16 * 8 + 7 = 135. The limit
    // of 1024 bytes covers the whole datagram, so the 21 characters of the prefix shorten the
    // text.
    syslog_send(9, shared_string(std::string(2000, 'x').c_str()), shared_string(), march_4th());
    const std::string line = peer.datagram();
    ASSERT_EQ(line.size(), 1024u);
    EXPECT_EQ(line.substr(0, 21), "<135>Mar 04 09:05:07 ");
}

TEST_F(syslog, settings_without_port_empty_and_host_names)
{
    // A missing port and port 0 both mean 514.
    syslog_set_destination(shared_string("192.0.2.10"));
    EXPECT_EQ(str(ip_port_to_string(syslog_destination())), "192.0.2.10:514");
    syslog_set_destination(shared_string("192.0.2.10:0"));
    EXPECT_EQ(syslog_destination().port, 514);

    syslog_set_destination(shared_string());
    EXPECT_FALSE(syslog_is_on());
    EXPECT_TRUE(was_logged("3 7 syslog is disabled on the PBX"));

    // A working destination is set first, so the host name that follows has to switch syslog off,
    // not merely leave it off.
    syslog_set_destination(shared_string("192.0.2.10:1514"));
    ASSERT_TRUE(syslog_is_on());
    syslog_set_destination(shared_string("logs.example.com:514"));
    EXPECT_FALSE(syslog_is_on()) << "a host name would read as 0.0.0.0";
    EXPECT_TRUE(syslog_destination().empty());
    EXPECT_TRUE(was_logged("3 1 syslog destination logs.example.com:514 is not an IP address"));
}

TEST_F(syslog, threads_destination_changes_while_the_logging_thread_sends)
{
    // The flag is process-wide, so it is put back at the end, once the second thread has been
    // joined.
    const bool saved_mode = single_thread_mode;
    single_thread_mode = false;
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        while (!stop)
            syslog_send(5, shared_string("text"), shared_string(), march_4th());
    });
    const char* settings[] = {"127.0.0.1:9", "[::1]:9", "", "name.example.com", "127.0.0.1"};
    for (int i = 0; i < 200; ++i)
        syslog_set_destination(shared_string(settings[i % 5]));
    // The sender checks this before each message; without it join would wait forever.
    stop = true;
    sender.join();
    EXPECT_EQ(str(ip_port_to_string(syslog_destination())), "127.0.0.1:514");
    single_thread_mode = saved_mode;
}

} // namespace syslog_test_cpp
