// The JPEG 2000 box layer from memory: the box walk and layer description of a JP2/JPX
// file, its metadata boxes, the ZBQG payload of its uuid box (and the input itself as a
// payload), and the marker reader with the tile-part index over each codestream (or the
// input as a raw codestream), strict and keeping a cut tile-part.
#include <cstddef>
#include <cstdint>

#include "j2k/JPXBoxSupport.h"
#include "j2k/MDBox.h"
#include "j2k/j2k_familySource.h"
#include "j2k/j2k_markerReader.h"
#include "j2k/j2k_support.h"
#include "kxf_fuzzSupport.h"
#include "support/kx_ioMemoryStream.h"

using namespace Kestrimond;

namespace {

void readMarkers(KXIOStreamInf& stream, int64_t start, int64_t length) {
  J2KCodestreamInfo info;
  if (J2KMarkerReader::read(stream, start, length, true, info) == KX_STS_Success) {
    int64_t width = 0, height = 0;
    for (int c = 0; c < info.getNumComponents(); ++c)
      info.getComponentDims(c, width, height);
    info.getMinLevels();
  }
  J2KMarkerReader::read(stream, start, length, true, info, true);
}

void readPayload(const uint8_t* bytes, uint32_t length) {
  MDBox box;
  if (box.ReadMDBox(bytes, length) != 0)
    return;
  double xres, yres, xrot, yrot, x, y;
  box.GetGeoData(xres, yres, xrot, yrot, x, y);
  uint32_t size;
  const uint8_t* data;
  box.GetUserMetadata(size, data);
  box.GetCmdLineMetadata(size, data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  readPayload(data, uint32_t(size));
  KXIODynamicMemStream stream;
  if (!kxf::fillStream(stream, data, size))
    return 0;
  J2KFamilySource family;
  if (family.open(stream) != KX_STS_Success) {
    readMarkers(stream, 0, -1);
    return 0;
  }
  family.getLayer0();
  KXList<JPXBox*> boxes;
  jpxSetupMetaBoxes(family, boxes);
  for (uint32_t i = 0; i < boxes.getCount(); ++i) {
    KXIODynamicMemStream out;
    if (out.initialize(256, 2.0f) == KX_STS_Success && out.open() == KX_STS_Success)
      boxes[i]->write(&out, nullptr);
  }
  jpxFreeMetaBoxes(boxes);
  for (const uint8_t* uuid : {GeoMDChunk::ZBQ_UUID, J2KUtils::kxi_uuid}) {
    uint8_t* payload = nullptr;
    uint32_t length = 0;
    if (J2KUtils::readUuidBox(family, uuid, payload, length) == KX_STS_Success)
      readPayload(payload, length);
    delete[] payload;
  }
  for (int i = 0; i < family.countCodestreams() && i < 4; ++i)
    readMarkers(stream, family.getCodestream(i).offset, family.getCodestream(i).length);
  return 0;
}
