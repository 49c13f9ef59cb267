// Loading scripts: a text runs once per name and context until it changes,
// a changed text first turns the old one off, faulty texts are logged once,
// the manifest's scripts load in name order, and posted scripts run every
// time.
#include "script/script_loader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/script_heap.h"
#include "script_fixture.h"

namespace script_loader_test_cpp {

using namespace pbx;
using namespace script_test;

namespace {

class script_loader : public script_fixture {
protected:
    void SetUp() override
    {
        script_fixture::SetUp();
        // Every system.off call is noted in the global list "steps", then
        // the built-in one runs.
        eval("var steps = []; var builtin_off = system.off;"
             "system.off = function () { steps.push('off ' + filename); return builtin_off.apply(this, arguments); };");
    }
    void TearDown() override
    {
        eval("system.off = builtin_off;");
        script_fixture::TearDown();
    }

    static void load(const std::string& name, const std::string& text)
    {
        load_script(script_context, ss(name), ss(text));
    }
    static std::string steps() { return eval("steps.join()"); }
};

TEST_F(script_loader, text_runs_again_only_when_it_changed)
{
    const std::string text = "steps.push('run ' + filename);";
    load("once.js", text);
    load("once.js", text);
    EXPECT_EQ(steps(), "off once.js,run once.js");
    load("once.js", text + " ");
    EXPECT_EQ(steps(), "off once.js,run once.js,off once.js,run once.js");
    // The same text under another name is another script.
    load("twice.js", text);
    EXPECT_EQ(steps(), "off once.js,run once.js,off once.js,run once.js,off twice.js,run twice.js");
    // An empty or missing script is never compiled.
    eval("steps = []");
    load("empty.js", "");
    EXPECT_EQ(steps(), "");
    EXPECT_EQ(eval("filename"), "twice.js");
}

TEST_F(script_loader, listeners_of_a_reloaded_script_are_dropped)
{
    // The built-in emitter: a reload turns off the listeners its earlier
    // text added, not those of other scripts.
    load("emit_a.js", "system.on('loader_test', function (x) { steps.push('a' + x); });");
    load("emit_b.js", "system.on('loader_test', function (x) { steps.push('b' + x); });");
    load("emit_a.js", "system.on('loader_test', function (x) { steps.push('A' + x); });");
    eval("steps = []; system.emit('loader_test', 1)");
    EXPECT_EQ(steps(), "b1,A1");
    load("emit_a.js", "");
    load("emit_b.js", "");
    eval("steps = []; system.emit('loader_test', 2)");
    EXPECT_EQ(steps(), "");
}

TEST_F(script_loader, failures_are_logged_once_and_loading_goes_on)
{
    test_support::log_capture log(log_category_script, 9);
    load("syntax.js", "var broken = ;");
    load("syntax.js", "var broken = ;");
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "1 Compilation for syntax.js failed: SyntaxError: empty expression not allowed (line 1, end of input)"});
    log.clear();
    load("throws.js", "var before_throw = 1;\n\nthrow new Error('hidden');");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"2 Script error Load throws.js (throws.js:3)"});
    EXPECT_EQ(eval("before_throw"), "1");

    // A failing system.off is reported, and the new text still runs.
    log.clear();
    eval("system.off = function () { throw 'no'; }");
    load("throws.js", "var after_off = 2;");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"2 Script error Turn off throws.js"});
    EXPECT_EQ(eval("after_off"), "2");
}

TEST_F(script_loader, same_name_runs_once_in_each_context)
{
    duk_context* other = create_script_heap();
    ASSERT_NE(other, nullptr);
    init_script_globals(other);
    const std::string text = "var runs = (typeof runs == 'number' ? runs : 0) + 1;";
    for (int i = 0; i < 2; ++i) {
        load("both.js", text);
        load_script(other, ss("both.js"), ss(text));
    }
    EXPECT_EQ(eval("runs"), "1");
    duk_peval_string(other, "runs");
    EXPECT_EQ(duk_get_int(other, -1), 1);
    duk_pop(other);
    duk_destroy_heap(other);
    loaded_script_texts.erase(other);
}

TEST_F(script_loader, manifest_scripts_load_in_name_order)
{
    put_file("b.js", "steps.push('b');");
    put_file("a.js", "steps.push('a');");
    struct case_ {
        const char* manifest;
        const char* steps;
    } cases[] = {
        {"{\"b.js\": true, \"a.js\": true}", "off a.js,a,off b.js,b"},
        {"", ""},
        {"[\"a.js\", \"b.js\"]", ""},
        {"\"a.js\"", ""},
        {"{}", ""},
        {"{\"missing.js\": 1}", ""},
    };
    for (const case_& c : cases) {
        eval("steps = []");
        loaded_script_texts[script_context].erase(ss("a.js"));
        loaded_script_texts[script_context].erase(ss("b.js"));
        if (*c.manifest)
            put_file("manifest.json", c.manifest);
        else
            builtin_pages.erase(ss("manifest.json"));
        load_manifest_scripts(script_context);
        EXPECT_EQ(steps(), c.steps) << c.manifest;
    }
}

TEST_F(script_loader, posted_script_runs_every_time)
{
    test_support::log_capture log(log_category_script, 9);
    eval("var posted = 0;");
    EXPECT_TRUE(run_posted_script(ss("posted++;")));
    EXPECT_TRUE(run_posted_script(ss("posted++;")));
    EXPECT_EQ(eval("posted"), "2");
    // Neither the off hook nor the file name is touched.
    EXPECT_EQ(steps(), "");

    EXPECT_FALSE(run_posted_script(ss("posted++ +;")));
    EXPECT_FALSE(run_posted_script(ss("\nthrow new Error('x');")));
    EXPECT_FALSE(run_posted_script(ss("throw 'x';")));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"1 Compilation failed: SyntaxError: empty expression not allowed (line 1, end of input)",
                                                     "2 Script error Load script (script:2)",
                                                     "2 Script error Load script"}));
    EXPECT_EQ(eval("posted"), "2");
}

} // namespace

} // namespace script_loader_test_cpp
