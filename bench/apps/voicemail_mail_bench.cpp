// Mailing a voicemail with its audio attached (voicemail_email, style
// "attach") to two addresses: a 5 MB WAV (about ten minutes of G.711), the
// two mails built and handed to the mail entry (send_email). The domain
// has no relay, so the entry stops at its queue: what is measured is the
// template, the attachment's encoding and the MIME assembly, not the
// queue's rows.
//   BM_voicemail_attach_two: the whole delivery, template to queue.
//   BM_base64_twice: the baseline, two base64_encode calls (72-character
//     lines) of the same file.
//
// Target: BM_voicemail_attach_two at most 1.3 times BM_base64_twice. More
// means the MIME assembly copies the attachment needlessly or grows
// quadratically.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../call/bench_data.h"
#include "apps/messaging/voicemail_mail.h"
#include "core/encoding.h"
#include "core/files.h"
#include "core/settings_reader.h"
#include "db/settings_store.h"
#include "mail/smtp/smtp_client.h"

using namespace pbx;

namespace {

constexpr int vmbench_wav_bytes = 5 * 1024 * 1024;

struct vmbench_setup {
    bench_data_directory dir{"/dev/shm", true};
    int32_t message = 0;
    shared_string path;

    vmbench_setup()
    {
        std::filesystem::create_directories("recordings");
        const int32_t domain = bench_add_row(tables::domains, {{"name", "a.example.com"},
                                                               {"email_from", "PBX <pbx@a.example.com>"}});
        const int32_t ext = bench_add_row(tables::extensions, {{"email_address", "Ann <ann@x.org>; b@y.org"},
                                                               {"email_vmail", "attach"},
                                                               {"vmail_option", "keep"}});
        const int32_t account = bench_add_row(
            tables::users, {{"domain", shared_string(domain)}, {"type", "extensions"}, {"id", shared_string(ext)}});
        message = bench_add_row(tables::messages, {{"user", shared_string(account)},
                                                   {"from", "\"Bob\" <sip:+4930123@b.org>"},
                                                   {"to", "<sip:40@a.example.com>"},
                                                   {"duration", "655"},
                                                   {"type", "vmail"},
                                                   {"filename", "recordings/msg1.wav"}});
        std::string audio(vmbench_wav_bytes, '\0');
        for (size_t i = 0; i < audio.size(); ++i)
            audio[i] = char(i * 131 + (i >> 9));
        std::ofstream("recordings/msg1.wav", std::ios::binary) << audio;
        path = shared_string("recordings/msg1.wav");
    }
};

vmbench_setup& vmbench_data()
{
    static vmbench_setup* made = new vmbench_setup;
    return *made;
}

void vmbench_clear_queue()
{
    indexed_table& t = tables::emails;
    while (const int32_t id = t.first())
        t.remove(id);
    smtp_clients.clear();
}

void BM_voicemail_attach_two(benchmark::State& state)
{
    vmbench_setup& data = vmbench_data();
    for (auto _ : state) {
        voicemail_email(data.message);
        state.PauseTiming();
        vmbench_clear_queue();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(vmbench_wav_bytes));
}
BENCHMARK(BM_voicemail_attach_two)->Unit(benchmark::kMillisecond);

void BM_base64_twice(benchmark::State& state)
{
    vmbench_setup& data = vmbench_data();
    for (auto _ : state) {
        const shared_string file = load_file(data.path, true);
        benchmark::DoNotOptimize(base64_encode(file, 18));
        benchmark::DoNotOptimize(base64_encode(file, 18));
    }
    state.SetBytesProcessed(state.iterations() * int64_t(vmbench_wav_bytes));
}
BENCHMARK(BM_base64_twice)->Unit(benchmark::kMillisecond);

} // namespace
