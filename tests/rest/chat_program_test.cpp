// Chat in the running exchange: telmond of this build on a data directory
// of the exchange fixture, where extensions 40 and 41 of "localhost" have
// web passwords. curl sends a picture as a multipart message and fetches it
// back, a python3 WebSocket client logged in as 41 receives the chat event,
// and a python3 http.server named by "push_url" receives the app's push.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "net/client_loop.h"
#include "support/exchange_fixture.h"
#include "support/run_peer.h"
#include "web_answers.h"

namespace chat_program_test_cpp {

namespace {

using exchange::read_file;

// In a forked child on the data directory: the web passwords of 40 and 41,
// "push_url", and an app's push token for 41.
bool prepare(const std::string& root, const std::string& password40, const std::string& password41,
             const std::string& push_url)
{
    return exchange::change_data(root, [&] {
        using namespace pbx;
        const int index = ctrl_find_setting(shared_string("push_url"));
        if (index < 0)
            return 10;
        ctrl_write_setting(index, shared_string(push_url.c_str()));
        ctrl_save_settings();
        const int32_t domain = find_domain(shared_string("localhost"));
        const int32_t a40 = find_account(domain, shared_string("40"));
        const int32_t a41 = find_account(domain, shared_string("41"));
        if (a40 <= 0 || a41 <= 0 || !set_account_setting(a40, shared_string("web_pass"), shared_string(password40.c_str())) ||
            !set_account_setting(a41, shared_string("web_pass"), shared_string(password41.c_str())))
            return 11;
        const int32_t row = tables::fcmregs.create(false);
        tables::fcmregs.set(row, shared_string("user"), shared_string(a41), false, false);
        tables::fcmregs.set(row, shared_string("token"), shared_string("app-token-of-41-abcdef"), true, false);
        return 0;
    });
}

// Prints "ready <port>", then each POST body on one line, and ends after
// the first one (or after 60 s).
const char* push_server = R"PY(
import http.server, sys, threading
class H(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        n = int(self.headers.get('Content-Length', '0'))
        body = self.rfile.read(n)
        self.send_response(200); self.send_header('Content-Length', '0'); self.end_headers()
        print('POST ' + self.path + ' ' + self.headers.get('Content-Type', '') + ' ' + body.decode(), flush=True)
        threading.Thread(target=self.server.shutdown).start()
    def log_message(self, *a): pass
s = http.server.HTTPServer(('127.0.0.1', 0), H)
print('ready %d' % s.server_address[1], flush=True)
t = threading.Timer(60, s.shutdown); t.daemon = True; t.start()
s.serve_forever()
)PY";

} // namespace

class chat_program : public exchange::data_test {
protected:
    chat_program() : data_test("rest_chat") {}
    std::string curl(const std::string& arguments, const std::string& path)
    {
        return rest_test::curl_web(data_.http, arguments, path);
    }
    std::string script(const char* name, const char* source)
    {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << source;
        return path;
    }
};

TEST_F(chat_program, curl_websocket_and_push_relay_see_one_picture_message)
{
    peer::background relay("python3 '" + script("push.py", push_server) + "'");
    const std::string ready = relay.line();
    ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
    const std::string push_port = ready.substr(6);

    const std::string password40 = exchange::random_password();
    const std::string password41 = exchange::random_password();
    ASSERT_TRUE(prepare(data_.root, password40, password41, "http://127.0.0.1:" + push_port + "/fcm"));
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();

    peer::background ws("python3 " PBX_SOURCE_DIR "/tests/rest/peers/ws_session.py " + std::to_string(data_.http) +
                        " 41 " + password41 + " chat");
    ASSERT_EQ(ws.line(), "ready");

    // A small PNG (made by python3's zlib), sent Base64-encoded next to the
    // message JSON.
    const std::string png = dir_ + "/pic.png";
    ASSERT_TRUE(peer::run("python3 -c 'import zlib,struct,sys\n"
                        "def c(t,d): return struct.pack(\">I\",len(d))+t+d+struct.pack(\">I\",zlib.crc32(t+d))\n"
                        "sys.stdout.buffer.write(b\"\\x89PNG\\r\\n\\x1a\\n\"+c(b\"IHDR\",struct.pack(\">IIBBBBB\",1,1,8,2,0,0,0))"
                        "+c(b\"IDAT\",zlib.compress(b\"\\x00\\xff\\x00\\x00\"))+c(b\"IEND\",b\"\"))' > '" + png + "'",
                        "")
                  .ok);
    const std::string body = dir_ + "/body";
    ASSERT_TRUE(peer::run("python3 -c 'import base64,sys\n"
                        "p=open(sys.argv[1],\"rb\").read()\n"
                        "sys.stdout.buffer.write(b\"--bnd\\r\\nContent-Type: application/json\\r\\n\\r\\n"
                        "{\\\"type\\\":\\\"text\\\",\\\"text\\\":\\\"look\\\",\\\"date\\\":1609459200000}\\r\\n--bnd\\r\\n"
                        "Content-Type: image/png\\r\\nContent-Transfer-Encoding: base64\\r\\n\\r\\n\"+base64.b64encode(p)+"
                        "b\"\\r\\n--bnd--\\r\\n\")' '" + png + "' > '" + body + "'",
                        "")
                  .ok);

    const std::string sent = curl("-u '40:" + password40 + "' -X POST -H 'Content-Type: multipart/related; boundary=bnd' "
                                  "--data-binary @'" + body + "'",
                                  "/rest/user/40@localhost/chat?number=41");
    const std::string url = rest_test::body_of(sent);
    ASSERT_EQ(url.rfind("\"/rest/user/40@localhost/chat?id=", 0), 0u) << sent;

    // The receiver's web client gets the event with the address of its copy.
    const std::string event = ws.line();
    EXPECT_EQ(event.rfind("{\"action\":\"chat\",\"dest\":\"40\",\"text\":\"look\",\"date\":1609459200000,"
                          "\"content-type\":\"image/png\",\"url\":\"/rest/user/41@localhost/chat?id=", 0),
              0u)
        << event;
    const size_t at = event.find("\"url\":\"");
    ASSERT_NE(at, std::string::npos);
    const std::string copy_url = event.substr(at + 7, event.rfind('"') - at - 7);
    const std::string got = dir_ + "/got.png";
    const std::string fetched = peer::run("curl -s -D - -o '" + got + "' -u '41:" + password41 + "' 'http://127.0.0.1:" +
                                              std::to_string(data_.http) + copy_url + "'",
                                          "")
                                    .out;
    EXPECT_NE(fetched.find("X-Content-Type-Options: nosniff"), std::string::npos) << fetched;
    EXPECT_NE(fetched.find("Content-Type: image/png"), std::string::npos) << fetched;
    EXPECT_TRUE(peer::run("cmp '" + png + "' '" + got + "'", "").ok);

    // The app's token gets the push; its message is a JSON text of its own.
    const std::string push = relay.line();
    ASSERT_EQ(push.rfind("POST /fcm application/json ", 0), 0u) << push;
    const std::string check = peer::run("python3 -c 'import json,sys\n"
                                        "o=json.loads(sys.stdin.read()); m=json.loads(o[\"message\"])\n"
                                        "print(o[\"code\"]==\"\", m[\"to\"], m[\"notification\"][\"tag\"], "
                                        "m[\"notification\"][\"text\"], m[\"data\"][\"message\"][\"chatdest\"])'",
                                        push.substr(27))
                                  .out;
    EXPECT_EQ(check, "True app-token-of-41-abcdef zantro look 40\n");
    EXPECT_EQ(pbx.stop(), 0);
}

} // namespace chat_program_test_cpp
