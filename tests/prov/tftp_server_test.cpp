// The TFTP server on loopback: a pump thread plays the main loop's part
// (the listening socket, the transfer sockets with their senders, and the
// control timer queue), while the tests speak to it as phones, with raw
// datagrams and with tftp-hpa's client.
#include "prov/delivery/tftp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/time_ms.h"
#include "core/timeout.h"
#include "db/schema_root.h"
#include "prov/delivery/phone_detection.h"
#include "prov/neighbours.h"
#include "prov/wire.h"
#include "prov_seams.h"
#include "support/log_capture.h"
#include "support/run_peer.h"
#include "support/seam_override.h"

namespace tftp_server_test_cpp {

using namespace pbx;

namespace {

// Values handed to the server by tftp_test_setting, keyed by setting index. The pump thread reads
// them while it handles a request, so a test that changes one after SetUp holds lock_.
std::map<int, std::string> tftp_settings;
// An index that was not set reads as an empty string, so a test names only the settings it cares
// about.
shared_string tftp_test_setting(int index)
{
    auto it = tftp_settings.find(index);
    return it == tftp_settings.end() ? shared_string() : shared_string(it->second.data(), int(it->second.size()));
}

// Text the stubbed script answers with. Left empty, it makes tftp_script report no object, which
// is how a name outside the folder ends in "File Not Found".
std::string script_response;
pnp_script_answer tftp_script(const shared_string&, const shared_string&)
{
    pnp_script_answer a;
    a.object = !script_response.empty();
    a.response = shared_string(script_response.data(), int(script_response.size()));
    a.mac = "0004F2000009";
    return a;
}

std::string str_of(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }

// Two bytes, high byte first, as TFTP sends its numbers: 0x0203 becomes 02 03.
std::string u16(unsigned v) { return std::string{char(v >> 8), char(v & 0xff)}; }
// The reverse of u16. The casts keep a byte above 0x7f from being sign-extended where char is
// signed: ff fe gives 65534. The caller makes sure that at + 1 is inside p.
unsigned get16(const std::string& p, size_t at)
{
    return unsigned(static_cast<unsigned char>(p[at])) << 8 | static_cast<unsigned char>(p[at + 1]);
}

// Opcode 1, then NUL-ended strings: rrq("a.cfg") is 2 + 5 + 1 + 5 + 1 = 14 bytes. The text in more
// may hold NULs of its own to add options after the mode; its last NUL is added here.
std::string rrq(const std::string& name, const std::string& more = "octet") { return u16(1) + name + '\0' + more + '\0'; }
std::string ack(unsigned block) { return u16(4) + u16(block); }
// Opcode 3. A payload of 512 bytes means that more follows; a shorter one, even an empty one, ends
// the transfer.
std::string data(unsigned block, const std::string& bytes) { return u16(3) + u16(block) + bytes; }

// A phone's UDP socket on 127.0.0.1.
class phone_socket {
public:
    // The port stays 0 in the bind, so the system picks a free one. Each object is therefore a
    // separate client to the server, and keeps its port for its whole life.
    phone_socket()
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~phone_socket() { ::close(fd_); }
    void send_to(int port, const std::string& bytes) const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // One datagram within ms ("" on timeout); from_port is its source port.
    std::string receive(int ms, int* from_port = nullptr) const
    {
        // The bounded wait lets a test also check for silence: an empty result is the expected
        // outcome where nothing may be sent.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return std::string();
        char buffer[2048];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (from_port)
            *from_port = ntohs(from.sin_port);
        return n > 0 ? std::string(buffer, size_t(n)) : std::string();
    }

private:
    int fd_ = -1;
};

// Server code runs on the pump thread, or on the test's thread when a test calls tftp_receive
// itself. Both sides hold lock_ around the session list, the transfers and the settings. Tests
// otherwise see the server through its datagrams, its files and its log.
class tftp_server : public db_test::schema_root {
protected:
    void SetUp() override
    {
        schema_root::SetUp();
        wire_prov();
        tftp_settings.clear();
        script_response.clear();
        ctrl_read_registry = tftp_test_setting;
        prov_neighbours.jsGetVendorModelTftp = tftp_script;
        std::filesystem::create_directories("tftp");
        // Port 0 asks for a free port, read back from bound below. The address is four raw bytes,
        // so its length is given: the NULs inside would otherwise cut it short.
        ASSERT_TRUE(server_.open(0, shared_string("\x7f\0\0\x01", 4), true));
        port_ = server_.bound.port;
        // Set before the thread starts, or pump() could find it false and return at once.
        running_ = true;
        pump_ = std::thread([this] { pump(); });
    }
    void TearDown() override
    {
        // The pump must be joined first: the lines below clear the transfers and close the
        // listening socket without taking lock_.
        stop();
        tftp_transfers_clear();
        detected_phones_clear();
        server_.close();
        schema_root::TearDown();
    }
    // May be called twice, since a joined thread is no longer joinable: tests call it before they
    // read the log, and TearDown calls it again. Once it returns, the pump handles no more packets
    // or timers.
    void stop()
    {
        running_ = false;
        if (pump_.joinable())
            pump_.join();
    }
    // The main loop's part: the listening socket, the first readable
    // transfer socket, then the due timers.
    void pump()
    {
        // The 5 ms limit on the poll bounds how late a due timer, a new session or a cleared
        // running_ is noticed when no packet comes in.
        while (running_) {
            // Built anew on each pass, because sessions come and go. Entry 0 is the listening
            // socket; the transfer sockets follow.
            std::vector<pollfd> fds{{server_.handle, POLLIN, 0}};
            {
                // Held just for the copy and released before the poll, so that a test can take the
                // lock while the pump waits.
                std::lock_guard<std::mutex> hold(lock_);
                for (udp_session* s : tftp_sessions)
                    fds.push_back({s->socket.handle, POLLIN, 0});
            }
            ::poll(fds.data(), fds.size(), 5);
            std::lock_guard<std::mutex> hold(lock_);
            shared_string packet;
            address_port sender;
            if (fds[0].revents & POLLIN && server_.receive(packet, sender))
                tftp_receive(server_, packet, sender);
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & POLLIN))
                    continue;
                // The session is looked up again by its handle: since the list was copied, a test
                // or the request handled above may have changed it, and a pointer kept from then
                // could be dangling.
                for (udp_session* s : tftp_sessions) {
                    if (s->socket.handle != fds[i].fd)
                        continue;
                    if (s->socket.receive(packet, sender))
                        s->receive(*s, packet, sender);
                    // Leave the list at once: the callback may have ended the transfer and taken
                    // its session out, which would make the loop's iterator invalid.
                    break;
                }
                // One transfer socket is served per pass. Others that are readable stay so, and
                // the next poll reports them again.
                break;
            }
            // The work is done in the condition; the loop repeats until no timer is due.
            while (ctrl_timer_queue.next_if_due(ticks_now())) {
            }
        }
    }
    // Takes lock_ itself, and a std::mutex is not recursive, so call it without holding the lock.
    size_t transfers()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return tftp_transfers.size();
    }
    static void write(const std::string& path, const std::string& content)
    {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the test sends a request for it.
        std::ofstream(path, std::ios::binary) << content;
    }
    static std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Neighbouring blocks differ, so a repeated or swapped one shows in a comparison: offset 0
    // gives 'a', while offset 512 gives (3584 + 1) % 26 = 23, an 'x'.
    static std::string pattern(size_t n)
    {
        std::string out(n, '\0');
        for (size_t i = 0; i < n; ++i)
            out[i] = char('a' + (i * 7 + i / 512) % 26);
        return out;
    }

    // These members are built before SetUp and destroyed after TearDown, so they span all the
    // changes SetUp makes to the seams.
    test_support::seam_override<settings_reader> reader_{ctrl_read_registry};
    test_support::seam_override<prov_neighbour_services> prov_{prov_neighbours};
    prov_test::saved_prov_seams saved_;
    udp_socket server_;
    int port_ = 0;
    std::atomic<bool> running_{false};
    std::thread pump_;
    std::mutex lock_;
};

// The file is exactly two blocks long, so an empty third block has to mark its end. In the
// request, \000 is written with three octal digits so that the digits of 1428 after it are not
// read as part of the escape.
TEST_F(tftp_server, a_read_goes_in_lock_step_from_the_transfer_port)
{
    test_support::log_capture log(log_category_prov, 9);
    write("tftp/cfg.xml", pattern(1024));
    phone_socket phone, stranger;
    // A leading '/' is dropped; options are not negotiated.
    phone.send_to(port_, rrq("/cfg.xml", std::string("octet\0blksize\0001428", 18)));
    int from = 0;
    std::string got = phone.receive(2000, &from);
    // DATA 1 comes straight away, with no option acknowledgement before it. The rest of the test
    // needs the port learned here, hence the ASSERT.
    ASSERT_EQ(got, data(1, pattern(1024).substr(0, 512)));
    EXPECT_NE(from, port_);
    // A third party on the transfer port gets ERROR 5 and moves nothing.
    stranger.send_to(from, ack(1));
    EXPECT_EQ(stranger.receive(2000), u16(5) + u16(5) + "Unknown transfer ID" + '\0');
    // 300 ms is well below the one-second resend, so silence means that the stranger's ACK did not
    // move the transfer on to block 2.
    EXPECT_EQ(phone.receive(300), "");
    phone.send_to(from, ack(1));
    EXPECT_EQ(phone.receive(2000), data(2, pattern(1024).substr(512)));
    // An ACK of the previous block changes nothing.
    phone.send_to(from, ack(1));
    // Again shorter than the resend interval: an old ACK must not cause block 2 to be sent a
    // second time.
    EXPECT_EQ(phone.receive(500), "");
    phone.send_to(from, ack(2));
    EXPECT_EQ(phone.receive(2000), data(3, ""));
    phone.send_to(from, ack(3));
    // The server sends nothing after the last ACK, so its end is seen by polling the count, for up
    // to 100 * 10 ms.
    for (int i = 0; i < 100 && transfers() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(transfers(), 0u);
    stop();
    const std::vector<std::string> lines = log.lines(log_category_prov);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "8 TFTP: cfg.xml found in the TFTP folder"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "8 TFTP: Transfer finished successfully"), lines.end());
}

TEST_F(tftp_server, repeated_requests_missing_files_and_errors)
{
    test_support::log_capture log(log_category_prov, 9);
    write("tftp/Boot.CFG", "boot");
    phone_socket phone, other_port;
    // The case of the name differs: the folder is scanned.
    phone.send_to(port_, rrq("boot.cfg"));
    EXPECT_EQ(phone.receive(2000), data(1, "boot"));
    // Block 1 is still unacknowledged, so this is the same request from the same address and port
    // while its transfer runs. The next one has the same name but another port, and gets a
    // transfer of its own.
    phone.send_to(port_, rrq("boot.cfg"));
    other_port.send_to(port_, rrq("boot.cfg"));
    EXPECT_EQ(other_port.receive(2000), data(1, "boot"));
    EXPECT_EQ(transfers(), 2u);

    // Not in the folder and no answer of the script: exactly ERROR 1.
    int from = 0;
    phone.send_to(port_, rrq("missing.cfg"));
    std::string error = phone.receive(2000, &from);
    EXPECT_EQ(error, std::string("\0\5\0\1File Not Found\0", 19));
    // The error comes from the listening port: no transfer socket was opened for it.
    EXPECT_EQ(from, port_);
    // ".." never reaches the folder.
    write("secret.txt", "secret");
    phone.send_to(port_, rrq("tftp/../secret.txt"));
    EXPECT_EQ(phone.receive(2000), std::string("\0\5\0\1File Not Found\0", 19));

    // An ERROR with code 0 from the phone: level 9, the transfer ends.
    int transfer_port = 0;
    phone_socket third;
    third.send_to(port_, rrq("boot.cfg"));
    // Read just to learn the transfer port, where the ERROR has to go.
    third.receive(2000, &transfer_port);
    third.send_to(transfer_port, u16(5) + u16(0) + "cancelled" + '\0');
    // The third transfer goes and the two unacknowledged ones for boot.cfg stay, so the count
    // falls from 3 to 2.
    for (int i = 0; i < 100 && transfers() != 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(transfers(), 2u);
    stop();
    const std::vector<std::string> lines = log.lines(log_category_prov);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "7 TFTP: Message repetition, dropping read request for boot.cfg"),
              1);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "9 TFTP: Received error 0: cancelled"), lines.end());
}

TEST_F(tftp_server, an_unanswered_block_is_sent_four_times_a_second_apart)
{
    test_support::log_capture log(log_category_prov, 9);
    write("tftp/a.cfg", "a");
    phone_socket phone;
    int from = 0;
    phone.send_to(port_, rrq("a.cfg"));
    std::vector<int64_t> when;
    // Ends at the first three seconds without a datagram, which also leaves the server time to
    // give up after the last resend.
    for (std::string got = phone.receive(3000, &from); !got.empty(); got = phone.receive(3000)) {
        EXPECT_EQ(got, data(1, "a"));
        when.push_back(int64_t(time_ms::now().value));
    }
    ASSERT_EQ(when.size(), 4u);
    for (size_t i = 1; i < when.size(); ++i) {
        // The bounds are loose around one second to allow for thread scheduling and the pump's 5
        // ms steps.
        EXPECT_GE(when[i] - when[i - 1], 900);
        EXPECT_LT(when[i] - when[i - 1], 2000);
    }
    EXPECT_EQ(transfers(), 0u);
    stop();
    const std::vector<std::string> lines = log.lines(log_category_prov);
    bool found = false;
    // rfind with position 0 tests the start of the line alone; the phone's port after the colon
    // differs from run to run.
    for (const std::string& l : lines)
        found = found || l.rfind("3 TFTP: Retransmit timeout on 127.0.0.1:", 0) == 0;
    EXPECT_TRUE(found);
}

TEST_F(tftp_server, uploads_are_acknowledged_and_kept_only_when_allowed)
{
    struct case_ {
        const char* setting;
        const char* name;
        bool saved;
    };
    // Allowed, switched off, and allowed but with a name that leaves the folder. The phone sees
    // the same acknowledgements in all three; the difference is whether a file appears.
    const case_ cases[] = {{"true", "up.bin", true}, {"false", "up2.bin", false}, {"true", "../up3.bin", false}};
    for (const case_& c : cases) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            tftp_settings[101] = c.setting;
        }
        // A new socket for each case gives a new port, so the server takes it as a new client.
        phone_socket phone, stranger;
        int from = 0;
        phone.send_to(port_, u16(2) + c.name + '\0' + "octet" + '\0');
        ASSERT_EQ(phone.receive(2000, &from), ack(0)) << c.name;
        EXPECT_NE(from, port_);
        // A full block and a short one: the 4 bytes of "tail" end the upload, and the kept file
        // must be 516 bytes long.
        const std::string first = pattern(512), last = "tail";
        phone.send_to(from, data(1, first));
        EXPECT_EQ(phone.receive(2000), ack(1));
        // A lost ACK: the phone repeats the block; it is not kept twice.
        phone.send_to(from, data(1, first));
        EXPECT_EQ(phone.receive(2000), ack(1));
        // A stranger cannot inject data.
        stranger.send_to(from, data(2, "injected"));
        EXPECT_EQ(stranger.receive(2000), u16(5) + u16(5) + "Unknown transfer ID" + '\0');
        phone.send_to(from, data(2, last));
        EXPECT_EQ(phone.receive(2000), ack(2));
        // The last ACK can reach the phone while the pump is still inside the callback, so give it
        // time to finish with the file.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (c.saved)
            EXPECT_EQ(read(std::string("tftp/") + c.name), first + last) << c.name;
        else
            EXPECT_FALSE(std::filesystem::exists(std::string("tftp/") + c.name)) << c.name;
    }
    // Where "../up3.bin" would land if it were joined to the folder's path.
    EXPECT_FALSE(std::filesystem::exists("up3.bin"));
}

// A flood of requests (writes keep their transfer for a minute) takes at
// most tftp_max_transfers sockets; a request beyond them is dropped with
// a log line, and once one ends the phone's repeated request is served.
TEST_F(tftp_server, transfers_beyond_the_bound_are_dropped)
{
    test_support::log_capture log(log_category_prov, 9);
    write("tftp/a.cfg", "a");
    const shared_string loopback("\x7f\0\0\x01", 4);
    const std::string write_request = u16(2) + "up.bin" + '\0' + "octet" + '\0', read_request = rrq("a.cfg");
    const shared_string wrq(write_request.data(), int(write_request.size()));
    const shared_string rrq_packet(read_request.data(), int(read_request.size()));
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Requests are handed over directly, under the lock as the pump does it. Each has its own
        // port, so none counts as a repetition of another, though all name the same file.
        for (size_t i = 0; i < tftp_max_transfers; ++i)
            tftp_receive(server_, wrq, address_port(loopback, int(20000 + i)));
        // At the bound, a write and a read are refused alike.
        tftp_receive(server_, wrq, address_port(loopback, 30000));
        tftp_receive(server_, rrq_packet, address_port(loopback, 30001));
    }
    EXPECT_EQ(transfers(), tftp_max_transfers);
    const std::string bound = std::to_string(tftp_max_transfers);
    EXPECT_TRUE(log.has("4 TFTP: " + bound + " transfers running, dropping the request from 127.0.0.1:30000"))
        << log.all();
    EXPECT_TRUE(log.has("4 TFTP: " + bound + " transfers running, dropping the request from 127.0.0.1:30001"))
        << log.all();
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Ends one transfer by hand, which frees exactly one place for the request below.
        tftp_transfers.pop_front();
    }
    phone_socket phone;
    phone.send_to(port_, rrq("a.cfg"));
    EXPECT_EQ(phone.receive(2000), data(1, "a"));
    EXPECT_EQ(transfers(), tftp_max_transfers);
}

TEST_F(tftp_server, an_upload_stops_at_its_limit)
{
    test_support::log_capture log(log_category_prov, 9);
    {
        std::lock_guard<std::mutex> hold(lock_);
        tftp_settings[101] = "true";
    }
    phone_socket phone;
    int from = 0;
    phone.send_to(port_, u16(2) + "big.bin" + '\0' + "octet" + '\0');
    ASSERT_EQ(phone.receive(2000, &from), ack(0));
    const std::string block = pattern(512);
    // One block more than the whole blocks in the limit, so the total surely passes it: a limit of
    // 1024 would give 3 blocks, 1536 bytes.
    const unsigned blocks = tftp_upload_limit / 512 + 1;
    for (unsigned b = 1; b <= blocks; ++b) {
        // Block numbers have 16 bits, so the counter is masked. Each block must still be
        // acknowledged after the limit is passed; the upload is dropped without an error to the
        // phone.
        phone.send_to(from, data(b & 0xffff, block));
        ASSERT_EQ(phone.receive(2000), ack(b & 0xffff)) << b;
    }
    phone.send_to(from, data((blocks + 1) & 0xffff, "end"));
    EXPECT_EQ(phone.receive(2000), ack((blocks + 1) & 0xffff));
    // Joining the pump here also ensures that it is done with the upload before the folder is
    // checked.
    stop();
    EXPECT_FALSE(std::filesystem::exists("tftp/big.bin"));
    const std::vector<std::string> lines = log.lines(log_category_prov);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "5 TFTP: Upload big.bin too large"), lines.end());
}

TEST_F(tftp_server, block_numbers_wrap_after_65535)
{
    const size_t size = size_t(65536) * 512 + 100;  // blocks 1..65535, 0, then 1
    write("tftp/large.bin", pattern(size));
    phone_socket phone;
    int from = 0;
    phone.send_to(port_, rrq("large.bin"));
    size_t got_bytes = 0;
    std::vector<unsigned> around_wrap;
    // n counts the packets and block is the number on the wire: packet 65536 carries 0, and packet
    // 65537, with the last 100 bytes, carries 1.
    for (size_t n = 1;; ++n) {
        const std::string got = phone.receive(3000, &from);
        // A timeout gives an empty string, and get16 below needs bytes 2 and 3.
        ASSERT_GE(got.size(), 4u) << n;
        const unsigned block = get16(got, 2);
        ASSERT_EQ(block, n & 0xffff) << n;
        if (n >= 65534 && n <= 65537)
            around_wrap.push_back(block);
        got_bytes += got.size() - 4;
        // Sent before the length is tested, so that the final short block is acknowledged too.
        phone.send_to(from, ack(block));
        // A full packet is 4 + 512 = 516 bytes.
        if (got.size() < 516)
            break;
    }
    EXPECT_EQ(got_bytes, size);
    EXPECT_EQ(around_wrap, (std::vector<unsigned>{65534, 65535, 0, 1}));
}

TEST_F(tftp_server, tftp_hpa_reads_and_writes)
{
    // Sizes on both sides of a block's end: 0 is a single empty block, 511 a single short one, 512
    // and 1024 need an empty block after the full ones, and 100000 is 195 full blocks and 160
    // bytes.
    for (size_t size : {size_t(0), size_t(511), size_t(512), size_t(1024), size_t(100000)})
        write("tftp/f" + std::to_string(size), pattern(size));
    // Used for phone.cfg alone, as the f files are found in the folder.
    script_response = "generated for the phone\n";
    // Binary mode keeps the client from converting line ends, so the files can be compared byte
    // for byte.
    const std::string client = "tftp -m binary 127.0.0.1 " + std::to_string(port_);
    for (size_t size : {size_t(0), size_t(511), size_t(512), size_t(1024), size_t(100000)}) {
        const std::string name = "f" + std::to_string(size);
        const peer::result r = peer::run(client + " -c get " + name + " got_" + name + " 2>&1", "");
        EXPECT_TRUE(r.ok) << r.out;
        EXPECT_EQ(read("got_" + name), pattern(size)) << name;
    }
    const peer::result generated = peer::run(client + " -c get phone.cfg got_phone.cfg 2>&1", "");
    EXPECT_TRUE(generated.ok) << generated.out;
    EXPECT_EQ(read("got_phone.cfg"), "generated for the phone\n");

    write("upload.txt", pattern(1500));
    // "false" comes first: after a kept upload, stored.txt would already exist and its absence
    // could not be checked.
    for (const char* setting : {"false", "true"}) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            tftp_settings[101] = setting;
        }
        const peer::result put = peer::run(client + " -c put upload.txt stored.txt 2>&1", "");
        // The client must report success in both cases, since an upload that is not kept is still
        // acknowledged to its end.
        EXPECT_TRUE(put.ok) << put.out;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (std::string(setting) == "true")
            EXPECT_EQ(read("tftp/stored.txt"), pattern(1500));
        else
            EXPECT_FALSE(std::filesystem::exists("tftp/stored.txt"));
    }
}

} // namespace

} // namespace tftp_server_test_cpp
