/*
 * Encodes raw samples tile by tile through OpenJPEG and streams the codestream to a KXIOStreamInf.
 * The calls go start, then writeTile for the tiles, then finish; the library hands its output to
 * the callbacks in Impl, which write it on and can filter comments out of the main header on the
 * way. The first error text is kept and makes later writeTile and finish calls fail at once. The
 * two free functions at the end prepare the input: sample bytes for writeTile and layer ratios for
 * the settings.
 */
#include "j2k/writers/j2k_openjpegEncoder.h"

#include <openjpeg.h>

#include "j2k/j2k_openjpegHandles.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace Kestrimond {

// The state behind the C callbacks, which receive it as their user pointer. The stream handle is
// declared after the codec and image, so it is destroyed before them.
struct J2KTileEncoder::Impl {
  explicit Impl(KXIOStreamInf& o) : out(o) {}

  KXIOStreamInf& out;
  opj::CodecPtr codec;
  opj::ImagePtr image;
  opj::StreamPtr stream;
  std::string error;
  bool writeFailed = false;

  // Main-header filter: until SOT, whole marker segments are gathered in `pending` and
  // passed on unless they are comments.
  bool filtering = false;
  // Once a comment has been left out, the output is shorter than the library believes, so skips
  // and seeks have to be refused from then on.
  bool dropped = false;
  std::vector<uint8_t> pending;

  // The stream takes 32-bit counts, so large buffers go out in pieces of at most 1 GiB. A short
  // write counts as failure.
  bool emit(const uint8_t* data, size_t bytes) {
    size_t done = 0;
    while (done < bytes) {
      uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(bytes - done, 1u << 30));
      uint32_t wrote = out.write(data + done, chunk);
      done += wrote;
      if (wrote != chunk) return false;
    }
    return true;
  }

  // Moves complete segments out of `pending`; stops filtering at SOT.
  bool drainHeader() {
    // Everything before this index has been passed on or dropped. A segment that has not fully
    // arrived stays in the buffer until the next write completes it.
    size_t at = 0;
    while (filtering) {
      if (pending.size() - at < 2) break;
      unsigned marker = unsigned(pending[at]) << 8 | pending[at + 1];
      if (marker == 0xFF4F) {  // SOC has no length
        if (!emit(&pending[at], 2)) return false;
        at += 2;
        continue;
      }
      if (marker == 0xFF90) {  // the first tile-part: the rest passes unchanged
        filtering = false;
        break;
      }
      if (pending.size() - at < 4) break;
      // The length field counts itself but not the two marker bytes: a field of 41 means a segment
      // of 43 bytes.
      size_t length = 2 + (size_t(pending[at + 2]) << 8 | pending[at + 3]);
      if (pending.size() - at < length) break;
      if (marker == 0xFF64) dropped = true;
      else if (!emit(&pending[at], length)) return false;
      at += length;
    }
    bool ok = true;
    // The SOT marker and all that follows it in the buffer go out as they are. Advancing the index
    // lets the erase below empty the buffer, which later writes bypass.
    if (!filtering) ok = emit(pending.data() + at, pending.size() - at), at = pending.size();
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
    return ok;
  }

  // The first text wins, so a message OpenJPEG has already reported through onError is not
  // replaced by the general one given after the failed call.
  void fail(const char* text) {
    if (error.empty()) error = text;
  }

  // Called from C code, so an exception from the string must not escape. Trailing line ends are
  // cut off the library's message.
  static void onError(const char* msg, void* self) {
    auto* impl = static_cast<Impl*>(self);
    if (!impl->error.empty()) return;
    try {
      impl->error = msg;
      while (!impl->error.empty() && (impl->error.back() == '\n' || impl->error.back() == '\r'))
        impl->error.pop_back();
    } catch (...) {
      // A message that cannot be recorded leaves the failure itself to report.
    }
  }
  static void onQuiet(const char*, void*) {}

  // Reports the full count even when bytes are only held back in the buffer, since the library
  // would otherwise take it for a failed write. The failure value is -1 cast to the unsigned size
  // type.
  static OPJ_SIZE_T onWrite(void* buffer, OPJ_SIZE_T bytes, void* self) {
    auto* impl = static_cast<Impl*>(self);
    const uint8_t* data = static_cast<const uint8_t*>(buffer);
    bool ok;
    if (impl->filtering) {
      try {
        impl->pending.insert(impl->pending.end(), data, data + bytes);
      } catch (...) {
        impl->writeFailed = true;
        return static_cast<OPJ_SIZE_T>(-1);
      }
      ok = impl->drainHeader();
    } else {
      ok = impl->emit(data, bytes);
    }
    if (!ok) {
      impl->writeFailed = true;
      return static_cast<OPJ_SIZE_T>(-1);
    }
    return bytes;
  }
  static OPJ_OFF_T onSkip(OPJ_OFF_T bytes, void* self) {
    auto* impl = static_cast<Impl*>(self);
    if (impl->dropped || impl->filtering) return -1;  // positions no longer match the output
    return impl->out.seek(bytes, KX_IO_SEEK_CURRENT) == 0 ? bytes : -1;
  }
  static OPJ_BOOL onSeek(OPJ_OFF_T position, void* self) {
    auto* impl = static_cast<Impl*>(self);
    if (impl->dropped || impl->filtering) return OPJ_FALSE;
    return impl->out.seek(position, KX_IO_SEEK_START) == 0 ? OPJ_TRUE : OPJ_FALSE;
  }
};

J2KTileEncoder::J2KTileEncoder(KXIOStreamInf& out) : m_impl(new Impl(out)) {}
J2KTileEncoder::~J2KTileEncoder() = default;
const std::string& J2KTileEncoder::error() const { return m_impl->error; }

bool J2KTileEncoder::start(const J2KEncodeSettings& s) {
  Impl& impl = *m_impl;
  if (s.components == 0 || s.width == 0 || s.height == 0 || s.precision < 1 || s.precision > 31) {
    impl.fail("unsupported image geometry or precision");
    return false;
  }
  if (s.layerRatios.size() > kJ2KMaxEncodeLayers) {
    impl.fail("too many quality layers");
    return false;
  }
  opj_cparameters_t p;
  opj_set_default_encoder_parameters(&p);
  p.numresolution = static_cast<int>(s.resolutions);
  p.cblockw_init = static_cast<int>(s.codeblockWidth);
  p.cblockh_init = static_cast<int>(s.codeblockHeight);
  p.prog_order = static_cast<OPJ_PROG_ORDER>(s.order);
  p.irreversible = s.irreversible ? 1 : 0;
  // With fewer than three components the transform is switched off without an error.
  p.tcp_mct = static_cast<char>(s.colourTransform && s.components >= 3 ? 1 : 0);
  p.rsiz = s.rsiz;
  if (s.tileWidth > 0 && s.tileHeight > 0) {
    p.tile_size_on = OPJ_TRUE;
    p.cp_tdx = static_cast<int>(s.tileWidth);
    p.cp_tdy = static_cast<int>(s.tileHeight);
  }
  // The shortest list decides: three widths with two heights give two precinct sizes.
  size_t precincts = std::min<size_t>({s.precinctWidths.size(), s.precinctHeights.size(), OPJ_J2K_MAXRLVLS});
  if (precincts > 0) {
    p.csty |= 0x01;
    p.res_spec = static_cast<int>(precincts);
    for (size_t i = 0; i < precincts; ++i) {
      p.prcw_init[i] = static_cast<int>(s.precinctWidths[i]);
      p.prch_init[i] = static_cast<int>(s.precinctHeights[i]);
    }
  }
  // A ratio of 0 asks for a lossless layer, so an empty list becomes one lossless layer. The limit
  // checked at the top keeps the copy below inside the library's fixed array.
  std::vector<float> ratios = s.layerRatios.empty() ? std::vector<float>{0.0f} : s.layerRatios;
  p.tcp_numlayers = static_cast<int>(ratios.size());
  for (size_t i = 0; i < ratios.size(); ++i) p.tcp_rates[i] = ratios[i];
  // Makes the encoder share the data among layers by the ratios in tcp_rates.
  p.cp_disto_alloc = 1;

  std::vector<opj_image_cmptparm_t> comps(s.components);
  for (opj_image_cmptparm_t& c : comps) {
    std::memset(&c, 0, sizeof c);
    c.dx = c.dy = 1;
    c.w = s.width;
    c.h = s.height;
    c.prec = s.precision;
    c.sgnd = s.isSigned ? 1 : 0;
  }
  // This variant describes the components without allocating sample storage, because the samples
  // arrive later through opj_write_tile.
  impl.image.reset(opj_image_tile_create(s.components, comps.data(),
                                         s.components >= 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY));
  if (!impl.image) {
    impl.fail("cannot create the image");
    return false;
  }
  impl.image->x0 = 0;
  impl.image->y0 = 0;
  impl.image->x1 = s.width;
  impl.image->y1 = s.height;

  impl.codec.reset(opj_create_compress(OPJ_CODEC_J2K));
  if (!impl.codec) {
    impl.fail("cannot create the encoder");
    return false;
  }
  // Installed before the set-up call so that the reason for a refusal is recorded.
  opj_set_error_handler(impl.codec.get(), &Impl::onError, &impl);
  opj_set_warning_handler(impl.codec.get(), &Impl::onQuiet, &impl);
  opj_set_info_handler(impl.codec.get(), &Impl::onQuiet, &impl);
  if (!opj_setup_encoder(impl.codec.get(), &p, impl.image.get())) {
    impl.fail("encoder set-up refused");
    return false;
  }
  impl.stream.reset(opj_stream_default_create(OPJ_FALSE));
  if (!impl.stream) {
    impl.fail("cannot create the output stream");
    return false;
  }
  // Must be set before compression starts, because the main header can reach onWrite from that
  // call on.
  impl.filtering = !s.comments;
  opj_stream_set_user_data(impl.stream.get(), &impl, nullptr);
  opj_stream_set_write_function(impl.stream.get(), &Impl::onWrite);
  opj_stream_set_skip_function(impl.stream.get(), &Impl::onSkip);
  opj_stream_set_seek_function(impl.stream.get(), &Impl::onSeek);
  if (!opj_start_compress(impl.codec.get(), impl.image.get(), impl.stream.get())) {
    impl.fail(impl.writeFailed ? "cannot write the codestream" : "cannot start the codestream");
    return false;
  }
  return true;
}

bool J2KTileEncoder::writeTile(uint32_t index, const uint8_t* data, size_t bytes) {
  Impl& impl = *m_impl;
  // Refuses a call before start, after finish (which releases the codec) and after a recorded
  // error.
  if (!impl.codec || !impl.error.empty()) return false;
  if (bytes > UINT32_MAX) {
    impl.fail("tile too large for the encoder");
    return false;
  }
  if (!opj_write_tile(impl.codec.get(), index, const_cast<OPJ_BYTE*>(data), static_cast<OPJ_UINT32>(bytes),
                      impl.stream.get())) {
    impl.fail(impl.writeFailed ? "cannot write the codestream" : "tile encoding failed");
    return false;
  }
  return true;
}

bool J2KTileEncoder::finish() {
  Impl& impl = *m_impl;
  if (!impl.codec || !impl.error.empty()) return false;
  if (!opj_end_compress(impl.codec.get(), impl.stream.get())) {
    impl.fail(impl.writeFailed ? "cannot write the codestream" : "cannot end the codestream");
    return false;
  }
  // Released before the codec and image it worked with.
  impl.stream.reset();  // EOC has flushed the stream
  impl.codec.reset();
  impl.image.reset();
  // Filtering still on means that no SOT ever arrived, so the held bytes never reached the output.
  if (impl.filtering || !impl.pending.empty()) impl.fail("codestream ended inside its main header");
  return !impl.writeFailed && impl.error.empty();
}

void j2kPackSamples(const void* src, size_t srcStride, unsigned srcBytes, bool srcSigned, size_t count,
                    unsigned precision, bool componentSigned, uint8_t* dst) {
  // Half the range and the mask of the low bits. At precision 12 these are 2048 and 4095: a signed
  // 3000 wraps to ((3000 + 2048) AND 4095) - 2048 = -1095, stored in two bytes as 0xFBB9.
  const int64_t B = int64_t(1) << (precision - 1);
  const int64_t M = (int64_t(1) << precision) - 1;
  const unsigned outBytes = j2kEncodeSampleBytes(precision);
  const uint8_t* in = static_cast<const uint8_t*>(src);
  for (size_t i = 0; i < count; ++i, in += srcStride) {
    int64_t s;
    switch (srcBytes) {
      case 1: s = srcSigned ? int64_t(*reinterpret_cast<const int8_t*>(in)) : int64_t(*in); break;
      case 2: {
        uint16_t u;
        // Copied bytewise because a source row with an arbitrary stride need not be aligned.
        std::memcpy(&u, in, 2);
        s = srcSigned ? int64_t(int16_t(u)) : int64_t(u);
        break;
      }
      // A sample size other than 1 or 2 is read as four bytes.
      default: {
        uint32_t u;
        std::memcpy(&u, in, 4);
        s = srcSigned ? int64_t(int32_t(u)) : int64_t(u);
        break;
      }
    }
    int64_t v = componentSigned ? ((s + B) & M) - B : (s & M);
    switch (outBytes) {
      case 1: dst[i] = static_cast<uint8_t>(v); break;
      case 2: {
        uint16_t u = static_cast<uint16_t>(v);
        std::memcpy(dst + 2 * i, &u, 2);
        break;
      }
      default: {
        uint32_t u = static_cast<uint32_t>(v);
        std::memcpy(dst + 4 * i, &u, 4);
        break;
      }
    }
  }
}

// OpenJPEG wants one ratio per layer, falling (0 last: lossless). A layer given none
// takes the ratio geometrically between the nearest asked ones on either side; before the
// first asked one the ratios double per layer; after the last asked one (or with none at
// all, from 2 x layers) they fall geometrically towards 1, the last layer lossless.
// Sizes are OpenJPEG's approximation of these ratios.
std::vector<float> j2kSpreadLayerRatios(const std::vector<float>& asked) {
  const size_t n = asked.size();
  std::vector<float> out(asked);
  if (n == 0) return out;
  // The value n stands for "none asked".
  size_t lastAsked = n;
  for (size_t i = n; i-- > 0;)
    if (asked[i] > 0) {
      lastAsked = i;
      break;
    }
  // After the last ratio asked (none: from 2n): geometric steps down towards 1, the last
  // layer lossless.
  const bool anyAsked = lastAsked < n;
  // With four layers and none asked, top is 8 and span 4, giving about 4.76, 2.83, 1.68 and 0.
  // With {0, 20, 0, 0}, top is 20 and span 3, so the third layer gets about 2.71 and the last 0. A
  // ratio asked for the last layer itself is kept.
  const float top = anyAsked ? asked[lastAsked] : float(2 * n);
  const size_t from = anyAsked ? lastAsked + 1 : 0;
  const float span = float(n - (anyAsked ? lastAsked : 0));
  for (size_t i = from; i < n; ++i)
    out[i] = i + 1 == n ? 0.0f : std::pow(top, float(n - 1 - i) / span);
  // Without this return the loop below would run to index n, one past the end.
  if (lastAsked == n) return out;
  // Between and before asked ratios.
  size_t prev = n;  // index of the previous asked ratio
  for (size_t i = 0; i <= lastAsked; ++i) {
    if (asked[i] > 0) {
      if (prev == n) {
        // Doubles for each step back from the first asked ratio: 20 at index 2 puts 40 and 80
        // before it.
        for (size_t j = 0; j < i; ++j) out[j] = asked[i] * std::pow(2.0f, float(i - j));
      } else {
        for (size_t j = prev + 1; j < i; ++j) {
          // The fraction of the way between the two asked ratios, used as an exponent: 40 at index
          // 0 and 10 at index 2 give 20 between them.
          float t = float(j - prev) / float(i - prev);
          out[j] = asked[prev] * std::pow(asked[i] / asked[prev], t);
        }
      }
      prev = i;
    }
  }
  return out;
}

}  // namespace Kestrimond
