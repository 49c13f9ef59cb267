#pragma once
// An exchange set up the way its administrator sets one up: a data
// directory that holds nothing but the settings file with the host's
// listening ports, the real telmond of this build started on it
// (exchange::running), and curl calls of its REST API with the main
// administrator's credentials that the first start prints. Domains,
// accounts, trunks, pages, scripts and every other setting are made through
// the REST API, as a user makes them.
//
//     exchange::data d = fresh_exchange::make_data(dir, {{"ip_ldap_port", "..."}});
//     exchange::running pbx(d);
//     ASSERT_TRUE(pbx.wait_listening());
//     fresh_exchange::rest api(d.http, rest_test::initial_admin(pbx.output()), dir);
//     api.send("POST", "/rest/system/domains", "[\"localhost\"]");
//
// None of the exchange's tables or settings is touched from the test
// process: make_data writes the settings file as text, and the passwords of
// data::passwords are what the test gave the accounts it made through the
// API.
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "rest/web_answers.h"
#include "support/exchange_fixture.h"
#include "support/free_ports.h"
#include "support/run_peer.h"

namespace fresh_exchange {

// A data directory "parent/data" whose pbx.xml names free loopback ports
// for SIP, the web and the media, turns off the listeners whose defaults
// are well-known ports of the host (SNMP, syslog, LDAP, the DHCP monitor),
// and adds the further settings (name, value), which come last and so win
// (exchange::make_bare_data). The trunk and CDR ports of the data are free
// ports a test may use for its peers.
inline exchange::data make_data(const std::string& parent,
                                const std::vector<std::pair<std::string, std::string>>& settings = {})
{
    return exchange::make_bare_data(parent, settings);
}

// The REST API of the running exchange as curl calls it with Basic
// credentials ("user:password"). Request bodies go through files of the
// folder, so that no text of theirs meets the shell.
class rest {
public:
    rest(int port, std::string credentials, std::string folder)
        : port_(port), credentials_(std::move(credentials)), folder_(std::move(folder))
    {
    }

    // The body of the answer to a GET.
    std::string get(const std::string& path) const { return rest_test::body_of(call("GET", path, "")); }
    // The body of the answer to the method with the JSON body.
    std::string send(const std::string& method, const std::string& path, const std::string& json) const
    {
        return rest_test::body_of(call(method, path, json));
    }
    // The whole answer (status line, headers and body).
    std::string call(const std::string& method, const std::string& path, const std::string& json) const
    {
        std::string options = "-X " + method + " -u '" + credentials_ + "'";
        if (!json.empty()) {
            const std::string file = folder_ + "/rest-body-" + std::to_string(++bodies_) + ".json";
            std::ofstream(file, std::ios::binary) << json;
            options += " -H 'Content-Type: application/json' --data-binary @" + file;
        }
        return rest_test::curl_web(port_, options, path);
    }
    // The text as a JSON string.
    static std::string json_string(const std::string& text)
    {
        static const char hex[] = "0123456789abcdef";
        std::string out = "\"";
        for (const char c : text) {
            const unsigned char u = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                out += '\\';
                out += c;
            } else if (c == '\n') {
                out += "\\n";
            } else if (u < 0x20) {
                out += "\\u00";
                out += hex[u >> 4];
                out += hex[u & 15];
            } else {
                out += c;
            }
        }
        return out + "\"";
    }

private:
    int port_;
    std::string credentials_, folder_;
    mutable int bodies_ = 0;
};

} // namespace fresh_exchange
