// Builds valid scenes for one image: from corners, centres, sizes or geographic
// coordinates, moved, zoomed, clipped, or the largest power-of-two magnification at
// which the whole image fits a bound. The image must outlive the navigator.
#pragma once

#include <cstdint>

#include "image/kxi_geoCoord.h"
#include "image/kxi_scene.h"
#include "image/kxi_status.h"

namespace Kestrimond {

class KXIImage;

class KXINavigator {
public:
  enum Style : int32_t {
    STYLE_ACCEPT = 1,  // take the scene as given
    STYLE_STRICT = 2,  // take it; 50013 unless it is valid for the image
    STYLE_CLIP = 3,    // take it clipped to the image; 50013 when nothing is left
  };

  explicit KXINavigator(const KXIImage& image);
  KXINavigator(const KXIImage& image, const KXIScene& scene);

  const KXIImage& getImage() const { return m_image; }
  const KXIScene& getScene() const { return m_scene; }

  bool isSceneValid() const;

  KX_STATUS setSceneToFull();
  KX_STATUS setSceneToIcon();
  KX_STATUS setSceneAsULWH(double x, double y, double w, double h, double mag);
  // Inclusive corners.
  KX_STATUS setSceneAsULLR(double x0, double y0, double x1, double y1, double mag);
  KX_STATUS setSceneAsCWH(double cx, double cy, double w, double h, double mag);
  KX_STATUS setSceneAsGeoULLR(double gx0, double gy0, double gx1, double gy1, double mag);
  KX_STATUS setSceneAsGeoULWH(double gx, double gy, double gw, double gh, double mag);
  KX_STATUS setSceneAsGeoCWH(double gcx, double gcy, double gw, double gh, double mag);

  KXIGeoCoord getGeoCoord() const;

  // Stores the scene whatever the style says, then checks it as the style asks.
  KX_STATUS setScene(const KXIScene& scene, Style style);
  KX_STATUS zoomTo(double mag, Style style);
  KX_STATUS zoomBy(double factor, Style style);
  KX_STATUS moveTo(double x, double y, Style style);
  KX_STATUS moveBy(double dx, double dy, Style style);

  // Intersection with other; false, scene unchanged, when it is empty.
  bool clipToScene(const KXIScene& other);
  bool clipToImage();
  void roundScene();

  // The largest magnification of the form max / 2^k (max at most 256) at which the
  // whole image is at most maxWidth wide and below maxHeight high; 1 when none fits.
  KX_STATUS bestFit(double maxWidth, double maxHeight, KXIScene& fit) const;

private:
  KXIScene m_scene;
  const KXIImage& m_image;
};

}  // namespace Kestrimond
