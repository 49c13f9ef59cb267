// WebSocket client commands from outside: the input is cut at newlines into
// messages, and each goes through the command processor of a connection
// bound to an account (the browser phone) and of one bound to none (a
// visitor). Whatever the members hold, every SIP text the gateway hands to
// the SIP side keeps its shape: one request or status line, then only the
// gateway's own header names, each once, then the empty line and a body of
// exactly Content-Length bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include <unistd.h>

#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "crypto/hash.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "net/neighbours.h"
#include "web/connection_table.h"
#include "web/ws_commands.h"

namespace ws_commands_fuzz_cpp {

using namespace pbx;

namespace {

void discard(int, const address_port&, const shared_string&) {}

// Aborts unless the text has the gateway's shape.
void check_text(std::string_view text)
{
    static const std::set<std::string_view> names = {
        "Via", "From", "To", "Call-ID", "CSeq", "Contact", "Content-Length", "Local-Ice-Ufrag", "Local-Ice-Pwd",
        "User-Agent", "Content-Type", "Call-Type", "Max-Forwards", "Accept", "Expires"};
    const size_t head_end = text.find("\r\n\r\n");
    if (head_end == std::string_view::npos)
        std::abort();
    std::string_view head = text.substr(0, head_end + 2);
    const size_t first = head.find("\r\n");
    head.remove_prefix(first + 2);
    std::set<std::string_view> seen;
    long length = -1;
    while (!head.empty()) {
        const size_t end = head.find("\r\n");
        const std::string_view line = head.substr(0, end);
        head.remove_prefix(end + 2);
        const size_t colon = line.find(": ");
        if (colon == std::string_view::npos)
            std::abort();
        const std::string_view name = line.substr(0, colon);
        if (!names.count(name) || !seen.insert(name).second)
            std::abort();
        if (line.find_first_of("\r\n") != std::string_view::npos)
            std::abort();
        if (name == "Content-Length")
            length = std::stol(std::string(line.substr(colon + 2)));
    }
    if (length != long(text.size() - head_end - 4))
        std::abort();
}

void check_posted()
{
    for (const shared_string& entry : bus_queue_entries(pbxsrv_queue)) {
        shared_string rest = entry;
        int type = 0;
        shared_string body;
        while (tlv_read(rest, type, body)) {
            if (type != 38)
                continue;
            tlv_each(body, [](int tag, const shared_string& v) {
                if (tag == 73)
                    check_text(std::string_view(v.data(), size_t(v.length())));
            });
        }
    }
    // Empty the queue through a dispatcher whose every command does nothing.
    bus_handlers.to_server = {};
    pbxsrv_soap();
}

struct fixture {
    int32_t domain = 0, account = 0, trunk = 0;
    std::string code;

    fixture()
    {
        std::string pattern = "/tmp/pbx_fuzz_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        std::filesystem::current_path(pattern);
        ctrl_load_settings();
        define_tables();
        net_neighbours.tunnel_send_packet = discard;
        // Rows stay in memory: no row files are written.
        tables::fcmregs.persistent = false;
        tables::registrations.persistent = false;
        domain = tables::domains.create(false);
        tables::domains.set(domain, "name", "example.com", false, false);
        account = tables::users.create(false);
        tables::users.set(account, "domain", shared_string(domain), false, false);
        tables::users.set(account, "type", "extensions", false, false);
        trunk = tables::trunks.create(false);
        tables::trunks.set(trunk, "domain", shared_string(domain), false, false);
        tables::trunks.set(trunk, "type", "wrtc", false, false);
        tables::trunks.set(trunk, "uuid", "fuzz-uuid", false, false);
        const shared_string hex = md5_hex(shared_string("fuzz-uuid"));
        code.assign(hex.data(), 8);
    }
};

http_request& connection(int32_t account, int32_t domain)
{
    http_request& c = create_connection();
    auto* record = new tcp_socket;
    record->references = 1;
    record->tunnel = 1; // output goes to discard
    record->remote = address_port(shared_string("\xc0\x00\x02\x01", 4), 5000);
    c.socket.record = record;
    c.kind = connection_websocket;
    c.account = account;
    c.domain = domain;
    return c;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fixture f;
    http_request& bound = connection(f.account, f.domain);
    http_request& visitor = connection(0, 0);
    const int32_t ids[2] = {bound.id, visitor.id};
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    int n = 0;
    while (!rest.empty() && n++ < 64) {
        const size_t end = rest.find('\n');
        std::string message(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // "@LINE" stands for the valid line code, so that the visitor's
        // actions get past the line check.
        for (size_t at = message.find("@LINE"); at != std::string::npos; at = message.find("@LINE"))
            message.replace(at, 5, f.code);
        for (size_t at = message.find("@TRUNK"); at != std::string::npos; at = message.find("@TRUNK"))
            message.replace(at, 6, std::to_string(f.trunk));
        for (size_t at = message.find("@DOMAIN"); at != std::string::npos; at = message.find("@DOMAIN"))
            message.replace(at, 7, std::to_string(f.domain));
        const shared_string text(message.data(), int(message.size()));
        for (int32_t id : ids)
            if (http_request* c = find_connection(id))
                process_websocket_command(*c, text);
        check_posted();
    }
    for (int32_t id : ids)
        delete_connection(id);
    tables::fcmregs.clear();
    return 0;
}

} // namespace ws_commands_fuzz_cpp
