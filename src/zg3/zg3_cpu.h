// Which instruction-set extensions beyond the x86-64 baseline the decoding kernels may
// use. Each kernel with a faster build asks here on every call (a band, a plane, a row),
// so that tests can restrict a process to the baseline builds and check them on a
// machine that has the extensions.
#pragma once

namespace Kestrimond {

// AVX2.
bool zg3CpuUseAVX2();
// LZCNT, BMI and BMI2.
bool zg3CpuUseLzcntBmi2();
// Everything the raw-plane kernel's fast build takes: AVX2, BMI2 and LZCNT.
bool zg3CpuUseAVX2Bmi2();

// With true, every kernel takes its baseline build from the next call on; false gives
// back what the processor has.
void zg3CpuRestrictToBaseline(bool baselineOnly);

}  // namespace Kestrimond
