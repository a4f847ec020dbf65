/*
 * Turns an image's metadata into uuid boxes and appends them to an output stream. writeMetadata
 * drives the work: it edits a local record database, passes it first to the classical block and
 * then to the GeoTIFF payload, and finishes with the caller's list. Payloads are completed in
 * memory before writeUuidBox opens a box, because the box is opened with its final length. A
 * failure comes back as a status and ends the run, but boxes already written are not taken back.
 */
#include "j2k/writers/J2KMetadataWriter.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "image/kxi_geoCoord.h"
#include "image/kxi_imageStage.h"
#include "image/kxi_maskSource.h"
#include "image/kxi_pixel.h"
#include "image/kxi_scene.h"
#include "j2k/MDBox.h"
#include "j2k/j2k_boxWriter.h"
#include "j2k/j2k_support.h"
#include "j2k/writers/JPCWriterParams.h"
#include "readers/kxi_geoTIFFMetadata.h"
#include "support/kx_ioMemoryStream.h"
#include "support/kx_ioStreamUtils.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kx_utilException.h"
#include "support/kxi_metadataEditor.h"
#include "zorbel/writers/kxi_metadataClassicalWriter.h"

namespace Kestrimond {

namespace {

// The copy includes the terminating zero and belongs to the caller, who frees it with delete[].
// Failed allocation gives null instead of throwing.
char* copyText(const std::string& text) {
  char* copy = new (std::nothrow) char[text.size() + 1];
  if (copy != nullptr)
    std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// The whole contents of a memory stream.
KX_STATUS streamContents(KXIOStreamInf& stream, std::vector<uint8_t>& bytes) {
  int64_t end = KXIOStreamUtils::getEndPos(stream);
  // A failure must not come back as 0, so 1 stands in when the stream has recorded no error of its
  // own.
  if (end < 0)
    return stream.getLastError() ? stream.getLastError() : 1;
  bytes.resize(size_t(end));
  // The stream has just been written, so its position need not be at the start; without this seek
  // the read could miss the contents.
  if (stream.seek(0, KX_IO_SEEK_START) != 0)
    return stream.getLastError() ? stream.getLastError() : 1;
  if (end > 0 && stream.read(bytes.data(), uint32_t(end)) != uint32_t(end))
    return stream.getLastError() ? stream.getLastError() : 1;
  return 0;
}

}  // namespace

// Only a reference to the stage is kept, so the stage must outlive this object.
J2KMetadataWriter::J2KMetadataWriter(const KXIImageStage& stage) : m_stage(stage) {}

// Frees the list nodes and the two text copies. The streams and identifiers that the nodes point
// to are left to the caller.
J2KMetadataWriter::~J2KMetadataWriter() {
  while (m_user != nullptr) {
    UserMeta* next = m_user->next;
    delete m_user;
    m_user = next;
  }
  delete[] m_application;
  delete[] m_extra;
}

KX_STATUS J2KMetadataWriter::setEncodingApplication(const char* name, const char* version, const char* extra) {
  if (name == nullptr || version == nullptr)
    return 3;
  // Name and version are joined by one blank: "Kit" and "2.1" become "Kit 2.1".
  char* application = copyText(std::string(name) + " " + version);
  char* copy = extra != nullptr ? copyText(extra) : nullptr;
  // Both copies are made before the old texts are freed, so running out of memory leaves the
  // earlier settings in place. A null extra is no failure; it clears any earlier extra text.
  if (application == nullptr || (extra != nullptr && copy == nullptr)) {
    delete[] application;
    delete[] copy;
    return 8;
  }
  delete[] m_application;
  delete[] m_extra;
  m_application = application;
  m_extra = copy;
  return 0;
}

KX_STATUS J2KMetadataWriter::addBox(const unsigned char uuid[16], KXIOStreamInf* stream) {
  if (uuid == nullptr || stream == nullptr)
    return 3;
  // The new node goes in front of the list, so adding A and then B writes B first. Only pointers
  // are stored: the identifier and the stream must stay valid until writeMetadata has run.
  UserMeta* box = new (std::nothrow) UserMeta{uuid, stream, m_user};
  if (box == nullptr)
    return 8;
  m_user = box;
  return 0;
}

KX_STATUS J2KMetadataWriter::writeUuidBox(KXIOStreamInf& out, const unsigned char* uuid, const unsigned char* data,
                                          uint32_t length) {
  J2KOutputBox box;
  // The 16 identifier bytes count as box contents, so a payload of 100 bytes opens a box of 116.
  // The sum is made in 64 bits and cannot wrap for a length near the 32-bit limit.
  KX_STATUS status = box.open(out, j2kBoxType("uuid"), uint64_t(length) + 16);
  if (status != 0)
    return status;
  if (!box.write(uuid, 16) || (length > 0 && !box.write(data, length)))
    return j2kMalformed("cannot write a uuid box");
  return box.close();
}

KX_STATUS J2KMetadataWriter::writeMetadata(KXIOStreamInf& out, const JPCWriterParams* params, const KXIScene& scene,
                                           bool writeSdkBoxes) {
  try {
    KX_STATUS status;
    if (writeSdkBoxes) {
      // The stage's records, with its classical properties written over them; a
      // dynamic range that is not natural is written band by band as the stage has it.
      KXIMetadataDatabase db(m_stage.getMetadata());
      // Edits go to the local database, which the GeoTIFF step also reads after writeMetadata_kxi
      // has made its own changes to it.
      KXIMetadataEditor editor(db);
      if ((status = editor.setClassicalMetadata(m_stage)) != 0)
        return status;
      if ((status = writeMetadata_kxi(db, out, params, scene)) != 0)
        return status;
      if ((status = writeMetadata_zbq(out)) != 0)
        return status;
      if ((status = writeMetadata_geotiff(db, out)) != 0)
        return status;
    }
    for (UserMeta* box = m_user; box != nullptr; box = box->next)
      if ((status = writeMetadata_user(*box, out)) != 0)
        return status;
    return 0;
  } catch (const KXUtilException& e) {
    // Exceptions stop here, so callers need to handle only statuses.
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return 8;
  }
}

KX_STATUS J2KMetadataWriter::writeMetadata_kxi(KXIMetadataDatabase& db, KXIOStreamInf& out,
                                               const JPCWriterParams* params, const KXIScene& scene) {
  KXIMetadataEditor editor(db);
  KX_STATUS status;
  // The extra comment, file format and kit version are recorded only along with an application;
  // extra text alone writes nothing.
  if (m_application != nullptr) {
    if ((status = editor.set_encoding_application(m_application)) != 0 ||
        (m_extra != nullptr && (status = editor.set_encoder_comment(m_extra)) != 0) ||
        (status = editor.set_file_format("JPEG 2000")) != 0 || (status = editor.set_esdk_version()) != 0)
      return status;
  }
  const KXIPixel& pixel = m_stage.getPixelProps();
  // With a reduced precision the full range of the sample type would be misleading, so the range
  // is recorded explicitly. At precision 10 the maximum is (1 << 10) - 1 = 1023.
  if (params != nullptr && params->getPrecision() < params->getMaxPrecision()) {
    KXIPixel minimum(pixel), maximum(pixel);
    minimum.setSampleValuesToMin();
    maximum.setSampleValuesFromDouble(double((uint64_t(1) << params->getPrecision()) - 1));
    if ((status = editor.setDynamicRange(minimum, maximum)) != 0)
      return status;
  }
  if ((status = editor.setPixelProps(pixel, true)) != 0)
    return status;
  if (params != nullptr) {
    // Maps the region mode to the metadata value. For max-shift the direction flag chooses between
    // inner and outer; a mode not listed becomes unknown.
    auto method = [&]() {
      switch (params->getROIMode()) {
        case JPCWriterParams::ROI_MAXSHIFT:
          return params->getROIRectDir() ? KXIMetadataEditor::ROIEncodingMethod::ROI_SHIFT_INNER
                                         : KXIMetadataEditor::ROIEncodingMethod::ROI_SHIFT_OUTER;
        case JPCWriterParams::ROI_WEIGHTED:
          return KXIMetadataEditor::ROIEncodingMethod::ROI_WEIGHT;
        default:
          return KXIMetadataEditor::ROIEncodingMethod::ROI_UNKNOWN;
      }
    };
    uint16_t n = 0;
    // The rectangle takes precedence: when both a rectangle and a mask are set, only the rectangle
    // is recorded, as region 0.
    if (params->getROIRect() != nullptr) {
      if ((status = editor.add_roi(n, *params->getROIRect(), method(), params->getROIWeight(), nullptr, -1, nullptr,
                                   nullptr, nullptr)) != 0)
        return status;
    } else if (params->getROIMask() != nullptr) {
      KXIScene box;
      KXIMaskSource* mask = params->getROIMask();
      // A mask is recorded by its bounding box for this scene, together with its layer and name.
      if ((status = mask->getBBoxScene(scene, box)) != 0)
        return status;
      if ((status = editor.add_roi(n, box, method(), params->getROIWeight(), mask->getLayer(), -1, mask->getName(),
                                   nullptr, nullptr)) != 0)
        return status;
    }
  }
  std::unique_ptr<KXIODynamicMemStream> stream(KXIOStreamUtils::openTempStream());
  if (!stream)
    return 8;
  KXIMetadataClassicalWriter writer(db, *stream, false);
  if ((status = writer.write()) != 0)
    return status;
  std::vector<uint8_t> bytes;
  // The block's size is known only once the writer has finished, hence the temporary stream.
  if ((status = streamContents(*stream, bytes)) != 0)
    return status;
  return writeUuidBox(out, J2KUtils::kxi_uuid, bytes.data(), uint32_t(bytes.size()));
}

KX_STATUS J2KMetadataWriter::writeMetadata_zbq(KXIOStreamInf& out) {
  // Implicit coordinates are the pixel grid: a reader takes a ZBQG box as explicit
  // geo-referencing, so none is written for them.
  if (m_stage.isGeoCoordImplicit())
    return 0;
  const KXIGeoCoord& geo = m_stage.getGeoCoord();
  MDBox box;
  uint8_t major, minor, build;
  MDBox::GetCurrentVersionNo(major, minor, build);
  box.SetVersionNo(major, minor, build);
  box.SetZBQFeatures();
  box.UnsetZBQFeature(1);
  // The chunk carries the position, resolution and rotation in x and y.
  box.AddMDChunk(new GeoMDChunk(0, geo.getX(), geo.getY(), geo.getXRes(), geo.getYRes(), geo.getXRot(),
                                geo.getYRot()));
  uint32_t expected = box.GetMDBoxLen();
  std::vector<uint8_t> bytes(expected);
  uint32_t length = expected;
  // The buffer was sized from GetMDBoxLen, and WriteMDBox reports its count through length. A
  // different count is refused, so no partly filled block is written.
  if (!box.WriteMDBox(bytes.data(), length) || length != expected)
    return KX_STS_J2KInternalError3;
  return writeUuidBox(out, GeoMDChunk::ZBQ_UUID, bytes.data(), length);
}

KX_STATUS J2KMetadataWriter::writeMetadata_geotiff(const KXIMetadataDatabase& db, KXIOStreamInf& out) {
  std::unique_ptr<KXIODynamicMemStream> stream(KXIOStreamUtils::openTempStream());
  if (!stream)
    return 8;
  KX_STATUS status = KXIGeoTIFFMetadata::writeZBQBox(db, *stream);
  if (status != 0)
    return status;
  std::vector<uint8_t> bytes;
  if ((status = streamContents(*stream, bytes)) != 0)
    return status;
  // An image that yields no GeoTIFF payload is a success, not an error.
  if (bytes.empty())
    return 0;
  return writeUuidBox(out, GeoMDChunk::GeoTIFF_UUID, bytes.data(), uint32_t(bytes.size()));
}

KX_STATUS J2KMetadataWriter::writeMetadata_user(UserMeta& box, KXIOStreamInf& out) {
  int64_t end = KXIOStreamUtils::getEndPos(*box.stream);
  // The largest accepted end is 4294967295 - 16 = 4294967279. This leaves room for the identifier
  // and keeps the 32-bit casts below exact.
  if (end < 0 || end > int64_t(UINT32_MAX) - 16)
    return box.stream->getLastError() ? box.stream->getLastError() : 3;
  std::vector<uint8_t> bytes(static_cast<size_t>(end));
  if (end > 0 && box.stream->read(bytes.data(), uint32_t(end)) != uint32_t(end)) {
    // A short read fails even if the stream recorded no error.
    KX_STATUS error = box.stream->getLastError();
    return error != 0 ? error : 1;
  }
  return writeUuidBox(out, box.uuid, bytes.data(), uint32_t(bytes.size()));
}

}  // namespace Kestrimond
