// In-memory R-tree of axis-parallel rectangles with 32-bit ids (the mosaic's tile
// index). Every node but the root holds 4 to 10 branches; boxes are inclusive, so
// rectangles that only touch still overlap.
#pragma once
#include <cstdint>
#include "support/kx_status.h"

namespace Kestrimond {

class KXIGeoCoord;
class KXIScene;

// Minimum and maximum corners of a rectangle in ground or pixel units.
template <class T>
struct KXIGeomBBox {
  KXIGeomBBox() : x0(0), y0(0), x1(0), y1(0) {}
  KXIGeomBBox(T ax0, T ay0, T ax1, T ay1) : x0(ax0), y0(ay0), x1(ax1), y1(ay1) {}
  bool operator==(const KXIGeomBBox& o) const { return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1; }
  T x0;
  T y0;
  T x1;
  T y1;
};

template <class T>
struct KXIGeomPoint {
  KXIGeomPoint() : x(0), y(0) {}
  KXIGeomPoint(T ax, T ay) : x(ax), y(ay) {}
  T x;
  T y;
};

class KXIRTree {
public:
  static constexpr int MaxBranches = 10;
  static constexpr int MinBranches = 4;

  class EnumerateCallback {
  public:
    virtual ~EnumerateCallback() = default;
    virtual KX_STATUS visited(unsigned id, const KXIGeomBBox<double>& box) = 0;
  };
  class SearchBBoxCallback {
  public:
    virtual ~SearchBBoxCallback() = default;
    virtual KX_STATUS found(unsigned id, const KXIGeomBBox<double>& entryBox, const KXIGeomBBox<double>& overlap) = 0;
  };
  class SearchPointCallback {
  public:
    virtual ~SearchPointCallback() = default;
    virtual KX_STATUS found(unsigned id, const KXIGeomBBox<double>& entryBox, const KXIGeomPoint<double>& point) = 0;
  };

  struct Node;
  struct Branch {
    KXIGeomBBox<double> box;
    unsigned id = 0;       // leaf entries
    Node* child = nullptr;  // inner nodes, owned
  };
  struct Node {
    int level = 0;  // 0 leaf; -1 while being dissolved
    int count = 0;
    Branch branches[MaxBranches];
    // Set while the node waits for its branches to be reinserted after a removal.
    int dissolvedLevel = 0;
    Node* nextDissolved = nullptr;
  };

  // Throws KXUtilException(8) when the root cannot be allocated.
  KXIRTree();
  ~KXIRTree();
  KXIRTree(const KXIRTree&) = delete;
  KXIRTree& operator=(const KXIRTree&) = delete;

  // 50216 when a new root cannot be allocated.
  KX_STATUS insert(const KXIGeomBBox<double>& box, unsigned id);
  // Removes the entry with that id from the leaves reached through branches that
  // overlap box; an id not found changes nothing.
  KX_STATUS remove(const KXIGeomBBox<double>& box, unsigned id);
  void removeAll();

  KX_STATUS search(const KXIGeomBBox<double>& box, SearchBBoxCallback& callback) const;
  KX_STATUS search(const KXIGeomPoint<double>& point, SearchPointCallback& callback) const;
  KX_STATUS enumerate(EnumerateCallback& callback) const;

  // Cover of every entry; all zero for an empty tree.
  KXIGeomBBox<double> getBBox() const;
  const Node* getRoot() const { return m_root; }

  // The circle-area measure the split and subtree choice use.
  static double measure(const KXIGeomBBox<double>& b);

  // Ground rectangle of the scene's pixel edges, and back.
  static KXIGeomBBox<double> sceneToRect(const KXIScene& scene, const KXIGeoCoord& geo);
  static KXIScene rectToScene(const KXIGeomBBox<double>& box, const KXIGeoCoord& geo, double mag);

private:
  Node* m_root;
};

}  // namespace Kestrimond
