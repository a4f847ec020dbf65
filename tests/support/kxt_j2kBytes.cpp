/*
 * Encodes a computed pattern with OpenJPEG into a growing byte buffer, assembles JP2 boxes from
 * byte pieces, and has GDAL write whole JP2 files. encodeJ2K goes from parameters to image, codec
 * and stream, whose callbacks fill a MemoryOut. The box builders nest by value: an inner box is
 * complete before the outer one takes its length from it.
 */
#include "kxt_j2kBytes.h"

#include <gdal.h>
#include <openjpeg.h>

#include <cstring>
#include <stdexcept>

namespace kxt {

namespace {

// The write position is kept apart from the size, because after a seek back the encoder must
// overwrite bytes without cutting off those behind them.
struct MemoryOut {
  Bytes bytes;
  size_t position = 0;
};

// Overwrites at the position and grows the buffer just as far as needed: with 100 bytes held and
// position 90, a write of 20 leaves 110 bytes and position 110.
OPJ_SIZE_T writeOut(void* buffer, OPJ_SIZE_T count, void* data) {
  MemoryOut* out = static_cast<MemoryOut*>(data);
  if (out->position + count > out->bytes.size())
    out->bytes.resize(out->position + count);
  std::memcpy(out->bytes.data() + out->position, buffer, count);
  out->position += count;
  return count;
}

// Moves relative to the current position; a gap past the end is filled with zeros by resize, so
// later writes land at the right offset.
OPJ_OFF_T skipOut(OPJ_OFF_T count, void* data) {
  MemoryOut* out = static_cast<MemoryOut*>(data);
  out->position += size_t(count);
  if (out->position > out->bytes.size())
    out->bytes.resize(out->position);
  return count;
}

// The position is absolute here, unlike the count in skipOut.
OPJ_BOOL seekOut(OPJ_OFF_T position, void* data) {
  MemoryOut* out = static_cast<MemoryOut*>(data);
  out->position = size_t(position);
  if (out->position > out->bytes.size())
    out->bytes.resize(out->position);
  return OPJ_TRUE;
}

// Drops the codec's messages to keep them out of a test's output; encodeJ2K still learns of a
// failure from the return values.
void quiet(const char*, void*) {}

}  // namespace

Bytes encodeJ2K(const J2KEncodeOptions& o) {
  opj_cparameters_t parameters;
  opj_set_default_encoder_parameters(&parameters);
  parameters.numresolution = o.resolutions;
  parameters.tcp_numlayers = o.layers;
  // With several layers these are falling compression ratios, so each later layer keeps more data:
  // three layers get 4, 2 and 1. A single layer gets 0, which sets no rate limit. cp_disto_alloc
  // makes the encoder allocate by these rates.
  for (int l = 0; l < o.layers; ++l)
    parameters.tcp_rates[l] = o.layers == 1 ? 0.0f : float(1 << (o.layers - 1 - l));
  parameters.cp_disto_alloc = 1;
  parameters.prog_order = OPJ_PROG_ORDER(o.order);
  parameters.cblockw_init = o.codeblockWidth;
  parameters.cblockh_init = o.codeblockHeight;
  parameters.irreversible = o.irreversible ? 1 : 0;
  parameters.tcp_mct = o.mct ? 1 : 0;
  parameters.image_offset_x0 = int(o.originX);
  parameters.image_offset_y0 = int(o.originY);
  if (o.tileWidth) {
    parameters.tile_size_on = OPJ_TRUE;
    parameters.cp_tdx = int(o.tileWidth);
    parameters.cp_tdy = int(o.tileHeight);
  }
  if (!o.precincts.empty()) {
    parameters.csty |= 0x01;
    // Two numbers make one resolution's precinct, so {128, 128, 64, 64} gives two entries; an odd
    // last number is ignored.
    parameters.res_spec = int(o.precincts.size() / 2);
    for (int i = 0; i < parameters.res_spec; ++i) {
      parameters.prcw_init[i] = o.precincts[size_t(2 * i)];
      parameters.prch_init[i] = o.precincts[size_t(2 * i + 1)];
    }
  }
  parameters.mode = o.codeblockStyle;
  if (o.tilePartFlag) {
    parameters.tp_on = 1;
    parameters.tp_flag = o.tilePartFlag;
  }
  // Each entry must hold six numbers. OpenJPEG's array has room for 32 changes, so further ones
  // are dropped. It counts tiles from 1 here, which makes 1 the first tile.
  for (size_t i = 0; i < o.progressions.size() && i < 32; ++i) {
    const std::vector<int>& p = o.progressions[i];
    parameters.POC[i].tile = 1;
    parameters.POC[i].resno0 = OPJ_UINT32(p[0]);
    parameters.POC[i].compno0 = OPJ_UINT32(p[1]);
    parameters.POC[i].layno1 = OPJ_UINT32(p[2]);
    parameters.POC[i].resno1 = OPJ_UINT32(p[3]);
    parameters.POC[i].compno1 = OPJ_UINT32(p[4]);
    parameters.POC[i].prg1 = OPJ_PROG_ORDER(p[5]);
    parameters.numpocs = OPJ_UINT32(i + 1);
  }
  // The bits are added with OR so that the precinct bit set above survives: precincts, SOP and EPH
  // together give 0x07.
  if (o.sop)
    parameters.csty |= 0x02;
  if (o.eph)
    parameters.csty |= 0x04;

  std::vector<opj_image_cmptparm_t> comps(size_t(o.components));
  for (auto& c : comps) {
    std::memset(&c, 0, sizeof c);
    c.dx = c.dy = 1;
    c.w = o.width;
    c.h = o.height;
    c.x0 = o.originX;
    c.y0 = o.originY;
    c.prec = OPJ_UINT32(o.depth);
    c.sgnd = o.isSigned ? 1 : 0;
  }
  opj_image_t* image = opj_image_create(OPJ_UINT32(o.components), comps.data(), o.components >= 3 ? OPJ_CLRSPC_SRGB
                                                                                                  : OPJ_CLRSPC_GRAY);
  if (!image)
    throw std::runtime_error("opj_image_create failed");
  // x1 and y1 are exclusive ends on the canvas, not sizes: origin 5 and width 64 give x1 = 69.
  image->x0 = o.originX;
  image->y0 = o.originY;
  image->x1 = o.originX + o.width;
  image->y1 = o.originY + o.height;
  // The pattern is shifted to start at the lowest value of the sample type. At x 10, y 5,
  // component 1 the sum is 70 + 65 + 29 = 164: unsigned 8-bit samples store 164, signed ones -128
  // + 164 = 36.
  int32_t low = o.isSigned ? -(1 << (o.depth - 1)) : 0;
  int32_t span = 1 << o.depth;
  for (int c = 0; c < o.components; ++c)
    for (uint32_t y = 0; y < o.height; ++y)
      for (uint32_t x = 0; x < o.width; ++x)
        image->comps[c].data[y * o.width + x] = low + int32_t((x * 7 + y * 13 + uint32_t(c) * 29) % uint32_t(span));

  opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
  opj_set_error_handler(codec, quiet, nullptr);
  opj_set_warning_handler(codec, quiet, nullptr);
  opj_set_info_handler(codec, quiet, nullptr);
  MemoryOut out;
  bool ok = opj_setup_encoder(codec, &parameters, image);
  // OpenJPEG expects a null-terminated list; three slots hold both options and the terminator.
  const char* extra[3] = {nullptr, nullptr, nullptr};
  int n = 0;
  if (o.plt)
    extra[n++] = "PLT=YES";
  if (o.tlm)
    extra[n++] = "TLM=YES";
  if (ok && n)
    ok = opj_encoder_set_extra_options(codec, extra);
  opj_stream_t* stream = opj_stream_create(1 << 16, OPJ_FALSE);
  // No free function is given, because out lives on this function's stack.
  opj_stream_set_user_data(stream, &out, nullptr);
  opj_stream_set_write_function(stream, writeOut);
  opj_stream_set_skip_function(stream, skipOut);
  opj_stream_set_seek_function(stream, seekOut);
  // The first failing step skips the rest, while the destroy calls below run either way, before
  // the throw.
  ok = ok && opj_start_compress(codec, image, stream) && opj_encode(codec, stream) && opj_end_compress(codec, stream);
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  if (!ok)
    throw std::runtime_error("OpenJPEG encoding failed");
  return out.bytes;
}

Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes be16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts)
    all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Only the length field obeys the override; the content is written whole. Four content bytes give
// a field of 12, or 20 when extended, where the 32-bit field holds 1 and the 64-bit length follows
// the type. With length 8 the field says 8 though 12 bytes are there. The type must have at least
// four characters.
Bytes box(const char* type, const Bytes& content, int64_t length, bool extended) {
  Bytes b;
  uint64_t real = content.size() + (extended ? 16 : 8);
  uint64_t field = length < 0 ? real : uint64_t(length);
  if (extended) {
    b = be32(1);
  } else {
    b = be32(uint32_t(field));
  }
  b.insert(b.end(), type, type + 4);
  if (extended) {
    Bytes hi = be32(uint32_t(field >> 32)), lo = be32(uint32_t(field));
    b.insert(b.end(), hi.begin(), hi.end());
    b.insert(b.end(), lo.begin(), lo.end());
  }
  b.insert(b.end(), content.begin(), content.end());
  return b;
}

Bytes jp2Signature() { return box("jP  ", {0x0D, 0x0A, 0x87, 0x0A}); }

// The content is the brand, a zero minor version and four bytes of each compatible entry, so no
// entry may be shorter than that. One entry makes a box of 8 + 12 = 20 bytes.
Bytes fileType(const char* brand, std::initializer_list<const char*> compatible) {
  Bytes content = text(brand);
  Bytes zero = be32(0);
  content.insert(content.end(), zero.begin(), zero.end());
  for (const char* c : compatible)
    content.insert(content.end(), c, c + 4);
  return box("ftyp", content);
}

// Height comes before width, and the depth is stored less one, so 8 bits become 7. The 7 after it
// is the compression type JP2 prescribes.
Bytes imageHeader(uint32_t width, uint32_t height, uint16_t components, uint8_t depth) {
  return box("ihdr", concat({be32(height), be32(width), be16(components), {uint8_t(depth - 1), 7, 0, 0}}));
}

Bytes colourEnum(uint32_t space) { return box("colr", concat({{1, 0, 0}, be32(space)})); }

// The image header is fixed at 64 x 48 with 8 bits, the defaults of J2KEncodeOptions. The
// codestream is not looked at, so its size does not reach the header.
Bytes jp2File(const Bytes& codestream, uint16_t components, uint32_t colourSpace, const Bytes& extraHeader,
              const Bytes& extraBoxes) {
  return concat({jp2Signature(), fileType("jp2 ", {"jp2 "}),
                 box("jp2h", concat({imageHeader(64, 48, components, 8), colourEnum(colourSpace), extraHeader})),
                 extraBoxes, box("jp2c", codestream)});
}

void writeGdalJp2(const std::string& path, int width, int height, int bands, const std::vector<std::string>& options) {
  GDALAllRegister();
  GDALDriverH jp2 = GDALGetDriverByName("JP2OpenJPEG");
  GDALDriverH mem = GDALGetDriverByName("MEM");
  if (!jp2 || !mem)
    throw std::runtime_error("GDAL drivers JP2OpenJPEG or MEM missing");
  GDALDatasetH source = GDALCreate(mem, "", width, height, bands, GDT_Byte, nullptr);
  std::vector<uint8_t> row(static_cast<size_t>(width));
  for (int b = 1; b <= bands; ++b)
    for (int y = 0; y < height; ++y) {
      // The sum wraps at 256: x 70, y 10, band 1 gives 210 + 50 + 40 = 300, stored as 44.
      for (int x = 0; x < width; ++x)
        row[size_t(x)] = uint8_t((x * 3 + y * 5 + b * 40) & 0xff);
      if (GDALRasterIO(GDALGetRasterBand(source, b), GF_Write, 0, y, width, 1, row.data(), width, 1, GDT_Byte, 0, 0) !=
          CE_None)
        throw std::runtime_error("GDAL raster write");
    }
  if (bands >= 3) {
    GDALSetRasterColorInterpretation(GDALGetRasterBand(source, 1), GCI_RedBand);
    GDALSetRasterColorInterpretation(GDALGetRasterBand(source, 2), GCI_GreenBand);
    GDALSetRasterColorInterpretation(GDALGetRasterBand(source, 3), GCI_BlueBand);
  }
  if (bands == 4)
    GDALSetRasterColorInterpretation(GDALGetRasterBand(source, 4), GCI_AlphaBand);
  // The top left corner is at longitude 10, latitude 50, with half-degree pixels and rows running
  // south: the corner of pixel x 4, y 2 is at 12, 49.
  double transform[6] = {10.0, 0.5, 0.0, 50.0, 0.0, -0.5};
  GDALSetGeoTransform(source, transform);
  GDALSetProjection(source, "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
                            "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433],AUTHORITY[\"EPSG\",\"4326\"]]");
  GDALSetMetadataItem(source, "TEST_ITEM", "value", nullptr);
  // The pointers borrow the texts in options, which outlive the call; GDAL finds the end of the
  // list by its null.
  std::vector<char*> list;
  for (const std::string& o : options)
    list.push_back(const_cast<char*>(o.c_str()));
  list.push_back(nullptr);
  GDALDatasetH copy = GDALCreateCopy(jp2, path.c_str(), source, FALSE, list.data(), nullptr, nullptr);
  // Closed before the check so that a failed copy releases it too.
  GDALClose(source);
  if (!copy)
    throw std::runtime_error("GDAL JP2OpenJPEG CreateCopy failed for " + path);
  GDALClose(copy);
}

}  // namespace kxt
