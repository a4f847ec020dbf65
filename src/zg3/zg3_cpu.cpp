#include "zg3/zg3_cpu.h"

#include <atomic>

namespace Kestrimond {

namespace {

struct Features {
  bool avx2 = false;
  bool lzcntBmi2 = false;
};

const Features& detected() {
  static const Features features = [] {
    Features f;
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();  // a static initialiser elsewhere may get here first
    f.avx2 = __builtin_cpu_supports("avx2");
    f.lzcntBmi2 = __builtin_cpu_supports("lzcnt") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
#endif
    return f;
  }();
  return features;
}

std::atomic<bool> g_baselineOnly{false};

bool allowed() { return !g_baselineOnly.load(std::memory_order_relaxed); }

}  // namespace

bool zg3CpuUseAVX2() { return allowed() && detected().avx2; }

bool zg3CpuUseLzcntBmi2() { return allowed() && detected().lzcntBmi2; }

bool zg3CpuUseAVX2Bmi2() { return allowed() && detected().avx2 && detected().lzcntBmi2; }

void zg3CpuRestrictToBaseline(bool baselineOnly) { g_baselineOnly.store(baselineOnly, std::memory_order_relaxed); }

}  // namespace Kestrimond
