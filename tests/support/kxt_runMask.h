// A full-resolution mask source of runs per row: asked for a scene at magnification 1,
// it answers the rows and columns of that scene. Counts the mask requests.
#pragma once

#include <algorithm>
#include <vector>

#include "image/kxi_maskSource.h"
#include "image/kxi_scene.h"
#include "support/kxt_maskPicture.h"

namespace kxt {

// Holds the mask as one list of runs per full-resolution row, both ends of a run included, and
// cuts out the requested window for each getMask. Tests can compare the result with covers, which
// reads the same rows.
class RunMask : public Kestrimond::KXIMaskSource {
public:
  static RunMask* create(std::vector<RunList> rows) {
    auto* m = new RunMask;
    m->rows = std::move(rows);
    return m;
  }
  Kestrimond::KX_STATUS getMask(const Kestrimond::KXIScene& scene, Kestrimond::KXIMask& mask) override {
    std::vector<RunList> out;
    const int x0 = int(scene.getX()), y0 = int(scene.getY());
    // Rows above or below the stored ones yield an empty list, so the mask still gets one list per
    // scene row.
    for (int y = y0; y < y0 + int(scene.getHeight()); ++y) {
      RunList row;
      if (y >= 0 && y < int(rows.size())) {
        for (auto [s, e] : rows[size_t(y)]) {
          // Shifts the run to scene columns and clips it. With x0 = 8 and width 4, run 5..12
          // becomes 0..3, while run 5..7 ends at -1 and is dropped.
          const int a = std::max(s - x0, 0), b = std::min(e - x0, int(scene.getWidth()) - 1);
          if (a <= b) row.emplace_back(a, b);
        }
      }
      out.push_back(row);
    }
    ++requests;
    return maskFromRuns(mask, out);
  }
  Kestrimond::KX_STATUS getArea(const Kestrimond::KXIScene&, double& area) override {
    area = 0;
    for (const auto& row : rows)
      for (auto [s, e] : row) area += e - s + 1;
    return 0;
  }
  Kestrimond::KX_STATUS getBBoxScene(const Kestrimond::KXIScene& scene, Kestrimond::KXIScene& bbox) const override {
    bbox = scene;
    return 0;
  }
  const char* getName() const override { return "runs"; }
  const char* getLayer() const override { return nullptr; }
  bool covers(int x, int y) const {
    if (y < 0 || y >= int(rows.size())) return false;
    for (auto [s, e] : rows[size_t(y)])
      if (x >= s && x <= e) return true;
    return false;
  }

  std::vector<RunList> rows;
  // Raised by getMask only; getArea and getBBoxScene leave it alone.
  int requests = 0;
};

}  // namespace kxt
