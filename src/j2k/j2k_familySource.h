// The structure of a JP2-family file, read once through the bounded box reader: every
// box in file order, the codestreams (jp2c boxes in file order), the compatibility of
// the file type box, and the colour and channel description of compositing layer 0.
// Cross-references (palette columns, components, channels) are checked when the file
// is opened, so users of the description never index outside what the file holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "j2k/j2k_boxReader.h"
#include "support/kx_ioStreamInf.h"
#include "support/kx_status.h"

namespace Kestrimond {

// One box met in the walk (superboxes are entered, so sub-boxes follow their parent).
struct J2KBoxRecord {
  uint32_t type = 0;
  int64_t offset = 0;         // first header byte
  int64_t length = 0;         // header and contents
  uint32_t headerLength = 0;  // 8, or 16 with an extended length
  int depth = 0;              // 0 for top-level boxes
  bool lengthToEnd = false;   // the length field was 0
};

// The bytes of one codestream: the contents of a jp2c box.
struct J2KCodestreamLocation {
  int64_t offset = 0;
  int64_t length = 0;
};

// Where the samples of one colour (or of its opacity) come from: a component of a
// codestream, optionally through a palette column (lut).
struct J2KChannelMapping {
  int32_t codestream = -1;  // -1: no mapping
  int32_t component = -1;
  int32_t lut = -1;  // palette column; -1 when the component is used directly
  bool exists() const { return codestream >= 0; }
};

// Colour spaces: the enumerated values of the colour box, and for ICC profiles 100
// (one colour), 101 (three RGB colours) or 102 (any other profile).
enum : int32_t {
  J2K_COLOUR_NONE = -1,
  J2K_COLOUR_CMY = 11,
  J2K_COLOUR_CMYK = 12,
  J2K_COLOUR_sRGB = 16,
  J2K_COLOUR_sLUM = 17,
  J2K_COLOUR_sYCC = 18,
  J2K_COLOUR_esRGB = 20,
  J2K_COLOUR_ROMMRGB = 21,
  J2K_COLOUR_iccLUM = 100,
  J2K_COLOUR_iccRGB = 101,
  J2K_COLOUR_iccANY = 102,
};

struct J2KLayerDescription {
  bool hasColour = false;            // a colour box was found
  int32_t space = J2K_COLOUR_NONE;   // see above
  int32_t numColours = 0;            // 0 when the space does not say
  uint8_t method = 0;                // 1 enumerated, 2 or 3 ICC, other: vendor
  std::vector<uint8_t> iccProfile;   // methods 2 and 3
  bool hasChannelDefinitions = false;  // a cdef box was found
  // One entry per colour (numColours entries when known, else per defined colour).
  std::vector<J2KChannelMapping> colour;
  std::vector<J2KChannelMapping> opacity;
  std::vector<J2KChannelMapping> premultipliedOpacity;
  // Image header of the layer's codestream: 0 when there is no ihdr box.
  uint32_t width = 0, height = 0;
  uint16_t numComponents = 0;
  uint8_t bitsPerComponent = 0;  // 255: per component (bpcc)
  int32_t numPaletteColumns = 0;
  int32_t numPaletteEntries = 0;
};

class J2KFamilySource {
public:
  J2KFamilySource() = default;
  J2KFamilySource(const J2KFamilySource&) = delete;
  J2KFamilySource& operator=(const J2KFamilySource&) = delete;

  // Reads the structure of the file in [0, end of stream). 50952 when the stream does
  // not start with the JP2 signature and file type boxes, or holds a codestream that is
  // reachable only through a fragment table; 50905 for malformed boxes; 8 when memory
  // runs out. The stream is not owned and may be closed afterwards; readUuid and the
  // box accessors reopen nothing themselves.
  KX_STATUS open(KXIOStreamInf& stream);

  KXIOStreamInf* getStream() const { return m_stream; }
  int64_t getFileLength() const { return m_length; }

  uint32_t getBrand() const { return m_brand; }
  uint32_t getMinorVersion() const { return m_minorVersion; }
  const std::vector<uint32_t>& getCompatibility() const { return m_compatibility; }
  // The brand is "jp2 ".
  bool is_jp2() const;
  // "jp2 " is among the compatible brands.
  bool is_jp2_compatible() const;

  int countCodestreams() const { return int(m_codestreams.size()); }
  const J2KCodestreamLocation& getCodestream(int index) const { return m_codestreams[size_t(index)]; }

  const J2KLayerDescription& getLayer0() const { return m_layer; }
  const std::vector<J2KBoxRecord>& getBoxes() const { return m_boxes; }

  // Opens the first top-level box (the signature box) of the file.
  KX_STATUS openFirstBox(J2KInputBox& box, bool& found) const;

private:
  KX_STATUS walk(J2KInputBox& box);
  KX_STATUS readFileType(J2KInputBox& box);
  KX_STATUS readHeaderBox(J2KInputBox& superbox, bool fromLayerHeader);
  KX_STATUS readColour(J2KInputBox& box);
  KX_STATUS finishChannels();

  // What the header boxes said, before the mappings are built.
  struct Cmap {
    uint16_t component;
    uint8_t type;  // 0 direct, 1 palette
    uint8_t column;
  };
  struct Cdef {
    uint16_t channel, kind, association;
  };

  KXIOStreamInf* m_stream = nullptr;
  int64_t m_length = 0;
  uint32_t m_brand = 0;
  uint32_t m_minorVersion = 0;
  std::vector<uint32_t> m_compatibility;
  std::vector<J2KCodestreamLocation> m_codestreams;
  std::vector<J2KBoxRecord> m_boxes;
  J2KLayerDescription m_layer;
  std::vector<Cmap> m_cmap;
  std::vector<Cdef> m_cdef;
  bool m_hasCmap = false;
  bool m_sawLayerHeader = false;
  bool m_sawCodestreamHeader = false;
  bool m_layerColourTaken = false;
  bool m_hasFragmentTable = false;
};

}  // namespace Kestrimond
