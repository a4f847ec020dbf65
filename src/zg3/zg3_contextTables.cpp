/*
 * Fills six 256-entry lookup tables through constexpr functions, so the coder turns neighbour
 * state into a context with one index. The significance tables count significant neighbours by
 * direction and rank the counts. The two sign tables come from one template, so the context and
 * the predicted sign of an index always belong together.
 */
#include "zg3/zg3_contextTables.h"

namespace Kestrimond {

namespace {

typedef ZG3ContextTables::Table Table;

constexpr int countBits(unsigned v) {
  int n = 0;
  for (; v; v &= v - 1) ++n;
  return n;
}

// h: left and right neighbours, v: upper and lower, d: the four diagonals.
constexpr uint8_t llContext(int h, int v, int d) {
  if (h == 2) return 8;
  if (h == 1) return v >= 1 ? 7 : d >= 1 ? 6 : 5;
  if (v == 2) return 4;
  if (v == 1) return 3;
  return d >= 2 ? 2 : d == 1 ? 1 : 0;
}

constexpr uint8_t hhContext(int h, int v, int d) {
  const int hv = h + v;
  if (d >= 3) return 8;
  if (d == 2) return hv >= 1 ? 7 : 6;
  if (d == 1) return hv >= 2 ? 5 : hv == 1 ? 4 : 3;
  return hv >= 2 ? 2 : hv == 1 ? 1 : 0;
}

template <int Kind>
constexpr Table makeSignificance() {
  Table t{};
  for (unsigned i = 0; i < 256; ++i) {
    const int d = countBits(i & 0x0F);
    const int h = countBits(i & (ZG3_ST_R | ZG3_ST_L));
    const int v = countBits(i & (ZG3_ST_U | ZG3_ST_D));
    // The second kind reuses the first ranking with h and v swapped, so vertical neighbours weigh
    // most there.
    t[i] = Kind == 0 ? llContext(h, v, d) : Kind == 1 ? llContext(v, h, d) : hhContext(h, v, d);
  }
  return t;
}

constexpr Table makeRefinement() {
  Table t{};
  for (unsigned i = 0; i < 256; ++i) t[i] = i == 0 ? ZG3_CX_REFINE_FIRST : ZG3_CX_REFINE_NEIGHBOURS;
  return t;
}

// Index bits: 0 right, 1 left, 2 upper, 3 lower significant; 4-7 the same positive.
constexpr int contribution(unsigned i, unsigned sigBit) {
  if (!(i & (1u << sigBit))) return 0;
  return (i & (1u << (sigBit + 4))) ? 1 : -1;
}

constexpr int clamp1(int x) { return x > 1 ? 1 : x < -1 ? -1 : x; }

// The index is bits 4 to 11 of the state word, shifted down by 4.
template <bool Predicted>
constexpr Table makeSign() {
  Table t{};
  for (unsigned i = 0; i < 256; ++i) {
    int h = clamp1(contribution(i, 0) + contribution(i, 1));
    int v = clamp1(contribution(i, 2) + contribution(i, 3));
    // The table is symmetric under negating both: (-h, -v) uses the context of (h, v)
    // with the opposite predicted sign.
    uint8_t flip = 0;
    if (h < 0 || (h == 0 && v < 0)) {
      h = -h;
      v = -v;
      flip = 1;
    }
    // By now h is 0 or 1, which gives contexts 9 and 10 for h = 0 and 11 to 13 for h = 1. For
    // example h = -1, v = 1 became h = 1, v = -1: context 11 with flip 1.
    const uint8_t context = h == 1 ? static_cast<uint8_t>(12 + v) : static_cast<uint8_t>(9 + v);
    t[i] = Predicted ? flip : context;
  }
  return t;
}

}  // namespace

const Table ZG3ContextTables::ll_sig_cntxt = makeSignificance<0>();
const Table ZG3ContextTables::hl_sig_cntxt = makeSignificance<1>();
const Table ZG3ContextTables::hh_sig_cntxt = makeSignificance<2>();
const Table ZG3ContextTables::mag_refine_cntxt = makeRefinement();
const Table ZG3ContextTables::sign_cntxt = makeSign<false>();
const Table ZG3ContextTables::est_sign = makeSign<true>();

const uint8_t* ZG3ContextTables::getSignificanceContext(unsigned subband) {
  // Handled first because subband - 1 would wrap for 0 and select the hh table. After that 2, 6,
  // 10 take hl, 4, 8, 12 take hh and the rest ll.
  if (subband == 0) return ll_sig_cntxt.data();
  switch ((subband - 1) % 4) {
    case 1:
      return hl_sig_cntxt.data();
    case 3:
      return hh_sig_cntxt.data();
    default:
      return ll_sig_cntxt.data();
  }
}

}  // namespace Kestrimond
