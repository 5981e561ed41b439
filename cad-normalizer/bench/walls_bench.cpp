// Wall detection on seeded plans, and a writer of large plan drawings for the end-to-end
// run in run_bench.sh.
//   tarvik_cad_bench                          Google Benchmark runs
//   tarvik_cad_bench --write-dxf <file> <n>   writes a plan of n walls as ASCII DXF
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "entities.h"
#include "walls.h"

namespace {

using namespace tarvik::cad;

struct PlanLine {
  double x1, y1, x2, y2;
  int layer;  // 0 WALL, 1 内墙, 2 FURNITURE
};

// Rooms on a grid: each wall is two parallel lines 120 to 240 apart with small errors,
// every tenth one drawn twice, with furniture lines on an ignored layer between them.
std::vector<PlanLine> seeded_plan(int walls, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> len(2000, 5000), jitter(-3, 3);
  const double thick[] = {120, 200, 240};
  std::vector<PlanLine> out;
  const int per_row = std::max(1, static_cast<int>(std::sqrt(walls)));
  for (int i = 0; i < walls; ++i) {
    const double ox = (i % per_row) * 6000.0, oy = (i / per_row) * 6000.0;
    const double l = len(rng), t = thick[i % 3];
    const int layer = i % 4 == 0 ? 1 : 0;
    if (i % 2 == 0) {
      out.push_back({ox, oy, ox + l, oy + jitter(rng), layer});
      out.push_back({ox + jitter(rng), oy + t, ox + l, oy + t, layer});
    } else {
      out.push_back({ox, oy, ox + jitter(rng), oy + l, layer});
      out.push_back({ox + t, oy, ox + t + jitter(rng), oy + l, layer});
    }
    if (i % 10 == 0) out.push_back(out[out.size() - 2]);
    out.push_back({ox + 500, oy + 1000, ox + 1500, oy + 1000, 2});
  }
  return out;
}

Entities to_entities(const std::vector<PlanLine>& plan) {
  Entities e;
  e.layer_names = {"WALL", "内墙", "FURNITURE"};
  unsigned handle = 0x100;
  for (const PlanLine& l : plan) {
    Entity en;
    char id[20];
    std::snprintf(id, sizeof id, "%X", handle++);
    en.id = id;
    en.handle = handle - 1;
    en.layer = l.layer;
    en.ignored = l.layer == 2;
    en.points = {{l.x1, l.y1}, {l.x2, l.y2}};
    e.list.push_back(std::move(en));
  }
  return e;
}

void BM_DetectWalls(benchmark::State& state) {
  const Entities e = to_entities(seeded_plan(static_cast<int>(state.range(0)), 42));
  std::size_t walls = 0;
  for (auto _ : state) {
    auto w = detect_walls(e, AnalyzeOptions{});
    walls = w.size();
    benchmark::DoNotOptimize(w);
  }
  state.counters["walls"] = static_cast<double>(walls);
}
BENCHMARK(BM_DetectWalls)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

int write_dxf(const char* path, int walls) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return 1;
  std::fputs("0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1032\n9\n$INSUNITS\n70\n4\n0\nENDSEC\n"
             "0\nSECTION\n2\nTABLES\n0\nTABLE\n2\nLAYER\n70\n3\n"
             "0\nLAYER\n2\nWALL\n70\n0\n62\n7\n0\nLAYER\n2\n内墙\n70\n0\n62\n3\n0\nLAYER\n2\nFURNITURE\n70\n0\n62\n5\n"
             "0\nENDTAB\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n", f);
  const char* layers[] = {"WALL", "内墙", "FURNITURE"};
  unsigned handle = 0x100;
  for (const PlanLine& l : seeded_plan(walls, 7))
    std::fprintf(f, "0\nLINE\n5\n%X\n330\n1F\n100\nAcDbEntity\n8\n%s\n100\nAcDbLine\n10\n%.6f\n20\n%.6f\n30\n0.0\n"
                 "11\n%.6f\n21\n%.6f\n31\n0.0\n", handle++, layers[l.layer], l.x1, l.y1, l.x2, l.y2);
  std::fputs("0\nENDSEC\n0\nEOF\n", f);
  return std::fclose(f) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--write-dxf") == 0) return write_dxf(argv[2], std::atoi(argv[3]));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
