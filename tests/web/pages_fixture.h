#pragma once
// The web interface's own pages in headless chromium against the running
// exchange (tests/web/peers/page_driver.py drives the browser with clicks
// and typing and reports its console errors and failed requests). The
// fixture starts telmond on the exchange fixture's data directory, reads
// the administrator's password it prints at its first start, and gives the
// steps of a login, curl as the administrator and a folder for the
// screenshots (test_output/<name> in the build folder).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/exchange_fixture.h"
#include "support/page_browser.h"
#include "support/run_peer.h"

namespace pages_fixture {

// What the driver reported (support/page_browser.h).
using browser_run = browser::run;

// The browser's problems but those a refused request of the test causes:
// one "request <status> <url>" whose URL holds the part, and the console
// line of the browser about it.
inline std::vector<std::string> other_than(std::vector<std::string> problems, int status, const std::string& part)
{
    const std::string request = "request " + std::to_string(status) + " ";
    const std::string console =
        "console Failed to load resource: the server responded with a status of " + std::to_string(status);
    for (const std::string& wanted : {request, console})
        for (auto it = problems.begin(); it != problems.end(); ++it)
            if (it->rfind(wanted, 0) == 0 && (wanted == console || it->find(part) != std::string::npos)) {
                problems.erase(it);
                break;
            }
    return problems;
}

using browser::quoted;

// The steps of page_driver.py, each a JSON array; steps() joins them
// into the driver's input.
inline std::string size(int width, int height)
{
    return "[\"size\"," + std::to_string(width) + "," + std::to_string(height) + "]";
}
inline std::string wait(const std::string& js, int seconds = 10)
{
    return "[\"wait\"," + quoted(js) + "," + std::to_string(seconds) + "]";
}
inline std::string type(const std::string& selector, const std::string& text)
{
    return "[\"type\"," + quoted(selector) + "," + quoted(text) + "]";
}
inline std::string click(const std::string& selector) { return "[\"click\"," + quoted(selector) + "]"; }
inline std::string choose(const std::string& selector, const std::string& value)
{
    return "[\"select\"," + quoted(selector) + "," + quoted(value) + "]";
}
inline std::string file(const std::string& selector, const std::string& path)
{
    return "[\"file\"," + quoted(selector) + "," + quoted(path) + "]";
}
inline std::string shot(const std::string& path) { return "[\"shot\"," + quoted(path) + "]"; }
inline std::string print(const std::string& js) { return "[\"print\"," + quoted(js) + "]"; }
inline std::string frames() { return "[\"frames\"]"; }
// Waits until no request of the page is open (and none was sent for 0.3 s);
// seconds is a hang guard: on two loaded cores a page's request may take
// several seconds.
inline std::string idle(int seconds = 30) { return "[\"idle\"," + std::to_string(seconds) + "]"; }
inline std::string responses(const std::string& part) { return "[\"responses\"," + quoted(part) + "]"; }
// What the pages download from then on is saved in the folder; downloaded
// waits until count downloads are complete and prints their file names.
inline std::string downloads(const std::string& folder) { return "[\"downloads\"," + quoted(folder) + "]"; }
inline std::string downloaded(int count, int seconds = 10)
{
    return "[\"downloaded\"," + std::to_string(count) + "," + std::to_string(seconds) + "]";
}
inline std::string steps(const std::vector<std::string>& list)
{
    std::string out = "[";
    for (const std::string& s : list)
        out += (out.size() > 1 ? "," : "") + s;
    return out + "]";
}
// Waits until the page's message box holds the text.
inline std::string wait_message(const std::string& text, int seconds = 10)
{
    return wait("document.getElementById('message').textContent.includes(" + quoted(text) + ")", seconds);
}

class pages_test : public exchange::data_test {
protected:
    pages_test(const std::string& prefix, const std::string& output) : data_test(prefix), output_(output) {}

    void SetUp() override
    {
        data_test::SetUp();
        if (HasFatalFailure())
            return;
        out_ = std::string(PBX_BINARY_DIR) + "/test_output/" + output_;
        std::filesystem::create_directories(out_);
        before_start();
        pbx_.emplace(data_);
        ASSERT_TRUE(pbx_->wait_listening()) << pbx_->output();
        const std::string said = "initial admin password: ";
        const std::string output = pbx_->output();
        const size_t at = output.find(said);
        ASSERT_NE(at, std::string::npos) << output;
        password_ = output.substr(at + said.size(), output.find('\n', at) - at - said.size());
    }
    void TearDown() override
    {
        if (pbx_) {
            EXPECT_EQ(pbx_->stop(), 0) << pbx_->output();
            pbx_.reset();
        }
        data_test::TearDown();
    }
    // What a suite changes in the data directory before the exchange starts.
    virtual void before_start() {}

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(data_.http) + path; }

    // The steps (a JSON array) in one browser session.
    static browser_run browse(const std::string& steps) { return browser::browse(steps); }

    // The steps of a login on the login page, ending when the page the
    // login leads to holds what the test waits for.
    std::string login(const std::string& name, const std::string& password, const std::string& until) const
    {
        return browser::login_steps(url(""), name, password, until);
    }
    // The main administrator's login, ending on the domains page.
    std::string admin_login() const
    {
        return login("admin", password_,
                     "location.pathname === '/adm_domains.htm' && document.querySelectorAll('#domains tr').length > 0");
    }

    // curl as the main administrator; extra: more of curl's options.
    std::string curl(const std::string& path, const std::string& extra = "")
    {
        return peer::run("curl -s -u 'admin:" + password_ + "' " + extra + " '" + url(path) + "'", "").out;
    }
    // The step that opens a page of the site and waits until the script
    // holds true.
    std::string go(const std::string& path, const std::string& until) const
    {
        return "[\"go\"," + quoted(url(path)) + "]," + wait(until);
    }

    std::optional<exchange::running> pbx_;
    std::string password_;
    std::string out_;

private:
    std::string output_;
};

} // namespace pages_fixture
