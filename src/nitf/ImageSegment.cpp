/*
 * Parses an image subheader, decides whether its pixels can be decoded, and locates the image's
 * blocks in the data part. initialize() drives this: readHeader() fills the fields,
 * determineImageFormat() and determinePixelFormat() turn them into a format, a layout and a pixel
 * description, and checkGeometry() vets the block grid. The block offsets then come from the mask
 * table or from buildComputedTable(), and end up in m_offsets. Readers afterwards use that table
 * together with the stream from createDataStream(), whose position 0 is the point the offsets
 * count from. Header faults fail initialize(), whereas an undecodable format is only recorded in
 * m_supported.
 */
#include "nitf/ImageSegment.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "image/kxi_geoCoord.h"
#include "image/kxi_pixel.h"
#include "nitf/FileHeader.h"
#include "nitf/JpegBlockReader.h"
#include "nitf/NITFReaderManager.h"
#include "nitf/NitfStatus.h"
#include "nitf/RawBlockReader.h"
#include "nitf/SecurityBlock.h"
#include "nitf/SegmentFields.h"
#include "readers/kxi_geoMetadataUtils.h"
#include "readers/kxi_nitfMetadata.h"
#include "support/kx_ioSubStream.h"
#include "support/kx_utilException.h"

namespace Kestrimond::Nitf {

namespace {

// The field's text ends at a NUL byte it may hold: out (n + 1 chars) is filled up with NULs.
void copyField(FieldReader& reader, char* out, int n) {
  const std::string text = readText(reader, n);
  const size_t kept = std::min(text.size(), size_t(n));
  std::memcpy(out, text.data(), kept);
  // The count covers the terminator as well: with n = 4 and the text "AB", two characters are
  // copied and three NULs follow, so no bytes of an earlier value survive.
  std::memset(out + kept, 0, size_t(n) + 1 - kept);
}

// Shifts in one byte at a time, most significant first: 00 00 01 0A gives 266. More than four
// bytes would push the leading ones out of the 32-bit result.
uint32_t bigEndian(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// A BLOCKA location in degrees, minutes and seconds (N/S ... E/W) or in signed decimal
// degrees (+/- ... +/-).
bool isBlockaLocation(const char* loc) {
  // The latitude takes positions 0 to 9, so the longitude's letter or sign stands at position 10.
  // Both must be of the same form: 'N' paired with '+' matches neither.
  const bool dms = (loc[0] == 'N' || loc[0] == 'S') && (loc[10] == 'E' || loc[10] == 'W');
  const bool decimal = (loc[0] == '+' || loc[0] == '-') && (loc[10] == '+' || loc[10] == '-');
  return dms || decimal;
}

}  // namespace

ImageSegment::ImageSegment(NITFReaderManager& manager, KXIOStreamInf& stream, int number, int64_t headerOffset,
                           int64_t headerLength, int64_t dataOffset, int64_t dataLength)
    : Segment(manager, stream, headerOffset, headerLength, dataOffset, dataLength, "IM", number, true, true) {}

// Defined here rather than in the header because destroying m_pixel needs the complete KXIPixel,
// which the header only forward-declares.
ImageSegment::~ImageSegment() = default;

// Reads the fields strictly in file order: every read moves the reader on, so a field that is
// skipped, added or reordered shifts all that follow. Several fields decide whether later ones are
// present at all, such as ICORDS for the corners and IC for COMRAT.
KX_STATUS ImageSegment::readHeader() {
  FieldReader& r = *m_reader;
  m_metadata->setIID1(readText(r, 10).c_str());
  m_segmentID = m_metadata->getIID1();
  m_metadata->setIDATIM(readText(r, 14).c_str());
  m_metadata->setTGTID(readText(r, 17).c_str());
  m_metadata->setIID2(readText(r, 80).c_str());
  readSecurityBlock(m_version);
  // A subheader that ends here fails the comparison too, so the remaining length tells a truncated
  // file from one that declares encryption.
  if (!r.verifyString("0")) return r.remaining() < 1 ? KX_STS_NITFInvalidFile : KX_STS_NITFEncrypted;
  m_metadata->setISORCE(readText(r, 42).c_str());
  r.readI8(m_NROWS);
  r.readI8(m_NCOLS);
  if (m_NROWS < 0 || m_NCOLS < 0) return KX_STS_NITFInvalidFile;
  copyField(r, m_PVTYPE, 3);
  copyField(r, m_IREP, 8);
  copyField(r, m_ICAT, 8);
  r.readI2(m_ABPP);
  copyField(r, m_PJUST, 1);
  // Anything but 'L' counts as right-justified; determinePixelFormat() later refuses 'L'.
  if (m_PJUST[0] != 'L') m_PJUST[0] = 'R';
  copyField(r, m_ICORDS, 1);
  // Version 2.0 writes 'N' for "no coordinates". Mapping it to a blank leaves one value for
  // hasGeoInfo() and setGeoCoord() to test, and it must happen before the next check, since no
  // corners follow in that case.
  if (m_version == Version20 && m_ICORDS[0] == 'N') m_ICORDS[0] = ' ';
  if (m_ICORDS[0] != ' ') {
    copyField(r, m_IGEOLO, 60);
    // A NUL (or the subheader's end) inside the corners is a fault of the file.
    if (std::strlen(m_IGEOLO) < 60) return KX_STS_NITFInvalidFile;
    const KX_STATUS status = KXINITFMetadata::parseIGEOLO(m_ICORDS[0], m_IGEOLO, m_corners, m_zone);
    if (status == KX_STS_GeoUnsupportedIGEOLO) {
      // Corners this reader cannot use leave the image without them, not unreadable.
      m_ICORDS[0] = ' ';
      std::memset(m_IGEOLO, 0, sizeof m_IGEOLO);
      std::memset(m_corners, 0, sizeof m_corners);
    } else if (status != KX_STS_Success) {
      return status;
    }
  }
  int nicom = 0;
  r.readI1(nicom);
  if (nicom < 0) return KX_STS_NITFInvalidFile;
  m_metadata->setNICOM(nicom);
  // setICOM() refuses indexes from 9 up and its result is ignored here, but the text must still be
  // read to bring the reader to IC.
  for (int i = 0; i < nicom; ++i) m_metadata->setICOM(i, readText(r, 80).c_str());
  copyField(r, m_IC, 2);
  m_masked = m_IC[0] == 'M' || m_IC[1] == 'M';
  const bool raw = FieldReader::streq(m_IC, "NC") || FieldReader::streq(m_IC, "NM");
  const bool j2k = FieldReader::streq(m_IC, "C8") || FieldReader::streq(m_IC, "M8");
  // COMRAT is present only for compressed images. With the manager's compatibility switch on, C8
  // and M8 subheaders are read as having none; a wrong choice would put the band count four
  // characters off.
  if (!raw && !(j2k && m_manager.getCompat_2500B_N2())) copyField(r, m_COMRAT, 4);

  int nbands = 0;
  r.readI1(nbands);
  // A zero in the one-digit count means, in version 2.1, that a five-digit count follows, for
  // images of more than nine bands.
  if (m_version == Version21 && nbands == 0) r.readI5(nbands);
  if (nbands < 0) return KX_STS_NITFInvalidFile;
  // Each band takes at least 13 characters of the subheader: a count the subheader
  // cannot hold is refused before anything is allocated for it.
  if (int64_t(nbands) * 13 > r.remaining()) return KX_STS_NITFInvalidFile;
  m_NBANDS = nbands;
  m_bands.resize(size_t(nbands));
  for (Band& band : m_bands) {
    band.IREPBAND = readText(r, 2);
    band.ISUBCAT = readText(r, 6);
    if (!r.verifyString("N") || !r.verifyString("   ")) return KX_STS_NITFInvalidFile;
    r.readI1(band.NLUTS);
    if (band.NLUTS < 0) return KX_STS_NITFInvalidFile;
    if (band.NLUTS > 0) {
      r.readI5(band.NELUT);
      // The product is formed in 64 bits and compared with what is left of the subheader before
      // memory is taken: 3 tables of 256 entries need 768 more bytes.
      if (band.NELUT < 0 || int64_t(band.NLUTS) * band.NELUT > r.remaining()) return KX_STS_NITFInvalidFile;
      for (int k = 0; k < band.NLUTS; ++k) {
        uint8_t* lut = nullptr;
        r.readBytes(lut, band.NELUT);
        // readBytes() hands over a new array; owning it at once frees it even when storing the
        // copy throws.
        std::unique_ptr<uint8_t[]> owner(lut);
        band.luts.emplace_back(lut, lut + band.NELUT);
      }
      // The tables are consumed so that the fields after them line up, but initialize() marks an
      // image that has any as unsupported.
      m_hasLUTs = true;
    }
  }
  const std::string isync = readText(r, 1);
  // '4' is accepted in version 2.0 only; '0' is accepted in either version.
  if (!(isync == "0" || (m_version == Version20 && isync == "4"))) return KX_STS_NITFInvalidFile;
  copyField(r, m_IMODE, 1);
  r.readI4(m_NBPR);
  r.readI4(m_NBPC);
  r.readI4(m_NPPBH);
  r.readI4(m_NPPBV);
  if (m_NBPR < 0 || m_NBPC < 0 || m_NPPBH < 0 || m_NPPBV < 0) return KX_STS_NITFInvalidFile;
  // A zero block size stands for the full image dimension. It is replaced here because
  // checkGeometry() and usesBlockReader() work with real sizes.
  if (m_NPPBH == 0) m_NPPBH = m_NCOLS;
  if (m_NPPBV == 0) m_NPPBV = m_NROWS;
  r.readI2(m_NBPP);
  r.readI3(m_IDLVL);
  r.readI3(m_IALVL);
  r.readI5(m_ILOCr);
  r.readI5(m_ILOCc);
  copyField(r, m_IMAG, 4);
  return KX_STS_Success;
}

// Sets the layout before looking up IC, since the JPEG case depends on it. The table pairs each
// code with a status, so a known but undecodable compression still sets m_format and reports its
// own reason, while an unknown code leaves FormatNone.
KX_STATUS ImageSegment::determineImageFormat() {
  switch (m_IMODE[0]) {
    case 'B': m_layout = LayoutBlock; break;
    case 'P': m_layout = LayoutPixel; break;
    case 'R': m_layout = LayoutRow; break;
    case 'S': m_layout = LayoutSequential; break;
    default: return KX_STS_NITFInvalidFile;
  }
  struct Code {
    const char* ic;
    ImageFormat format;
    KX_STATUS status;
  };
  static const Code codes[] = {
      {"NC", FormatRaw, KX_STS_Success},
      {"NM", FormatRaw, KX_STS_Success},
      {"C1", FormatBilevel, KX_STS_NITFBilevel},
      {"M1", FormatBilevel, KX_STS_NITFBilevel},
      {"C3", FormatJpeg, KX_STS_Success},
      {"M3", FormatJpeg, KX_STS_Success},
      {"C4", FormatVQ, KX_STS_NITFVQ},
      {"M4", FormatVQ, KX_STS_NITFVQ},
      {"C5", FormatLosslessJpeg, KX_STS_NITFLosslessJpeg},
      {"M5", FormatLosslessJpeg, KX_STS_NITFLosslessJpeg},
      {"I1", FormatDownsampledJpeg, KX_STS_NITFDownsampledJpeg},
      {"C8", FormatJpeg2000, KX_STS_Success},
      {"M8", FormatJpeg2000, KX_STS_Success},
  };
  for (const Code& code : codes) {
    if (!FieldReader::streq(m_IC, code.ic)) continue;
    m_format = code.format;
    // JPEG is accepted only block- or pixel-interleaved. This also means that a JPEG table has one
    // entry per block, never one per block and band.
    if (m_format == FormatJpeg && (m_layout == LayoutRow || m_layout == LayoutSequential))
      return KX_STS_NITFJpegUnsupported;
    return code.status;
  }
  m_format = FormatNone;
  return KX_STS_NITFInvalidFile;
}

// Derives colour space, sample type and precision from the header fields. It needs m_format, so
// determineImageFormat() has to run first.
KX_STATUS ImageSegment::determinePixelFormat() {
  if (m_PJUST[0] == 'L') return KX_STS_NITFPJustL;
  KXIColorSpace space = KXI_COLORSPACE_MULTISPECTRAL;
  if (FieldReader::streq(m_IREP, "MONO    ")) {
    space = m_NBANDS == 1 ? KXI_COLORSPACE_GRAYSCALE : KXI_COLORSPACE_MULTISPECTRAL;
  } else if (FieldReader::streq(m_IREP, "RGB     ")) {
    // The band count is tested first, which keeps the three indexes inside m_bands. Three bands
    // labelled otherwise, or in another order, stay multispectral.
    if (m_NBANDS == 3 && m_bands[0].IREPBAND == "R " && m_bands[1].IREPBAND == "G " && m_bands[2].IREPBAND == "B ")
      space = KXI_COLORSPACE_RGB;
  } else if (FieldReader::streq(m_IREP, "YCbCr601")) {
    return KX_STS_NITFUnsupportedColorspace;
  }
  // A pixel needs bands, and band indexes are 16-bit.
  if (m_NBANDS < 1 || m_NBANDS > 0xFFFF) return KX_STS_NITFUnsupportedColorspace;

  KXIDataType type = KXI_DATATYPE_INVALID;
  const bool isInt = FieldReader::streq(m_PVTYPE, "INT"), isSigned = FieldReader::streq(m_PVTYPE, "SI ");
  if (isInt || isSigned) {
    // The stored width is rounded up to the next type: an "INT" of 12 bits becomes UINT16. For raw
    // data the check further down then refuses it, because 12 is not 16; compressed data may keep
    // the wider type.
    if (m_NBPP <= 8)
      type = isInt ? KXI_DATATYPE_UINT8 : KXI_DATATYPE_SINT8;
    else if (m_NBPP <= 16)
      type = isInt ? KXI_DATATYPE_UINT16 : KXI_DATATYPE_SINT16;
    else if (m_NBPP <= 32)
      type = isInt ? KXI_DATATYPE_UINT32 : KXI_DATATYPE_SINT32;
  } else if (FieldReader::streq(m_PVTYPE, "R  ") && m_NBPP <= 32) {
    type = KXI_DATATYPE_FLOAT32;
  }
  if (type == KXI_DATATYPE_INVALID || m_NBPP < 1) return KX_STS_NITFUnsupportedDatatype;
  try {
    const KXIPixel plain(space, uint16_t(m_NBANDS), type);
    // Raw samples are whole bytes of the type's size: anything else would be misread.
    if (m_format == FormatRaw && uint32_t(m_NBPP) != plain.getSample(0).getNumBytes() * 8)
      return KX_STS_NITFUnsupportedDatatype;
    std::vector<KXISample> samples(plain.getSamples(), plain.getSamples() + m_NBANDS);
    // NBPP chose the storage type, ABPP gives the bits actually used. The precision is set per
    // sample, hence the second pixel built from the adjusted samples.
    for (KXISample& sample : samples) sample.setPrecision(uint32_t(m_ABPP));
    m_pixel.reset(new KXIPixel(samples.data(), uint16_t(m_NBANDS), space));
  } catch (const KXUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
  return KX_STS_Success;
}

bool ImageSegment::usesBlockReader() const {
  // A 1000-column image in a single block 1024 wide counts as well: its rows carry 24 extra
  // columns that have to be cut off.
  return isBlocked() || m_NPPBH != m_NCOLS || m_NPPBV != m_NROWS;
}

KX_STATUS ImageSegment::checkGeometry() const {
  if (m_NCOLS < 1 || m_NROWS < 1 || m_NBPR < 1 || m_NBPC < 1 || m_NPPBH < 1 || m_NPPBV < 1)
    return KX_STS_NITFInvalidFile;
  // Blocks that do not cover the image would send block indexes out of the table.
  if (int64_t(m_NBPR) * m_NPPBH < m_NCOLS || int64_t(m_NBPC) * m_NPPBV < m_NROWS) return KX_STS_NITFInvalidFile;
  return KX_STS_Success;
}

// Band-sequential images store each band's blocks separately: 4 x 3 blocks with 3 bands make 36
// entries instead of 12.
uint64_t ImageSegment::getNumBlockEntries() const {
  uint64_t n = uint64_t(m_NBPR) * uint64_t(m_NBPC);
  if (m_layout == LayoutSequential) n *= uint64_t(m_NBANDS);
  return n;
}

// The metadata object has to exist before the base class starts, because readHeader() writes into
// it. Format and pixel checks come before the geometry, so bad block numbers in an undecodable
// image do not fail the segment; in a decodable one they do.
KX_STATUS ImageSegment::initialize() {
  m_metadata.reset(new (std::nothrow) ImageSegmentMetadata());
  if (!m_metadata) return KX_STS_OutOfMemory;
  std::memset(m_corners, 0, sizeof m_corners);
  KX_STATUS status = Segment::initialize();
  if (status != KX_STS_Success) return status;

  // An undecodable segment still initialises; the manager refuses it when a reader is
  // asked for.
  m_supported = determineImageFormat();
  if (m_supported != KX_STS_Success) return KX_STS_Success;
  m_supported = determinePixelFormat();
  if (m_supported != KX_STS_Success) return KX_STS_Success;
  if (m_hasLUTs) {
    m_supported = KX_STS_NITFLUTsUnsupported;
    return KX_STS_Success;
  }
  status = checkGeometry();
  if (status != KX_STS_Success) return status;
  if (m_masked) return readMaskTable();
  m_IMDATOFF = 0;
  return buildComputedTable();
}

// Works out the offsets when the file records none. Raw offsets follow from the header numbers,
// JPEG offsets need a scan of the data. For other cases m_offsets stays empty, and
// getBlockOffset() then answers NotStored for every index.
KX_STATUS ImageSegment::buildComputedTable() {
  if (m_format == FormatRaw && usesBlockReader()) return RawBlockReader::constructOffsetTable(*this, m_offsets);
  if (m_format == FormatJpeg && usesBlockReader()) {
    KXIOSubStream* stream = nullptr;
    KX_STATUS status = createDataStream(stream);
    std::unique_ptr<KXIOSubStream> owner(stream);
    if (status != KX_STS_Success) return status;
    return JpegBlockReader::constructOffsetTable(*this, m_offsets, *stream);
  }
  return KX_STS_Success;
}

// Reads the mask table at the head of the data part: ten fixed bytes, the pad code, then one
// 4-byte offset per block entry. m_IMDATOFF must be set before any return to buildComputedTable(),
// since createDataStream() starts its window there.
KX_STATUS ImageSegment::readMaskTable() {
  try {
    FieldReader r(&m_stream);
    // The fixed part first: its lengths size the rest.
    if (m_dataLength < 10) return KX_STS_NITFInvalidFile;
    KX_STATUS status = r.initialize(m_dataOffset, 10);
    if (status != KX_STS_Success) return status;
    uint8_t* head = nullptr;
    r.readBytes(head, 10);
    std::unique_ptr<uint8_t[]> headOwner(head);
    m_IMDATOFF = bigEndian(head, 4);
    m_BMRLNTH = uint16_t(bigEndian(head + 4, 2));
    m_TMRLNTH = uint16_t(bigEndian(head + 6, 2));
    m_TPXCDLNTH = uint16_t(bigEndian(head + 8, 2));
    if ((m_BMRLNTH != 0 && m_BMRLNTH != 4) || (m_TMRLNTH != 0 && m_TMRLNTH != 4)) return KX_STS_NITFInvalidFile;
    if (int64_t(m_IMDATOFF) > m_dataLength) return KX_STS_NITFInvalidFile;

    const uint64_t entries = getNumBlockEntries();
    // The pad code's length is given in bits and rounded up to whole bytes: 12 bits take 2.
    const int64_t padBytes = m_TPXCDLNTH > 0 ? (int64_t(m_TPXCDLNTH) + 7) / 8 : 0;
    const uint64_t records = (m_BMRLNTH ? entries : 0) + (m_TMRLNTH ? entries : 0);
    // The records lie inside the data part: a count it cannot hold is refused before
    // anything is allocated for it.
    if (records > uint64_t(m_dataLength) / 4 || int64_t(records * 4) + padBytes > m_dataLength - 10)
      return KX_STS_NITFInvalidFile;
    // The second table is counted in the size check above but not read, as only the block offsets
    // are used.
    const int64_t rest = padBytes + int64_t(m_BMRLNTH ? entries * 4 : 0);
    status = r.initialize(m_dataOffset + 10, rest);
    if (status != KX_STS_Success) return status;
    uint8_t* bytes = nullptr;
    r.readBytes(bytes, rest);
    std::unique_ptr<uint8_t[]> owner(bytes);
    m_pad.assign(bytes, bytes + padBytes);
    // Without recorded offsets the blocks are all taken as stored, and their positions are
    // computed as for an unmasked image.
    if (m_BMRLNTH == 0) return buildComputedTable();

    const int64_t blockData = getBlockDataLength();
    m_offsets.resize(entries + 1);
    uint64_t previous = 0;
    bool any = false;
    for (uint64_t i = 0; i < entries; ++i) {
      const uint32_t v = bigEndian(bytes + padBytes + 4 * i, 4);
      // Tested before the range check, which would otherwise refuse the marker as an offset beyond
      // the data.
      if (v == 0xFFFFFFFFu) {
        m_offsets[i] = NotStored;
        continue;
      }
      // A stored block starts inside the block data; JPEG blocks end where the next
      // stored one starts, so their offsets must rise.
      if (int64_t(v) >= blockData) return KX_STS_NITFInvalidFile;
      if (m_format == FormatJpeg && any && v <= previous) return KX_STS_NITFInvalidFile;
      m_offsets[i] = v;
      previous = v;
      any = true;
    }
    // The extra last entry closes the table: it gives the last stored block an end in
    // getNextBlockOffset().
    m_offsets[entries] = uint64_t(blockData);
    return KX_STS_Success;
  } catch (const KXUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
}

bool ImageSegment::getPadSample(uint32_t size, uint8_t* sample) const {
  if (m_pad.empty() || size == 0 || size > 8) return false;
  // Right-align the stored big-endian number in `size` bytes, then to host order.
  uint8_t be[8] = {};
  const size_t n = m_pad.size() < size ? m_pad.size() : size;
  // Copies the low-order bytes. For a size of 2, a pad code of 12 becomes 00 12, and 01 02 03 is
  // cut to 02 03; the loop below then reverses them.
  std::memcpy(be + (size - n), m_pad.data() + (m_pad.size() - n), n);
  for (uint32_t i = 0; i < size; ++i) sample[i] = be[size - 1 - i];
  return true;
}

uint64_t ImageSegment::getBlockOffset(uint64_t index) const {
  return index < m_offsets.size() ? m_offsets[index] : NotStored;
}

uint64_t ImageSegment::getNextBlockOffset(uint64_t index) const {
  const uint64_t last = uint64_t(m_NBPR) * uint64_t(m_NBPC);
  // Skips masked blocks and includes the closing entry. In a three-block table {0, NotStored, 500,
  // 900}, the block at 0 ends at 500 and the one at 500 ends at 900.
  for (uint64_t i = index + 1; i <= last && i < m_offsets.size(); ++i)
    if (m_offsets[i] != NotStored) return m_offsets[i];
  return 0;
}

// Without usable corners this succeeds and leaves geo untouched. Otherwise createWKT() works on a
// local copy, so m_corners stays as parsed.
KX_STATUS ImageSegment::setGeoCoord(KXIGeoCoord& geo) const {
  if (m_ICORDS[0] == ' ') return KX_STS_Success;
  double corners[8];
  std::memcpy(corners, m_corners, sizeof corners);
  return KXINITFMetadata::createWKT(m_ICORDS[0], corners, m_zone, geo, m_NCOLS, m_NROWS);
}

// The duplicate gives the caller a file position of its own, apart from m_stream. On any failure
// out stays null and nothing is left for the caller to free.
KX_STATUS ImageSegment::createDataStream(KXIOSubStream*& out) const {
  out = nullptr;
  std::unique_ptr<KXIOStreamInf> duplicate(m_stream.duplicate());
  if (!duplicate) return KX_STS_NITFDuplicateStream;
  std::unique_ptr<KXIOSubStream> window(new (std::nothrow) KXIOSubStream());
  if (!window) return KX_STS_OutOfMemory;
  KX_STATUS status =
      window->initialize(duplicate.get(), m_dataOffset + int64_t(m_IMDATOFF), m_dataOffset + m_dataLength, true);
  if (status != KX_STS_Success) return status;
  // From here the window owns the duplicate. Releasing it before the status check would leak it
  // when initialize() fails.
  duplicate.release();
  status = window->open();
  if (status == KX_STS_Success) status = window->seek(0, KX_IO_SEEK_START);
  if (status != KX_STS_Success) return status;
  out = window.release();
  return KX_STS_Success;
}

// Adds the fields and then the extensions, stopping at the first failure, whose status is
// returned. Entries added before it are not taken back.
KX_STATUS ImageSegment::addMetadataLocal(KXIMetadataDatabase& db) const {
  const MetadataHelper& h = *m_helper;
  KX_STATUS status = h.addString(db, "IID1", m_metadata->getIID1());
  if (status == KX_STS_Success) status = h.addString(db, "IDATIM", m_metadata->getIDATIM());
  if (status == KX_STS_Success) status = h.addStringIfValid(db, "TGTID", m_metadata->getTGTID());
  if (status == KX_STS_Success) status = h.addStringIfValid(db, "IID2", m_metadata->getIID2());
  if (status == KX_STS_Success) status = h.addStringIfValid(db, "ISORCE", m_metadata->getISORCE());
  if (status == KX_STS_Success && hasGeoInfo()) {
    status = h.addString(db, "ICORDS", m_ICORDS);
    if (status == KX_STS_Success) status = h.addString(db, "IGEOLO", m_IGEOLO);
  }
  // NICOM keeps the file's count, which can exceed the slots held, so both limits apply; getICOM()
  // returns null beyond them.
  for (int i = 0; i < m_metadata->getNICOM() && i < ImageSegmentMetadata::MaxComments && status == KX_STS_Success;
       ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "ICOM%d", i);
    status = h.addString(db, name, m_metadata->getICOM(i));
  }
  if (status == KX_STS_Success) status = h.addString(db, "IMAG", m_IMAG);
  if (status == KX_STS_Success) status = h.parseJ2KLRA(db);
  if (status == KX_STS_Success) status = h.parseUSE00A(db);
  if (status == KX_STS_Success) status = h.parseSTDIDC(db);
  if (status == KX_STS_Success) status = h.parsePIAIMC(db);
  if (status == KX_STS_Success) status = h.parseRPC00(db);
  if (status != KX_STS_Success) return status;

  char* locations[4] = {};
  status = h.parseBLOCKA(db, locations[0], locations[1], locations[2], locations[3]);
  // Ownership is taken before the status is looked at, so strings already allocated are freed on
  // every return path.
  std::unique_ptr<char[]> owners[4] = {std::unique_ptr<char[]>(locations[0]), std::unique_ptr<char[]>(locations[1]),
                                       std::unique_ptr<char[]>(locations[2]), std::unique_ptr<char[]>(locations[3])};
  // A null first corner means there is nothing to check, and the image remains usable.
  if (status != KX_STS_Success || locations[0] == nullptr) return status;
  // Four blank corners say the extension carries none; only a corner that is there and
  // in neither form makes the image unusable.
  bool allBlank = true;
  for (const char* loc : locations) allBlank = allBlank && !MetadataHelper::isValid(loc);
  if (allBlank) return KX_STS_Success;
  for (const char* loc : locations)
    if (!isBlockaLocation(loc)) return KX_STS_GeoUnsupportedIGEOLO;
  return KX_STS_Success;
}

}  // namespace Kestrimond::Nitf
