// Test-side colour transform of ZG3/ZG4 coefficients: the reversible integer lifting
// in 14-bit fixed point that turns the first three bands into Y, I and Q, and its
// inverse, both evaluated in 64 bits so that no input range needs a special path.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kxt {

// In place over count samples of the three bands.
void zg3ForwardColorTransform(int32_t* band0, int32_t* band1, int32_t* band2, size_t count);
// Leaves a sample whose three values are all 0 as it is (the forward transform maps
// only (0, 0, 0) there).
void zg3ReferenceInverseColorTransform(int32_t* band0, int32_t* band1, int32_t* band2, size_t count);

}  // namespace kxt
