#include "zg3/zg3_cpu.h"

#include <atomic>

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#endif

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
    // LZCNT is bit 5 of ECX in the extended leaf (not every compiler's feature check names it).
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    const bool lzcnt = __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) && (ecx & (1u << 5)) != 0;
    f.lzcntBmi2 = lzcnt && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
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
