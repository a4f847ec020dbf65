/*
 * Chooses how many planes of each component to keep so that the most valuable bytes fit a target
 * size. A component offers its planes in groups, each with a size and a slope, its value per byte,
 * and moves its truncation point as groups are accepted. The one-pass algorithm holds all
 * components and takes the steepest groups from a heap. The two-pass ones tally bytes per 16-bit
 * slope code, pick a threshold code, then see the same components again in the same order and
 * write them at once.
 */
#include "zorbel/writers/zg3_rateAllocation.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>
#include <set>

#include "zg3/zg3_planeLengthCode.h"
#include "zg3/zg3_status.h"

namespace Kestrimond {

namespace {

// Either flag is enough for a plane to be written; the test is for a non-zero overlap, not for
// both bits.
constexpr uint8_t kKept = ZG3PlaneData::FLAG_PRESENT | ZG3PlaneData::FLAG_SET;

// Turns a code back into a slope with the lost low bits as zeros, so for positive slopes the
// result is at most the original.
float codeValue(uint16_t code) { return std::bit_cast<float>(uint32_t(code) << 16); }

// Run-code bytes with a run of length 0 counted as a code too.
int64_t runBytes(int64_t r) { return r <= 0 ? 0 : int64_t(zg3RunCodeBytes(uint64_t(r))); }

// Stops at 0, since the unsigned difference would otherwise wrap to a huge budget.
uint64_t budgetAfter(uint64_t budget, uint64_t size) { return budget > size ? budget - size : 0; }

// One more than a target, for the budgets that must admit a group the size of it.
uint64_t budgetOf(int64_t target) { return target < 0 ? 0 : uint64_t(target) + 1; }

// Rounds down, exactly: the floating-point root may be off by a little for large values, so it is
// stepped down and then up until r * r <= n < (r + 1) * (r + 1). For 1004000 the result is 1001.
unsigned __int128 isqrt(unsigned __int128 n) {
  unsigned __int128 r = static_cast<unsigned __int128>(std::sqrt(static_cast<long double>(n)));
  while (r > 0 && r * r > n) --r;
  while ((r + 1) * (r + 1) <= n) ++r;
  return r;
}

// Max-heap of groups by slope; equal slopes never overtake each other. Grows by 5000
// entries at a time.
class SlopeHeap {
public:
  // Takes ownership of the group and sifts it up past smaller slopes. False means that memory ran
  // out.
  bool push(std::unique_ptr<Conglomeration> g) {
    try {
      if (items.size() == items.capacity()) items.reserve(items.capacity() + 5000);
      items.push_back(std::move(g));
    } catch (const std::bad_alloc&) {
      return false;
    }
    size_t i = items.size() - 1;
    while (i > 0) {
      const size_t parent = (i - 1) / 2;
      // Stops at an equal slope as well, so a newcomer stays below a parent of the same slope.
      if (!(items[parent]->slope < items[i]->slope)) break;
      std::swap(items[parent], items[i]);
      i = parent;
    }
    return true;
  }
  // The heap must not be empty.
  std::unique_ptr<Conglomeration> pop() {
    std::unique_ptr<Conglomeration> top = std::move(items.front());
    // The last item fills the root and sinks to its place. With a single item this moves the
    // emptied slot onto itself and pop_back removes it.
    items.front() = std::move(items.back());
    items.pop_back();
    size_t i = 0;
    for (;;) {
      size_t c = 2 * i + 1;
      if (c >= items.size()) break;
      // Sinking along the steeper child keeps the parent at least as steep as both.
      if (c + 1 < items.size() && items[c]->slope < items[c + 1]->slope) ++c;
      if (!(items[i]->slope < items[c]->slope)) break;
      std::swap(items[i], items[c]);
      i = c;
    }
    return top;
  }
  bool empty() const { return items.empty(); }

private:
  std::vector<std::unique_ptr<Conglomeration>> items;
};

}  // namespace

// An empty run needs no code at all, so it is kept away from the length code.
uint32_t zg3RunCodeBytes(uint64_t r) { return r == 0 ? 0 : zg3LengthCodeBytes(r); }

// Keeps the sign, the exponent and 7 mantissa bits of the float. 3.14159 is 0x40490FDB, so its
// code is 0x4049, which reads back as 3.140625. Nearby slopes share a code and are treated as
// equal by the two-pass tables.
uint16_t zg3SlopeCode(double slope) { return uint16_t(std::bit_cast<uint32_t>(float(slope)) >> 16); }

// Lists all 65536 codes from the steepest slope to the flattest, with rank as the inverse lookup.
// The table is built once, on first use.
const ZG3SlopeCodeOrder& ZG3SlopeCodeOrder::get() {
  static const ZG3SlopeCodeOrder table = [] {
    ZG3SlopeCodeOrder t;
    for (uint32_t c = 0; c < 65536; ++c) t.order[c] = uint16_t(c);
    std::stable_sort(t.order.begin(), t.order.end(), [](uint16_t a, uint16_t b) {
      const float fa = codeValue(a), fb = codeValue(b);
      const bool na = std::isnan(fa), nb = std::isnan(fb);
      // NaN compares false with everything, which would break the ordering the sort relies on, so
      // the NaN codes are put at the end explicitly.
      if (na || nb) return !na && nb;
      if (fa != fb) return fa > fb;
      return a < b;  // +0 (code 0) before -0 (code 0x8000)
    });
    for (uint32_t i = 0; i < 65536; ++i) t.rank[t.order[i]] = uint16_t(i);
    return t;
  }();
  return table;
}

// Estimates the size of skip codes by linear interpolation over five points. With q 240000 and
// 8000 components the points are (0, 5), (1000, 15), (15491, 122), (240000, 1000) and (1680000,
// 50). A target of 500 gives 5 + 500 * 10 / 1000 = 10, and 100000 gives 122 + 330 = 452. The
// 128-bit type keeps the products from overflowing.
int64_t zg3SkipExcessEstimate(const ZG3ImageInfo& info, uint64_t componentCount, int64_t target) {
  using I = __int128;
  I q = I(info.width) * I(info.height) * I(info.numBands) * I(info.getNumPrecisionBitsOfRange()) / 100;
  I y3 = I(componentCount >> 3);
  // The floor keeps the x values strictly rising (0, 1000, 1001, 1004, 7028), so no segment has
  // zero width to divide by.
  if (q < 1004) {
    q = 1004;
    y3 = 15;
  }
  const I x[5] = {0, 1000, I(isqrt(static_cast<unsigned __int128>(1000 * q))), q, 7 * q};
  const I y[5] = {5, 15, I(isqrt(static_cast<unsigned __int128>(15 * y3))), y3, 50};
  const I m = target < 0 ? 0 : target;
  // Beyond the last point the estimate stays at 50.
  if (m >= x[4]) return 50;
  int o = 0;
  while (o < 3 && m >= x[o + 1]) ++o;
  const I v = y[o] + (m - x[o]) * (y[o + 1] - y[o]) / (x[o + 1] - x[o]);
  return v > INT64_MAX ? INT64_MAX : int64_t(v);
}

// ---------------------------------------------------------------- components

OptComponent::OptComponent(const ZG3ImageInfo& info, const ZG3PlaneDesc& desc, ZG3PlaneData* from, ZG3OptAlg& alg)
    : info(info), desc(desc), alg(alg) {
  // The planes are moved out of the caller's array of 32, which is left with emptied entries.
  for (int p = 0; p < 32; ++p) planes[p] = std::move(from[p]);
  // Looks at the value flag alone, so a plane that isReal leaves out can still be the first valued
  // one.
  for (int p = 0; p < 32; ++p) {
    if (planes[p].flags & ZG3PlaneData::FLAG_SET) {
      firstValuedPlane = p;
      break;
    }
  }
  // What the plane writer adds to every plane besides its code and bytes: the key id
  // and, when the written image stores them, the value.
  const ZG3ImageInfo* target = alg.getTargetInfo();
  overhead = info.keyIdBytes + ((target ? target->optimizable : info.optimizable) ? 2u : 0u);
}

// Decides which planes are charged and grouped. In client mode a plane that is already present
// costs nothing more, so only valued planes that are still absent count.
bool OptComponent::isReal(int p) const {
  const uint8_t f = planes[p].flags;
  if (alg.getIsClientOpt()) return (f & ZG3PlaneData::FLAG_SET) && !(f & ZG3PlaneData::FLAG_PRESENT);
  return (f & ZG3PlaneData::FLAG_SET) != 0;
}

// Returns 32 when no real plane is left. passedOver is the one byte a gap costs, whatever its
// length: from 2 to 5 it is 1, from 2 to 3 it is 0. A start of -1 begins at plane 0.
int OptComponent::nextRealPlane(int from, int& passedOver) const {
  for (int p = std::max(from + 1, 0); p < 32; ++p) {
    if (isReal(p)) {
      passedOver = p > from + 1 ? 1 : 0;
      return p;
    }
  }
  passedOver = 0;
  return 32;
}

// In client mode only the plane's data counts. Otherwise the plane pays for its bytes, the fixed
// overhead, the gap before it and its own length code.
uint64_t OptComponent::planeCost(int p, int passedOver) const {
  const uint64_t length = planes[p].length;
  if (alg.getIsClientOpt()) return length;
  return length + overhead + uint64_t(passedOver) + zg3LengthCodeBytes(length);
}

// Forms the group that follows plane from: it starts at the next real plane and grows while later
// planes raise the average slope. With costs 10, 10, 10 and values 20, 50, 5 it starts at slope 2,
// takes the second plane because 5 >= 2 and reaches 70 / 20 = 3.5, then stops short of the third
// at 0.5. Null means no real plane is left or the first one exceeds the budget.
std::unique_ptr<Conglomeration> OptComponent::conglomerationAt(int from, uint64_t budget) {
  int passed = 0;
  const int p = nextRealPlane(from, passed);
  if (p >= 32) return nullptr;
  auto weighted = [this](int plane) {
    ZG3PlaneDesc d = desc;
    d.plane = uint8_t(plane);
    return double(alg.computeWeightedMSE(planes[plane].value, d));
  };
  uint64_t e = planeCost(p, passed);
  if (e > budget) return nullptr;
  double value = weighted(p);
  int end = p;
  double slope = value / double(e);
  uint16_t code = zg3SlopeCode(slope);
  uint64_t h = 0;
  double t = 0;
  // h and t collect planes not yet accepted, so a poor plane can still join when a better one
  // behind it lifts the run's average.
  for (int q = nextRealPlane(p, passed); q < 32; q = nextRealPlane(q, passed)) {
    h += planeCost(q, passed);
    t += weighted(q);
    if (e + h > budget) break;
    const double s = t / double(h);
    // Runs with the same code are merged too, as the tables could not tell them apart.
    if (s >= slope || zg3SlopeCode(s) == code) {
      end = q;
      value += t;
      e += h;
      t = 0;
      h = 0;
      slope = value / double(e);
      code = zg3SlopeCode(slope);
    }
  }
  // A negative slope would sort among the negative codes. Such a group takes the rest of the
  // component instead and is offered at slope 0, provided the pending planes fit the budget as
  // well.
  if (slope < 0) {
    if (e + h > budget) return nullptr;
    e += h;
    end = 31;
    slope = 0;
    code = 0;
  }
  std::unique_ptr<Conglomeration> g(new (std::nothrow) Conglomeration);
  if (!g) return nullptr;
  // Only a proposal: truncationPoint stays put until nextConglomeration accepts the group.
  groupEnd = end;
  g->component = this;
  g->slope = slope;
  g->code = code;
  g->size = e;
  return g;
}

// Accepts the current group by moving the truncation point to its end, then proposes the one after
// it. It must be called for an accepted group even if no further one is wanted.
std::unique_ptr<Conglomeration> OptComponent::nextConglomeration(uint64_t budget) {
  truncationPoint = groupEnd;
  return conglomerationAt(truncationPoint, budget);
}

// Proposes again from the same truncation point. The budget must be below the rejected group's
// size for a shorter group to come out.
std::unique_ptr<Conglomeration> OptComponent::breakCurrentConglomeration(uint64_t budget) {
  return conglomerationAt(truncationPoint, budget);
}

// Plane 31 is the last, so no plane is cut off.
KX_STATUS OptComponent::writeComponentToPIF() {
  truncationPoint = 31;
  return writeTruncatedComponentToPIF();
}

// Makes one writer call for each of the 32 planes, since the writer expects them in planeset order
// and a dropped plane still takes its place.
KX_STATUS OptComponent::writeTruncatedComponentToPIF() {
  for (int p = 0; p < 32; ++p) {
    ZG3PlaneDesc d = desc;
    d.plane = uint8_t(p);
    const KX_STATUS status =
        (p <= truncationPoint && (planes[p].flags & kKept)) ? alg.writePlane(d, planes[p]) : alg.writeSkippedPlane();
    if (status) return status;
  }
  return KX_STS_Success;
}

namespace {

// The byte the first plane of a component was charged for the planes before it,
// which a run code across components replaces.
int64_t leadingSkip(const OptComponent& c, bool clientOpt) { return (!clientOpt && c.firstValuedPlane > 0) ? 1 : 0; }

}  // namespace

// ---------------------------------------------------------------- one pass

ZG3OptAlgOnePass::~ZG3OptAlgOnePass() = default;

KX_STATUS ZG3OptAlgOnePass::init(const ZG3ImageInfo* source, const ZG3ImageInfo* target_, ZG3PlaneWriter* writer,
                                 const ZG3PlaneStoreClient* c, int64_t targetSize) {
  client = c;
  return ZG3OptAlg::init(source, target_, writer, targetSize);
}

ZG3OptVisitor* ZG3OptAlgOnePass::createPlaneVisitor(uint32_t order, uint32_t style, ZG3PlaneStoreClient& c,
                                                    ZG3StatusDelegate& status) {
  return makeVisitor(order, style, c, status);
}

// clear alone would keep the table's capacity; shrinking asks for that memory back too.
void ZG3OptAlgOnePass::freeComponents() {
  components.clear();
  components.shrink_to_fit();
}

// Takes ownership of the component, also when it fails. Components are only stored until the last
// one arrives; that call selects, writes everything and resets the state. A null component still
// uses up an index.
KX_STATUS ZG3OptAlgOnePass::processComponent(OptComponent* component) {
  std::unique_ptr<OptComponent> owned(component);
  if (componentIndex == 0 && components.empty()) {
    try {
      components.resize(size_t(componentCount));
    } catch (const std::bad_alloc&) {
      return KX_STS_ZorbelOutOfMemory;
    }
  }
  if (componentIndex >= componentCount) return KX_STS_ZorbelBadContext;
  const uint64_t k = componentIndex++;
  if (owned) {
    owned->index = k;
    components[size_t(k)] = std::move(owned);
  }
  if (k + 1 != componentCount) return KX_STS_Success;
  KX_STATUS status = truncateComponents();
  if (!status) status = writeToPIF();
  freeComponents();
  componentIndex = 0;
  return status;
}

// Planes are numbered through the image as index * 32 + plane, and dropped stretches between kept
// planes cost one run code each. The budget starts with the code for an image in which everything
// is skipped already paid.
KX_STATUS ZG3OptAlgOnePass::truncateComponents() {
  const int64_t count = int64_t(componentCount);
  int64_t budget = target - runBytes(count * 32);
  SlopeHeap heap;
  for (auto& c : components) {
    if (!c) continue;
    if (auto g = c->conglomerationAt(-1, budgetOf(target))) {
      if (!heap.push(std::move(g))) return KX_STS_ZorbelOutOfMemory;
    }
  }
  // The kept components in index order; a missing neighbour is the virtual start
  // (truncated at -1) or end (first valued plane 0).
  std::set<int64_t> kept;
  while (!heap.empty()) {
    std::unique_ptr<Conglomeration> g = heap.pop();
    OptComponent& c = *g->component;
    const int64_t k = int64_t(c.index);
    const int64_t end = c.groupEnd;
    const int64_t e = int64_t(g->size);
    // Finds the kept neighbours of k. If k itself is already kept, the previous neighbour is k, so
    // its own truncation point is used and no run before it is charged again.
    auto next = kept.upper_bound(k);
    const int64_t n = next == kept.end() ? count : *next;
    const int64_t fN = n == count ? 0 : components[size_t(n)]->firstValuedPlane;
    const int64_t p = next == kept.begin() ? -1 : *std::prev(next);
    const int64_t tP = p < 0 ? 31 : components[size_t(p)]->truncationPoint;
    // Planes between this group's end and the next kept component's first valued plane become one
    // run.
    int64_t cost = e + runBytes((n - k) * 32 + fN - end - 1);
    // With p at 0 truncated at plane 5, and k at 1 with first valued plane 3, the run before the
    // group is 32 + 3 - 1 - 5 = 29 planes: 26 of the old component and 3 of the new.
    if (p < k) cost += runBytes((k - p) * 32 + c.firstValuedPlane - 1 - tP) - leadingSkip(c, isClientOpt);
    // The run that the group splits was paid for earlier, so its code is credited.
    const int64_t old = (n - p) * 32 + fN - 1 - tP;
    cost -= old <= 0 ? 1 : runBytes(old);
    std::unique_ptr<Conglomeration> following;
    // A group that does not fit is retried in a shorter form. The limit of e - 1 makes each retry
    // smaller, so the loop comes to an end.
    if (cost < 0 || cost > budget) {
      if (e > 0) following = c.breakCurrentConglomeration(uint64_t(e - 1));
    } else {
      try {
        // Inserting a component that is already there changes nothing, which covers its second and
        // later groups.
        kept.insert(k);
      } catch (const std::bad_alloc&) {
        return KX_STS_ZorbelOutOfMemory;
      }
      budget -= cost;
      following = c.nextConglomeration(uint64_t(budget));
    }
    if (following && !heap.push(std::move(following))) return KX_STS_ZorbelOutOfMemory;
  }
  return KX_STS_Success;
}

// Goes through the components in index order; an empty entry stands for 32 skipped planes.
KX_STATUS ZG3OptAlgOnePass::writeToPIF() {
  for (auto& c : components) {
    const KX_STATUS status = c ? c->writeTruncatedComponentToPIF() : writeSkippedPlanes(32);
    if (status) return status;
  }
  return KX_STS_Success;
}

// ---------------------------------------------------------------- two passes

ZG3OptVisitor* ZG3OptAlgTwoPassBase::createPlaneVisitor(uint32_t order, uint32_t style, ZG3PlaneStoreClient& c,
                                                        ZG3StatusDelegate& status) {
  return makeVisitor(order, style, c, status);
}

// The caller delivers every component twice in the same order. The first round only fills the
// table and frees each component; its last call sets the threshold and switches rounds. The second
// round writes each component as it comes, so components need not be held together in memory.
KX_STATUS ZG3OptAlgTwoPassBase::processComponent(OptComponent* component) {
  std::unique_ptr<OptComponent> owned(component);
  if (owned) owned->index = componentIndex;
  if (!secondPass) {
    KX_STATUS status = owned ? addComponentToTable(owned.get()) : KX_STS_Success;
    if (status) return status;
    if (++componentIndex >= componentCount) {
      secondPass = true;
      componentIndex = 0;
      return startPlaneSelection();
    }
    return KX_STS_Success;
  }
  const KX_STATUS status = owned ? truncateComponentAndWriteToPIF(owned.get()) : writeSkippedPlanes(32);
  if (!status) ++componentIndex;
  return status;
}

KX_STATUS ZG3OptAlgTwoPass::init(const ZG3ImageInfo* source, const ZG3ImageInfo* target_, ZG3PlaneWriter* writer,
                                 int64_t targetSize) {
  if (KX_STATUS status = ZG3OptAlg::init(source, target_, writer, targetSize)) return status;
  try {
    bytes.assign(65536, 0);
    stack.clear();
    stack.reserve(64);
    // A bottom entry that is not popped: the steepest code with an end of -1, as if a kept plane
    // stood just before the first one.
    stack.push_back({codes.order[0], -1});
  } catch (const std::bad_alloc&) {
    return KX_STS_ZorbelOutOfMemory;
  }
  secondPass = false;
  return KX_STS_Success;
}

void ZG3OptAlgTwoPass::push(uint16_t code, int64_t end) {
  // Equal codes share one entry; a full stack folds into its top entry, so it never
  // holds more entries than there are codes.
  if (stack.back().code == code || stack.size() >= 65536) {
    stack.back().end = end;
    return;
  }
  stack.push_back({code, end});
}

// Charges each group to its slope code, so that the sum over the steepest codes is the size of the
// planeset cut at that slope. The stack holds, for falling slopes, the last plane kept at each of
// them; run codes depend on it.
KX_STATUS ZG3OptAlgTwoPass::addComponentToTable(OptComponent* c) {
  std::unique_ptr<Conglomeration> g = c->conglomerationAt(-1, budgetOf(target));
  if (!g) return KX_STS_Success;
  const int64_t base = int64_t(c->index) * 32;
  const int64_t first = base + c->firstValuedPlane;
  int64_t d = runBytes(first - stack.back().end - 1);
  // Entries flatter than this group stop mattering, because a threshold that keeps them also keeps
  // this later group. Keeping such an entry shortens the run before the group, so the saving f - d
  // is credited to the entry's code before it is popped.
  while (stack.size() > 1 && codes.rank[g->code] < codes.rank[stack.back().code]) {
    const Entry top = stack.back();
    const int64_t f = runBytes(first - stack[stack.size() - 2].end - 1);
    if (f != d) bytes[top.code] -= f - d;
    d = f;
    stack.pop_back();
  }
  // The first group costs its bytes with the run code before it in place of the byte
  // its first plane was charged for the planes it passes over.
  bytes[g->code] += int64_t(g->size) + d - leadingSkip(*c, isClientOpt);
  try {
    push(g->code, base + c->groupEnd);
    // The second pass repeats this sequence of budgets exactly, otherwise it would form other
    // groups than those counted here.
    uint64_t budget = budgetAfter(budgetOf(target), g->size);
    while ((g = c->nextConglomeration(budget))) {
      bytes[g->code] += int64_t(g->size);
      push(g->code, base + c->groupEnd);
      budget = budgetAfter(budget, g->size);
    }
  } catch (const std::bad_alloc&) {
    return KX_STS_ZorbelOutOfMemory;
  }
  return KX_STS_Success;
}

// Adds the run code after the last kept plane, then picks the threshold. The saving each stack
// entry brings to that final run goes to its own code, and what remains is charged to the steepest
// code, which is counted first.
KX_STATUS ZG3OptAlgTwoPass::startPlaneSelection() {
  const int64_t total = int64_t(componentCount) * 32;
  int64_t d = runBytes(total - stack.back().end - 1);
  for (size_t i = stack.size() - 1; i-- > 0;) {
    const int64_t e = runBytes(total - stack[i].end - 1);
    if (e != d) bytes[stack[i + 1].code] -= e - d;
    d = e;
  }
  bytes[stack.front().code] += d;
  accepted = 0;
  // The last code is a NaN. A slope is not less than NaN, so if all codes fit, the threshold cuts
  // nothing off.
  thresholdCode = codes.order[65535];
  for (uint32_t i = 0; i < 65530; ++i) {
    const uint16_t code = codes.order[i];
    // Whole codes are taken while they fit. With a target of 100 and codes of 60, 30 and 20 bytes,
    // 90 are accepted and the third becomes the threshold, whose groups share the 10 bytes left.
    if (accepted + bytes[code] > target) {
      thresholdCode = code;
      break;
    }
    accepted += bytes[code];
  }
  thresholdValue = codeValue(thresholdCode);
  thresholdBytes = 0;
  lastAbove = -1;
  lastAt = -1;
  atThreshold = false;
  componentIndex = 0;
  // Swapping with an empty vector frees the memory, as the second pass does not use the stack.
  std::vector<Entry>().swap(stack);
  return KX_STS_Success;
}

// Steeper groups are kept outright, those at the threshold code while bytes last, and the rest is
// dropped. Leaving the loop without nextConglomeration keeps the current group out of the
// component.
KX_STATUS ZG3OptAlgTwoPass::truncateComponentAndWriteToPIF(OptComponent* c) {
  const int64_t base = int64_t(c->index) * 32;
  const int64_t first = base + c->firstValuedPlane;
  uint64_t budget = budgetOf(target);
  std::unique_ptr<Conglomeration> g = c->conglomerationAt(-1, budget);
  while (g) {
    const int64_t size = int64_t(g->size);
    if (g->code == thresholdCode) {
      // The run before a group starts at the last kept plane, which may belong to either class. If
      // it lies in this component, e and lead are both 1 and cancel, as the group's size already
      // holds that byte.
      const int64_t ref = atThreshold ? lastAt : lastAbove;
      const int64_t e = ref >= base ? 1 : runBytes(first - ref - 1);
      const int64_t lead = ref >= base ? 1 : leadingSkip(*c, isClientOpt);
      if (accepted + thresholdBytes + e + size - lead > target) break;
      thresholdBytes += e + size - lead;
      atThreshold = true;
      lastAt = base + c->groupEnd;
    } else {
      if (g->slope < thresholdValue) break;
      if (atThreshold) {
        // The table charged the run before this component from the last steeper plane. Threshold
        // groups kept in between have shortened it, and the difference is returned to the
        // threshold's share.
        thresholdBytes -= runBytes(first - lastAbove - 1) - runBytes(first - lastAt - 1);
        atThreshold = false;
      }
      lastAbove = base + c->groupEnd;
    }
    budget = budgetAfter(budget, g->size);
    g = c->nextConglomeration(budget);
  }
  return c->writeTruncatedComponentToPIF();
}

// ---------------------------------------------------------------- per band group

KX_STATUS ZG3OptAlgTwoPassPerBand::init(const ZG3ImageInfo* source, const ZG3ImageInfo* target_,
                                        ZG3PlaneWriter* writer, uint16_t numGroups, const uint16_t* map,
                                        const int64_t* targets) {
  if (!source || numGroups == 0 || !map || !targets) return KX_STS_ZorbelBadArgument;
  // map must hold one entry per source band, each naming an existing group.
  for (uint16_t b = 0; b < source->numBands; ++b)
    if (map[b] >= numGroups) return KX_STS_ZorbelBadArgument;
  int64_t total = 0;
  bool unlimited = false;
  try {
    groups.assign(numGroups, Group());
    for (uint16_t i = 0; i < numGroups; ++i) {
      groups[i].bytes.assign(65536, 0);
      // A target below 1 sets no limit for its group, and one such group leaves the whole image
      // without a total.
      if (targets[i] < 1) {
        unlimited = true;
      } else {
        groups[i].target = targets[i];
        // The sum stops at INT64_MAX instead of overflowing.
        total = total > INT64_MAX - targets[i] ? INT64_MAX : total + targets[i];
      }
    }
    bandMap.assign(map, map + source->numBands);
  } catch (const std::bad_alloc&) {
    return KX_STS_ZorbelOutOfMemory;
  }
  secondPass = false;
  return ZG3OptAlg::init(source, target_, writer, unlimited ? 0 : total);
}

// Null for a band beyond the map; both passes report that as a bad argument.
ZG3OptAlgTwoPassPerBand::Group* ZG3OptAlgTwoPassPerBand::groupOf(const OptComponent& c) {
  const uint16_t band = c.getDesc().component;
  return band < bandMap.size() ? &groups[bandMap[band]] : nullptr;
}

int64_t ZG3OptAlgTwoPassPerBand::skipExcessEstimate() const {
  return zg3SkipExcessEstimate(*sourceInfo, componentCount, target);
}

// Run codes between components are not tracked here, since bands of different groups interleave;
// startPlaneSelection sets aside an estimate for them.
KX_STATUS ZG3OptAlgTwoPassPerBand::addComponentToTable(OptComponent* c) {
  Group* group = groupOf(*c);
  if (!group) return KX_STS_ZorbelBadArgument;
  uint64_t budget = budgetOf(group->target);
  for (auto g = c->conglomerationAt(-1, budget); g; g = c->nextConglomeration(budget)) {
    group->bytes[g->code] += int64_t(g->size);
    budget = budgetAfter(budget, g->size);
  }
  return KX_STS_Success;
}

KX_STATUS ZG3OptAlgTwoPassPerBand::startPlaneSelection() {
  overhead = skipExcessEstimate();
  for (Group& group : groups) {
    // Each limited group gives up the full estimate: a target of 1000 with an estimate of 15
    // leaves 985. An unlimited group keeps INT64_MAX, which also serves as its marker.
    const int64_t limit = group.target == INT64_MAX ? INT64_MAX : group.target - overhead;
    group.accepted = 0;
    group.thresholdCode = codes.order[65535];
    for (uint32_t i = 0; i < 65536; ++i) {
      const uint16_t code = codes.order[i];
      if (group.accepted + group.bytes[code] > limit) {
        group.thresholdCode = code;
        break;
      }
      group.accepted += group.bytes[code];
    }
    group.thresholdValue = codeValue(group.thresholdCode);
    group.thresholdBytes = 0;
  }
  componentIndex = 0;
  return KX_STS_Success;
}

// The limit and the budgets must match those of the first pass, so that the groups and the
// accepted bytes mean the same here.
KX_STATUS ZG3OptAlgTwoPassPerBand::truncateComponentAndWriteToPIF(OptComponent* c) {
  Group* group = groupOf(*c);
  if (!group) return KX_STS_ZorbelBadArgument;
  const int64_t limit = group->target == INT64_MAX ? INT64_MAX : group->target - overhead;
  uint64_t budget = budgetOf(group->target);
  std::unique_ptr<Conglomeration> g = c->conglomerationAt(-1, budget);
  while (g) {
    const int64_t size = int64_t(g->size);
    if (g->code == group->thresholdCode) {
      // The first group at the threshold code that no longer fits ends this component; a smaller
      // one in a later component may still be taken.
      if (group->accepted + group->thresholdBytes + size > limit) break;
      group->thresholdBytes += size;
    } else if (g->slope < group->thresholdValue) {
      break;
    }
    budget = budgetAfter(budget, g->size);
    g = c->nextConglomeration(budget);
  }
  return c->writeTruncatedComponentToPIF();
}

}  // namespace Kestrimond
