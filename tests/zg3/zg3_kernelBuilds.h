// Kernels with faster builds for some processors are tested twice: with the builds this
// processor allows, and restricted to the x86-64 baseline builds (which a machine with
// the extensions would otherwise never run).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "zg3/zg3_cpu.h"

namespace kxt {

class ZG3KernelBuilds : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override { Kestrimond::zg3CpuRestrictToBaseline(GetParam()); }
  void TearDown() override { Kestrimond::zg3CpuRestrictToBaseline(false); }
};

inline std::string zg3KernelBuildName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "Baseline" : "ThisProcessor";
}

}  // namespace kxt
