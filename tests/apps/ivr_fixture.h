/*
 * Sets up the smallest world in which an IVR node can take a call, and turns what the node does
 * into text lines a test can compare. SetUp() builds the domain and its accounts, node_call() adds
 * a call with its leg, and event() feeds one text to the node. posted() then returns the recorded
 * dialog states, which play(), stop() and busy() spell out for the leg of the latest node_call().
 */
#pragma once
// The fixture of the IVR node tests.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "apps/common/call_app.h"
#include "apps/neighbours.h"
#include "call/call_timers.h"

namespace ivr_test {

using namespace apps_test;
using pbx::shared_string;

// Domain a.example.com (country 1, area 212) with the IVR node "50", the
// hunt group "41" the node sends calls to, and a call of the node from
// "555" to "50" whose primary leg is port "caller-1".
class ivr_node_fixture : public app_fixture {
protected:
    void SetUp() override
    {
        app_fixture::SetUp();
        d_ = domain("a.example.com", {{"country_code", "1"}, {"area_code", "212"}});
        node_ = account(d_, "ivrnodes", "50", {{"wavfile", "$a/ivr_a.wav $a/ivr_b.wav"}});
        hunt_ = account(d_, "hunts", "41");
        // The vector is static and so outlives each test object, which is why it starts empty
        // here.
        csta_keys_.clear();
        // The lambda captures nothing, so the keys go into a static member as "account call key".
        pbx::apps_neighbours.csta_dtmf_detected_event = [](int32_t account, int32_t call, const shared_string& key) {
            csta_keys_.push_back(num(account) + " " + num(call) + " " + str(key));
        };
    }

    void settings(const std::map<std::string, std::string>& values)
    {
        set_columns(pbx::tables::ivrnodes, pbx::tables::users.get(node_, "id").to_int(), values);
    }
    int32_t node_call(const std::map<std::string, std::string>& columns = {})
    {
        std::map<std::string, std::string> all = {{"type", "ivrnode"},
                                                  {"iu", num(node_)},
                                                  {"from", "\"Ann\" <sip:555@a.example.com>"},
                                                  {"to", "<sip:50@a.example.com>"}};
        // The caller's columns replace the defaults of the same name, so a test can preset "i1" or
        // "if" or change the From.
        for (const auto& [k, v] : columns)
            all[k] = v;
        const int32_t call = call_object(d_, all);
        // caller_ is overwritten by each call, so the expected lines name the newest leg.
        caller_ = leg(call, "caller-1", {{"cid", "cid-1@pc"}, {"source", "udp:127.0.0.1:5062"}});
        return call;
    }
    std::string cobj(int32_t call, const char* column) { return get(pbx::tables::cobjs, call, column); }
    // The call's "ivrto" timer id, 0 without one.
    static int32_t input_timer(int32_t call)
    {
        for (pbx::call_timer* t = pbx::call_timers.first_of_call(call); t != nullptr; t = t->call_next)
            if (t->name.equals("ivrto"))
                return t->id;
        return 0;
    }
    static void event(int32_t call, const char* text)
    {
        // A new node object handles each event; what must last between keys has to be in the
        // call's row.
        pbx::ivr_node node(call);
        node.on_event(shared_string(text));
    }
    // The dialog states and hang-ups posted since the last look.
    std::vector<std::string> posted()
    {
        drain();
        std::vector<std::string> out;
        for (const std::string& line : seen)
            if (line.rfind("post_dialog_state", 0) == 0)
                out.push_back(line);
        // Clearing drops the other kinds of line too, so a test that needs those reads seen before
        // it calls posted().
        seen.clear();
        return out;
    }
    // An announcement is posted with "flags", a stop with "noflags"; play("") therefore differs
    // from stop() although both have no file.
    std::string play(const std::string& file) { return "post_dialog_state " + num(caller_) + " port=caller-1 file=" + file + " flags group= 200 Ok"; }
    std::string stop() { return "post_dialog_state " + num(caller_) + " port=caller-1 file= noflags group= 200 Ok"; }
    std::string busy() { return "post_dialog_state " + num(caller_) + " port=caller-1 file= noflags group= 486 Busy Here"; }

    int32_t d_ = 0, node_ = 0, hunt_ = 0, caller_ = 0;
    static inline std::vector<std::string> csta_keys_;
};

} // namespace ivr_test
