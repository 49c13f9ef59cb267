#pragma once
// The running exchange's web answers as curl gets them: the whole answer
// with its header block (-i), its status line, a header and its body; the
// main administrator's credentials the exchange prints at its first start;
// python3's json reading an answer's body.
#include <sstream>
#include <string>

#include "support/run_peer.h"

namespace rest_test {

// curl with the arguments against the web port on 127.0.0.1.
inline std::string curl_web(int port, const std::string& arguments, const std::string& path)
{
    return peer::run("curl -s -i --max-time 20 " + arguments + " 'http://127.0.0.1:" + std::to_string(port) +
                         path + "'",
                     "")
        .out;
}

inline std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

inline std::string body_of(const std::string& answer)
{
    const size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// The value of the header name in the answer's header block; empty when
// it has none.
inline std::string header_of(const std::string& answer, const std::string& name)
{
    const size_t end = answer.find("\r\n\r\n");
    std::istringstream lines(answer.substr(0, end));
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.compare(0, name.size() + 2, name + ": ") == 0)
            return line.substr(name.size() + 2);
    }
    return std::string();
}

// "admin:<password>" from the exchange's output at the first start of a
// data directory ("initial admin password: ..."); empty when it printed
// none.
inline std::string initial_admin(const std::string& output)
{
    const std::string said = "initial admin password: ";
    const size_t at = output.find(said);
    if (at == std::string::npos)
        return std::string();
    return "admin:" + output.substr(at + said.size(), output.find('\n', at) - at - said.size());
}

// python3 runs the program on the JSON text (as d, read as UTF-8); its
// output, or "invalid" when json.loads refuses the text.
inline std::string python_json(const std::string& json, const std::string& program)
{
    return peer::run("python3 -c 'import json,sys\n"
                     "try:\n d=json.loads(sys.stdin.buffer.read().decode(\"utf-8\"))\n"
                     "except ValueError:\n print(\"invalid\", end=\"\"); sys.exit(0)\n" +
                         program + "'",
                     json)
        .out;
}

} // namespace rest_test
