#pragma once
// The running exchange's web answers as curl gets them: the whole answer
// with its header block (-i), its status line and its body.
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

} // namespace rest_test
