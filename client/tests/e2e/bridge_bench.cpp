// Round trips through the real window's bridge: page -> relay -> native
// handler -> registry -> reply. Run: build/client/tests/corvane_bridge_bench
// Prints milliseconds measured inside the page with performance.now().

#include "harness.h"

#include <cstdio>

using namespace corvane::e2e;

// Times bridge calls from inside the page and prints the averages. One script is built with the
// call count from the first argument, or 1000 without one, and does 50 untimed warm-up calls
// before its timed phases. Those run one after another, so they do not compete with each other,
// and their timings come back in a single JSON object.
int main(int argc, char** argv) {
    const int small = argc > 1 ? std::atoi(argv[1]) : 1000;
    return run_benchmark([&] {
        Display display;
        Client client(display.name());
        const std::string js = "const N = " + std::to_string(small) + ";" + R"JS(
            const b = window.__CORVANE__;
            for (let i = 0; i < 50; i++) await b.invoke("__test_echo", { value: i });  // warm-up
            let t = performance.now();
            for (let i = 0; i < N; i++) await b.invoke("__test_echo", { value: { i, name: "thumb.png" } });
            const sequential = performance.now() - t;
            t = performance.now();
            await Promise.all(Array.from({ length: N }, (_, i) => b.invoke("__test_echo", { value: i })));
            const concurrent = performance.now() - t;
            t = performance.now();
            for (let i = 0; i < N; i++) await b.invoke("__test_async_echo", { value: i });
            const asyncSequential = performance.now() - t;
            const big = [];
            for (let k = 0; k < 5; k++) {
              t = performance.now();
              const s = await b.invoke("__test_text", { size: 10 * 1024 * 1024 });
              big.push(performance.now() - t);
              if (s.length !== 10 * 1024 * 1024) throw new Error("short reply " + s.length);
            }
            big.sort((x, y) => x - y);
            return { sequential, concurrent, asyncSequential, bigMedian: big[2], bigMin: big[0] };)JS";
        // One eval covers all phases, so the harness's own round trip stays outside the timed
        // spans.
        Json r = client.eval(js);
        std::printf("small invokes, sequential (sync command): %d in %.1f ms = %.3f ms per round trip\n", small,
                    r["sequential"].get<double>(), r["sequential"].get<double>() / small);
        // This phase sends a bare number while the sync one sends an object, so the two differ in
        // payload as well as command.
        std::printf("small invokes, sequential (async command): %d in %.1f ms = %.3f ms per round trip\n", small,
                    r["asyncSequential"].get<double>(), r["asyncSequential"].get<double>() / small);
        // The calls overlap, so this is total time divided by count, not the latency of one call:
        // 1000 in 200 ms gives 0.200.
        std::printf("small invokes, all at once: %d in %.1f ms = %.3f ms each\n", small,
                    r["concurrent"].get<double>(), r["concurrent"].get<double>() / small);
        // The five samples are sorted ascending, so index 2 is the median and index 0 the best.
        std::printf("10 MB string reply: median %.1f ms, best %.1f ms (5 runs)\n", r["bigMedian"].get<double>(),
                    r["bigMin"].get<double>());
        // Runs while the display still exists; client is then destroyed before display, in reverse
        // order of declaration.
        close_client(client);
    });
}
