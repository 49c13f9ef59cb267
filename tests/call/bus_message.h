#pragma once
// The control-to-server queue as the call tests read it (drained with
// test_support::drain_server_queue).
#include <string>
#include <utility>
#include <vector>

namespace call_test {

// One message of the control-to-server queue: its type and its fields in
// order (tag, value).
struct bus_message {
    int type = 0;
    std::vector<std::pair<int, std::string>> fields;

    // The last value of the tag; empty when absent.
    std::string get(int tag) const
    {
        std::string out;
        for (const auto& f : fields)
            if (f.first == tag)
                out = f.second;
        return out;
    }
    // Every value of the tag, in order.
    std::vector<std::string> all(int tag) const
    {
        std::vector<std::string> out;
        for (const auto& f : fields)
            if (f.first == tag)
                out.push_back(f.second);
        return out;
    }
    bool has(int tag) const
    {
        for (const auto& f : fields)
            if (f.first == tag)
                return true;
        return false;
    }
};

} // namespace call_test
