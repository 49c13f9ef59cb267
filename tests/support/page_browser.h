#pragma once
// Headless chromium driven through the web pages like a user
// (tests/web/peers/page_driver.py): the steps of one browser session as a
// JSON array, and what the driver reported back: the lines of the steps,
// the values printed, the browser's console errors and failed requests.
//
//     const browser::run b = browser::browse("[[\"go\",\"http://...\"], ...]");
//     ASSERT_TRUE(b.complete) << b.all;
//     EXPECT_TRUE(b.problems.empty()) << b.all;
#include <sstream>
#include <string>
#include <vector>

#include <stdlib.h>

#include "support/run_peer.h"

namespace browser {

struct run {
    std::vector<std::string> steps;    // "ok N" / "failed N reason"
    std::vector<std::string> problems; // "console ..." / "request ..."
    std::vector<std::string> values;   // the JSON of each "print"
    bool complete = false;             // every step ran
    std::string all;                   // the whole report, for messages
};

// The steps (a JSON array) in one browser session with a fresh profile;
// options: further options of chromium, as shell words
// ("'--host-resolver-rules=MAP pbx.test 127.0.0.1'").
inline run browse(const std::string& steps, const std::string& options = "")
{
    char profile[] = "/tmp/pbx_pages_XXXXXX";
    run b;
    if (mkdtemp(profile) == nullptr) {
        b.all = "no profile folder";
        return b;
    }
    const peer::result r = peer::run(
        "timeout 300 python3 " PBX_SOURCE_DIR "/tests/web/peers/page_driver.py " + std::string(profile) +
            (options.empty() ? "" : " " + options),
        steps);
    peer::remove_dir(profile);
    b.all = r.out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line == "end")
            b.complete = b.steps.empty() || b.steps.back().rfind("ok ", 0) == 0;
        else if (line.rfind("ok ", 0) == 0 || line.rfind("failed ", 0) == 0)
            b.steps.push_back(line);
        else if (line.rfind("value ", 0) == 0)
            b.values.push_back(line.substr(6));
        else
            b.problems.push_back(line);
    }
    return b;
}

// A text as a JSON string (for the steps).
inline std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// The steps that log the name in through the login page at base (the
// exchange's "http://host:port"), up to the page the login leads to
// (a JSON fragment: no brackets around it).
inline std::string login_steps(const std::string& base, const std::string& name, const std::string& password,
                               const std::string& landing_check)
{
    return "[\"go\"," + quoted(base + "/") + "],[\"wait\",\"!!document.getElementById('login_account')\",10],"
           "[\"type\",\"#login_account\"," + quoted(name) + "],[\"type\",\"#login_password\"," + quoted(password) +
           "],[\"click\",\"#login_button\"],[\"wait\"," + quoted(landing_check) + ",20]";
}

} // namespace browser
