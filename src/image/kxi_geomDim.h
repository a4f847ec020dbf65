// Width and height of a rectangle or a tile, with no position.
#pragma once

namespace Kestrimond {

template <class T>
struct KXIGeomDim {
  T width = 0;
  T height = 0;

  bool operator==(const KXIGeomDim&) const = default;
};

}  // namespace Kestrimond
