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

#include "core/text_escape.h"
#include "rest/web_answers.h"
#include "support/exchange_fixture.h"
#include "support/free_ports.h"
#include "support/run_peer.h"

namespace fresh_exchange {

// A data directory "parent/data" whose pbx.xml names free loopback ports
// for SIP, the web and the media, turns off the listeners whose defaults
// are well-known ports of the host (SNMP, syslog, LDAP, the DHCP monitor),
// and adds the further settings (name, value), which come last and so win.
// The trunk and CDR ports of the data are free ports a test may use for its
// peers. Fails the calling test (and returns the data without a root) when
// there is no free media range.
inline exchange::data make_data(const std::string& parent,
                                const std::vector<std::pair<std::string, std::string>>& settings = {})
{
    exchange::data d;
    if (!exchange::pick_ports(d, parent))
        return d;
    std::vector<std::pair<std::string, std::string>> all = {
        {"ip_http_port", std::to_string(d.http)},
        {"ip_https_port", std::to_string(d.https)},
        {"ip_sip_udp_port", std::to_string(d.sip_udp)},
        {"ip_sip_tcp_port", std::to_string(d.sip_tcp)},
        {"ip_sip_tls_port", std::to_string(d.sip_tls)},
        {"ip_ldap_port", ""},
        {"ip_ldaps_port", ""},
        {"ip_snmp_port", ""},
        {"ip_syslog_port", ""},
        {"ip_dhcp_monitor", "0"},
        {"port_begin", std::to_string(d.media_begin)},
        {"port_end", std::to_string(d.media_end)},
        {"log_filename", "telmond.log"},
    };
    all.insert(all.end(), settings.begin(), settings.end());
    std::ofstream out(d.root + "/pbx.xml");
    out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<pbx-config>\n";
    for (const auto& [name, value] : all) {
        const pbx::shared_string escaped = pbx::xml_escape(pbx::shared_string(value.data(), int(value.size())));
        out << "<" << name << ">" << std::string(escaped.data(), size_t(escaped.length())) << "</" << name << ">\n";
    }
    out << "</pbx-config>\n";
    return d;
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
