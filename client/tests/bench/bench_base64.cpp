// Base64 throughput at the bridge's chunk size (4 MiB of bytes) and at a large
// image answer (64 MiB): the table codec beside the constant-time one of keys
// and credentials.

#include "lib/util/base64.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace corvane;

namespace {

// Byte i is (i * 131 + 7) mod 256, so 7, 138, 13 and so on. As 131 is odd, all 256 values occur
// before the pattern repeats, and each run gets the same input.
std::vector<std::uint8_t> bytes_of(std::size_t n) {
    std::vector<std::uint8_t> raw(n);
    for (std::size_t i = 0; i < n; ++i) raw[i] = static_cast<std::uint8_t>(i * 131 + 7);
    return raw;
}

// Decoders pass the length of their text and encoders that of the raw bytes, so rates of the two
// directions count different things: flat Base64 is about 4/3 of its bytes.
void set_rate(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_Decode(benchmark::State& state) {
    // The temporary vector lives until the end of the full expression, so the pointer stays valid
    // during the encode.
    const std::string text = base64::encode(bytes_of(static_cast<std::size_t>(state.range(0))).data(),
                                            static_cast<std::size_t>(state.range(0)));
    // Kept outside the loop, so its capacity can be reused between iterations.
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        if (base64::decode(text, out) != base64::Error::None) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    set_rate(state, text.size());
}

// What a chunk with line breaks costs: one filtered copy before decoding.
void BM_DecodeWrapped(benchmark::State& state) {
    const std::string flat = base64::encode(bytes_of(static_cast<std::size_t>(state.range(0))).data(),
                                            static_cast<std::size_t>(state.range(0)));
    std::string text;
    // 4 MiB gives 5592408 characters, so 73585 lines and 147170 bytes of line ends; append cuts
    // the last line short by itself. The rate counts the line ends too.
    for (std::size_t i = 0; i < flat.size(); i += 76) text.append(flat, i, 76).append("\r\n");
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        if (base64::decode(text, out, base64::Skip::CrLfSpace) != base64::Error::None)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    set_rate(state, text.size());
}

// Same input as BM_Decode, so the two rates can be compared directly.
void BM_DecodeSecret(benchmark::State& state) {
    const std::string text = base64::encode(bytes_of(static_cast<std::size_t>(state.range(0))).data(),
                                            static_cast<std::size_t>(state.range(0)));
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        if (base64::decode_secret(text, out) != base64::Error::None) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    set_rate(state, text.size());
}

void BM_Encode(benchmark::State& state) {
    const auto raw = bytes_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // The result is built inside the loop, so its allocation belongs to the measured time.
        std::string text = base64::encode(raw.data(), raw.size());
        benchmark::DoNotOptimize(text.data());
    }
    set_rate(state, raw.size());
}

void BM_EncodeSecret(benchmark::State& state) {
    const auto raw = bytes_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::string text = base64::encode_secret(raw.data(), raw.size());
        benchmark::DoNotOptimize(text.data());
    }
    set_rate(state, raw.size());
}

}  // namespace

// Arguments are raw byte counts before encoding: 4 << 20 is 4194304.
BENCHMARK(BM_Decode)->Arg(4 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeWrapped)->Arg(4 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeSecret)->Arg(4 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode)->Arg(4 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeSecret)->Arg(4 << 20)->Unit(benchmark::kMillisecond);
