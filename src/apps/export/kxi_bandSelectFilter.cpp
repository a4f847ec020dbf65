/*
 * Composes an image from bands picked out of one or several input stages. The initialize overloads
 * only note which stage and band each output wants; privateInit groups these by input and derives
 * pixel properties, dynamic range, strip height, background, no-data and metadata. m_filterMap
 * describes the bands on offer, while decodeBegin builds m_decodeMap for the bands one read wants,
 * and decodeStrip and decodeEnd work on that map alone. push puts such a filter around a stage
 * whose band count or colour space differs from the wanted one.
 */
#include "apps/export/kxi_bandSelectFilter.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "image/kxi_sample.h"
#include "image/kxi_sceneBuffer.h"
#include "image/kxi_status.h"
#include "support/kx_utilException.h"
#include "support/kx_utilStatusData.h"
#include "support/kxi_metadataAcc.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataEditor.h"

namespace Kestrimond {

// Null means memory ran out, which push turns into KX_STS_OutOfMemory. The constructor is
// protected, so other code gets its filters here and drops them with release().
KXIBandSelectFilter* KXIBandSelectFilter::create() { return new (std::nothrow) KXIBandSelectFilter(); }

// Derives inputs from outputs, which must be filled first. The first output asking for an input
// band becomes its taker; later ones record the taker's index in duplicate. Outputs taking bands
// 2, 0, 2 of a three-band stage give bandToOutput {1, -1, 0}, a pixel with bands 0 and 2, and
// duplicate 0 on the last output.
KX_STATUS KXIBandSelectFilter::BandSelectMap::setupInputMaps() {
  try {
    inputs.clear();
    inputs.reserve(outputs.size());
    for (size_t i = 0; i < outputs.size(); ++i) {
      OutputBand& out = outputs[i];
      // Reset because remapBands runs this again on outputs still marked from the previous map.
      out.duplicate = -1;
      if (out.stage == nullptr) continue;
      const uint16_t stageBands = out.stage->getNumBands();
      if (out.band >= stageBands) return KXUtilStatusData::push(KX_STS_IllegalBandNumber);
      Input* input = nullptr;
      // Stages are matched by address, so one named by several outputs becomes a single Input and
      // is begun, read and ended once per pass.
      for (Input& candidate : inputs)
        if (candidate.stage.get() == out.stage.get()) input = &candidate;
      if (input == nullptr) {
        inputs.push_back(Input{KXIPixel(), std::vector<int>(stageBands, -1), out.stage});
        input = &inputs.back();
      }
      int& taker = input->bandToOutput[out.band];
      if (taker == -1) taker = int(i);
      else out.duplicate = taker;
    }
    for (Input& input : inputs) {
      std::vector<uint16_t> used;
      // Ascending order here fixes the order of the samples in pixel. decodeStrip gathers its
      // planes by the same walk; if the two differed, bands would land in the wrong planes.
      for (size_t b = 0; b < input.bandToOutput.size(); ++b)
        if (input.bandToOutput[b] != -1) used.push_back(uint16_t(b));
      input.pixel = KXIPixel(input.stage->getPixelProps(), used.data(), uint16_t(used.size()));
    }
  } catch (const KXUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
  return KX_STS_Success;
}

// With one stage behind all outputs there is exactly one input, as getBandMap and remapBands
// require. A bandCount of 0 leaves no input and is refused by privateInit.
KX_STATUS KXIBandSelectFilter::initialize(KXIImageStage* stage, const uint16_t* bandMap, uint16_t bandCount,
                                          KXIColorSpace cs) {
  if (stage == nullptr || bandMap == nullptr) return KXUtilStatusData::push(KX_STS_NullPointerDereferenced);
  try {
    m_filterMap.outputs.assign(bandCount, {});
    for (uint16_t j = 0; j < bandCount; ++j) {
      m_filterMap.outputs[j].stage = stage;
      m_filterMap.outputs[j].band = bandMap[j];
    }
  } catch (...) {
    return KX_STS_OutOfMemory;
  }
  return privateInit(bandCount, cs, true);
}

// A null entry in stages yields a band of zeros, provided at least one other entry names a stage.
KX_STATUS KXIBandSelectFilter::initialize(KXIImageStage* const* stages, uint16_t bandCount, KXIColorSpace cs) {
  if (stages == nullptr) return KXUtilStatusData::push(KX_STS_NullPointerDereferenced);
  try {
    m_filterMap.outputs.assign(bandCount, {});
    for (uint16_t j = 0; j < bandCount; ++j) m_filterMap.outputs[j].stage = stages[j];
  } catch (...) {
    return KX_STS_OutOfMemory;
  }
  return privateInit(bandCount, cs, true);
}

// An index of -1 becomes 65535, which no 16-bit band count exceeds. An index beside a null stage
// is not checked, as setupInputMaps skips that output first.
KX_STATUS KXIBandSelectFilter::initialize(KXIImageStage* const* stages, const int* indices, uint16_t bandCount,
                                          KXIColorSpace cs) {
  if (stages == nullptr || indices == nullptr) return KXUtilStatusData::push(KX_STS_NullPointerDereferenced);
  try {
    m_filterMap.outputs.assign(bandCount, {});
    for (uint16_t j = 0; j < bandCount; ++j) {
      m_filterMap.outputs[j].stage = stages[j];
      // A negative index wraps to a large band number and is refused as illegal.
      m_filterMap.outputs[j].band = uint16_t(indices[j]);
    }
  } catch (...) {
    return KX_STS_OutOfMemory;
  }
  return privateInit(bandCount, cs, true);
}

// Common tail of initialize and remapBands. The first input in output order is the reference for
// data type and strip height, and for metadata and init() when withMetadata is set. remapBands
// passes false because its input stays the same and only the band choice changes.
KX_STATUS KXIBandSelectFilter::privateInit(uint16_t bandCount, KXIColorSpace cs, bool withMetadata) {
  KX_STATUS status = m_filterMap.setupInputMaps();
  if (status != KX_STS_Success) return status;
  // Without any input stage the output would have no data type, size or metadata.
  if (m_filterMap.inputs.empty()) return KXUtilStatusData::push(KX_STS_NullPointerDereferenced);
  KXIImageStage* first = m_filterMap.inputs.front().stage.get();
  if (withMetadata) {
    status = createMetadata(&first->getMetadata());
    if (status == KX_STS_Success) status = init(first);
    if (status != KX_STS_Success) return status;
  }
  try {
    const KXIPixel pixel(cs, bandCount, first->getDataType());
    status = setPixelProps(pixel);
    if (status != KX_STS_Success) return status;
    KXIPixel min(pixel), max(pixel);
    remapPixel(min, MIN_DYNAMIC_RANGE);
    remapPixel(max, MAX_DYNAMIC_RANGE);
    status = setDynamicRange(min, max);
    if (status != KX_STS_Success) return status;

    // The inputs need one strip height because decodeStrip hands the same strip scene to all of
    // them; the first input's height is imposed on the rest.
    const uint32_t height = first->getStripHeight();
    bool anyBackground = false, anyNoData = false;
    for (auto& input : m_filterMap.inputs) {
      status = input.stage->setStripHeight(height);
      if (status != KX_STS_Success) return status;
      anyBackground = anyBackground || input.stage->getBackgroundPixel() != nullptr;
      anyNoData = anyNoData || input.stage->getNoDataPixel() != nullptr;
    }
    // One input with a background is enough to give the output one. Bands from inputs without it
    // get the minimum that remapPixel sets as default; no-data below follows the same rule.
    if (anyBackground) {
      KXIPixel background(pixel);
      remapPixel(background, BACKGROUND);
      status = setBackgroundPixel(&background);
      if (status != KX_STS_Success) return status;
    }
    if (anyNoData) {
      KXIPixel noData(pixel);
      remapPixel(noData, NODATA);
      status = setNoDataPixel(&noData);
      if (status != KX_STS_Success) return status;
    }

    // The inputs' sizes add up and their names are listed; the editor's results are
    // informational only.
    if (getOwnMetadata() != nullptr) {
      double totalSize = 0.0;
      bool anySize = false;
      std::string names;
      for (auto& input : m_filterMap.inputs) {
        KXIMetadataAcc acc(input.stage->getMetadata());
        double size = 0.0;
        // Inputs without a known size are left out: sizes 100, unknown and 50 give 150. If none is
        // known, the size is not set.
        if (acc.get_input_file_size(size) == KX_STS_Success) {
          totalSize += size;
          anySize = true;
        }
        const char* name = nullptr;
        if (acc.getInputName(name) == KX_STS_Success && name != nullptr && name[0] != '\0') {
          if (!names.empty()) names += ", ";
          names += name;
        }
      }
      KXIMetadataEditor editor(*getOwnMetadata());
      if (anySize) editor.set_input_file_size(totalSize);
      if (!names.empty()) editor.setInputName(names.c_str());
      // Drops any status data the metadata calls left behind, so that a missing size or name does
      // not look like a failed initialisation.
      KXUtilStatusData::clear();
    }
  } catch (const KXUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
  return KX_STS_Success;
}

// Bare band numbers cannot say which stage they belong to, hence the single input. out needs room
// for one entry per output band.
KX_STATUS KXIBandSelectFilter::getBandMap(uint16_t* out) const {
  if (m_filterMap.inputs.size() != 1 || out == nullptr) return KXUtilStatusData::push(KX_STS_BadCallingContext);
  for (size_t j = 0; j < m_filterMap.outputs.size(); ++j) out[j] = m_filterMap.outputs[j].band;
  return KX_STS_Success;
}

// bandMap needs one entry per existing output band, since band count and colour space are kept.
// Outputs that were bands of zeros are tied to the input as well.
KX_STATUS KXIBandSelectFilter::remapBands(const uint16_t* bandMap) {
  if (m_filterMap.inputs.size() != 1 || bandMap == nullptr) return KXUtilStatusData::push(KX_STS_BadCallingContext);
  RC<KXIImageStage> stage = m_filterMap.inputs.front().stage;
  for (size_t j = 0; j < m_filterMap.outputs.size(); ++j) {
    m_filterMap.outputs[j].stage = stage;
    m_filterMap.outputs[j].band = bandMap[j];
  }
  return privateInit(getPixelProps().getNumBands(), getPixelProps().getColorSpace(), false);
}

// When nothing needs changing, or on failure, stage is left as it was.
KX_STATUS KXIBandSelectFilter::push(KXIImageStage*& stage, const KXIPixel& pixel) {
  if (stage == nullptr) return KXUtilStatusData::push(KX_STS_NullPointerDereferenced);
  const KXIPixel& have = stage->getPixelProps();
  if (have.getNumBands() == pixel.getNumBands() && have.getColorSpace() == pixel.getColorSpace())
    return KX_STS_Success;
  std::vector<uint16_t> map;
  try {
    map.assign(pixel.getNumBands(), 0);
  } catch (...) {
    return KX_STS_OutOfMemory;
  }
  // A grey source, or one with too few bands, supplies band 0 throughout; otherwise bands map one
  // to one, so RGBA to RGB gives {0, 1, 2}.
  const bool allZero = have.getNumBands() < pixel.getNumBands() ||
                       have.getColorSpaceWithoutAlpha() == KXI_COLORSPACE_GRAYSCALE;
  if (!allZero)
    for (uint16_t i = 0; i < pixel.getNumBands(); ++i) map[i] = i;
  // Alpha is taken to be the last band on both sides: two-band grey with alpha to RGBA turns {0,
  // 0, 0, 0} into {0, 0, 0, 1}.
  if (have.hasAlphaBand() && pixel.hasAlphaBand() && !map.empty()) map.back() = uint16_t(have.getNumBands() - 1);
  KXIBandSelectFilter* filter = create();
  if (filter == nullptr) return KX_STS_OutOfMemory;
  const KX_STATUS status = filter->initialize(stage, map.data(), pixel.getNumBands(), pixel.getColorSpace());
  if (status != KX_STS_Success) {
    filter->release();
    return status;
  }
  // The filter has held its own reference since initialize, so only the caller's is dropped.
  // Releasing any earlier could destroy the stage before the filter held it.
  stage->release();
  stage = filter;
  return KX_STS_Success;
}

// bandMap needs as many entries as the smaller pixel has bands. Target samples of another data
// type, or beyond that count, keep their values.
void KXIBandSelectFilter::remapPixel(const KXIPixel& source, const uint16_t* bandMap, KXIPixel& target) {
  const uint16_t n = std::min(source.getNumBands(), target.getNumBands());
  for (uint16_t j = 0; j < n; ++j) {
    const void* value = source.getSampleValueAddr(bandMap[j]);
    if (value != nullptr && source.getSample(bandMap[j]).getDataType() == target.getSample(j).getDataType())
      target.setSampleValueAddr(j, value);
  }
}

// Each band first gets a default, the maximum for MAX_DYNAMIC_RANGE and the minimum otherwise, and
// then its input's value where there is one of the same type. Bands of zeros thus keep the
// default.
void KXIBandSelectFilter::remapPixel(KXIPixel& pixel, SourcePixel which) const {
  for (uint16_t i = 0; i < pixel.getNumBands(); ++i) {
    // A one-band pixel on the side gets the limit value, so the other bands of pixel stay
    // untouched.
    KXIPixel one(pixel, &i, 1);
    if (which == MAX_DYNAMIC_RANGE) one.setSampleValuesToMax();
    else one.setSampleValuesToMin();
    pixel.setSampleValueAddr(i, one.getSampleValueAddr(0));
    if (i >= m_filterMap.outputs.size()) continue;
    const BandSelectMap::OutputBand& out = m_filterMap.outputs[i];
    if (out.stage == nullptr) continue;
    const KXIPixel* from = nullptr;
    switch (which) {
      case NODATA: from = out.stage->getNoDataPixel(); break;
      case BACKGROUND: from = out.stage->getBackgroundPixel(); break;
      case MIN_DYNAMIC_RANGE: from = &out.stage->getMinDynamicRange(); break;
      case MAX_DYNAMIC_RANGE: from = &out.stage->getMaxDynamicRange(); break;
    }
    if (from == nullptr || out.band >= from->getNumBands()) continue;
    // The value bytes are copied only between samples of one size.
    if (from->getSample(out.band).getDataType() != pixel.getSample(i).getDataType()) continue;
    pixel.setSampleValueAddr(i, from->getSampleValueAddr(out.band));
  }
}

// Whitespace is dropped before the text is cut at commas. "5-3,7" gives 5, 4, 3, 7. An empty token
// is an error, so empty text and a trailing comma are refused. On failure list stays null and
// count 0; on success the caller must delete[] the list.
KX_STATUS KXIBandSelectFilter::parseString(const char* text, int*& list, uint16_t& count) {
  list = nullptr;
  count = 0;
  std::string compact;
  try {
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p)
      if (!std::isspace(static_cast<unsigned char>(*p))) compact += *p;
    std::vector<int> values;
    size_t start = 0;
    for (;;) {
      const size_t comma = compact.find(',', start);
      const std::string token = compact.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      if (token == "B" || token == "N" || token == "Z") {
        values.push_back(-int(token[0]));
      } else {
        const size_t dash = token.find('-');
        auto allDigits = [](const std::string& s) {
          // Nine digits at most keep std::stoi within a 32-bit int.
          if (s.empty() || s.size() > 9) return false;
          for (char c : s)
            if (c < '0' || c > '9') return false;
          return true;
        };
        int a = 0, b = 0;
        if (dash == std::string::npos) {
          if (!allDigits(token)) return KXUtilStatusData::push(KX_STS_BadBandString);
          a = b = std::stoi(token);
        } else {
          const std::string left = token.substr(0, dash), right = token.substr(dash + 1);
          if (!allDigits(left) || !allDigits(right)) return KXUtilStatusData::push(KX_STS_BadBandString);
          a = std::stoi(left);
          b = std::stoi(right);
        }
        const int step = a <= b ? 1 : -1;
        // Stopping on equality lets one loop serve rising and falling ranges, and a single number
        // yields one value.
        for (int v = a;; v += step) {
          values.push_back(v);
          // The count is held in 16 bits: a longer list cannot be described.
          if (values.size() > 0xFFFF) return KXUtilStatusData::push(KX_STS_BadBandString);
          if (v == b) break;
        }
      }
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    list = new int[values.size()];
    std::memcpy(list, values.data(), values.size() * sizeof(int));
    count = uint16_t(values.size());
  } catch (...) {
    return KX_STS_OutOfMemory;
  }
  return KX_STS_Success;
}

// Band order counts as unchanged only if a single input's bands all go to outputs of the same
// number. Taking bands 0 and 1 of three leaves taken[2] at -1, so a dropped band is flagged too.
uint32_t KXIBandSelectFilter::getModifications(const KXIScene& scene) const {
  if (m_filterMap.inputs.empty() || m_filterMap.inputs.front().stage == nullptr) return KXI_MODIFICATION_UNKNOWN;
  uint32_t bits = 0;
  for (const auto& input : m_filterMap.inputs) bits |= input.stage->getModifications(scene);
  bool reordered = m_filterMap.inputs.size() > 1;
  if (!reordered) {
    const auto& taken = m_filterMap.inputs.front().bandToOutput;
    for (size_t j = 0; j < taken.size(); ++j)
      if (taken[j] != int(j)) reordered = true;
  }
  if (reordered) bits |= KXI_MODIFICATION_REORDERED_BANDS;
  return bits;
}

// privateInit gives the inputs a common height, so the first can answer for all. Before
// initialisation the base class answers.
uint32_t KXIBandSelectFilter::getStripHeight() const {
  if (m_filterMap.inputs.empty()) return KXIImageFilter::getStripHeight();
  return m_filterMap.inputs.front().stage->getStripHeight();
}

KX_STATUS KXIBandSelectFilter::setStripHeight(uint32_t height) {
  for (auto& input : m_filterMap.inputs) {
    const KX_STATUS status = input.stage->setStripHeight(height);
    if (status != KX_STS_Success) return status;
  }
  return KX_STS_Success;
}

int64_t KXIBandSelectFilter::getEncodingCost(const KXIScene& scene) const {
  int64_t total = 0;
  for (const auto& input : m_filterMap.inputs) {
    const int64_t bands = input.stage->getNumBands();
    const int64_t used = input.pixel.getNumBands();
    if (bands == 0 || used == 0) continue;
    // Charges the share of bands used: a cost of 90 with 2 of 3 bands counts 60. Multiplying first
    // matters, as 2 / 3 alone is 0 in integers.
    total += input.stage->getEncodingCost(scene) * used / bands;
  }
  return total;
}

// Translates the wanted bands through m_filterMap: if the filter offers input bands {2, 0, 1}, a
// request for its band 2 reads input band 1. Inputs that supply none of the wanted bands are not
// begun.
KX_STATUS KXIBandSelectFilter::decodeBegin(const KXIPixel& pixel, const KXIScene& scene) {
  try {
    m_decodeMap.inputs.clear();
    m_decodeMap.outputs.assign(pixel.getNumBands(), {});
    for (uint16_t j = 0; j < pixel.getNumBands(); ++j) {
      const uint16_t s = pixel.getSample(j).getSourceBandIndex();
      if (s >= m_filterMap.outputs.size()) return KXUtilStatusData::push(KX_STS_IllegalBandNumber);
      m_decodeMap.outputs[j].stage = m_filterMap.outputs[s].stage;
      m_decodeMap.outputs[j].band = m_filterMap.outputs[s].band;
    }
  } catch (...) {
    return KX_STS_OutOfMemory;
  }
  KX_STATUS status = m_decodeMap.setupInputMaps();
  if (status != KX_STS_Success) return status;
  for (size_t i = 0; i < m_decodeMap.inputs.size(); ++i) {
    status = m_decodeMap.inputs[i].stage->readBegin(m_decodeMap.inputs[i].pixel, scene);
    if (status != KX_STS_Success) {
      // The inputs already begun are ended: decodeEnd does not run after a failed begin.
      for (size_t k = 0; k < i; ++k) m_decodeMap.inputs[k].stage->readEnd();
      return status;
    }
  }
  return KX_STS_Success;
}

// Band k of buffer must match m_decodeMap.outputs[k]. Inputs are read first, because a duplicate
// can be copied only once its taker's plane is filled.
KX_STATUS KXIBandSelectFilter::decodeStrip(KXISceneBuffer& buffer, const KXIScene& stripScene) {
  const unsigned rows = unsigned(stripScene.getNumRows());
  const unsigned cols = unsigned(stripScene.getNumCols());
  try {
    for (auto& input : m_decodeMap.inputs) {
      std::vector<void*> planes;
      for (size_t b = 0; b < input.bandToOutput.size(); ++b)
        if (input.bandToOutput[b] != -1) planes.push_back(buffer.getBandData(uint16_t(input.bandToOutput[b])));
      // The window lies over buffer's own planes; passing the total column count keeps the row
      // spacing the same.
      KXISceneBuffer window(input.pixel, buffer.getNumCols(), buffer.getNumRows(), planes.data(),
                            buffer.getTotalNumCols());
      const KX_STATUS status = input.stage->readStrip(window, stripScene);
      if (status != KX_STS_Success) return status;
    }
  } catch (const KXUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
  for (uint16_t k = 0; k < buffer.getNumBands() && k < m_decodeMap.outputs.size(); ++k) {
    const auto& out = m_decodeMap.outputs[k];
    const size_t sampleBytes = buffer.getPixelProps().getSample(k).getNumBytes();
    const size_t stride = size_t(buffer.getTotalNumCols()) * sampleBytes;
    auto* dst = static_cast<unsigned char*>(buffer.getBandData(k));
    // readStrip has already filled these planes. A duplicate points at a taker, which is never a
    // duplicate itself, so one copy is enough.
    if (out.stage != nullptr && out.duplicate == -1) continue;
    const auto* src = out.stage != nullptr ? static_cast<const unsigned char*>(buffer.getBandData(uint16_t(out.duplicate)))
                                           : nullptr;
    // Goes row by row since the buffer may be wider than the strip: 500 two-byte samples in 512
    // total columns copy 1000 bytes at a stride of 1024.
    for (unsigned r = 0; r < rows; ++r) {
      if (src != nullptr) std::memcpy(dst + r * stride, src + r * stride, cols * sampleBytes);
      else std::memset(dst + r * stride, 0, cols * sampleBytes);
    }
  }
  return KX_STS_Success;
}

// Carries on after a failure so that every begun input is ended; the first failure is the one
// returned.
KX_STATUS KXIBandSelectFilter::decodeEnd() {
  KX_STATUS first = KX_STS_Success;
  for (auto& input : m_decodeMap.inputs) {
    const KX_STATUS status = input.stage->readEnd();
    if (first == KX_STS_Success) first = status;
  }
  return first;
}

}  // namespace Kestrimond
