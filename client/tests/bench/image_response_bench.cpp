// A 200 MiB JSON answer with one b64_json image, from first byte to decoded
// bytes over loopback (receive into the spool, parse, candidate walk, Base64),
// and the Base64 decoder's throughput. The answer is served by a child process
// so the peak memory reported is the client's alone.

#include "lib/gateway/gateway_text.h"
#include "lib/gateway/response_spool.h"
#include "lib/http/client.h"
#include "lib/image_generation/candidates.h"
#include "lib/image_generation/extraction.h"
#include "lib/util/base64.h"
#include "runtime/runtime.h"

// GCC 12 misreads asio's coroutine frame allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <spawn.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>

using namespace corvane;
namespace ig = corvane::image_generation;
namespace gw = corvane::gateway;

namespace {

constexpr std::size_t kBodyBytes = 200u << 20;

std::string answer_body() {
    const std::string head = "{\"created\":1,\"data\":[{\"b64_json\":\"";
    const std::string tail = "\"}]}";
    const std::size_t b64_len = (kBodyBytes - head.size() - tail.size()) / 4 * 4;
    std::vector<std::uint8_t> raw(b64_len / 4 * 3);
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    std::memcpy(raw.data(), "\x89PNG\r\n\x1a\n", 8);
    std::string body = head + base64::encode(raw.data(), raw.size()) + tail;
    body.resize(kBodyBytes, ' ');
    return body;
}

struct Server {
    pid_t pid = -1;
    int port = 0;
    Server() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const std::string body = answer_body();
            httplib::Server s;
            // Served from the one buffer, without a copy per request.
            s.Get("/answer", [&](const httplib::Request&, httplib::Response& res) {
                res.set_content_provider(body.size(), "application/json",
                                         [&](size_t offset, size_t length, httplib::DataSink& sink) {
                                             return sink.write(body.data() + offset, std::min<size_t>(length, 1 << 20));
                                         });
            });
            const int p = s.bind_to_any_port("127.0.0.1");
            (void)!write(fds[1], &p, sizeof p);
            close(fds[1]);
            s.listen_after_bind();
            _exit(0);
        }
        close(fds[1]);
        if (read(fds[0], &port, sizeof port) != sizeof port) port = 0;
        close(fds[0]);
    }
    ~Server() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

class TransferBody final : public gw::BodySource {
public:
    explicit TransferBody(http::Transfer& t) : t_(t) {}
    asio::awaitable<Result<std::optional<std::string>>> chunk() override {
        auto piece = co_await t_.chunk();
        if (!piece) co_return fail(piece.error().text);
        co_return std::move(piece).value();
    }

private:
    http::Transfer& t_;
};

struct Outcome {
    std::size_t decoded = 0;
    double seconds = 0;  // from the response head to the decoded bytes
    std::string error;   // why nothing was decoded
};

asio::awaitable<Outcome> fetch_and_decode(std::string url) {
    http::Request req;
    req.url = url;
    http::Transfer t(std::move(req));
    auto head = co_await t.head();
    if (!head) co_return Outcome{0, 0, "no response head: " + head.error().text};
    const auto t0 = std::chrono::steady_clock::now();
    TransferBody body(t);
    const auto start = runtime::AppClock::now();
    // Read as the image command reads its answers.
    gw::ReceiveLimits limits;
    limits.decode_base64_over = gw::kDecodeImageBase64Over;
    auto answer = co_await gw::receive_response_body(body, head->status, gw::response_debug_headers(head->headers), start,
                                                     "/v1/images/generations", limits);
    if (!answer) co_return Outcome{0, 0, answer.error()};
    ig::ImageCandidates c;
    ig::collect_image_candidates_recursive(answer->body["data"], c);
    if (c.base64.empty()) co_return Outcome{0, 0, "no Base64 candidate"};
    // The client's own decoding step, as the answer path runs it.
    auto image = ig::decode_base64_candidate(c.base64.front(), /*take=*/true);
    if (!image) co_return Outcome{0, 0, "the candidate did not decode"};
    co_return Outcome{image->bytes.size(), std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), {}};
}

double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// `base64 -d` of the answer's Base64 text, read from a file and written to
// /dev/null: the yardstick the answer path is compared with. `cpu` gets its
// user and system time, which a busy machine stretches far less than the wall time.
double base64_tool_seconds(const std::string& text_file, double* cpu = nullptr) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, text_file.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    char arg0[] = "base64", arg1[] = "-d";
    char* argv[] = {arg0, arg1, nullptr};
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "base64", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return 0;
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
    const auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    if (cpu) *cpu = secs(ru.ru_utime) + secs(ru.ru_stime);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string base64_text_file() {
    const std::string body = answer_body();
    const std::size_t from = body.find("\"b64_json\":\"") + 12;
    const std::size_t to = body.find('"', from);
    // Named by process: other runs of this bench may share the machine.
    const std::string path = "/tmp/corvane-bench-answer-" + std::to_string(::getpid()) + ".b64";
    std::ofstream(path, std::ios::binary).write(body.data() + from, static_cast<std::streamsize>(to - from));
    return path;
}

// A field of /proc/self/status ("VmRSS", "VmHWM") in bytes, or -1.
long status_bytes(std::string_view field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
            return std::atol(line.c_str() + field.size() + 1) * 1024L;
    return -1;
}

// Resets the resident high-water mark (VmHWM) to the current resident size.
bool reset_peak_rss() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

}  // namespace

static void BM_LargeAnswerToDecodedBytes(benchmark::State& state) {
    Server server;
    if (server.port == 0) {
        state.SkipWithError("answer server did not start");
        return;
    }
    // Let the child build its body before timing.
    for (int i = 0; i < 200; ++i) {
        httplib::Client probe("127.0.0.1", server.port);
        if (probe.Head("/answer")) break;
        usleep(50'000);
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/answer";
    const std::string text_file = base64_text_file();
    std::size_t decoded = 0;
    std::vector<double> ours, tool, ours_cpu, tool_cpu;
    // Peak memory: the process's resident high-water mark during one fetch
    // and decode, less its resident size just before; the mapped spool's pages
    // count, as they are resident while mapped. The worst run is reported.
    long peak = 0;
    bool peak_known = true;
    for (auto _ : state) {
        // Paired runs, so both sides see the same machine load.
        double tc = 0;
        tool.push_back(base64_tool_seconds(text_file, &tc));
        tool_cpu.push_back(tc);
        peak_known = peak_known && reset_peak_rss();
        const long rss_before = status_bytes("VmRSS");
        // The whole process's CPU: the answer is served by the child, and the
        // runtime's threads do nothing else meanwhile.
        const double cpu0 = process_cpu_seconds();
        auto f = asio::co_spawn(asio::make_strand(runtime::get().io()), fetch_and_decode(url), asio::use_future);
        const Outcome o = f.get();
        ours_cpu.push_back(process_cpu_seconds() - cpu0);
        peak = std::max(peak, status_bytes("VmHWM") - rss_before);
        decoded = o.decoded;
        if (decoded == 0) state.SkipWithError(("fetch or decode failed: " + o.error.substr(0, 300)).c_str());
        if (tool.back() <= 0) state.SkipWithError("base64 -d failed");
        ours.push_back(o.seconds);
        state.SetIterationTime(o.seconds);
    }
    std::remove(text_file.c_str());
    state.counters["base64dMs"] = median(tool) * 1000;
    state.counters["overBase64d"] = median(tool) > 0 ? median(ours) / median(tool) : 0;
    state.counters["cpuMs"] = median(ours_cpu) * 1000;
    state.counters["base64dCpuMs"] = median(tool_cpu) * 1000;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodyBytes));
    state.counters["decodedMiB"] = static_cast<double>(decoded) / (1 << 20);
    if (!peak_known) state.SkipWithError("resident high-water mark cannot be reset");
    state.counters["bodyMiB"] = static_cast<double>(kBodyBytes) / (1 << 20);
    state.counters["peakMiB"] = static_cast<double>(peak) / (1 << 20);
    state.counters["peakOverBody"] = static_cast<double>(peak) / kBodyBytes;
}
BENCHMARK(BM_LargeAnswerToDecodedBytes)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

// The receive alone (arg 1: into a spool file), to tell transport from parsing.
asio::awaitable<double> chunks_only(std::string url, bool spool) {
    http::Request req;
    req.url = url;
    http::Transfer t(std::move(req));
    auto head = co_await t.head();
    const auto t0 = std::chrono::steady_clock::now();
    std::size_t n = 0, pieces = 0;
    std::optional<gw::TemporaryResponseFile> file;
    if (spool) file.emplace(std::move(gw::TemporaryResponseFile::create("/tmp").value()));
    while (true) {
        auto piece = co_await t.chunk();
        if (!piece || !*piece) break;
        n += (*piece)->size();
        ++pieces;
        if (file) (void)file->write(**piece);
    }
    benchmark::DoNotOptimize(n + pieces);
    co_return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

static void BM_ReceiveOnly(benchmark::State& state) {
    Server server;
    for (int i = 0; i < 200; ++i) {
        httplib::Client probe("127.0.0.1", server.port);
        if (probe.Head("/answer")) break;
        usleep(50'000);
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/answer";
    for (auto _ : state) {
        auto f = asio::co_spawn(asio::make_strand(runtime::get().io()), chunks_only(url, state.range(0) != 0), asio::use_future);
        state.SetIterationTime(f.get());
    }
}
BENCHMARK(BM_ReceiveOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();

// The parse and decode part alone, from an answer already in the spool file.
static void BM_ParseSpooledAnswer(benchmark::State& state) {
    const std::string path = "/tmp/corvane-bench-answer-" + std::to_string(::getpid()) + ".json";
    {
        const std::string body = answer_body();
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(body.data(), 1, body.size(), f);
        std::fclose(f);
    }
    for (auto _ : state) {
        auto parsed = gw::parse_newapi_response_file("/v1/images/generations", 200, nlohmann::json::object(), path,
                                                     gw::kDecodeImageBase64Over);
        if (!parsed) state.SkipWithError("parse failed");
        ig::ImageCandidates c;
        ig::collect_image_candidates_recursive((*parsed)["data"], c);
        if (c.base64.empty() || !ig::decode_base64_candidate(c.base64.front(), /*take=*/true))
            state.SkipWithError("decode failed");
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodyBytes));
}
BENCHMARK(BM_ParseSpooledAnswer)->Unit(benchmark::kMillisecond)->Iterations(3);

static void BM_Base64Decode(benchmark::State& state) {
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(state.range(0)));
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 131 + 7);
    const std::string text = base64::encode(raw.data(), raw.size());
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        if (base64::decode(text, out) != base64::Error::None) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Base64Decode)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
