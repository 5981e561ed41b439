// A 256 MiB GLB saved from the building editor's frame through the real
// window's bridge (frame -> main document -> bridge -> native commands), beside
// `dd bs=8M conv=fsync` of the same bytes into the same folder, in alternating
// runs under one private Xvfb.
// Run: build/client/tests/corvane_export_bench [runs] [--breakdown] [--mib N] [--paused] [--from-bytes]
//
// The save is timed inside the frame with performance.now() from the start
// request to the finish answer; dd from spawn to exit. With --breakdown, the
// parts of the path are timed on their own: reading the slices as data URLs,
// the bridge crossing alone (a chunk refused for its session id after it has
// been read), crossing plus decoding (refused for an unknown session), the
// full append, and, where the web process writes, the whole-buffer path's
// writes, notes and finish in the main document. With --paused the editor is told it is hidden, as the host
// does when another mode is shown, so its 3D view stops drawing (a software
// renderer here) and only the save's own work is timed. With --from-bytes the
// save slices the exporter's bytes instead of reading a blob back (a copy of
// its own for each save, made before the clock starts: the save may take the
// buffer over).

#include "harness.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

extern char** environ;

using namespace corvane::e2e;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::uint64_t kTotal = 256ull << 20;

// An empty level in a project whose output folder exists, then the editor opened.
std::string open_editor(const fs::path& project_dir) {
    return stored_editor_scene({.walls = 0}) + signed_in_workspace(WorkspaceProject{"bench", project_dir.string()}) + open_editor_mode() +
           "return true;";
}

double run_dd(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::remove(to, ec);
    std::vector<std::string> argv{"dd", "if=" + from.string(), "of=" + to.string(), "bs=8M", "conv=fsync",
                                  "status=none"};
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    const auto t0 = Clock::now();
    pid_t pid = -1;
    if (posix_spawnp(&pid, "dd", nullptr, nullptr, a.data(), environ) != 0) throw std::runtime_error("cannot run dd");
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("dd failed");
    if (fs::file_size(to) != kTotal) throw std::runtime_error("dd wrote a short file");
    return ms;
}

bool g_from_bytes = false;

double run_save(Client& client, const fs::path& target) {
    std::error_code ec;
    fs::remove(target, ec);
    if (client.request({{"op", "dialogs"}, {"answers", Json::array({target.string()})}})["ok"] != true)
        throw std::runtime_error("the dialog answer was not taken");
    const Json r = client.eval(in_editor(std::string("return await w.__exportBench.save('bench', ") +
                                         (g_from_bytes ? "true" : "false") + ");"));
    if (!r.is_object() || !r["result"].is_object() || r["result"].value("size", 0ull) != kTotal)
        throw std::runtime_error("the save did not finish: " + r.dump().substr(0, 400));
    if (fs::file_size(target) != kTotal) throw std::runtime_error("the saved file has the wrong size");
    return r["ms"].get<double>();
}

// Each part of the path on its own, 64 slices of 4 MiB each time.
void breakdown(Client& client) {
    const Json read = client.eval(in_editor("return await w.__exportBench.readOnly();"));
    std::printf("  read %llu slices as data URLs in the frame: %.0f ms\n", (unsigned long long)(kTotal >> 22), read["ms"].get<double>());
    const Json v = client.eval(in_editor("return await w.__exportBench.readVariants();"));
    std::printf("  one slice: as a data URL %.0f ms, as an ArrayBuffer %.0f ms, encoded with toBase64 %s ms (same text: %s); "
                "a data URL of a 4 MiB blob of its own %.0f ms\n",
                v["dataUrl"].get<double>(), v["buffer"].get<double>(), v["encode"].dump().c_str(),
                v["same"].dump().c_str(), v["smallBlob"].get<double>());
    const Json parts = client.eval(in_editor(R"JS(
        const chunk = await w.__exportBench.firstSlice();
        const { invoke } = await import('/js/bridge.js');
        const time = async (args, expect) => {
          const t0 = performance.now();
          for (let i = 0; i < 64; i++) {
            try { await invoke('append_model_export_chunk', args); } catch (e) {
              if (!String(e).includes(expect)) throw new Error(String(e));
            }
          }
          return performance.now() - t0;
        };
        let t0 = performance.now();
        for (let i = 0; i < 64; i++) structuredClone({ type: 'x', requestId: 'r', payload: { sessionId: 's', chunkBase64: chunk } });
        const clone = performance.now() - t0;
        t0 = performance.now();
        for (let i = 0; i < 64; i++) JSON.stringify({ kind: 'invoke', cmd: 'c', args: { sessionId: 's', chunkBase64: chunk }, id: i });
        const stringify = performance.now() - t0;
        const crossing = await time({ sessionId: '', chunkBase64: chunk }, '录像会话标识无效');
        const decoding = await time({ sessionId: 'nosuch', chunkBase64: chunk }, '模型导出会话不存在');
        return { clone, stringify, crossing, decoding };)JS"));
    std::printf("  structured clone of a chunk message (frame to main document), 64 times: %.0f ms\n",
                parts["clone"].get<double>());
    std::printf("  JSON.stringify of a bridge message, 64 times: %.0f ms\n", parts["stringify"].get<double>());
    std::printf("  64 chunks across the bridge, refused before decoding: %.0f ms\n", parts["crossing"].get<double>());
    std::printf("  64 chunks across the bridge and decoded, refused at the session lookup: %.0f ms\n",
                parts["decoding"].get<double>());
    const Json host = client.eval(in_editor("return await w.__exportBench.hostChunks(64);"));
    std::printf("  64 chunks from the frame through the host's handler, refused at the session lookup: %.0f ms\n",
                host.get<double>());
    const Json bin = client.eval(in_editor("return await w.__exportBench.binaryParts(64);"));
    std::printf("binary path, 64 slices of 4 MiB each:\n");
    std::printf("  read from the blob as ArrayBuffers: %.0f ms\n", bin["read"].get<double>());
    std::printf("  copied out of the exporter's bytes: %.0f ms\n", bin["copy"].get<double>());
    std::printf("  copied and handed over to the main document, answered by its handler: %.0f ms\n",
                bin["hop"].get<double>());
    std::printf("  posted by the main document to the upload route, body read natively, refused at the session lookup: %.0f ms\n",
                bin["upload"].get<double>());
}

// The whole-buffer path's parts in the main document, on a real session into `target`: the
// extension's writes of views of one buffer, the counting notes (each copies its slice into the
// temporary and starts its writeback), and the finish (seal, format check, flush, rename); then
// the same 64 slices with the note of each in flight while the next is written.
void whole_breakdown(Client& client, const fs::path& target) {
    for (const bool overlap : {false, true}) {
        std::error_code ec;
        fs::remove(target, ec);
        if (client.request({{"op", "dialogs"}, {"answers", Json::array({target.string()})}})["ok"] != true)
            throw std::runtime_error("the dialog answer was not taken");
        const Json r = client.eval("const size = " + std::to_string(kTotal) + "; const overlap = " +
                                   (overlap ? "true" : "false") + ";" + R"JS(
            const { invoke } = await import('/js/bridge.js');
            const bytes = new Uint8Array(size);
            for (let i = 0; i < size; i += 4096) bytes[i] = i & 255;
            bytes.set([0x67, 0x6c, 0x54, 0x46, 2, 0, 0, 0]);
            new DataView(bytes.buffer).setUint32(8, size, true);
            const t0 = performance.now();
            const start = await invoke('start_model_export_save', { sessionId: 'parts', format: 'glb', suggestedName: 'parts', outputDir: null, projectName: 'p' });
            const t1 = performance.now();
            if (!start.directWrite) return 'no direct write';
            let write = 0, note = 0, pending = null;
            const slice = 4194304;
            for (let offset = 0; offset < size; offset += slice) {
              const w0 = performance.now();
              const failed = window.__corvaneSaveWrite('parts', offset, bytes.subarray(offset, Math.min(offset + slice, size)));
              if (failed) throw new Error(failed);
              const w1 = performance.now();
              write += w1 - w0;
              if (pending) await pending;
              const noted = invoke('note_model_export_written', { sessionId: 'parts', uploadToken: start.uploadToken, offset, length: Math.min(slice, size - offset) });
              if (overlap) pending = noted;
              else await noted;
              note += performance.now() - w1;
            }
            if (pending) await pending;
            const t2 = performance.now();
            const finished = await invoke('finish_model_export_save', { sessionId: 'parts' });
            const t3 = performance.now();
            return { start: t1 - t0, write, note, slices: t2 - t1, finish: t3 - t2, size: finished.size };)JS");
        if (!r.is_object() || r.value("size", 0ull) != kTotal) throw std::runtime_error("the parts did not finish: " + r.dump());
        std::printf("  %s: start %.0f ms; %llu writes of views of one buffer %.0f ms, notes (count, copy, writeback "
                    "started) %.0f ms (slices %.0f ms); finish (seal, check, flush, rename) %.0f ms\n",
                    overlap ? "each note in flight while the next slice is written" : "one slice at a time",
                    r["start"].get<double>(), (unsigned long long)((kTotal + 4194303) >> 22), r["write"].get<double>(),
                    r["note"].get<double>(), r["slices"].get<double>(), r["finish"].get<double>());
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int runs = 5;
    bool parts = false, paused = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--breakdown") == 0) parts = true;
        else if (std::strcmp(argv[i], "--paused") == 0) paused = true;
        else if (std::strcmp(argv[i], "--from-bytes") == 0) g_from_bytes = true;
        else if (std::strcmp(argv[i], "--mib") == 0 && i + 1 < argc) kTotal = std::stoull(argv[++i]) << 20;
        else runs = std::max(1, std::atoi(argv[i]));
    }
    return run_benchmark([&] {
        Display display;
        // The bench page beside the editor's own export modules.
        const auto resources =
            resources_with_editor_page(source_dir() / "client" / "tests" / "e2e" / "pages" / "export_bench.js", "bench-saves");
        Client client(display.name(), {{"CORVANE_RESOURCE_DIR", resources->path.string()}});
        const fs::path project = client.home() / "project";
        const fs::path folder = client.home() / "exports";
        fs::create_directories(project);
        fs::create_directories(folder);
        const fs::path target = folder / "bench.glb";
        const fs::path copy = folder / "dd.glb";

        if (client.eval(open_editor(project)) != true) throw std::runtime_error("the editor did not open");
        if (wait_until([&] { return client.eval(in_editor("return true;")); }, 90s) != true)
            throw std::runtime_error("the editor did not get ready: " + client.stderr_text());
        client.eval(in_editor(editor_module_loader("bench-saves")));
        if (wait_until([&] { return client.eval(in_editor("return !!w.__exportBench;")); }, 20s) != true)
            throw std::runtime_error("the bench page did not load");
        if (client.eval(in_editor("return w.__exportBench.prepare(" + std::to_string(kTotal) + ");")) != kTotal)
            throw std::runtime_error("the blob was not made");

        if (paused) {
            client.eval(in_editor(R"JS(
                w.postMessage({ type: 'host:tarvik2-visibility', payload: { visible: false } }, location.origin);
                return true;)JS"));
        }
        const bool direct = client.eval("return typeof window.__corvaneSaveWrite === 'function';") == true;
        // Which saves handed the exporter's buffer over whole.
        client.eval(R"JS(
            window.__benchWhole = 0;
            window.addEventListener('message', (e) => { if (e.data?.type === 'tarvik2:model-export-bytes') window.__benchWhole += 1; });
            return true;)JS");
        std::printf("3D view %s; saving from %s; slices %s; load average at start: %s\n", paused ? "paused" : "drawing",
                    g_from_bytes ? "the exporter's bytes" : "a blob",
                    direct ? "written by the web process (extension)" : "posted to the upload route",
                    load_average().c_str());
        if (parts) {
            std::printf("breakdown:\n");
            breakdown(client);
            if (direct) {
                std::printf("whole-buffer path, in the main document (load %s):\n", load_average().c_str());
                whole_breakdown(client, target);
            }
        }
        // One unmeasured run of each warms caches and the page's code.
        std::printf("warm-up: save %.0f ms, ", run_save(client, target));
        std::printf("dd %.0f ms\n", run_dd(target, copy));
        std::vector<double> saves, dds, ratios;
        for (int i = 0; i < runs; ++i) {
            double s = 0, d = 0;
            if (i % 2 == 0) {
                s = run_save(client, target);
                d = run_dd(target, copy);
            } else {
                d = run_dd(target, copy);
                s = run_save(client, target);
            }
            saves.push_back(s);
            dds.push_back(d);
            ratios.push_back(s / d);
            std::printf("run %d: save through the bridge %.0f ms, dd %.0f ms: %.2fx\n", i + 1, s, d, s / d);
        }
        std::printf("median: save %.0f ms, dd %.0f ms; median ratio %.2fx (aim at most 2x)\n", median(saves),
                    median(dds), median(ratios));
        std::printf("saves whose buffer went to the main document whole: %s of %d\n",
                    client.eval("return window.__benchWhole;").dump().c_str(), runs + 1);
        std::printf("load average at end: %s\n", load_average().c_str());
        close_client(client);
    });
}
