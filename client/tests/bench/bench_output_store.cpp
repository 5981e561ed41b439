// Output store speed: saving a generation, listing pending receipts, listing a
// large project and the reference search. Real disk, real flushes.

#include "history_recovery/recovery.h"
#include "lib/output_store/receipts.h"
#include "lib/history_media/history_scan.h"
#include "lib/history_media/references.h"
#include "lib/fs/files.h"
#include "lib/output_store/folders.h"
#include "lib/output_store/save_generated.h"

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>

#include <filesystem>
#include <fstream>
#include <random>

// Measures the output store against real files in a throwaway folder tree. Each benchmark builds a
// TempStore first, which points the store at that tree, and creates its input before the loop, so
// setup stays out of the reported time. The save benchmark reports its own clock readings and
// alternates each save with an external copy and flush started through run_tool; the ratio of the
// two medians tells more than the raw time on a busy disk. The others let the library time the
// loop and vary only what is listed, searched or written.
extern char** environ;

namespace fs = std::filesystem;
using namespace corvane;

namespace {

// Keep one instance alive at a time: the destructor clears the folder override instead of
// restoring an earlier one, so an inner instance would take the redirection away from an outer
// one.
struct TempStore {
    fs::path root;
    TempStore() {
        std::random_device rd;
        root = fs::temp_directory_path() / ("corvane-bench-" + std::to_string(rd()));
        fs::create_directories(root / "home" / "Documents");
        output_store::set_store_folders_override(
            output_store::StoreFolders{{root / "home" / "Documents"}, root / "data" / output_store::kAppIdentifier});
    }
    ~TempStore() {
        // The override goes first, so the store no longer points into the tree while it is being
        // deleted.
        output_store::set_store_folders_override(std::nullopt);
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

void touch(const fs::path& p) {
    std::ofstream out(p, std::ios::binary);
    out << 'x';
}

// `cp` of the four files into a fresh folder, then `sync -f` on it: the
// yardstick for the save, which must also flush what it writes.
int run_tool(std::vector<std::string> argv) {
    // These pointers borrow the strings in argv, which is taken by value and so outlives the
    // spawn. The array must end in a null pointer.
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    pid_t pid = -1;
    // Returns an error number, not -1 with errno, hence the test against 0. The name is looked up
    // in PATH.
    if (posix_spawnp(&pid, a[0], nullptr, nullptr, a.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by signal also gives -1, so callers need only compare with 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Sorts its own copy, leaving the caller's samples in run order. Nine samples give v[4]; {1, 2, 3,
// 4} gives (2 + 3) / 2 = 2.5; an empty list gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void BM_SaveFourImagesOf8MB(benchmark::State& state) {
    TempStore store;
    std::vector<std::uint8_t> bytes(8 * 1024 * 1024);
    std::mt19937 rng(7);
    // The fixed seed repeats the same bytes in each run, and noise like this leaves a compressing
    // file system little to gain.
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    bytes[0] = 0x89;
    const fs::path sources = store.root / "cp-sources";
    fs::create_directories(sources);
    std::vector<std::string> files;
    for (int i = 1; i <= 4; ++i) {
        files.push_back((sources / (std::to_string(i) + ".png")).string());
        std::ofstream(files.back(), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                            static_cast<std::streamsize>(bytes.size()));
    }
    (void)run_tool({"sync"});
    std::vector<double> ours, tool;
    int round = 0;
    for (auto _ : state) {
        // Paired with the yardstick, so both see the same machine load.
        const fs::path dest = store.root / ("cp-" + std::to_string(round++));
        fs::create_directories(dest);
        // Started after the folder exists, so only the copy and its flush are charged to the
        // yardstick.
        auto t0 = std::chrono::steady_clock::now();
        std::vector<std::string> cp{"cp"};
        cp.insert(cp.end(), files.begin(), files.end());
        cp.push_back(dest.string());
        if (run_tool(cp) != 0 || run_tool({"sync", "-f", dest.string()}) != 0) state.SkipWithError("cp or sync failed");
        tool.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());

        // The four payload copies, 32 MiB in all, are made before the clock restarts and then
        // moved into the call, so building them is not counted as saving.
        std::vector<images::GeneratedImagePayload> imgs(4, images::GeneratedImagePayload{bytes, "image/png", "b64_json"});
        t0 = std::chrono::steady_clock::now();
        auto r = output_store::save_generated_images_to_disk(std::move(imgs), std::nullopt, "bench", std::string("p"),
                                                             nlohmann::json{{"prompt", "客厅"}});
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!r.ok()) state.SkipWithError("save failed");
        ours.push_back(took);
        // With UseManualTime this value is what gets reported; the paired cp run inside the same
        // iteration therefore does not inflate it.
        state.SetIterationTime(took);
    }
    // Stays 0 if the load average cannot be read.
    double load[1] = {0};
    (void)getloadavg(load, 1);
    state.counters["load1"] = load[0];
    state.counters["saveMs"] = median(ours) * 1000;
    state.counters["cpSyncMs"] = median(tool) * 1000;
    // A save median of 60 ms against 50 ms for the tools gives 1.2. The guard avoids dividing by
    // zero when there is no tool time.
    state.counters["overCpSync"] = median(tool) > 0 ? median(ours) / median(tool) : 0;
}
// An odd count makes the median a real sample. Nine rounds write 288 MiB through the store and as
// much again through cp.
BENCHMARK(BM_SaveFourImagesOf8MB)->Unit(benchmark::kMillisecond)->Iterations(9)->UseManualTime();

void BM_ListThousandPendingReceipts(benchmark::State& state) {
    TempStore store;
    fs::path pending = output_store::pending_generated_dir();
    for (int i = 0; i < 1000; ++i) {
        fs::path img = pending / ("img-" + std::to_string(i) + ".png");
        // The receipt names its image by path, and the 400-character prompt gives each one some
        // bulk to parse.
        nlohmann::json r{{"id", "generated-" + std::to_string(i)}, {"filePath", img.string()}, {"pendingSave", true},
                         {"historyIndexPending", false}, {"metadata", {{"prompt", std::string(400, 'p')}}}};
        (void)files::atomic_write_bytes_with_retry(output_store::receipt_path(img), r.dump());
        touch(img);
    }
    for (auto _ : state) {
        nlohmann::json list;
        if (!history_recovery::list_pending(list).ok()) state.SkipWithError("list failed");
        // The list is moved away here, which is why each iteration declares a new one. The time
        // covers both reading and arranging.
        benchmark::DoNotOptimize(history_recovery::arrange_pending(std::move(list)));
    }
}
BENCHMARK(BM_ListThousandPendingReceipts)->Unit(benchmark::kMillisecond);

void BM_ListProjectOf50000Files(benchmark::State& state) {
    TempStore store;
    fs::path p = store.root / "project";
    // 5 levels: 10 folders a level below the root, files spread over all of them.
    std::vector<fs::path> dirs{p};
    for (int level = 1; level < 5; ++level) {
        std::vector<fs::path> next;
        // Walks every folder so far, not just the newest level, so the list grows 1, 11, 33, 99,
        // 297. Some paths repeat, as the root gets d0 and d1 again; create_directories accepts
        // existing ones.
        for (const auto& d : dirs)
            for (int k = 0; k < (level == 1 ? 10 : 2); ++k) next.push_back(d / ("d" + std::to_string(k)));
        for (auto& d : next) fs::create_directories(d);
        dirs.insert(dirs.end(), next.begin(), next.end());
    }
    // Deals files out in turn: file 300 goes to dirs[300 % 297], that is dirs[3]. The running
    // number keeps names unique even where a folder is listed twice.
    for (int i = 0; i < 50000; ++i) touch(dirs[static_cast<std::size_t>(i) % dirs.size()] / ("f" + std::to_string(i) + ".png"));
    for (auto _ : state) {
        auto r = history_scan::list(p, 200);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ListProjectOf50000Files)->Unit(benchmark::kMillisecond);

void BM_ReferenceSearchOver12000Entries(benchmark::State& state) {
    TempStore store;
    fs::path base = store.root / "home" / "Downloads";
    for (int d = 0; d < 100; ++d) {
        fs::create_directories(base / ("d" + std::to_string(d)));
        // 100 folders of 130 files make 13,000 files, or 13,100 entries with the folders.
        for (int f = 0; f < 130; ++f) touch(base / ("d" + std::to_string(d)) / ("f" + std::to_string(f) + ".png"));
    }
    std::vector<fs::path> folders{base};
    // No created file has this name, so the search cannot end early on a match.
    nlohmann::json refs = nlohmann::json::array({nlohmann::json{{"name", "missing.png"}}});
    for (auto _ : state) benchmark::DoNotOptimize(history_media::resolve_history_reference_images(refs, folders));
}
BENCHMARK(BM_ReferenceSearchOver12000Entries)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {
void BM_AtomicWrite8MB(benchmark::State& state) {
    TempStore store;
    std::string bytes(8 * 1024 * 1024, 'x');
    // Gives each iteration a new file name, since the NoReplace commit must not meet a file left
    // by the previous one.
    int i = 0;
    for (auto _ : state)
        (void)files::atomic_write_bytes_with_retry(store.root / ("a" + std::to_string(i++) + ".png"), bytes,
                                                          files::Commit::NoReplace);
}
BENCHMARK(BM_AtomicWrite8MB)->Unit(benchmark::kMillisecond)->Iterations(8);
}  // namespace
