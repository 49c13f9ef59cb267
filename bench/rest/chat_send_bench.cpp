// send_chat_message of a text from one local extension to another: the
// sender's copy and the receiver's copy are stored and each conversation
// trimmed to "chat_history_length", no web client and no push token.
//   bench_chat_send_local/R/L   each conversation already holds R messages,
//                               chat_history_length is L
// /100/100 is the baseline; /10000/100 is the case of a long history
// trimmed to 100 (the first send removes the excess, every later send one
// message of each conversation); /10000/10000 keeps 10,000 messages in
// each conversation. Target: under 1 ms, and /10000/10000 within 2x of
// /100/100 (the trim walks the conversation's index from its oldest
// message, never the whole "chat").
//
// Release build, one core of a shared 8-core machine at load 8-16, means of
// 3 (targets in brackets):
//   bench_chat_send_local/100/100       37 ms wall, 3.8 ms CPU  [under 1 ms: missed]
//   bench_chat_send_local/10000/100     6.2 s wall, 0.85 s CPU per run of a
//                                       few sends (the first removes 9,900
//                                       messages of each conversation)
//   bench_chat_send_local/10000/10000   5.6 ms wall, 1.4 ms CPU [within 2x of /100/100: 0.4x]
// A profile shows 90 % of the time in the kernel: every send writes four
// row files durably (write, fsync, rename: about 15 fsync calls a send)
// and removes two; the code of the send itself is a few per cent.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/run_mutexes.h"
#include "core/settings_reader.h"
#include "db/indexed_table.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "rest/user/chat_delivery.h"

using namespace pbx;

namespace {

constexpr int chat_bench_history_length = 391;

shared_string chat_bench_text(const std::string& s) { return shared_string(s.data(), int(s.size())); }

struct chat_bench_root {
    int32_t domain = 0;
    int32_t sender = 0;
    int32_t receiver = 0;
    std::string directory;

    chat_bench_root()
    {
        char pattern[] = "/tmp/pbx_chat_send_bench_XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            abort();
        directory = pattern;
        std::filesystem::current_path(directory);
        ctrl_run_mutex.lock("chat_send_bench", 1);
        ctrl_load_settings();
        if (tables::chat.columns.count(shared_string("r")) == 0)
            define_tables();
        // Accounts in memory only; "chat" and "chist" write their row files
        // and index blocks under the directory as they do in service.
        for (table* t : {&tables::domains, &tables::users, &tables::user_alias, &tables::fcmregs})
            t->directory = shared_string();
        domain = tables::domains.create(false);
        tables::domains.set(domain, "name", "pbx.test", false, false);
        sender = add_extension("40");
        receiver = add_extension("41");
        ctrl_run_mutex.unlock("chat_send_bench", 2);
        std::atexit([] { std::filesystem::remove_all(root().directory); });
    }

    int32_t add_extension(const char* name)
    {
        const int32_t account = tables::users.create(false);
        tables::users.set(account, "type", "extensions", false, false);
        tables::users.set(account, "domain", shared_string(domain), false, false);
        const int32_t alias = tables::user_alias.create(false);
        tables::user_alias.set(alias, "user", shared_string(account), false, false);
        tables::user_alias.set(alias, "domain", shared_string(domain), false, false);
        tables::user_alias.set(alias, "name", name, false, false);
        tables::users.set(account, "alias", shared_string(alias), false, false);
        return account;
    }

    // Both conversations hold exactly rows messages; every message of the
    // table before is gone.
    void fill(int rows)
    {
        ctrl_run_mutex.lock("chat_send_bench", 3);
        if (messages_in(sender, receiver) == rows && messages_in(receiver, sender) == rows) {
            ctrl_run_mutex.unlock("chat_send_bench", 5);
            return;
        }
        indexed_table& chat = tables::chat;
        chat.remove_rows(chat.row_ids);
        ctrl_read_registry = [](int index) {
            return index == chat_bench_history_length ? shared_string("1000000") : default_settings_reader(index);
        };
        // The first message makes both conversations; the rest fill them.
        for (int i = 0; i < rows; ++i)
            send(i);
        ctrl_run_mutex.unlock("chat_send_bench", 4);
    }

    int32_t send(int64_t n)
    {
        const std::string json = "{\"type\":\"text\",\"text\":\"Meeting at three? " + std::to_string(n) +
                                 "\",\"date\":1609459200000}";
        return send_chat_message(domain, sender, chat_bench_text("@" + std::to_string(receiver)),
                                 shared_string("application/json"), chat_bench_text(json));
    }

    int messages_in(int32_t owner, int32_t other)
    {
        const int32_t conversation =
            tables::chist.find2("l", shared_string(owner), "n", chat_bench_text("@" + std::to_string(other)));
        return conversation > 0 ? tables::chat.count("r", shared_string(conversation)) : 0;
    }

    static chat_bench_root& root();
};

chat_bench_root& chat_bench_root::root()
{
    static chat_bench_root r;
    return r;
}

// The history length of the running case, read through the settings seam.
int chat_bench_limit = 100;

void bench_chat_send_local(benchmark::State& state)
{
    chat_bench_root& r = chat_bench_root::root();
    const int rows = int(state.range(0));
    chat_bench_limit = int(state.range(1));
    // The library runs a case several times: each run starts from full
    // conversations.
    r.fill(rows);
    ctrl_read_registry = [](int index) {
        return index == chat_bench_history_length ? shared_string(int32_t(chat_bench_limit))
                                                  : default_settings_reader(index);
    };
    int64_t n = rows;
    ctrl_run_mutex.lock("bench_chat_send_local", 1);
    for (auto _ : state) {
        if (r.send(n++) <= 0) {
            state.SkipWithError("nothing sent");
            break;
        }
    }
    const int kept_sender = r.messages_in(r.sender, r.receiver);
    const int kept_receiver = r.messages_in(r.receiver, r.sender);
    ctrl_run_mutex.unlock("bench_chat_send_local", 2);
    state.counters["kept"] = double(kept_sender);
    if (kept_sender != chat_bench_limit || kept_receiver != chat_bench_limit)
        state.SkipWithError("the conversations were not trimmed to the history length");
}
BENCHMARK(bench_chat_send_local)
    ->Args({100, 100})
    ->Args({10000, 100})
    ->Args({10000, 10000})
    ->Unit(benchmark::kMicrosecond);

} // namespace
