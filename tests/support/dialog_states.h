#pragma once
// The dialog states that the control half posted to the server half
// (message 63), as tests read them: taken off the control-to-server queue,
// which keeps every other message in its place, and decoded with the leg
// whose port the message names. A note_log is a list of recorded lines that
// takes the queued dialog states in as lines of its own before it is read
// or written, so that they stand among the other lines in the order the
// calls happened.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/incall_msgs.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "db/schema.h"
#include "support/server_queue.h"

namespace test_support {

// One message 63. leg: the leg row whose "id" is the port, 0 for none.
// file: the play list as the server half gets it, its folder markers
// resolved ("$t/ringback.wav" reads "audio_en/ringback.wav").
struct dialog_state {
    int32_t leg = 0;
    std::string port;
    std::string file;
    bool loop = false;
    bool report_end = false;
    bool caching = false;
    bool moderator = false;
    std::string group;
    int32_t code = 0;
    std::string reason;

    bool any_flag() const { return loop || report_end || caching || moderator; }
    // "post_dialog_state <leg> port=.. file=.. flags|noflags group=.. <code> <reason>"
    std::string line() const
    {
        return "post_dialog_state " + std::to_string(leg) + " port=" + port + " file=" + file + " " +
               (any_flag() ? "flags" : "noflags") + " group=" + group + " " + std::to_string(code) + " " + reason;
    }
};

namespace dialog_state_detail {

inline std::string bytes(const pbx::shared_string& v) { return std::string(v.data(), size_t(v.length())); }

inline dialog_state decode(const pbx::shared_string& body)
{
    using namespace pbx::incall_fields;
    dialog_state d;
    pbx::tlv_each(body, [&](int tag, const pbx::shared_string& value) {
        const std::string v = bytes(value);
        switch (tag) {
        case pbx::tag_reference: d.port = v; break;
        case tag_play_list: d.file = v; break;
        case tag_loop: d.loop = v == "true"; break;
        case tag_report_end: d.report_end = v == "true"; break;
        case tag_caching: d.caching = v == "true"; break;
        case tag_moderator: d.moderator = v == "true"; break;
        case tag_mix_group: d.group = v; break;
        case tag_state_code: d.code = value.to_int(); break;
        case tag_state_reason: d.reason = v; break;
        default: break;
        }
    });
    if (!d.port.empty())
        d.leg = std::max(pbx::tables::legs.find_last(pbx::shared_string("id"), pbx::shared_string(d.port.c_str())), 0);
    return d;
}

} // namespace dialog_state_detail

// Takes the queued messages 63 off the control-to-server queue, in posting
// order; the other messages stay queued as they were, entry by entry.
inline std::vector<dialog_state> take_dialog_states()
{
    using namespace dialog_state_detail;
    std::vector<dialog_state> out;
    std::vector<std::string> kept;
    for (const pbx::shared_string& entry : pbx::bus_queue_entries(pbx::pbxsrv_queue)) {
        pbx::shared_string rest = entry;
        int type = 0;
        pbx::shared_string body;
        std::string others;
        while (pbx::tlv_read(rest, type, body)) {
            if (type == pbx::to_server::dialog_state_set)
                out.push_back(decode(body));
            else
                others += bytes(pbx::tlv_encode(type, body));
        }
        if (!others.empty())
            kept.push_back(std::move(others));
    }
    if (out.empty())
        return out;
    const auto saved = pbx::bus_handlers.to_server;
    pbx::bus_handlers.to_server = {};
    pbx::pbxsrv_soap();
    pbx::bus_handlers.to_server = saved;
    for (const std::string& entry : kept)
        pbxsrv_post(pbx::shared_string(entry.data(), int(entry.size())));
    return out;
}

// Recorded lines. A log that keeps the dialog states turns each queued one
// into a line (an empty line is left out) before every read or write of
// its own and before test_support::drain_server_queue takes the queue; one
// log at a time keeps them.
class note_log {
public:
    using value_type = std::string;
    using const_iterator = std::vector<std::string>::const_iterator;
    using iterator = const_iterator;

    note_log() = default;
    note_log(const note_log&) = delete;
    note_log& operator=(const note_log&) = delete;
    ~note_log() { keep_dialog_states(nullptr); }

    // Keeps the dialog states as the lines that line makes of them, from
    // now on, instead of the log that kept them so far; nullptr keeps none.
    void keep_dialog_states(std::string (*line)(const dialog_state&))
    {
        if (line == nullptr) {
            if (keeper() == this)
                keep_none();
            return;
        }
        keep_none();
        dialog_line_ = line;
        keeper() = this;
        before_server_drain = [] { keeper()->take(); };
    }
    // No log keeps the dialog states (at the end of a test).
    static void keep_none()
    {
        if (keeper() != nullptr)
            keeper()->dialog_line_ = nullptr;
        keeper() = nullptr;
        before_server_drain = nullptr;
    }

    // The queued dialog states, taken in now.
    void take() const
    {
        if (dialog_line_ == nullptr)
            return;
        for (const dialog_state& d : take_dialog_states()) {
            std::string line = dialog_line_(d);
            if (!line.empty())
                lines_.push_back(std::move(line));
        }
    }
    const std::vector<std::string>& lines() const
    {
        take();
        return lines_;
    }

    void push_back(std::string line)
    {
        take();
        lines_.push_back(std::move(line));
    }
    void clear()
    {
        take();
        lines_.clear();
    }
    std::size_t size() const { return lines().size(); }
    bool empty() const { return lines().empty(); }
    const std::string& operator[](std::size_t i) const { return lines()[i]; }
    const std::string& at(std::size_t i) const { return lines().at(i); }
    const std::string& front() const { return lines().front(); }
    const std::string& back() const { return lines().back(); }
    std::string& operator[](std::size_t i)
    {
        take();
        return lines_[i];
    }
    std::string& back()
    {
        take();
        return lines_.back();
    }
    const_iterator begin() const { return lines().begin(); }
    const_iterator end() const { return lines().end(); }
    operator const std::vector<std::string>&() const { return lines(); }

    friend bool operator==(const note_log& a, const std::vector<std::string>& b) { return a.lines() == b; }

private:
    static note_log*& keeper()
    {
        static note_log* log = nullptr;
        return log;
    }

    std::string (*dialog_line_)(const dialog_state&) = nullptr;
    mutable std::vector<std::string> lines_;
};

} // namespace test_support
