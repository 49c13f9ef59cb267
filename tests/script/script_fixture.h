#pragma once
// The process's one script context, made once by load_builtin_scripts with
// the real built-in helpers (polyfills.js, internals.js of the asset
// folder), and a data root with the schema around each test. Scripts are
// given to the loader as built-in files of the page store; each test's
// files are gone at its end. The context is never reset, so every test
// names its functions and globals on its own.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <duktape.h>

#include "accounts/account_fixture.h"
#include "core/logging.h"
#include "script/script_host.h"
#include "script/script_loader.h"
#include "support/log_capture.h"
#include "web/web_pages.h"

namespace script_test {

using accounts_test::ss;
using accounts_test::str;

inline std::string asset(const char* name)
{
    std::ifstream in(std::string(PBX_SOURCE_DIR) + "/src/web/assets/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The built-in files a test puts into the page store.
inline void put_file(const std::string& name, const std::string& text)
{
    pbx::builtin_pages[ss(name)] = ss(text);
}

// The engine made once for the test program, with the real helpers.
inline duk_context* engine()
{
    if (!pbx::script_context) {
        std::map<pbx::shared_string, pbx::shared_string> saved = pbx::builtin_pages;
        put_file("polyfills.js", asset("polyfills.js"));
        put_file("internals.js", asset("internals.js"));
        pbx::load_builtin_scripts();
        pbx::builtin_pages = saved;
    }
    return pbx::script_context;
}

// The result of code evaluated in the context, as the engine's safe string
// conversion writes it ("Error: ..." when it threw). The stack is left as
// it was found.
inline std::string eval(const std::string& code)
{
    duk_context* ctx = engine();
    duk_peval_lstring(ctx, code.data(), code.size());
    duk_size_t n = 0;
    const char* p = duk_safe_to_lstring(ctx, -1, &n);
    std::string out(p, n);
    duk_pop(ctx);
    return out;
}

class script_fixture : public accounts_test::account_fixture {
protected:
    void SetUp() override
    {
        account_fixture::SetUp();
        engine();
        saved_pages_ = pbx::builtin_pages;
        top_ = duk_get_top(pbx::script_context);
    }
    void TearDown() override
    {
        EXPECT_EQ(duk_get_top(pbx::script_context), top_) << "value stack changed";
        pbx::builtin_pages = saved_pages_;
        account_fixture::TearDown();
    }

private:
    std::map<pbx::shared_string, pbx::shared_string> saved_pages_;
    int top_ = 0;
};

} // namespace script_test
