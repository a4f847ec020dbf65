// Context tables of the subblock bit-plane coder, indexed by one byte of a
// coefficient's state word: significance contexts per subband orientation from the
// eight neighbour bits, refinement contexts, and sign contexts with their predicted
// sign from the four direct neighbours' significance and sign bits.
#pragma once

#include <array>
#include <cstdint>

namespace Kestrimond {

// Bits of a coefficient's coding state word.
inline constexpr uint32_t ZG3_ST_LR = 0x1;       // lower-right neighbour significant
inline constexpr uint32_t ZG3_ST_LL = 0x2;       // lower-left
inline constexpr uint32_t ZG3_ST_UR = 0x4;       // upper-right
inline constexpr uint32_t ZG3_ST_UL = 0x8;       // upper-left
inline constexpr uint32_t ZG3_ST_R = 0x10;       // right
inline constexpr uint32_t ZG3_ST_L = 0x20;       // left
inline constexpr uint32_t ZG3_ST_U = 0x40;       // upper
inline constexpr uint32_t ZG3_ST_D = 0x80;       // lower
inline constexpr uint32_t ZG3_ST_R_POS = 0x100;  // right neighbour significant and positive
inline constexpr uint32_t ZG3_ST_L_POS = 0x200;
inline constexpr uint32_t ZG3_ST_U_POS = 0x400;
inline constexpr uint32_t ZG3_ST_D_POS = 0x800;
inline constexpr uint32_t ZG3_ST_REFINED = 0x1000;
inline constexpr uint32_t ZG3_ST_SIG = 0x2000;

// Refinement contexts: first refinement without and with significant neighbours,
// and every later refinement.
inline constexpr uint8_t ZG3_CX_REFINE_FIRST = 14;
inline constexpr uint8_t ZG3_CX_REFINE_NEIGHBOURS = 15;
inline constexpr uint8_t ZG3_CX_REFINE_LATER = 16;

class ZG3ContextTables {
public:
  ZG3ContextTables() = delete;

  typedef std::array<uint8_t, 256> Table;

  static const Table ll_sig_cntxt;
  static const Table hl_sig_cntxt;
  static const Table hh_sig_cntxt;
  static const Table mag_refine_cntxt;
  static const Table sign_cntxt;
  static const Table est_sign;

  static const uint8_t* getSignificanceContext(unsigned subband);
};

}  // namespace Kestrimond
