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
// With a user, only the answers to that user's requests count: a slow run
// of an earlier sipp may still be answered while the next one runs.
inline std::vector<std::string> first_answer_per_cseq(const std::vector<std::string>& answers,
                                                      const std::string& user = "")
{
    std::vector<std::string> firsts;
    std::vector<std::string> seen;
    for (const std::string& answer : answers) {
        if (!user.empty() && header_of(answer, "To").find("sip:" + user + "@") == std::string::npos)
            continue;
        const std::string cseq = header_of(answer, "CSeq");
        if (std::find(seen.begin(), seen.end(), cseq) != seen.end())
            continue;
        seen.push_back(cseq);
        firsts.push_back(answer);
    }
    return firsts;
}

// The packets sent, each call's CSeq once, in order: under load sipp may
// send a request again before our answer reaches it, and the repeat is
// answered with the same answer once more; a request of ours sent again
// before sipp's answer came carries its CSeq again.
inline std::vector<std::string> answers_once(const std::vector<std::string>& answers)
{
    std::vector<std::string> firsts;
    std::vector<std::string> seen;
    for (const std::string& answer : answers) {
        const std::string key = header_of(answer, "Call-ID") + " " + header_of(answer, "CSeq");
        if (std::find(seen.begin(), seen.end(), key) != seen.end())
            continue;
        seen.push_back(key);
        firsts.push_back(answer);
    }
    return firsts;
}

// sipp's scenario for a REGISTER answered with a digest challenge; the
// credentials come from the users file's second field.
inline std::string register_auth_scenario()
{
    return std::string(PBX_SOURCE_DIR) + "/tests/presence/peers/register-auth.xml";
}

} // namespace presence_test
