/*
 * Reads the box tree of a JP2-family file in one pass and condenses it into a box list, the
 * codestream locations and a description of layer 0. open checks the signature and file type, then
 * takes the top-level boxes in file order: walk records each with its sub-boxes, and readHeaderBox
 * gathers image header, colour, palette and channel data into m_layer, m_cmap and m_cdef.
 * finishChannels must run last, because these boxes refer to one another and may come in varying
 * order. Later box access still goes through the stream handed to open.
 */
#include "j2k/j2k_familySource.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "j2k/j2k_support.h"

namespace Kestrimond {

namespace {

constexpr uint32_t kFileType = j2kBoxType("ftyp");
constexpr uint32_t kJp2Brand = j2kBoxType("jp2 ");

// Decides which boxes walk enters. Any other type is recorded as a leaf, even if its contents
// happen to look like boxes.
bool isSuperbox(uint32_t type) {
  switch (type) {
  case j2kBoxType("jp2h"):
  case j2kBoxType("res "):
  case j2kBoxType("uinf"):
  case j2kBoxType("asoc"):
  case j2kBoxType("jplh"):
  case j2kBoxType("cgrp"):
  case j2kBoxType("jpch"):
  case j2kBoxType("ftbl"):
  case j2kBoxType("comp"):
  case j2kBoxType("drep"):
    return true;
  default:
    return false;
  }
}

// Colours of an enumerated space; 0 when the space does not fix them.
int32_t coloursOfEnumeratedSpace(uint32_t space) {
  // A result of 0 is no error: finishChannels then derives the number from the channel definitions
  // or the channel count.
  switch (space) {
  case 0:   // bi-level
  case 15:  // bi-level 2
  case 17:  // greyscale
    return 1;
  case 12:  // CMYK
  case 13:  // YCCK
    return 4;
  case 1: case 3: case 4: case 9: case 11: case 14: case 16: case 18: case 19: case 20: case 21: case 22:
  case 23: case 24:
    return 3;
  default:
    return 0;
  }
}

// Colours of an ICC profile's data colour space (header bytes 16 to 19).
int32_t coloursOfIccSpace(uint32_t signature) {
  switch (signature) {
  case j2kBoxType("GRAY"):
    return 1;
  case j2kBoxType("CMYK"):
    return 4;
  case j2kBoxType("RGB "): case j2kBoxType("CMY "): case j2kBoxType("Lab "): case j2kBoxType("XYZ "):
  case j2kBoxType("YCbr"): case j2kBoxType("Luv "): case j2kBoxType("Yxy "): case j2kBoxType("HSV "):
  case j2kBoxType("HLS "):
    return 3;
  default:
    // "2CLR" to "FCLR": 2 to 15 colours.
    if ((signature & 0x00ffffff) == j2kBoxType("\0CLR")) {
      // The top byte is a hexadecimal digit: "4CLR" gives 4 and "BCLR" gives 11, while "1CLR"
      // matches neither range and ends as 0.
      unsigned c = signature >> 24;
      if (c >= '2' && c <= '9')
        return int32_t(c - '0');
      if (c >= 'A' && c <= 'F')
        return int32_t(c - 'A' + 10);
    }
    return 0;
  }
}

}  // namespace

bool J2KFamilySource::is_jp2() const { return m_brand == kJp2Brand; }

bool J2KFamilySource::is_jp2_compatible() const {
  return std::find(m_compatibility.begin(), m_compatibility.end(), kJp2Brand) != m_compatibility.end();
}

// Uses the length that open measured, so it can be called only after open has set the stream.
KX_STATUS J2KFamilySource::openFirstBox(J2KInputBox& box, bool& found) const {
  if (!m_stream)
    return KX_STS_BadCallingContext;
  return box.openFirst(*m_stream, 0, m_length, found);
}

KX_STATUS J2KFamilySource::open(KXIOStreamInf& stream) {
  m_stream = &stream;
  // The readers below append to these lists and test these flags, so leftovers of an earlier open
  // would mix two files.
  m_boxes.clear();
  m_codestreams.clear();
  m_compatibility.clear();
  m_layer = J2KLayerDescription();
  m_cmap.clear();
  m_cdef.clear();
  m_hasCmap = m_sawLayerHeader = m_sawCodestreamHeader = m_layerColourTaken = m_hasFragmentTable = false;
  try {
    // The length found here is the end of the top-level window, for this walk and for openFirstBox
    // later.
    if (stream.seek(0, KX_IO_SEEK_END) != KX_STS_Success || (m_length = stream.tell()) < 0)
      return KX_STS_J2KErrorReadingFile;
    // The signature box, exactly these 12 bytes, then the file type box.
    static const uint8_t signature[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    uint8_t first[12];
    if (m_length < 12 || stream.seek(0, KX_IO_SEEK_START) != KX_STS_Success || stream.read(first, 12) != 12 ||
        std::memcmp(first, signature, 12) != 0)
      return KX_STS_J2KNotValidFile;
    J2KInputBox box;
    bool found = false;
    KX_STATUS status = box.openFirst(stream, 0, m_length, found);
    if (status != KX_STS_Success)
      return status;
    // Recorded by hand instead of through walk. The byte comparison has already fixed the length
    // field at 12, so the length-to-end flag is false.
    m_boxes.push_back({box.getType(), box.getBoxOffset(), box.getBoxLength(), box.getHeaderLength(), 0, false});
    if ((status = box.openNext(found)) != KX_STS_Success)
      return status;
    if (!found || box.getType() != kFileType)
      return KX_STS_J2KNotValidFile;
    if ((status = readFileType(box)) != KX_STS_Success)
      return status;
    // The first pass handles the file type box itself, so that walk records it too. A failing
    // openNext is caught at the top of the loop when found is true, and after the loop when it is
    // false.
    for (; found; status = box.openNext(found)) {
      if (status != KX_STS_Success)
        return status;
      if (!found)
        break;
      // walk opens sub-boxes of its own and leaves the read position of box alone, so
      // readHeaderBox can enter the same contents again below.
      if ((status = walk(box)) != KX_STS_Success)
        return status;
      uint32_t type = box.getType();
      if (type == j2kBoxType("jp2c")) {
        // Only top-level codestream boxes count here; one nested in a superbox appears in the box
        // list alone.
        m_codestreams.push_back({box.getContentOffset(), box.getContentLength()});
      } else if (type == j2kBoxType("ftbl")) {
        // Only noted for now, so a malformed box later in the file is still reported as such
        // before the file is refused.
        m_hasFragmentTable = true;
      } else if (type == j2kBoxType("jp2h")) {
        if ((status = readHeaderBox(box, false)) != KX_STS_Success)
          return status;
      } else if (type == j2kBoxType("jpch") && !m_sawCodestreamHeader) {
        // Later codestream headers describe other codestreams, and the mappings built here refer
        // to codestream 0 alone.
        m_sawCodestreamHeader = true;
        if ((status = readHeaderBox(box, false)) != KX_STS_Success)
          return status;
      } else if (type == j2kBoxType("jplh") && !m_sawLayerHeader) {
        // The first layer header belongs to compositing layer 0; those of further layers are
        // walked but not interpreted.
        m_sawLayerHeader = true;
        if ((status = readHeaderBox(box, true)) != KX_STS_Success)
          return status;
      }
    }
    if (status != KX_STS_Success)
      return status;
    // Codestreams assembled from fragments are not read: refusing the file is safer
    // than presenting fewer codestreams than it holds.
    if (m_hasFragmentTable)
      return KX_STS_J2KNotValidFile;
    return finishChannels();
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
}

// Goes depth first and records a box before its sub-boxes, so the list keeps file order and depth
// alone shows the nesting. The recursion ends at the depth limit of J2KInputBox, whose refusal
// comes back as the status.
KX_STATUS J2KFamilySource::walk(J2KInputBox& box) {
  m_boxes.push_back(
      {box.getType(), box.getBoxOffset(), box.getBoxLength(), box.getHeaderLength(), box.getDepth(), box.isLengthToEnd()});
  if (!isSuperbox(box.getType()))
    return KX_STS_Success;
  J2KInputBox sub;
  bool found = false;
  KX_STATUS status = box.openFirstSub(sub, found);
  while (status == KX_STS_Success && found) {
    if ((status = walk(sub)) != KX_STS_Success)
      return status;
    status = sub.openNext(found);
  }
  return status;
}

KX_STATUS J2KFamilySource::readFileType(J2KInputBox& box) {
  // After brand and minor version the rest must be whole 4-byte brands: 20 content bytes leave 12,
  // which are 3 brands. An empty list is accepted.
  if (!box.readUint32(m_brand) || !box.readUint32(m_minorVersion) || box.getRemaining() % 4 != 0)
    return j2kMalformed("file type box of a malformed length");
  uint32_t brand;
  while (box.getRemaining() > 0) {
    if (!box.readUint32(brand))
      return j2kMalformed("cannot read the file type box");
    m_compatibility.push_back(brand);
  }
  return KX_STS_Success;
}

// Overwrites the colour fields as a whole, so a colour box of the layer header leaves nothing
// behind from the file's default. Of the three leading bytes only the method is used.
KX_STATUS J2KFamilySource::readColour(J2KInputBox& box) {
  uint8_t head[3];
  if (!box.readBytes(head, 3))
    return j2kMalformed("colour specification box shorter than 3 bytes");
  J2KLayerDescription& layer = m_layer;
  // Set for unknown methods too. Such a box still counts as the first one found, with no space and
  // 0 colours.
  layer.hasColour = true;
  layer.method = head[0];
  layer.iccProfile.clear();
  layer.space = J2K_COLOUR_NONE;
  layer.numColours = 0;
  if (head[0] == 1) {
    uint32_t space;
    if (!box.readUint32(space))
      return j2kMalformed("enumerated colour specification without its colour space");
    // Values beyond the signed range would turn negative and could be taken for J2K_COLOUR_NONE or
    // worse, so they are mapped to it openly; the colour count is then 0.
    layer.space = space > 0x7fffffffu ? J2K_COLOUR_NONE : int32_t(space);
    layer.numColours = coloursOfEnumeratedSpace(space);
  } else if (head[0] == 2 || head[0] == 3) {
    int64_t size = box.getRemaining();
    if (size < 128)
      return j2kMalformed("ICC profile shorter than its 128-byte header");
    // The box lies inside the file, so its size is bounded by what was read already.
    layer.iccProfile.resize(size_t(size));
    if (size > UINT32_MAX || !box.readBytes(layer.iccProfile.data(), uint32_t(size)))
      return j2kMalformed("cannot read the ICC profile");
    // The size check above guarantees that bytes 16 to 19 exist.
    const uint8_t* p = layer.iccProfile.data() + 16;
    uint32_t signature = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    layer.numColours = coloursOfIccSpace(signature);
    // A profile that is neither grey nor RGB still has its colour count: "CMYK" gives
    // J2K_COLOUR_iccANY with 4 colours.
    layer.space = signature == j2kBoxType("GRAY")   ? J2K_COLOUR_iccLUM
                  : signature == j2kBoxType("RGB ") ? J2K_COLOUR_iccRGB
                                                    : J2K_COLOUR_iccANY;
  }
  return KX_STS_Success;
}

// The flag selects what is accepted. With false, image header, palette and component mapping are
// read besides colour and channel definitions; with true, only the last two and colour groups are,
// since the others describe a codestream and not a layer.
KX_STATUS J2KFamilySource::readHeaderBox(J2KInputBox& superbox, bool fromLayerHeader) {
  J2KInputBox box;
  bool found = false;
  KX_STATUS status = superbox.openFirstSub(box, found);
  for (; status == KX_STS_Success && found; status = box.openNext(found)) {
    uint32_t type = box.getType();
    if (type == j2kBoxType("ihdr") && !fromLayerHeader) {
      uint8_t ihdr[14];
      if (box.getContentLength() != 14 || !box.readBytes(ihdr, 14))
        return j2kMalformed("image header box not of 14 bytes");
      // Height is stored before width, both big-endian.
      m_layer.height = (uint32_t(ihdr[0]) << 24) | (uint32_t(ihdr[1]) << 16) | (uint32_t(ihdr[2]) << 8) | ihdr[3];
      m_layer.width = (uint32_t(ihdr[4]) << 24) | (uint32_t(ihdr[5]) << 16) | (uint32_t(ihdr[6]) << 8) | ihdr[7];
      m_layer.numComponents = uint16_t((ihdr[8] << 8) | ihdr[9]);
      m_layer.bitsPerComponent = ihdr[10];
      if (m_layer.numComponents == 0)
        return j2kMalformed("image header box announces no component");
    } else if (type == j2kBoxType("colr") && !m_layerColourTaken) {
      // The first colour box of the layer header wins over the file's default; inside
      // either, the first one is taken.
      if (fromLayerHeader || !m_layer.hasColour) {
        if ((status = readColour(box)) != KX_STS_Success)
          return status;
        // From now on no colour box is read, not even one in a file-level header that comes after
        // the layer header.
        if (fromLayerHeader)
          m_layerColourTaken = true;
      }
    } else if (type == j2kBoxType("cgrp") && fromLayerHeader && !m_layerColourTaken) {
      // A colour group only wraps colour boxes, so its contents are treated as if they lay
      // directly in the layer header. The flag ends the search after the first one.
      if ((status = readHeaderBox(box, true)) != KX_STS_Success)
        return status;
    } else if (type == j2kBoxType("pclr") && !fromLayerHeader) {
      uint16_t entries;
      uint8_t columns;
      if (!box.readUint16(entries) || !box.readUint8(columns))
        return j2kMalformed("palette box shorter than 3 bytes");
      if (entries < 1 || entries > 1024 || columns < 1)
        return j2kMalformedf("palette of %u entries and %u columns", unsigned(entries), unsigned(columns));
      int64_t bytesPerEntry = 0;
      uint8_t depth;
      for (unsigned i = 0; i < columns; ++i) {
        // The low 7 bits hold the depth minus one, so 37 stands for the largest accepted depth, 38
        // bits; the top bit marks signed values.
        if (!box.readUint8(depth) || (depth & 0x7f) > 37)
          return j2kMalformed("palette column depths malformed");
        // Rounds the depth up to whole bytes: 7 (8 bits) gives 15 / 8 = 1 byte, 11 (12 bits) gives
        // 19 / 8 = 2.
        bytesPerEntry += ((depth & 0x7f) + 8) / 8;
      }
      // The entries are only measured, not stored. The product stays small: at most 255 columns of
      // 5 bytes times 1024 entries.
      if (box.getRemaining() < bytesPerEntry * entries)
        return j2kMalformed("palette box shorter than its entries");
      m_layer.numPaletteColumns = columns;
      m_layer.numPaletteEntries = entries;
    } else if (type == j2kBoxType("cmap") && !fromLayerHeader) {
      if (box.getContentLength() % 4 != 0 || box.getContentLength() == 0)
        return j2kMalformed("component mapping box of a malformed length");
      // A later mapping box replaces an earlier one. Its references are checked in finishChannels,
      // because the palette or image header may still follow.
      m_cmap.clear();
      m_hasCmap = true;
      while (box.getRemaining() > 0) {
        uint8_t e[4];
        if (!box.readBytes(e, 4))
          return j2kMalformed("cannot read the component mapping box");
        m_cmap.push_back({uint16_t((e[0] << 8) | e[1]), e[2], e[3]});
      }
    } else if (type == j2kBoxType("cdef")) {
      uint16_t count;
      // Each definition takes three 16-bit values, so a count of 3 needs exactly 18 more bytes.
      if (!box.readUint16(count) || count == 0 || box.getRemaining() != int64_t(count) * 6)
        return j2kMalformed("channel definition box of a malformed length");
      m_cdef.clear();
      m_layer.hasChannelDefinitions = true;
      for (unsigned i = 0; i < count; ++i) {
        Cdef d;
        if (!box.readUint16(d.channel) || !box.readUint16(d.kind) || !box.readUint16(d.association))
          return j2kMalformed("cannot read the channel definition box");
        m_cdef.push_back(d);
      }
    }
  }
  return status;
}

// Checks the cross-references first, then settles the number of colours, then fills the three
// mapping lists. The order matters: the list indexes used at the end rely on the checks before
// them.
KX_STATUS J2KFamilySource::finishChannels() {
  J2KLayerDescription& layer = m_layer;
  // Which channels exist: the component mapping's entries, else the components.
  int64_t numChannels = m_hasCmap ? int64_t(m_cmap.size()) : int64_t(layer.numComponents);
  // With neither a mapping box nor an image header there is no count to check channel numbers
  // against, and they are then used directly as component numbers.
  bool channelsKnown = m_hasCmap || layer.numComponents > 0;
  for (const Cmap& m : m_cmap) {
    if (layer.numComponents > 0 && m.component >= layer.numComponents)
      return j2kMalformedf("component mapping names component %u of %u", unsigned(m.component),
                           unsigned(layer.numComponents));
    if (m.type > 1)
      return j2kMalformedf("component mapping of unknown type %u", unsigned(m.type));
    // Without a palette the column count is 0, so any entry that asks for a palette column is
    // refused here.
    if (m.type == 1 && m.column >= layer.numPaletteColumns)
      return j2kMalformedf("component mapping names palette column %u of %d", unsigned(m.column),
                           layer.numPaletteColumns);
  }
  if (layer.numPaletteColumns > 0 && !m_hasCmap)
    return j2kMalformed("palette without a component mapping");
  int32_t colours = layer.numColours;
  // The colour space did not fix the number, so the highest colour the definitions name is taken:
  // associations 1, 2 and 3 give 3. The value 0xffff means no association and is left out. If none
  // is named, every channel counts as a colour.
  if (colours == 0) {
    for (const Cdef& d : m_cdef)
      if (d.association != 0xffff && d.kind <= 2)
        colours = std::max<int32_t>(colours, d.association);
    if (colours == 0)
      colours = int32_t(numChannels);
  }
  for (const Cdef& d : m_cdef) {
    if (channelsKnown && d.channel >= numChannels)
      return j2kMalformedf("channel definition names channel %u of %lld", unsigned(d.channel), (long long)numChannels);
    // Colours are numbered from 1, so a number equal to the count is still valid. This bound keeps
    // association - 1 inside the lists filled below.
    if (d.association != 0xffff && d.association > colours)
      return j2kMalformedf("channel definition names colour %u of %d", unsigned(d.association), colours);
  }
  // Turns a channel number into its source. With a mapping entry of component 0, type 1, column 2,
  // channel 2 becomes component 0 with lut 2; without mapping entries it is simply component 2. A
  // channel that does not exist gives the default value, whose exists() is false.
  auto mapping = [&](int64_t channel) {
    J2KChannelMapping m;
    if (channel < 0 || (channelsKnown && channel >= numChannels))
      return m;
    m.codestream = 0;
    if (m_hasCmap) {
      m.component = m_cmap[size_t(channel)].component;
      m.lut = m_cmap[size_t(channel)].type == 1 ? m_cmap[size_t(channel)].column : -1;
    } else {
      m.component = int32_t(channel);
    }
    return m;
  };
  layer.colour.assign(size_t(colours), J2KChannelMapping());
  layer.opacity.assign(size_t(colours), J2KChannelMapping());
  layer.premultipliedOpacity.assign(size_t(colours), J2KChannelMapping());
  // Without definitions channel c carries colour c. Channels beyond the colours stay unused: the
  // fourth component of an RGB image is not taken for opacity.
  if (!layer.hasChannelDefinitions) {
    for (int32_t c = 0; c < colours; ++c)
      layer.colour[size_t(c)] = mapping(c);
    return KX_STS_Success;
  }
  // Definitions apply in box order, so a later one replaces an earlier one for the same colour and
  // kind. Colours that no definition names keep an empty mapping.
  for (const Cdef& d : m_cdef) {
    std::vector<J2KChannelMapping>* target = d.kind == 0   ? &layer.colour
                                             : d.kind == 1 ? &layer.opacity
                                             : d.kind == 2 ? &layer.premultipliedOpacity
                                                           : nullptr;
    if (!target || d.association == 0xffff)
      continue;
    if (d.association == 0) {
      if (d.kind == 0)
        continue;  // a colour channel of the whole image names no colour
      // Association 0 means the whole image: a definition of channel 3, kind 1, association 0 sets
      // channel 3 as opacity of every colour.
      for (auto& m : *target)
        m = mapping(d.channel);
    } else {
      (*target)[size_t(d.association - 1)] = mapping(d.channel);
    }
  }
  return KX_STS_Success;
}

}  // namespace Kestrimond
