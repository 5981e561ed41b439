// Chunked model-export saves: a 256 MiB GLB in 8 MiB base64 chunks through the
// command table (decode, append, format check, flush, rename), beside `dd` of
// the same bytes with a flush. Real disk.

#include "lib/building_editor/model_export.h"
#include "lib/commands/registry.h"
#include "lib/util/base64.h"
#include "lib/output_store/folders.h"
#include "shell/shell.h"

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <random>

// POSIX leaves this declaration to the program; posix_spawnp below passes it on to dd.
extern char** environ;

namespace fs = std::filesystem;
using namespace corvane;

namespace {

// Must stay a multiple of 4, since the fixture fills the buffer in 4-byte writes.
constexpr std::size_t kTotal = 256u << 20;
// Gives 32 chunks. 8388608 is not a multiple of 3, so each chunk's Base64 ends in padding and has
// to be decoded by itself; the 32 texts cannot be joined and decoded as one.
constexpr std::size_t kChunk = 8u << 20;

// Answers every save dialog with one path; nothing else is used.
class DialogShell : public shell::Shell {
public:
    fs::path answer;
    Done<> create_window(const shell::WindowSpec&) override { return {}; }
    bool has_window(const std::string&) const override { return false; }
    std::vector<std::string> window_labels() const override { return {}; }
    Done<> show_window(const std::string&) override { return {}; }
    Done<> hide_window(const std::string&) override { return {}; }
    Done<> unminimize_window(const std::string&) override { return {}; }
    Done<> focus_window(const std::string&) override { return {}; }
    bool is_window_visible(const std::string&) const override { return false; }
    std::optional<bool> is_fullscreen(const std::string&) const override { return false; }
    Done<> set_fullscreen(const std::string&, bool) override { return {}; }
    Done<> set_icon(const std::string&, const shell::Icon&) override { return {}; }
    Done<> set_title(const std::string&, const std::string&) override { return {}; }
    Done<> emit(const std::string&, const Json&, const std::optional<std::string>&,
                       const std::string&) override {
        return {};
    }
    // Runs the work at once on the calling thread, which fits on_main_thread always being true; no
    // event loop is needed.
    void post_main(std::function<void()> fn) override { fn(); }
    bool on_main_thread() const override { return true; }
    void exit(int) override {}
    shell::Folders folders() const override { return {}; }
    void allow_asset_file(const fs::path&) override {}
    std::optional<fs::path> pick_file(const shell::DialogOptions&) override { return std::nullopt; }
    std::optional<fs::path> pick_folder(const shell::DialogOptions&) override { return std::nullopt; }
    // The only dialog that answers; both pickers behave as if the user had cancelled.
    std::optional<fs::path> save_file(const shell::DialogOptions&) override { return answer; }
    Done<> open_url(const std::string&) override { return {}; }
    Done<> set_upload_route(const std::string&, shell::UploadRoute) override { return {}; }
};

// Holds the source bytes, their Base64 chunks and a temporary folder with the same bytes as a file
// for dd. That is 256 MiB raw plus about 341 MiB of text in memory for the rest of the run.
struct Fixture {
    fs::path root;
    std::string glb;
    std::vector<std::string> chunks;
    Fixture() {
        std::random_device rd;
        root = fs::temp_directory_path() / ("corvane-export-bench-" + std::to_string(rd()));
        fs::create_directories(root / "home" / "Documents");
        // Points the store at folders below the temporary root, so the benchmark stays out of the
        // user's own; the destructor takes the override back.
        output_store::set_store_folders_override(
            output_store::StoreFolders{{root / "home" / "Documents"}, root / "data" / output_store::kAppIdentifier});
        glb.assign(kTotal, '\0');
        // A fixed seed gives the same bytes in each run, so results can be compared.
        std::mt19937 rng(7);
        for (std::size_t i = 0; i < kTotal; i += 4) *reinterpret_cast<std::uint32_t*>(&glb[i]) = rng();
        // Starts the 12-byte GLB header: magic, version 2, then the total length at offset 8,
        // equal to the file size. The count of 8 is explicit because the literal contains zero
        // bytes. What follows the header stays random.
        std::memcpy(glb.data(), "glTF\x02\x00\x00\x00", 8);
        const std::uint32_t len = static_cast<std::uint32_t>(kTotal);
        std::memcpy(glb.data() + 8, &len, 4);
        for (std::size_t i = 0; i < kTotal; i += kChunk)
            chunks.push_back(base64::encode(std::string_view(glb).substr(i, kChunk)));
        // The temporary stream closes at the end of the statement, so the file is complete before
        // dd reads it.
        std::ofstream(root / "source.glb", std::ios::binary).write(glb.data(), static_cast<std::streamsize>(glb.size()));
    }
    ~Fixture() {
        output_store::set_store_folders_override(std::nullopt);
        // The error code overload keeps a failed cleanup from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// Built on first use and shared by both benchmarks. Each calls it before its loop, so this costly
// setup is not timed.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// The reply is written into a local by reference, so the command must answer before handle
// returns; a later answer would write to a dead object.
Outcome run(shell::Shell& app, const std::string& name, Json args) {
    Outcome out;
    commands::Request req{name, std::move(args), "main", &app, [&out](Outcome o) { out = std::move(o); }};
    commands::application_registry().handle(std::move(req));
    return out;
}

// One iteration is a whole session: start, 32 appends, finish. The same sessionId ties the calls
// together and is used again by the next iteration.
void BM_ChunkedExport256MiB(benchmark::State& state) {
    Fixture& f = fixture();
    DialogShell app;
    app.answer = f.root / "out.glb";
    for (auto _ : state) {
        Outcome s = run(app, "start_model_export_save",
                        {{"sessionId", "bench"}, {"format", "glb"}, {"suggestedName", "bench"}, {"outputDir", f.root.string()},
                         {"projectName", "bench"}});
        if (!s.ok()) state.SkipWithError(s.error_text().c_str());
        // The page's request objects exist before the call; building them is not the save's work.
        state.PauseTiming();
        // Rebuilt each time because the calls below move the requests away.
        std::vector<Json> requests;
        for (const auto& c : f.chunks) requests.push_back({{"sessionId", "bench"}, {"chunkBase64", c}});
        state.ResumeTiming();
        for (auto& r : requests) run(app, "append_model_export_chunk", std::move(r));
        Outcome done = run(app, "finish_model_export_save", {{"sessionId", "bench"}});
        if (!done.ok()) state.SkipWithError(done.error_text().c_str());
    }
    // Counts the GLB's bytes, not the longer Base64, so the rate compares with that of dd.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

void BM_DdWithFlush256MiB(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string in = "if=" + (f.root / "source.glb").string();
    const std::string out = "of=" + (f.root / "dd.glb").string();
    for (auto _ : state) {
        // The block size equals kChunk, and conv=fsync makes dd flush the file before it exits, so
        // the flush is in the measured time.
        std::vector<std::string> argv{"dd", in, out, "bs=8M", "conv=fsync", "status=none"};
        std::vector<char*> a;
        // These pointers lead into the strings of `argv`, which must stay alive and unchanged
        // until the spawn; the list has to end in a null pointer.
        for (auto& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawnp(&pid, "dd", nullptr, nullptr, a.data(), environ) != 0) state.SkipWithError("dd");
        int status = 0;
        // Waits for dd to end, so the time covers starting the process as well as copying, and no
        // zombie is left behind.
        waitpid(pid, &status, 0);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

}  // namespace

// A fixed count instead of the library's own choice: both benchmarks write 5 times 256 MiB.
BENCHMARK(BM_ChunkedExport256MiB)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DdWithFlush256MiB)->Unit(benchmark::kMillisecond)->Iterations(5);
