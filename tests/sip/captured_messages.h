#pragma once
// The SIP messages recorded from sipp, baresip and linphone under
// tests/sip/fixtures (see capture.py there), with a plain reader of their
// start line, header values and body for the tests.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace sip_test {

struct captured_message {
    std::string file;
    std::string text;

    std::string head() const { return text.substr(0, text.find("\r\n\r\n")); }
    std::string body() const
    {
        const size_t at = text.find("\r\n\r\n");
        return at == std::string::npos ? std::string() : text.substr(at + 4);
    }
    std::string start_line() const { return text.substr(0, text.find("\r\n")); }
    // The Request-URI of a request; empty for a response.
    std::string request_uri() const
    {
        const std::string line = start_line();
        if (line.rfind("SIP/2.0 ", 0) == 0)
            return std::string();
        const size_t a = line.find(' ');
        const size_t b = line.rfind(' ');
        return a == std::string::npos || b <= a ? std::string() : line.substr(a + 1, b - a - 1);
    }
    // The values of every header line named name or its compact form,
    // without the blanks behind the colon.
    std::vector<std::string> values(const std::string& name, const std::string& compact) const
    {
        std::vector<std::string> out;
        std::istringstream lines(head());
        std::string line;
        std::getline(lines, line); // start line
        auto lower = [](std::string s) {
            std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            return s;
        };
        while (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const size_t colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            std::string header = line.substr(0, colon);
            while (!header.empty() && header.back() == ' ')
                header.pop_back();
            header = lower(header);
            if (header != lower(name) && header != lower(compact))
                continue;
            size_t from = colon + 1;
            while (from < line.size() && (line[from] == ' ' || line[from] == '\t'))
                ++from;
            out.push_back(line.substr(from));
        }
        return out;
    }
};

inline std::vector<captured_message> captured_messages()
{
    std::vector<captured_message> out;
    const std::filesystem::path dir = std::filesystem::path(PBX_SOURCE_DIR) / "tests" / "sip" / "fixtures";
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".sip")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        out.push_back({entry.path().filename().string(), text.str()});
    }
    std::sort(out.begin(), out.end(), [](const captured_message& a, const captured_message& b) { return a.file < b.file; });
    return out;
}

} // namespace sip_test
