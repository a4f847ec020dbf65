/*
 * Keeps boxes with ids in a height-balanced tree: level 0 nodes hold the ids, higher nodes hold
 * children, and a branch's box covers what lies below it. Insertion walks down to the target
 * level, and a full node splits and hands the new half up to its parent, so the tree grows only at
 * the root. Removal takes underfull nodes out of the tree and inserts their branches again at the
 * level they came from. Searches and enumeration walk depth first and report through a callback
 * whose status can end the walk. Two helpers convert between pixel scenes and geographic boxes.
 */
#include "filters/kxi_rTree.h"

#include <algorithm>
#include <new>
#include <vector>

#include "filters/kxi_filterStatus.h"
#include "image/kxi_geoCoord.h"
#include "image/kxi_scene.h"
#include "support/kx_utilException.h"

namespace Kestrimond {

namespace {

using Box = KXIGeomBBox<double>;
using Node = KXIRTree::Node;
using Branch = KXIRTree::Branch;

// Area of the circle through the corners, with the historical constant (not the
// exact pi/4): split decisions, and so tree shapes, depend on it.
constexpr double kCircleFactor = 0.78539825;
// A split handles the branches of a full node plus the one that did not fit.
constexpr int kSplitEntries = KXIRTree::MaxBranches + 1;
// The largest a group may grow in a split while MinBranches entries still remain for the other
// group.
constexpr int kMaxGroup = kSplitEntries - KXIRTree::MinBranches;

Box cover(const Box& a, const Box& b) {
  return Box(std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1));
}

// Recomputes the cover from scratch, so it also shrinks after branches have left. An empty node
// yields a default Box.
Box nodeCover(const Node& n) {
  if (n.count == 0) return Box();
  Box b = n.branches[0].box;
  for (int i = 1; i < n.count; ++i) b = cover(b, n.branches[i].box);
  return b;
}

// Edges count as inside, so boxes that merely touch overlap; a box with NaN corners overlaps
// nothing.
bool overlaps(const Box& a, const Box& b) { return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1; }

bool contains(const Box& a, const KXIGeomPoint<double>& p) {
  return a.x0 <= p.x && p.x <= a.x1 && a.y0 <= p.y && p.y <= a.y1;
}

// Frees the whole subtree. Only nodes above level 0 have children to follow.
void freeNode(Node* n) {
  if (n == nullptr) return;
  if (n->level > 0)
    for (int i = 0; i < n->count; ++i) freeNode(n->branches[i].child);
  delete n;
}

// Nodes that one insertion may need, taken before the tree changes, so that a
// failed allocation never leaves half of a split behind.
class NodePool {
public:
  // Deletes only the nodes nobody took; a taken node belongs to the tree.
  ~NodePool() {
    for (Node* n : m_nodes) delete n;
  }
  bool fill(size_t count) {
    try {
      // Reserving first means push_back below cannot throw and leak the node just allocated.
      m_nodes.reserve(count);
    } catch (const std::bad_alloc&) {
      return false;
    }
    while (m_nodes.size() < count) {
      Node* n = new (std::nothrow) Node;
      if (n == nullptr) return false;
      m_nodes.push_back(n);
    }
    return true;
  }
  Node* take() {
    if (m_nodes.empty()) throw KXUtilException(KX_STS_OutOfMemory);
    Node* n = m_nodes.back();
    m_nodes.pop_back();
    *n = Node();
    return n;
  }

private:
  std::vector<Node*> m_nodes;
};

// Chooses the branch whose box grows least when it takes in the new box, and on a tie the one with
// the smaller measure.
int pickBranch(const Box& box, const Node& n) {
  int best = 0;
  double bestEnlargement = 0;
  double bestMeasure = 0;
  for (int i = 0; i < n.count; ++i) {
    const double m = KXIRTree::measure(n.branches[i].box);
    const double e = KXIRTree::measure(cover(box, n.branches[i].box)) - m;
    if (i == 0 || e < bestEnlargement || (e == bestEnlargement && m < bestMeasure)) {
      best = i;
      bestEnlargement = e;
      bestMeasure = m;
    }
  }
  return best;
}

// Quadratic split of the full node n with one more branch e: n keeps group A, the
// new node from the pool takes group B.
Branch splitNode(Node& n, const Branch& e, NodePool& pool) {
  Node* other = pool.take();
  other->level = n.level;

  Branch entries[kSplitEntries];
  double measures[kSplitEntries];
  bool assigned[kSplitEntries] = {};
  // The entries are copied out first because n is emptied below and refilled as group A.
  for (int i = 0; i < KXIRTree::MaxBranches; ++i) entries[i] = n.branches[i];
  entries[KXIRTree::MaxBranches] = e;
  for (int i = 0; i < kSplitEntries; ++i) measures[i] = KXIRTree::measure(entries[i].box);
  n.count = 0;

  int seedA = 0;
  int seedB = 1;
  double worst = 0;
  bool haveSeeds = false;
  for (int i = 0; i < kSplitEntries - 1; ++i)
    for (int j = i + 1; j < kSplitEntries; ++j) {
      // Waste is what a pair's joint cover measures beyond the two boxes, and the most wasteful
      // pair seeds the groups. In units of kCircleFactor, unit squares at x 0 to 1 and 3 to 4 in
      // the same row give 17 - 2 - 2 = 13. Two identical unit squares give 2 - 2 - 2 = -2, so
      // waste can be negative and haveSeeds, not a starting worst of 0, must admit the first pair.
      const double waste = KXIRTree::measure(cover(entries[i].box, entries[j].box)) - measures[i] - measures[j];
      if (!haveSeeds || waste > worst) {
        haveSeeds = true;
        worst = waste;
        seedA = i;
        seedB = j;
      }
    }

  Node* groups[2] = {&n, other};
  Box covers[2] = {entries[seedA].box, entries[seedB].box};
  auto append = [&](int g, int idx) {
    Node& node = *groups[g];
    node.branches[node.count++] = entries[idx];
    assigned[idx] = true;
  };
  append(0, seedA);
  append(1, seedB);
  int done = 2;

  while (done < kSplitEntries) {
    // Once one group holds kMaxGroup entries, all that are left must go to the other, or it would
    // end below MinBranches.
    if (n.count > kMaxGroup - 1 || other->count > kMaxGroup - 1) {
      const int g = n.count < other->count ? 0 : 1;
      for (int i = 0; i < kSplitEntries; ++i)
        if (!assigned[i]) {
          append(g, i);
          ++done;
        }
      break;
    }
    const double mA = KXIRTree::measure(covers[0]);
    const double mB = KXIRTree::measure(covers[1]);
    // An entry that enlarges both groups equally goes to B only if B is no larger than A in both
    // measure and count, otherwise to A.
    const int tieGroup = (mB <= mA && other->count <= n.count) ? 1 : 0;
    double best = 0;
    int chosen = -1;
    int chosenGroup = 0;
    for (int i = 0; i < kSplitEntries; ++i) {
      if (assigned[i]) continue;
      const double gA = KXIRTree::measure(cover(covers[0], entries[i].box)) - mA;
      const double gB = KXIRTree::measure(cover(covers[1], entries[i].box)) - mB;
      // The entry with the strongest preference is placed first: growth of 2 for A and 10 for B is
      // a margin of 8 in favour of A. Covers change after each placement, so the margins are
      // computed anew every round.
      if (gB - gA > best) {
        chosen = i;
        chosenGroup = 0;
        best = gB - gA;
      } else if (gA - gB > best) {
        chosen = i;
        chosenGroup = 1;
        best = gA - gB;
      } else if (gA - gB == best) {
        chosen = i;
        chosenGroup = tieGroup;
      }
    }
    if (chosen < 0) {
      // Only boxes without a measure (NaN corners) get here: keep the groups growing
      // so the split always ends.
      for (int i = 0; i < kSplitEntries; ++i)
        if (!assigned[i]) {
          chosen = i;
          break;
        }
      chosenGroup = n.count <= other->count ? 0 : 1;
    }
    append(chosenGroup, chosen);
    covers[chosenGroup] = cover(covers[chosenGroup], entries[chosen].box);
    ++done;
  }

  // Describes only the new node. The box that the parent holds for n is now too large, and the
  // caller has to recompute it.
  Branch b;
  b.box = nodeCover(*other);
  b.child = other;
  return b;
}

// Appends b to n, or splits n; true with split set to the new node's branch.
bool addBranch(const Branch& b, Node& n, Branch& split, NodePool& pool) {
  if (n.count < KXIRTree::MaxBranches) {
    n.branches[n.count++] = b;
    return false;
  }
  split = splitNode(n, b, pool);
  return true;
}

// Level is where b belongs: 0 for an id, higher for a subtree being put back, which keeps all
// leaves at the same depth. Returns true when n itself was split, with the new sibling in split
// for the caller to place.
bool insertInto(const Branch& b, Node& n, int level, Branch& split, NodePool& pool) {
  if (n.level <= level) return addBranch(b, n, split, pool);
  const int i = pickBranch(b.box, n);
  Node& child = *n.branches[i].child;
  Branch childSplit;
  const bool childWasSplit = insertInto(b, child, level, childSplit, pool);
  // Recomputed rather than extended, because a split may have moved branches out of the child.
  // This must precede adding childSplit, since a split of n uses these boxes.
  n.branches[i].box = nodeCover(child);
  if (!childWasSplit) return false;
  return addBranch(childSplit, n, split, pool);
}

// Removes id below n. A node left underfull is dissolved: it keeps its branches for
// reinsertion, is unlinked by its parent and chained onto the front of the list.
void removeFrom(Node& n, const Box& box, unsigned id, bool isRoot, Node*& dissolved) {
  if (n.level == 0) {
    for (int i = 0; i < n.count; ++i)
      if (n.branches[i].id == id) {
        // The last branch fills the gap, so the order within a node is not kept.
        n.branches[i] = n.branches[--n.count];
        break;
      }
  } else {
    for (int i = 0; i < n.count;) {
      // The box only steers the descent, while the id decides the match. A box that does not
      // overlap the stored one may therefore never reach the entry.
      if (!overlaps(n.branches[i].box, box)) {
        ++i;
        continue;
      }
      Node* child = n.branches[i].child;
      removeFrom(*child, box, id, false, dissolved);
      // A negative level marks a child that dissolved itself and is now owned by the list. Index i
      // stays put because the branch moved into its place has not been examined yet.
      if (child->level < 0) {
        n.branches[i] = n.branches[--n.count];
        continue;
      }
      n.branches[i].box = nodeCover(*child);
      ++i;
    }
  }
  // The root may hold fewer than MinBranches and gives way only when empty. It is never chained,
  // as the tree keeps using that node.
  const bool underfull = isRoot ? n.count == 0 : n.count < KXIRTree::MinBranches;
  if (!underfull) return;
  n.dissolvedLevel = n.level;
  n.level = -1;
  if (isRoot) return;
  n.nextDissolved = dissolved;
  dissolved = &n;
}

}  // namespace

double KXIRTree::measure(const KXIGeomBBox<double>& b) {
  const double w = b.x1 - b.x0;
  const double h = b.y1 - b.y0;
  return (w * w + h * h) * kCircleFactor;
}

KXIRTree::KXIRTree() : m_root(new (std::nothrow) Node) {
  if (m_root == nullptr) throw KXUtilException(KX_STS_OutOfMemory);
}

KXIRTree::~KXIRTree() { freeNode(m_root); }

namespace {

KX_STATUS insertAt(Node*& root, const Branch& b, int level) {
  // A split per level and a new root at most.
  NodePool pool;
  // For a root at level 2, three levels can split and a new root may be added, so four nodes are
  // reserved. Failing here leaves the tree unchanged and b still with the caller.
  if (!pool.fill(static_cast<size_t>(std::max(root->level, 0)) + 2)) return KX_STS_RTreeAllocationFailed;
  Branch split;
  if (!insertInto(b, *root, level, split, pool)) return KX_STS_Success;
  Node* newRoot = pool.take();
  newRoot->level = root->level + 1;
  newRoot->branches[0].box = nodeCover(*root);
  newRoot->branches[0].child = root;
  newRoot->branches[1] = split;
  newRoot->count = 2;
  root = newRoot;
  return KX_STS_Success;
}

}  // namespace

KX_STATUS KXIRTree::insert(const KXIGeomBBox<double>& box, unsigned id) {
  Branch b;
  b.box = box;
  b.id = id;
  return insertAt(m_root, b, 0);
}

// Reports success even when no entry matched.
KX_STATUS KXIRTree::remove(const KXIGeomBBox<double>& box, unsigned id) {
  Node* dissolved = nullptr;
  removeFrom(*m_root, box, id, true, dissolved);
  if (m_root->level < 0) {
    // An emptied root drops to the highest dissolved level, so those branches go straight into it.
    // If both leaves of a level 1 root dissolve, the root becomes a leaf.
    int top = 0;
    for (const Node* d = dissolved; d != nullptr; d = d->nextDissolved) top = std::max(top, d->dissolvedLevel);
    m_root->level = top;
  }
  // The list runs from the last dissolved node's last branch to the first node's
  // first branch: each branch was pushed onto its front.
  KX_STATUS status = KX_STS_Success;
  while (dissolved != nullptr) {
    Node* d = dissolved;
    dissolved = d->nextDissolved;
    for (int i = d->count - 1; i >= 0; --i) {
      if (status == KX_STS_Success) status = insertAt(m_root, d->branches[i], d->dissolvedLevel);
      // After a failed insertion, this and the remaining branches have no owner in the tree, so
      // their subtrees are freed and their entries are lost.
      if (status != KX_STS_Success && d->dissolvedLevel > 0) freeNode(d->branches[i].child);
    }
    // Only the node itself goes; its branches have been reinserted or freed above.
    delete d;
  }
  return status;
}

// The root node is kept and reset, so emptying the tree needs no allocation.
void KXIRTree::removeAll() {
  if (m_root->level > 0)
    for (int i = 0; i < m_root->count; ++i) freeNode(m_root->branches[i].child);
  *m_root = Node();
}

namespace {

// The callback must not change the tree, because the recursion holds references into its nodes. A
// status other than success stops the search and is returned as it is.
KX_STATUS searchBox(const Node& n, const Box& box, KXIRTree::SearchBBoxCallback& cb) {
  for (int i = 0; i < n.count; ++i) {
    const Branch& b = n.branches[i];
    if (!overlaps(b.box, box)) continue;
    KX_STATUS status;
    if (n.level > 0) {
      status = searchBox(*b.child, box, cb);
    } else {
      // The shared part of both boxes: stored x 0 to 10 and requested 5 to 20 give 5 to 10. Boxes
      // that only touch give zero width or height.
      const Box overlap(std::max(b.box.x0, box.x0), std::max(b.box.y0, box.y0), std::min(b.box.x1, box.x1),
                        std::min(b.box.y1, box.y1));
      status = cb.found(b.id, b.box, overlap);
    }
    if (status != KX_STS_Success) return status;
  }
  return KX_STS_Success;
}

KX_STATUS searchPoint(const Node& n, const KXIGeomPoint<double>& p, KXIRTree::SearchPointCallback& cb) {
  for (int i = 0; i < n.count; ++i) {
    const Branch& b = n.branches[i];
    if (!contains(b.box, p)) continue;
    const KX_STATUS status = n.level > 0 ? searchPoint(*b.child, p, cb) : cb.found(b.id, b.box, p);
    if (status != KX_STS_Success) return status;
  }
  return KX_STS_Success;
}

KX_STATUS walk(const Node& n, KXIRTree::EnumerateCallback& cb) {
  for (int i = 0; i < n.count; ++i) {
    const Branch& b = n.branches[i];
    const KX_STATUS status = n.level > 0 ? walk(*b.child, cb) : cb.visited(b.id, b.box);
    if (status != KX_STS_Success) return status;
  }
  return KX_STS_Success;
}

}  // namespace

KX_STATUS KXIRTree::search(const KXIGeomBBox<double>& box, SearchBBoxCallback& callback) const {
  return searchBox(*m_root, box, callback);
}

KX_STATUS KXIRTree::search(const KXIGeomPoint<double>& point, SearchPointCallback& callback) const {
  return searchPoint(*m_root, point, callback);
}

KX_STATUS KXIRTree::enumerate(EnumerateCallback& callback) const { return walk(*m_root, callback); }

// The root has no branch above it that stores its cover, so it is computed on each call.
KXIGeomBBox<double> KXIRTree::getBBox() const { return nodeCover(*m_root); }

KXIGeomBBox<double> KXIRTree::sceneToRect(const KXIScene& scene, const KXIGeoCoord& geo) {
  // The pixel edges of the four corner pixels: a rotated grid puts the extremes at
  // any corner.
  const double c0 = scene.getUpperLeftCol();
  const double r0 = scene.getUpperLeftRow();
  // The lower right pixel is inclusive, so its far edge lies one further: columns 0 to 99 span
  // edges 0 to 100.
  const double c1 = double(scene.getLowerRightCol()) + 1.0;
  const double r1 = double(scene.getLowerRightRow()) + 1.0;
  const double cols[4] = {c0, c1, c0, c1};
  const double rows[4] = {r0, r0, r1, r1};
  Box box;
  for (int i = 0; i < 4; ++i) {
    double gx = 0.0, gy = 0.0;
    geo.pixelToGeo(cols[i], rows[i], scene.getMag(), gx, gy);
    if (i == 0) {
      box = Box(gx, gy, gx, gy);
    } else {
      box.x0 = std::min(box.x0, gx);
      box.y0 = std::min(box.y0, gy);
      box.x1 = std::max(box.x1, gx);
      box.y1 = std::max(box.y1, gy);
    }
  }
  return box;
}

// Takes the extremes over all four corners, since a rotated or flipped grid can put the smallest
// column or row at any of them.
KXIScene KXIRTree::rectToScene(const KXIGeomBBox<double>& box, const KXIGeoCoord& geo, double mag) {
  const double xs[4] = {box.x0, box.x0, box.x1, box.x1};
  const double ys[4] = {box.y0, box.y1, box.y0, box.y1};
  double minCol = 0, minRow = 0, maxCol = 0, maxRow = 0;
  for (int i = 0; i < 4; ++i) {
    double col = 0.0, row = 0.0;
    geo.geoToPixel(xs[i], ys[i], mag, col, row);
    if (i == 0) {
      minCol = maxCol = col;
      minRow = maxRow = row;
    } else {
      minCol = std::min(minCol, col);
      maxCol = std::max(maxCol, col);
      minRow = std::min(minRow, row);
      maxRow = std::max(maxRow, row);
    }
  }
  // The extremes are edges, so the size is their plain difference: 0 to 100 is 100 columns, with
  // no extra 1.
  return KXIScene(minCol, minRow, maxCol - minCol, maxRow - minRow, mag);
}

}  // namespace Kestrimond
