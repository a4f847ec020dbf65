/*
 * Encodes sample planes to JPEG 2000 codestreams with OpenJPEG and decodes codestreams back as a
 * reference. In-memory data reaches the library through a MemBuffer and four stream callbacks that
 * share its position; j2kDecodeFile uses a file stream instead. All decoding ends in decodeStream,
 * which returns null on failure, and each entry point turns that into an exception or false. The
 * smart pointers release library objects on every exit, including the early ones.
 */
#include "support/kxt_openjpeg.h"

#include <openjpeg.h>

#include "j2k/j2k_openjpegHandles.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace kxt {

namespace {

struct MemBuffer {
  std::vector<uint8_t> data;
  size_t pos = 0;
};

// Returns what is left when less than n remains. At the end it must return -1, which is OpenJPEG's
// end-of-stream mark; 0 would not be taken as the end.
OPJ_SIZE_T memRead(void* dst, OPJ_SIZE_T n, void* user) {
  auto* m = static_cast<MemBuffer*>(user);
  if (m->pos >= m->data.size()) return OPJ_SIZE_T(-1);
  n = std::min<OPJ_SIZE_T>(n, m->data.size() - m->pos);
  std::memcpy(dst, m->data.data() + m->pos, n);
  m->pos += n;
  return n;
}
OPJ_SIZE_T memWrite(void* src, OPJ_SIZE_T n, void* user) {
  auto* m = static_cast<MemBuffer*>(user);
  // Grows only when the write passes the end, so writing after a seek backwards overwrites bytes
  // in place.
  if (m->pos + n > m->data.size()) m->data.resize(m->pos + n);
  std::memcpy(m->data.data() + m->pos, src, n);
  m->pos += n;
  return n;
}
OPJ_OFF_T memSkip(OPJ_OFF_T n, void* user) {
  auto* m = static_cast<MemBuffer*>(user);
  // Stops at the start of the buffer but may go beyond its end, where the next read reports the
  // end of the stream.
  m->pos = size_t(std::max<OPJ_OFF_T>(0, OPJ_OFF_T(m->pos) + n));
  return n;
}
OPJ_BOOL memSeek(OPJ_OFF_T n, void* user) {
  static_cast<MemBuffer*>(user)->pos = size_t(n);
  return OPJ_TRUE;
}

using Kestrimond::opj::CodecPtr;
using Kestrimond::opj::ImagePtr;
using Kestrimond::opj::StreamPtr;

// The stream only points at the buffer, which must outlive it, and the null free function leaves
// ownership with the caller. For input the data must already be in place, because its length is
// taken here.
StreamPtr memStream(MemBuffer& m, bool input) {
  StreamPtr s(opj_stream_create(1 << 20, input ? OPJ_TRUE : OPJ_FALSE));
  opj_stream_set_user_data(s.get(), &m, nullptr);
  opj_stream_set_user_data_length(s.get(), m.data.size());
  opj_stream_set_read_function(s.get(), memRead);
  opj_stream_set_write_function(s.get(), memWrite);
  opj_stream_set_skip_function(s.get(), memSkip);
  opj_stream_set_seek_function(s.get(), memSeek);
  return s;
}

void quiet(const char*, void*) {}
// Keeps the first message only, since that is nearest the cause; later ones usually follow from
// it.
void keepError(const char* text, void* user) {
  auto* error = static_cast<std::string*>(user);
  if (error->empty()) *error = text;
}

}  // namespace

// Fills the full range of the precision: 8 bits give -128 to 127 when signed and 0 to 255
// otherwise. The unsigned limit is computed in 64 bits so that 31 bits do not overflow. The seed
// differs per component, so planes are not copies of each other.
std::vector<ZG3Grid> j2kPatternPlanes(const J2KEncodeSpec& spec, uint32_t seed) {
  const int32_t low = spec.isSigned ? -(int32_t(1) << (spec.precision - 1)) : 0;
  const int32_t high =
      spec.isSigned ? (int32_t(1) << (spec.precision - 1)) - 1 : int32_t((int64_t(1) << spec.precision) - 1);
  std::vector<ZG3Grid> planes;
  for (uint16_t c = 0; c < spec.components; ++c)
    planes.push_back(zg3PatternGrid(spec.width, spec.height, low, high, seed + 977 * c));
  return planes;
}

// Each plane must hold exactly width * height values; only the number of planes is checked.
// Returns a bare codestream, without JP2 boxes.
std::vector<uint8_t> j2kEncode(const J2KEncodeSpec& spec, const std::vector<ZG3Grid>& planes) {
  if (planes.size() != spec.components) throw std::runtime_error("plane count");
  std::vector<opj_image_cmptparm_t> parms(spec.components);
  for (auto& p : parms) {
    std::memset(&p, 0, sizeof(p));
    p.dx = p.dy = 1;
    p.w = spec.width;
    p.h = spec.height;
    p.x0 = spec.originX;
    p.y0 = spec.originY;
    p.prec = spec.precision;
    p.sgnd = spec.isSigned ? 1 : 0;
  }
  const OPJ_COLOR_SPACE space = spec.components == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY;
  ImagePtr image(opj_image_create(spec.components, parms.data(), space));
  if (!image) throw std::runtime_error("opj_image_create");
  image->x0 = spec.originX;
  image->y0 = spec.originY;
  // x1 and y1 are end coordinates on the reference grid, not sizes, so the origin has to be added.
  image->x1 = spec.originX + spec.width;
  image->y1 = spec.originY + spec.height;
  for (uint16_t c = 0; c < spec.components; ++c)
    std::copy(planes[c].values.begin(), planes[c].values.end(), image->comps[c].data);

  opj_cparameters_t params;
  opj_set_default_encoder_parameters(&params);
  // The rates are compression ratios that fall from layer to layer. For 8 bits and 3 layers they
  // are 40*1.5 = 60, then 20*1.5 = 30, then 0.
  params.tcp_numlayers = spec.layers;
  // Layers below the last are lossy steps; the last is lossless for 5/3 (rate 0).
  for (uint16_t l = 0; l < spec.layers; ++l)
    params.tcp_rates[l] =
        l + 1 == spec.layers ? 0.0f : float(40 >> std::min<int>(l, 4)) * (spec.precision / 8.0f + 0.5f);
  params.cp_disto_alloc = 1;
  params.irreversible = spec.irreversible ? 1 : 0;
  // OpenJPEG counts resolutions, one more than the number of wavelet levels.
  params.numresolution = spec.levels + 1;
  params.cblockw_init = int(spec.codeblockWidth);
  params.cblockh_init = int(spec.codeblockHeight);
  params.tcp_mct = spec.colourTransform ? 1 : 0;
  params.prog_order = OPJ_PROG_ORDER(spec.order);
  params.image_offset_x0 = int(spec.originX);
  params.image_offset_y0 = int(spec.originY);
  if (spec.tileWidth != 0) {
    params.tile_size_on = OPJ_TRUE;
    params.cp_tdx = int(spec.tileWidth);
    params.cp_tdy = int(spec.tileHeight);
    params.cp_tx0 = int(spec.tileOriginX);
    params.cp_ty0 = int(spec.tileOriginY);
  }
  if (!spec.precincts.empty()) {
    params.csty |= 0x01;
    params.res_spec = int(spec.precincts.size());
    // OpenJPEG lists precincts from the highest resolution down.
    for (size_t i = 0; i < spec.precincts.size(); ++i) {
      // The list in the spec starts at the lowest resolution, so it is read backwards: with three
      // entries, slot 0 gets the third.
      params.prcw_init[i] = int(spec.precincts[spec.precincts.size() - 1 - i].first);
      params.prch_init[i] = int(spec.precincts[spec.precincts.size() - 1 - i].second);
    }
  }
  if (spec.sop) params.csty |= 0x02;
  if (spec.eph) params.csty |= 0x04;

  CodecPtr codec(opj_create_compress(OPJ_CODEC_J2K));
  std::string error;
  opj_set_warning_handler(codec.get(), quiet, nullptr);
  opj_set_info_handler(codec.get(), quiet, nullptr);
  opj_set_error_handler(codec.get(), keepError, &error);
  if (!opj_setup_encoder(codec.get(), &params, image.get())) throw std::runtime_error("opj_setup_encoder: " + error);
  // Declared before the stream so that it is destroyed after it.
  MemBuffer out;
  StreamPtr stream = memStream(out, false);
  if (!(opj_start_compress(codec.get(), image.get(), stream.get()) && opj_encode(codec.get(), stream.get()) &&
        opj_end_compress(codec.get(), stream.get())))
    throw std::runtime_error("OpenJPEG encoding failed: " + error);
  out.data.resize(out.pos);
  return out.data;
}

namespace {

// The decode shared by the entry points; null on failure.
ImagePtr decodeStream(opj_stream_t* stream, unsigned reduce, unsigned layers, J2KArea area, int threads,
                      bool alwaysArea) {
  // Accepts bare codestreams only. Messages are dropped, as callers learn no more than that
  // decoding failed.
  CodecPtr codec(opj_create_decompress(OPJ_CODEC_J2K));
  opj_set_warning_handler(codec.get(), quiet, nullptr);
  opj_set_info_handler(codec.get(), quiet, nullptr);
  opj_set_error_handler(codec.get(), quiet, nullptr);
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  params.cp_reduce = reduce;
  params.cp_layer = layers;
  // The thread count has to be set after the decoder setup and before the header is read. A layer
  // count of 0 decodes all layers.
  if (!opj_setup_decoder(codec.get(), &params) || !opj_codec_set_threads(codec.get(), threads)) return nullptr;
  opj_image_t* raw = nullptr;
  if (!opj_read_header(stream, codec.get(), &raw)) return nullptr;
  // Takes ownership at once, so the returns below do not leak the image.
  ImagePtr image(raw);
  // Turns an empty area into an explicit one over the whole image, so that the area call is made
  // in this case too.
  if (area.empty() && alwaysArea) area = J2KArea{0, 0, image->x1 - image->x0, image->y1 - image->y0};
  // The area is relative to the image's top left corner, while OpenJPEG wants reference grid
  // coordinates, hence the added origin. It stays in full-resolution units even when reduce is
  // above 0.
  if (!area.empty() &&
      !opj_set_decode_area(codec.get(), image.get(), int(image->x0 + area.x0), int(image->y0 + area.y0),
                           int(image->x0 + area.x1), int(image->y0 + area.y1)))
    return nullptr;
  if (!opj_decode(codec.get(), stream, image.get()) || !opj_end_decompress(codec.get(), stream)) return nullptr;
  return image;
}

ImagePtr decode(const std::vector<uint8_t>& code, unsigned reduce, unsigned layers, J2KArea area, int threads,
                bool alwaysArea) {
  // The buffer and stream live only for this call. The returned image holds its own samples and
  // does not depend on them.
  MemBuffer in;
  in.data = code;
  StreamPtr stream = memStream(in, true);
  return decodeStream(stream.get(), reduce, layers, area, threads, alwaysArea);
}

}  // namespace

std::vector<ZG3Grid> j2kReferenceDecode(const std::vector<uint8_t>& code, unsigned reduce, unsigned layers,
                                        J2KArea area, int threads) {
  ImagePtr image = decode(code, reduce, layers, area, threads, true);
  if (!image) throw std::runtime_error("OpenJPEG decoding failed");
  std::vector<ZG3Grid> planes;
  for (uint32_t c = 0; c < image->numcomps; ++c) {
    // Sizes come from the decoded component, which is smaller than the requested area when reduce
    // is above 0.
    ZG3Grid g(image->comps[c].w, image->comps[c].h);
    std::memcpy(g.values.data(), image->comps[c].data, g.values.size() * sizeof(int32_t));
    planes.push_back(std::move(g));
  }
  return planes;
}

bool j2kDecodeFile(const std::string& path, unsigned reduce, J2KArea area, int threads) {
  // The stream is null when the file cannot be opened, and the result is then false, the same as
  // for a failed decode.
  StreamPtr stream(opj_stream_create_default_file_stream(path.c_str(), OPJ_TRUE));
  return stream && decodeStream(stream.get(), reduce, 0, area, threads, false) != nullptr;
}

// Runs the full decode and drops the image, without copying planes as j2kReferenceDecode does. An
// empty area stays empty, so no area call is made.
bool j2kDecodeOnly(const std::vector<uint8_t>& code, unsigned reduce, J2KArea area, int threads) {
  return decode(code, reduce, 0, area, threads, false) != nullptr;
}

}  // namespace kxt
