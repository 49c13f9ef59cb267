/*
 * Exercises the table of open web connections: its ids, what deleting a connection logs and
 * releases, its timers, and the hooks through which other parts of the server reach it. Fakes for
 * the SIP engine and the CSTA engine write what they are called with into global lists, and the
 * tests compare those lists with the expected calls in order. A test creates a connection,
 * attaches a peer where socket data matters, sets the kind and state, then deletes it or lets a
 * timer do so. References to a connection die with it, so ids, descriptors and addresses are saved
 * before the deletion. One test runs the real timer thread and takes the control mutex around its
 * use of the table.
 */
#include "web/connection_table.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "accounts/account_fixture.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "sip/sip_send.h"
#include "call/neighbours.h"
#include "media/wav_files.h"
#include "net/listen_ports.h"
#include "net/plain_connection.h"
#include "net/tunnel_frame.h"
#include "presence/neighbours.h"
#include "presence/user_state.h"
#include "sip/neighbours.h"
#include "support/seam_override.h"
#include "web/accepted_sip.h"
#include "web/web_session.h"
#include "web/wire.h"
#include "web_test_support.h"

namespace connection_table_test_cpp {

using namespace pbx;
using namespace web_test;

namespace {

// What the fakes saw, in order.
std::vector<std::string> events;

// One notice to the SIP engine. The texts are copied into std::string, so a case can compare them
// after the connection that caused the notice is gone.
struct posted_packet {
    std::string name, packet, transport;
    address_port local, remote;
};
std::vector<posted_packet> posted;

void fake_post(const shared_string& name, const shared_string& packet, const address_port& local,
               const address_port& remote, const shared_string& transport)
{
    // The braces follow the member order of posted_packet, which puts the transport before the two
    // addresses, not the parameter order. Reordering the members would need the same change here.
    posted.push_back({str(name), str(packet), str(transport), local, remote});
}
// The connection whose download file the CSTA fake reports on, if any.
const http_request* closing = nullptr;
// Records the session id and, while closing is set, whether that connection's download file is
// still open at the moment of the call. That suffix tells two drops of the same session apart: one
// before and one after the file is closed. The pointer must name a live connection for the whole
// call.
void fake_remove_csta(const shared_string& session)
{
    std::string line = "csta " + str(session);
    if (closing)
        line += std::string(", download ") + (closing->download_file.is_open() ? "open" : "closed");
    events.push_back(line);
}
// One web client (connection 99) in this domain.
int32_t client_domain = 0;
// Reads client_domain at the time of the call, so a test can choose the domain after the hook is
// in place. The fields not set here keep their defaults.
std::vector<web_client> one_web_client()
{
    web_client c;
    c.id = 99;
    c.domain = client_domain;
    return {c};
}
void fake_send_to_client(int32_t id, const shared_string& text)
{
    // The connection has left the table when its user state goes out.
    events.push_back("to " + std::to_string(id) + ": " + str(text) + ", " + std::to_string(connection_table.size()) +
                     " open");
}

// An FTP data listener on a free loopback port; gives the port.
int open_data_listener()
{
    listener_list.emplace_back();
    listen_port_entry& e = listener_list.back();
    e.kind = listen_kind_ftp_data;
    e.listener.open(0, shared_string("\x7f\x00\x00\x01", 4));
    // A listener that failed to open has no record and gives 0, which the caller rejects before it
    // uses the port.
    return e.listener.record ? e.listener.record->port : 0;
}

// A listener counts as closed both when its entry has left the list and when the entry is still
// there without a record, so the check does not depend on which of the two a closing leaves
// behind.
bool data_listener_open(int port)
{
    for (const listen_port_entry& e : listener_list)
        if (e.kind == listen_kind_ftp_data && e.listener.record && e.listener.record->port == port)
            return true;
    return false;
}

// An open connection of the web server with that kind, removed at the end.
struct open_connection {
    // The id is kept instead of a reference: a test may delete the connection itself, and the
    // destructor's second deletion then names nothing and does no harm.
    int32_t id;
    explicit open_connection(int kind) : id(create_connection().id) { find_connection(id)->kind = kind; }
    ~open_connection() { delete_connection(id); }
    // Builds the form that names a connection by transport and id: "tcp:" on connection 12 gives
    // "tcp:12".
    std::string ref(const char* transport) const { return transport + std::to_string(id); }
};

// Starts each test with empty recorders and with the SIP and CSTA hooks pointing at the fakes. The
// recorders are globals that outlive a test, so without the clearing one test would see the calls
// of another.
class connection_table_fixture : public accounts_test::account_fixture {
protected:
    void SetUp() override
    {
        account_fixture::SetUp();
        events.clear();
        posted.clear();
        // A failed ASSERT in the destructor test returns before it resets this pointer, which
        // would then be left over for the next test's CSTA calls.
        closing = nullptr;
        net_neighbours.post_incoming_packet = fake_post;
        web_neighbours.csta_remove_session = fake_remove_csta;
    }
    environment env_;
};

} // namespace

using connection_table_test = connection_table_fixture;

// Ids go up by one and a freed id is not handed out again, so an id held by a timer or another
// module can at worst name nothing, not a different connection.
TEST_F(connection_table_test, ids_rise_and_are_never_reused)
{
    const int32_t first = create_connection().id;
    const int32_t second = create_connection().id;
    EXPECT_GE(first, 1);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(find_connection(first)->id, first);
    delete_connection(first);
    EXPECT_EQ(find_connection(first), nullptr);
    // The freed id is passed over: with ids 1 and 2 opened and 1 deleted, the next one is 3.
    EXPECT_EQ(create_connection().id, second + 1);
    // Counts the second connection and the newest one, so the test relies on a table that was
    // empty when it began.
    EXPECT_EQ(open_connection_count(), 2);

    // Stale and unknown ids, and 0, name nothing.
    for (int32_t id : {0, first, second + 100, -1})
        delete_connection(id);
    EXPECT_EQ(open_connection_count(), 2);
    EXPECT_EQ(find_connection(0), nullptr);
    // A connection stays where it is while others come and go.
    http_request* kept = find_connection(second);
    // Fifty more entries give the table's storage a reason to grow or rearrange. The pointer must
    // survive this, because code holds http_request references while other connections are
    // created.
    for (int i = 0; i < 50; ++i)
        create_connection();
    EXPECT_EQ(find_connection(second), kept);
}

// Runs one connection of each listed kind through deletion. Each case carries the same session id
// and the same listener port, so the differences in what is released come from the kind alone.
TEST_F(connection_table_test, deletion_logs_by_kind_and_releases_what_the_kind_holds)
{
    struct case_ {
        int kind;
        bool tls;
        const char* line;
        int csta_drops;            // the CSTA session dropped this often
        bool data_listener;        // the session's FTP data listener closes
        const char* packet_name;   // the SIP engine's notice, or null
    };
    // A CSTA session is dropped by the table and again by the connection's
    // release of its browser-phone and CSTA state.
    const case_ cases[] = {
        {connection_csta, false, "Delete CSTA connection %d from 192.0.2.10:40000", 2, false, nullptr},
        {connection_ftp, false, "Delete FTP connection %d from 192.0.2.10:40000", 0, true, nullptr},
        {connection_ftp_data, false, "Delete FTP DATA connection %d from 192.0.2.10:40000", 0, false, nullptr},
        {connection_websocket, true, "Delete websocket connection %d from 192.0.2.10:40000", 0, false, nullptr},
        {connection_sip, false, "Delete SIP connection %d from 192.0.2.10:40000", 0, false, "tcp:%d"},
        {connection_sip, true, "Delete SIP connection %d from 192.0.2.10:40000", 0, false, "tls:%d"},
        {connection_http, false, "Delete HTTP connection %d from 192.0.2.10:40000", 0, false, nullptr},
        {connection_undetermined, true, "Delete HTTP connection %d from 192.0.2.10:40000", 0, false, nullptr},
        {connection_ldap, false, "Delete HTTP connection %d from 192.0.2.10:40000", 0, false, nullptr},
        {connection_tunnel, false, "Delete HTTP connection %d from 192.0.2.10:40000", 0, false, nullptr},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.line);
        events.clear();
        posted.clear();
        // Every connection names a data listener; only an FTP session's
        // deletion closes it.
        const int data_port = open_data_listener();
        ASSERT_GT(data_port, 0);
        http_request& c = create_connection();
        peer_end peer;
        peer.attach(c);
        c.kind = k.kind;
        c.tls = k.tls;
        c.session_id = "S1";
        // The session's data listener is named by its port in the variable "socket"; this is the
        // link by which the deletion finds the listener to close.
        c.vars[shared_string("socket")] = shared_string(data_port);
        const int32_t id = c.id;
        delete_connection(id);
        // The repeated deletion must add nothing: the log line is expected exactly once, and the
        // CSTA count of 2 comes from the first deletion alone.
        delete_connection(id);
        char line[128], name[32];
        snprintf(line, sizeof line, k.line, id);
        EXPECT_EQ(env_.log->count(std::string("6 ") + line), 1);
        // The vector is built by count: 2 gives two equal lines "csta S1", 0 gives an empty list.
        // No download suffix appears because closing is null here.
        EXPECT_EQ(events, std::vector<std::string>(k.csta_drops, "csta S1"));
        EXPECT_EQ(data_listener_open(data_port), !k.data_listener);
        // For the kinds other than FTP the listener is still open, so it is removed here before
        // the next case opens its own.
        listener_list.remove_if([](const listen_port_entry& e) { return e.kind == listen_kind_ftp_data; });
        if (k.packet_name) {
            ASSERT_EQ(posted.size(), 1u);
            // The notice names the connection by transport and id, with an empty packet and both
            // addresses. For id 7 with TLS the name is "tls:7" and the transport "tls".
            snprintf(name, sizeof name, k.packet_name, id);
            EXPECT_EQ(posted[0].name, name);
            EXPECT_EQ(posted[0].packet, "");
            EXPECT_EQ(posted[0].transport, k.tls ? "tls" : "tcp");
            EXPECT_EQ(ip_port_to_string(posted[0].remote), "192.0.2.10:40000");
            EXPECT_EQ(ip_port_to_string(posted[0].local), "127.0.0.1:8080");
        } else {
            EXPECT_TRUE(posted.empty());
        }
    }
}

// Checks the order of a deletion by what each fake sees. The first CSTA drop finds the download
// file open, the second finds it closed, and the user state goes out last, when the table already
// holds one connection fewer.
TEST_F(connection_table_test, the_destructor_releases_in_order_after_the_table_let_go)
{
    // Extension 12 is logged in on a CSTA connection; one web client of the
    // domain watches the users.
    const int32_t domain = add_domain("example.com");
    const int32_t extension = add_account(domain, "extensions", "12");
    client_domain = domain;
    test_support::seam_override clients(presence_neighbours.web_clients, one_web_client);
    test_support::seam_override send(presence_neighbours.send_to_web_client, fake_send_to_client);
    http_request& c = create_connection();
    peer_end peer;
    peer.attach(c);
    c.kind = connection_csta;
    c.session_id = "S1";
    // From here on the CSTA fake looks at this connection's download file. The pointer is reset
    // straight after the deletion, since the object is gone by then.
    closing = &c;
    ASSERT_EQ(c.download_file.open_read("/dev/null"), 0);
    // The audio file's handle is open on /dev/null; closing the connection
    // closes it.
    c.audio_file = new wav_file;
    ASSERT_EQ(c.audio_file->handle.open_read("/dev/null"), 0);
    // The number is saved because the audio file object goes with the connection. The test can
    // then ask the system about the descriptor.
    const int audio_descriptor = c.audio_file->handle.descriptor();
    c.account = extension;
    c.domain = domain;
    // This and the next call arm the idle timer and the hold timer, the two that must be missing
    // from the queue at the end.
    c.set_timeout(60);
    c.slowdown(5);
    // Sent while the slowdown is in force, so the bytes wait in the connection. They would reach
    // the peer only if the deletion flushed them.
    c.send(shared_string("held"));
    // Taken after both timers were armed; the final count is this number minus 2.
    const size_t timers = ctrl_timer_queue.size();
    const size_t before = connection_table.size();
    delete_connection(c.id);
    closing = nullptr;
    // The state text is computed after the deletion, so it describes the extension without this
    // login. A push made while the account still counted as connected would differ from it.
    const std::vector<std::string> expected = {
        "csta S1, download open",
        "csta S1, download closed",
        "to 99: " + str(user_state_json(extension)) + ", " + std::to_string(before - 1) + " open",
    };
    EXPECT_EQ(events, expected);
    // F_GETFD fails with -1 on a descriptor that is not open. This holds only as long as nothing
    // opened since the deletion was given the same number.
    EXPECT_EQ(fcntl(audio_descriptor, F_GETFD), -1) << "the audio file is closed";
    // Both timers are gone, and the socket closed with the last reference:
    // the held bytes never left.
    EXPECT_EQ(ctrl_timer_queue.size(), timers - 2);
    EXPECT_EQ(peer.read(), "");
}

// Deletion must drop the entry for the connection's own remote address without touching its
// neighbours: an address that differs only in the port, and an entry that by now belongs to
// another connection.
TEST_F(connection_table_test, deletion_forgets_the_remote_address_in_both_tunnel_maps)
{
    http_request& c = create_connection();
    peer_end peer;
    peer.attach(c);
    // Copied before the deletion, because the socket it is read from goes with the connection.
    const address_port remote = c.socket.remote_address();
    const address_port other(remote.address, remote.port + 1);
    tunnel_keys[remote] = c.id;
    tunnelled_connections[remote] = c.id;
    tunnel_keys[other] = c.id + 1000;
    // An entry of the same address that names another connection stays.
    tunnelled_connections[remote] = c.id + 1000;
    delete_connection(c.id);
    EXPECT_EQ(tunnel_keys.count(remote), 0u);
    EXPECT_EQ(tunnel_keys.count(other), 1u);
    EXPECT_EQ(tunnelled_connections.count(remote), 1u);
}

// Shows both ends of the timer rule: a timer that fires in time deletes its connection, and one
// that fires too late finds no connection under its id and leaves the table alone.
TEST_F(connection_table_test, the_idle_timer_deletes_and_stale_timers_do_nothing)
{
    http_request& idle = create_connection();
    const int32_t idle_id = idle.id;
    idle.set_timeout(1);
    // Asking for 1 still leaves 60 seconds on a new connection, so a small argument does not
    // shorten the span.
    EXPECT_EQ(idle.idle_timer.remaining_seconds(), 60);
    // Runs the idle timer. The reference is dangling afterwards, so the check goes through the
    // saved id.
    ctrl_timer_queue.next();
    EXPECT_EQ(find_connection(idle_id), nullptr);

    // The hold ends after its connection went: nothing happens.
    http_request& held = create_connection();
    const int32_t held_id = held.id;
    held.slowdown(2);
    // Deletion clears the connection's own timers, so a copy is kept to play the callback that was
    // already under way. It must still be armed after the deletion, or the next step would prove
    // nothing.
    timeout stale = held.slowdown_timer;
    delete_connection(held_id);
    ASSERT_TRUE(stale.armed());
    ctrl_timer_queue.next();
    EXPECT_EQ(find_connection(held_id), nullptr);
}

// The main thread opens connections, leaving three in four idle, and finds
// and re-arms the busy ones, while the control timer thread's idle timers
// delete the others, each side under ctrl_run_mutex as in the process:
// every idle connection goes exactly once, every busy one stays (make
// test-tsan runs this under ThreadSanitizer).
TEST_F(connection_table_test, threads_idle_timers_delete_while_the_main_thread_opens_and_finds)
{
    // The mode is shared by the whole process, so its value is saved here and put back once the
    // timer thread has ended.
    const bool was_single = single_thread_mode.load();
    single_thread_mode = false;
    std::atomic<bool> stop{false};
    std::thread timer_thread([&] { ctrl_timer_queue.serve(ctrl_run_mutex, "cthread_func", [] {}, &stop); });

    std::vector<int32_t> busy, idle;
    int lost = 0;
    // Every fourth connection is busy, which makes 100 busy and 300 idle ones.
    for (int i = 0; i < 400; ++i) {
        ctrl_run_mutex.lock("connection_table_test", 1);
        http_request& c = create_connection();
        if (i % 4 == 0) {
            busy.push_back(c.id);
            c.set_timeout(3600);
        } else {
            idle.push_back(c.id);
            // The stored span is zeroed directly, because a small argument to set_timeout alone
            // does not bring it below what a new connection has.
            c.idle_timeout_ms = 0;  // due at once
            c.set_timeout(0);
        }
        // Each round looks up all busy connections opened so far, 20,200 lookups in total, between
        // deletions by the other thread. The pointers are used only while the mutex is held.
        // Misses are counted and checked once at the end.
        for (int32_t id : busy) {
            http_request* b = find_connection(id);
            if (b)
                b->set_timeout(0);
            else
                ++lost;
        }
        ctrl_run_mutex.unlock("connection_table_test", 2);
    }
    int open = 0;
    // Polls up to 20,000 times with a pause of a millisecond, at least 20 seconds in all, until
    // only the busy connections are left. The mutex is released between polls so that the timer
    // thread can go on deleting.
    for (int i = 0; i < 20000; ++i) {
        ctrl_run_mutex.lock("connection_table_test", 3);
        open = open_connection_count();
        ctrl_run_mutex.unlock("connection_table_test", 4);
        if (open == int(busy.size()))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The order matters: the flag is set first, then a timer due at once wakes the queue.
    // Otherwise the thread could wait on the busy connections' hour-long timers and the join would
    // hang.
    stop = true;
    timeout wake;
    wake.callback(ctrl_timer_queue, 0, callback_argument());
    // After the join no other thread uses the table or the log, so the checks below read both
    // without the mutex.
    timer_thread.join();
    wake.clear();
    single_thread_mode = was_single;

    EXPECT_EQ(lost, 0);
    EXPECT_EQ(open, int(busy.size()));
    for (int32_t id : busy)
        EXPECT_NE(find_connection(id), nullptr) << id;
    std::map<int32_t, int> deleted;
    const std::string prefix = "6 Delete HTTP connection ";
    // The id follows the prefix, and stoi stops at the first byte that is not a digit. "6 Delete
    // HTTP connection 12 from" counts for id 12.
    for (const std::string& line : env_.log->lines())
        if (line.compare(0, prefix.size(), prefix) == 0)
            ++deleted[std::stoi(line.substr(prefix.size()))];
    // Compared before the loop below, because looking up a missing id with [] would add it to the
    // map and hide a lost deletion.
    EXPECT_EQ(deleted.size(), idle.size());
    for (int32_t id : idle)
        EXPECT_EQ(deleted[id], 1) << id;
}

// The score depends on the domain a host name resolves to: 16 for the default domain, for a name
// that resolves to it and for no domain, 4 for another known domain.
TEST_F(connection_table_test, dos_score_is_low_only_for_other_domains)
{
    struct case_ {
        const char* host;
        int score;
    };
    // An unknown name is the default domain, "localhost"'s; an empty one
    // names none.
    const case_ cases[] = {
        {"localhost", 16}, {"pbx.example.com", 16}, {"unknown.test", 16}, {"", 16},
        {"tenant.example.com", 4}, {"other.example.com", 4},
    };
    EXPECT_EQ(get_dos_score(shared_string("tenant.example.com")), 16); // no domains yet
    const int32_t home = add_domain("pbx.example.com");
    const int32_t alias = tables::domain_alias.create(false);
    // The alias makes "localhost" a name of pbx.example.com, and this makes it the default domain.
    // "unknown.test" therefore falls back to it and scores 16.
    tables::domain_alias.set(alias, "domain", shared_string(home), false, false);
    tables::domain_alias.set(alias, "name", "localhost", true, false);
    add_domain("tenant.example.com");
    add_domain("other.example.com");
    for (const case_& c : cases)
        EXPECT_EQ(get_dos_score(shared_string(c.host)), c.score) << c.host;
}

namespace {

// Requests under "/rest/" reach the REST router through the real request
// dispatch.
std::vector<std::string> dispatched;
// Takes the place of the REST router and keeps only the connection id and the path, for example
// "12 /rest/one".
void record_request(http_request& c, const shared_string&, const shared_string& path, const shared_string&,
                    const shared_string&, const shared_string&, const shared_string&)
{
    dispatched.push_back(std::to_string(c.id) + " " + str(path));
}

} // namespace

// A reference counts only if its transport is lower-case tcp or tls, the rest is nothing but the
// digits of an id, and that id is open with the WebSocket kind.
TEST_F(connection_table_test, a_websocket_is_a_tcp_or_tls_reference_to_an_open_kind6_connection)
{
    open_connection websocket(connection_websocket);
    open_connection other(connection_websocket + 1);
    const std::string id = std::to_string(websocket.id);
    // Blanks, signs and trailing letters are refused although the digits name an open connection.
    // 99999999999 does not fit in 32 bits and must not wrap round to some other id.
    struct case_ {
        std::string reference;
        bool expected;
    } cases[] = {
        {"tcp:" + id, true},          {"tls:" + id, true},        {"udp:" + id, false},
        {"TCP:" + id, false},         {"tcp:" + id + "x", false}, {"tcp: " + id, false},
        {"tcp:", false},              {"", false},                {other.ref("tcp:"), false},
        {"tcp:99999999999", false},   {"tcp:-" + id, false},      {"tcp:0", false},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.reference);
        EXPECT_EQ(is_connection_of_kind6(shared_string(c.reference.c_str())), c.expected);
    }
    // The helper object still exists and deletes this id again at the end of the test, which does
    // nothing.
    const int32_t gone = websocket.id;
    delete_connection(gone);
    EXPECT_FALSE(is_connection_of_kind6(shared_string(("tcp:" + std::to_string(gone)).c_str())));
}

// Calls the table through the hooks that other modules use, instead of directly, so a hook left
// unwired or wired to the wrong function shows here.
TEST_F(connection_table_test, wired_hooks_reach_the_table)
{
    wire_web();
    dispatched.clear();
    // Placed after the wiring, so that the recorder stands whatever the wiring put there.
    test_support::seam_override rest(web_dispatch.rest_dispatch, record_request);
    http_request& c = create_connection();
    const int32_t id = c.id;

    net_neighbours.http_set_timeout(id, 90);
    // The hook takes seconds and the connection stores milliseconds: 90 becomes 90000.
    EXPECT_EQ(c.idle_timeout_ms, 90000);
    net_neighbours.http_on_input(id, shared_string("GET /rest/one HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(dispatched, std::vector<std::string>{std::to_string(id) + " /rest/one"});
    EXPECT_EQ(net_neighbours.open_connection_count(), open_connection_count());
    EXPECT_EQ(sip_neighbours.send_on_accepted, &send_sip_on_accepted);

    // Unknown ids do nothing.
    const size_t open = connection_table.size();
    // An id 1000 higher is not open. Callers may hold ids of connections that have gone, so each
    // hook has to put up with them.
    net_neighbours.http_set_timeout(id + 1000, 5);
    net_neighbours.http_on_input(id + 1000, shared_string("GET /rest/two HTTP/1.1\r\n\r\n"));
    net_neighbours.delete_connection(id + 1000);
    EXPECT_EQ(connection_table.size(), open);
    EXPECT_EQ(dispatched.size(), 1u);

    net_neighbours.delete_connection(id);
    EXPECT_EQ(find_connection(id), nullptr);

    // Routing and the registrar ask whether a call or a registration came
    // over a WebSocket connection.
    {
        open_connection websocket(connection_websocket);
        open_connection other(connection_websocket + 1);
        EXPECT_TRUE(call_control.is_connection_of_kind6(shared_string(websocket.ref("tls:").c_str())));
        EXPECT_TRUE(presence_neighbours.is_connection_of_kind6(shared_string(websocket.ref("tcp:").c_str())));
        EXPECT_FALSE(call_control.is_connection_of_kind6(shared_string(other.ref("tcp:").c_str())));
        EXPECT_FALSE(presence_neighbours.is_connection_of_kind6(shared_string(other.ref("tcp:").c_str())));
    }

    // The presence sees the WebSocket clients with their session's account,
    // the account of any connection, and pushes text to a client by id.
    {
        http_request& w = create_connection();
        peer_end peer;
        peer.attach(w);
        w.kind = connection_websocket;
        w.domain = 3;
        w.account = 7;
        // The viewer is looked up through the session named by session_id, while the account comes
        // from the connection. Both are 7 here, so the expected line ends in "3 7 7".
        session_map[shared_string("presence-view")].set("id", shared_string("7"));
        w.session_id = "presence-view";
        http_request& h = create_connection();
        h.account = 8;
        std::vector<std::string> seen;
        for (const web_client& k : presence_neighbours.web_clients())
            seen.push_back(std::to_string(k.id) + " " + std::to_string(k.domain) + " " + std::to_string(k.account) +
                           " " + std::to_string(k.viewer));
        EXPECT_EQ(seen, std::vector<std::string>{std::to_string(w.id) + " 3 7 7"}) << "WebSocket connections only";
        EXPECT_EQ(presence_neighbours.web_connection_account(h.id), 8);
        EXPECT_EQ(presence_neighbours.web_connection_account(h.id + 1000), 0);
        presence_neighbours.send_to_web_client(w.id, shared_string("hi"));
        presence_neighbours.send_to_web_client(h.id + 1000, shared_string("lost"));
        // The text leaves as one WebSocket frame: 0x81 marks a final text frame, 0x02 is the
        // unmasked length, then come the two bytes. The push to the unknown id leaves no trace.
        EXPECT_EQ(peer.read(), std::string("\x81\x02hi", 4));
        // The session map outlives the test, so the entry is taken out by hand.
        session_map.erase(shared_string("presence-view"));
        delete_connection(h.id);
        delete_connection(w.id);
    }

    // A connection that the outbound tunnel forwards, end to end through
    // the network base: created, fed and answered through the tunnel.
    plain_connection tunnel;
    tunnel.key = "tunnel.test:443";
    const address_port remote(shared_string("\xc6\x33\x64\x07", 4), 51000);
    const address_port local(shared_string("\xc6\x33\x64\x01", 4), 80);
    // One tunnel payload carries three frames: the request bytes, then the remote and the local
    // address as records. The addresses come after the data, so the request can be handled only
    // once the whole payload has been read.
    shared_string inner = make_tunnel_frame(1, shared_string("GET /rest/tunnelled HTTP/1.1\r\n\r\n"));
    inner.append(make_tunnel_frame(2, address_record_bytes(remote)));
    inner.append(make_tunnel_frame(3, address_record_bytes(local)));
    accept_tcp_connection(tunnel, 4, inner);
    ASSERT_EQ(tunnelled_connections.count(remote), 1u);
    // The [] lookup would add a missing entry; the assertion before it makes sure that the address
    // is there.
    http_request* forwarded = find_connection(tunnelled_connections[remote]);
    ASSERT_NE(forwarded, nullptr);
    EXPECT_FALSE(forwarded->tls);
    EXPECT_EQ(forwarded->idle_timeout_ms, 60000);
    EXPECT_EQ(str(forwarded->socket.record->tunnel_name), "tunnel.test:443");
    EXPECT_EQ(ip_port_to_string(forwarded->socket.local_address()), "198.51.100.1:80");
    // The second entry is the tunnelled request; the first is from the direct input at the start
    // of the test.
    ASSERT_EQ(dispatched.size(), 2u);
    EXPECT_EQ(dispatched[1], std::to_string(forwarded->id) + " /rest/tunnelled");
}

} // namespace connection_table_test_cpp
