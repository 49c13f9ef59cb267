#pragma once
// Reading the answers a registrar test sent to sipp.
#include <algorithm>
#include <string>
#include <vector>

namespace presence_test {

// The value of a header of a packet's text; empty when it has none.
inline std::string header_of(const std::string& packet, const std::string& name)
{
    const size_t at = packet.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return "";
    const size_t from = at + 4 + name.size();
    return packet.substr(from, packet.find("\r\n", from) - from);
}

// The first answer to each CSeq, in order: under load sipp may send a
// request again before our answer reaches it, and the answer to the repeat
// is no answer to the scenario's next step.
inline std::vector<std::string> first_answer_per_cseq(const std::vector<std::string>& answers)
{
    std::vector<std::string> firsts;
    std::vector<std::string> seen;
    for (const std::string& answer : answers) {
        const std::string cseq = header_of(answer, "CSeq");
        if (std::find(seen.begin(), seen.end(), cseq) != seen.end())
            continue;
        seen.push_back(cseq);
        firsts.push_back(answer);
    }
    return firsts;
}

} // namespace presence_test
