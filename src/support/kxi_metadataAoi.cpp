/*
 * Stores areas of interest as groups of metadata records and reads them back, as vertex lists or
 * as a rectangular scene. Reader and writer build their record keys with the same helper, from the
 * area number and a field name, so the two sides stay in step. The scene variants translate to or
 * from four corners in a fixed order and leave the record work to the vertex-list variants. Adding
 * and cropping first scan the database for the numbers in use; cropping then reads each area
 * through the accessor and writes the moved vertices back.
 */
#include "support/kxi_metadataAoi.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "image/kxi_scene.h"
#include "image/kxi_status.h"
#include "support/kx_utilStatusData.h"
#include "support/kxi_metadataAcc.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataEditor.h"
#include "support/kxi_metadataRecord.h"

namespace Kestrimond {

namespace {

using Method = KXIMetadataAcc::ROIEncodingMethod;

// Indexed by the method value, so the order must match ROI_WEIGHT, ROI_SHIFT_INNER and
// ROI_SHIFT_OUTER (0 to 2).
const char* const kMethodTexts[] = {"weight", "shift inner", "shift outer"};

// Exact, case-sensitive match; a null or unlisted text gives ROI_UNKNOWN instead of an error, so
// the area stays readable.
Method methodFromText(const char* text) {
  for (int32_t i = 0; i < 3; ++i)
    if (text != nullptr && std::strcmp(text, kMethodTexts[i]) == 0) return Method(i);
  return KXIMetadataAcc::ROI_UNKNOWN;
}

// Values outside 0 to 2 become a text such as "unknown -1", which methodFromText turns back into
// ROI_UNKNOWN.
std::string methodText(Method method) {
  if (method >= 0 && method <= 2) return kMethodTexts[method];
  char text[32];
  std::snprintf(text, sizeof text, "unknown %d", int(method));
  return text;
}

// Vertices of the same corner compare equal when they differ by rounding only.
bool nearlyEqual(double a, double b) {
  // The tolerance grows with the operands, and the added 1.0 keeps it from vanishing near zero:
  // about 5e-7 around 0, about 0.001 around 1000.
  return std::fabs(a - b) < (std::fabs(a) + std::fabs(b) + 1.0) * 5e-7;
}

}  // namespace

// Area 3 gives the prefix, then "3::", then the field. The largest number, 65535, fits the buffer
// with its terminator.
std::string kxiAoiKey(uint16_t n, const char* field) {
  char number[8];
  std::snprintf(number, sizeof number, "%d", int(n));
  std::string key(KXI_AOI_KEY_PREFIX);
  key += number;
  key += "::";
  key += field;
  return key;
}

// Vertices, method and magnification are required, and the first one that cannot be read ends the
// call. Vertices, count, magnification, method and weight go through locals and reach the caller
// only on success; overlay and layer are written directly and may already have changed when an
// error is returned.
KX_STATUS KXIMetadataAcc::get_roi(uint16_t n, const double*& x, const double*& y, uint32_t& count,
                                  double& magnification, ROIEncodingMethod& method, double& weight,
                                  const char** overlay, int32_t& layer, const char** name,
                                  const char** comment, const char** url) const {
  try {
    const double* xs = nullptr;
    const double* ys = nullptr;
    uint32_t numX = 0, numY = 0;
    KX_STATUS status = get_double(kxiAoiKey(n, KXI_AOI_REGION_X).c_str(), xs, numX);
    if (status == KX_STS_Success) status = get_double(kxiAoiKey(n, KXI_AOI_REGION_Y).c_str(), ys, numY);
    if (status != KX_STS_Success) return status;
    // Both lists describe the same vertices; an area whose lists disagree, or that has
    // none, cannot be read without running past one of them.
    if (numX != numY || numY == 0) {
      KXUtilStatusData::pushBegin(KX_STS_UnexpectedNumberOfMetadataValues);
      KXUtilStatusData::pushEnd();
      return KX_STS_UnexpectedNumberOfMetadataValues;
    }
    const char* methodName = nullptr;
    status = get_string(kxiAoiKey(n, KXI_AOI_METHOD).c_str(), methodName);
    if (status != KX_STS_Success) return status;
    const Method readMethod = methodFromText(methodName);
    double readMagnification = 1.0;
    status = get_double(kxiAoiKey(n, KXI_AOI_MAGNIFICATION).c_str(), readMagnification);
    if (status != KX_STS_Success) return status;
    double readWeight = 0.0;
    // The weight record is required only for the weight method; the other methods report 0.0,
    // matching set_roi, which writes it only for that method.
    if (readMethod == ROI_WEIGHT) {
      status = get_double(kxiAoiKey(n, KXI_AOI_WEIGHT).c_str(), readWeight);
      if (status != KX_STS_Success) return status;
    }
    if (overlay != nullptr) {
      status = get_string(kxiAoiKey(n, KXI_AOI_VECTOROVERLAY).c_str(), *overlay);
      if (status != KX_STS_Success && status != KX_STS_MetadataTagNotFound) return status;
      // layer is also an input: passing -1 skips the lookup. With any other value it is reset to
      // -1 first, so an absent layer record does not leave the caller's old number in place.
      // Without overlay, layer is not touched at all.
      if (layer != -1) {
        layer = -1;
        status = get_sint32(kxiAoiKey(n, KXI_AOI_VECTOROVERLAY_LAYER).c_str(), layer);
        if (status != KX_STS_Success && status != KX_STS_MetadataTagNotFound) return status;
      }
    }
    const std::pair<const char**, const char*> texts[] = {
        {name, KXI_AOI_NAME}, {comment, KXI_AOI_COMMENT}, {url, KXI_AOI_URL}};
    // The status is dropped on purpose of these being optional: a missing name, comment or URL
    // does not make the area unreadable.
    for (const auto& [out, field] : texts)
      if (out != nullptr) get_string(kxiAoiKey(n, field).c_str(), *out);
    x = xs;
    y = ys;
    count = numY;
    magnification = readMagnification;
    method = readMethod;
    weight = readWeight;
    return KX_STS_Success;
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
}

KX_STATUS KXIMetadataAcc::get_roi(uint16_t n, KXIScene& scene, ROIEncodingMethod& method,
                                  double& weight, const char** overlay, int32_t& layer,
                                  const char** name, const char** comment, const char** url) const {
  const double* x = nullptr;
  const double* y = nullptr;
  uint32_t count = 0;
  double mag = 1.0;
  const KX_STATUS status =
      get_roi(n, x, y, count, mag, method, weight, overlay, layer, name, comment, url);
  if (status != KX_STS_Success) return status;
  // Expects the corner order set_roi writes: upper-left, upper-right, lower-left, lower-right.
  // Corners listed around the outline, such as x = 10, 19, 19, 10, fail the test and take the
  // bounding box path below.
  if (count == 4 && nearlyEqual(x[0], x[2]) && nearlyEqual(x[1], x[3]) && nearlyEqual(y[0], y[1]) &&
      nearlyEqual(y[2], y[3])) {
    // Corners are inclusive, hence the + 1: x from 10 to 19 is a width of 10.
    scene = KXIScene(x[0], y[0], x[1] - x[0] + 1, y[2] - y[0] + 1, mag);
    return KX_STS_Success;
  }
  // The iterators can be dereferenced because the vertex-list variant has already rejected an
  // empty list.
  const auto [minX, maxX] = std::minmax_element(x, x + count);
  const auto [minY, maxY] = std::minmax_element(y, y + count);
  // The scene is filled before the status is returned, so a caller that accepts
  // KX_STS_AOINotRectangular can use the bounding box.
  scene = KXIScene(*minX, *minY, *maxX - *minX + 1, *maxY - *minY + 1, mag);
  KXUtilStatusData::pushBegin(KX_STS_AOINotRectangular);
  KXUtilStatusData::pushEnd();
  return KX_STS_AOINotRectangular;
}

KX_STATUS KXIMetadataAcc::get_roi_indices(uint16_t*& numbers, uint32_t& count) const {
  numbers = nullptr;
  count = 0;
  const size_t prefixLength = std::strlen(KXI_AOI_KEY_PREFIX);
  std::vector<uint16_t> found;
  std::vector<bool> seen;
  try {
    // One flag per possible 16-bit number. An area has several records, and the flag lets only the
    // first of them add its number.
    seen.assign(0x10000, false);
    for (uint32_t i = 0; i < m_db.getIndexCount(); ++i) {
      const KXIMetadataRecord* record = nullptr;
      if (m_db.getDataByIndex(i, record) != KX_STS_Success || record == nullptr) continue;
      const char* key = record->getTagName();
      if (std::strncmp(key, KXI_AOI_KEY_PREFIX, prefixLength) != 0) continue;
      int number = 0;
      // Parsing stops at the "::" after the digits, so the field name plays no part. The range
      // test that follows must come before the lookup in seen, which it keeps within bounds.
      std::sscanf(key + prefixLength, "%d", &number);
      // Numbers outside the 16 bits an area number has cannot be addressed.
      if (number < 0 || number > 0xFFFF || seen[size_t(number)]) continue;
      seen[size_t(number)] = true;
      found.push_back(uint16_t(number));
    }
  } catch (const std::bad_alloc&) {
    return KX_STS_MemoryAllocationFailed;
  }
  if (found.empty()) return KX_STS_Success;
  numbers = new (std::nothrow) uint16_t[found.size()];
  if (numbers == nullptr) return KX_STS_MemoryAllocationFailed;
  std::copy(found.begin(), found.end(), numbers);
  count = uint32_t(found.size());
  return KX_STS_Success;
}

// Records are written one by one and the first failure returns, leaving those already written in
// place. An empty vertex list is refused because get_roi could not read it back.
KX_STATUS KXIMetadataEditor::set_roi(uint16_t n, const double* x, const double* y, uint32_t count,
                                     double magnification, ROIEncodingMethod method, double weight,
                                     const char* overlay, int32_t layer, const char* name,
                                     const char* comment, const char* url) {
  if (count == 0) return KX_STS_Failure;
  try {
    KX_STATUS status = set_double(kxiAoiKey(n, KXI_AOI_REGION_X).c_str(), x, count);
    if (status == KX_STS_Success) status = set_double(kxiAoiKey(n, KXI_AOI_REGION_Y).c_str(), y, count);
    if (status == KX_STS_Success)
      status = set_string(kxiAoiKey(n, KXI_AOI_METHOD).c_str(), methodText(method).c_str());
    if (status == KX_STS_Success)
      status = set_double(kxiAoiKey(n, KXI_AOI_MAGNIFICATION).c_str(), magnification);
    if (status == KX_STS_Success && method == KXIMetadataAcc::ROI_WEIGHT)
      status = set_double(kxiAoiKey(n, KXI_AOI_WEIGHT).c_str(), weight);
    if (status != KX_STS_Success) return status;
    // A null overlay leaves existing overlay and layer records alone, and a layer of -1 leaves the
    // layer record alone.
    if (overlay != nullptr) {
      status = set_string(kxiAoiKey(n, KXI_AOI_VECTOROVERLAY).c_str(), overlay);
      if (status == KX_STS_Success && layer != -1)
        status = set_sint32(kxiAoiKey(n, KXI_AOI_VECTOROVERLAY_LAYER).c_str(), layer);
      if (status != KX_STS_Success) return status;
    }
    const std::pair<const char*, const char*> texts[] = {
        {name, KXI_AOI_NAME}, {comment, KXI_AOI_COMMENT}, {url, KXI_AOI_URL}};
    for (const auto& [text, field] : texts) {
      if (text == nullptr) continue;
      const std::string key = kxiAoiKey(n, field);
      // Null keeps the stored text, an empty text removes its record, and anything else replaces
      // it. Checking has() first makes clearing an absent text a success.
      if (text[0] == '\0') {
        if (m_db.has(key.c_str())) status = m_db.remove(key.c_str());
      } else {
        status = set_string(key.c_str(), text);
      }
      if (status != KX_STS_Success) return status;
    }
    return KX_STS_Success;
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
}

KX_STATUS KXIMetadataEditor::set_roi(uint16_t n, const KXIScene& scene, ROIEncodingMethod method,
                                     double weight, const char* overlay, int32_t layer,
                                     const char* name, const char* comment, const char* url) {
  const double left = scene.getUpperLeftCol(), right = scene.getLowerRightCol();
  const double top = scene.getUpperLeftRow(), bottom = scene.getLowerRightRow();
  // Upper-left, upper-right, lower-left, lower-right.
  const double x[4] = {left, right, left, right};
  const double y[4] = {top, top, bottom, bottom};
  return set_roi(n, x, y, 4, scene.getMag(), method, weight, overlay, layer, name, comment, url);
}

// Takes the lowest free number: with 0, 1 and 3 in use, n becomes 2. n is assigned before the
// records are written, so it is changed even if writing fails. When all 65536 numbers are taken
// the result is KX_STS_Failure.
KX_STATUS KXIMetadataEditor::add_roi(uint16_t& n, const KXIScene& scene, ROIEncodingMethod method,
                                     double weight, const char* overlay, int32_t layer,
                                     const char* name, const char* comment, const char* url) {
  // A number counts as taken when any record of it exists, readable or not, so an
  // incomplete or non-rectangular area is never overwritten.
  uint16_t* used = nullptr;
  uint32_t numUsed = 0;
  const KX_STATUS status = m_acc.get_roi_indices(used, numUsed);
  if (status != KX_STS_Success) return status;
  std::unique_ptr<uint16_t[]> owner(used);
  std::vector<bool> taken(0x10000, false);
  for (uint32_t i = 0; i < numUsed; ++i) taken[used[i]] = true;
  // The counter is wider than 16 bits so that it can pass 0xFFFF and end the loop; a uint16_t
  // would wrap to 0.
  for (uint32_t candidate = 0; candidate <= 0xFFFF; ++candidate) {
    if (taken[candidate]) continue;
    n = uint16_t(candidate);
    return set_roi(n, scene, method, weight, overlay, layer, name, comment, url);
  }
  return KX_STS_Failure;
}

// Clamps each vertex to the scene and makes the scene's upper-left corner the new origin. For
// columns 100 to 199, x = 50 becomes 0, 150 becomes 50 and 250 becomes 99. The first failing write
// ends the call, with earlier areas already cropped.
KX_STATUS KXIMetadataEditor::crop_roi(const KXIScene& scene) {
  const double l = scene.getUpperLeftCol(), t = scene.getUpperLeftRow();
  const double r = scene.getLowerRightCol(), b = scene.getLowerRightRow();
  uint16_t* numbers = nullptr;
  uint32_t numAreas = 0;
  KX_STATUS status = m_acc.get_roi_indices(numbers, numAreas);
  if (status != KX_STS_Success) return status;
  std::unique_ptr<uint16_t[]> owner(numbers);
  // Every area present, not only those before the first gap in the numbering.
  for (uint32_t i = 0; i < numAreas; ++i) {
    const uint16_t n = numbers[i];
    const double* x = nullptr;
    const double* y = nullptr;
    uint32_t count = 0;
    double mag = 1.0, weight = 0.0;
    ROIEncodingMethod method = KXIMetadataAcc::ROI_WEIGHT;
    int32_t layer = -1;
    if (m_acc.get_roi(n, x, y, count, mag, method, weight, nullptr, layer, nullptr, nullptr,
                      nullptr) != KX_STS_Success)
      continue;  // an incomplete area has nothing to crop
    // The new vertices need their own storage, since x and y point into the very records that are
    // about to be rewritten.
    std::vector<double> newX, newY;
    try {
      newX.resize(count);
      newY.resize(count);
    } catch (const std::bad_alloc&) {
      return KX_STS_OutOfMemory;
    }
    bool changed = false;
    for (uint32_t v = 0; v < count; ++v) {
      newX[v] = std::min(std::max(x[v], l), r) - l;
      newY[v] = std::min(std::max(y[v], t), b) - t;
      changed = changed || newX[v] != x[v] || newY[v] != y[v];
    }
    // An area inside a scene that starts at 0, 0 keeps its coordinates, and its records are not
    // rewritten.
    if (!changed) continue;
    if (method == KXIMetadataAcc::ROI_UNKNOWN) {
      // Rewriting the whole area would replace a method text this kit does not know
      // by "unknown -1": move the vertices only.
      try {
        status = set_double(kxiAoiKey(n, KXI_AOI_REGION_X).c_str(), newX.data(), count);
        if (status == KX_STS_Success)
          status = set_double(kxiAoiKey(n, KXI_AOI_REGION_Y).c_str(), newY.data(), count);
      } catch (const std::bad_alloc&) {
        status = KX_STS_OutOfMemory;
      }
      if (status != KX_STS_Success) return status;
      continue;
    }
    // Null overlay and texts and a layer of -1 tell set_roi to leave those records as they are, so
    // only vertices, method, magnification and weight are written again.
    status = set_roi(n, newX.data(), newY.data(), count, mag, method, weight, nullptr, -1, nullptr,
                     nullptr, nullptr);
    if (status != KX_STS_Success) return status;
  }
  return KX_STS_Success;
}

}  // namespace Kestrimond
