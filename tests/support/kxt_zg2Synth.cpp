/*
 * Builds complete ZG2 files in memory from sample planes. zg2Synthesize transforms the colours,
 * splits each plane repeatedly into four subbands with zg2Analyze1D, quantises them with a bin
 * scaled by zg2SubbandWeight, and writes Huffman-coded blocks. Offsets are known only once data
 * has been placed, so the file header and block headers are first written as reservations and
 * overwritten later. zg2ExpectedPlanesAtScale repeats the colour and low-pass steps without
 * quantising, which gives reference values for reduced sizes. To lock a file, run zg2LockRecords
 * first, then pass its database and cipher in the options.
 */
#include "kxt_zg2Synth.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "support/kx_ioMemoryStream.h"
#include "support/kx_ioStreamInf.h"
#include "zorbel/Encryption.h"
#include "zorbel/ZorbelEncrypt.h"
#include "zorbel/writers/kxi_metadataClassicalWriter.h"
#include "zorbel/writers/zg2_huffmanEncode.h"
#include "zorbel/zg2_headerIO.h"
#include "zorbel/zg2_scalarQuantizer.h"

using namespace Kestrimond;

namespace kxt {

ZG2SynthImage zg2PatternImage(uint32_t w, uint32_t h, uint32_t bands, bool constant) {
  ZG2SynthImage img;
  img.width = w;
  img.height = h;
  img.bands = bands;
  img.planes.assign(bands, std::vector<double>(size_t(w) * h));
  for (uint32_t b = 0; b < bands; ++b)
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        double v = constant ? 90.0 + 40.0 * b
                            : 128 + 60 * std::sin(x * 0.11 + b) * std::cos(y * 0.07) + 30 * std::sin((x + 2 * y) * 0.5);
        // The textured formula stays within 38..218, which this shrinks to about 16..70, so C + K
        // is at most about 140. Constant bands hold 20, 50, 80 and 110, where the largest ink plus
        // K is 190.
        if (bands == 4) v = constant ? 20.0 + 30.0 * b : 20 + 0.3 * (v - 50);
        img.planes[b][size_t(y) * w + x] = std::round(std::clamp(v, 0.0, 255.0));
      }
  return img;
}

namespace {

constexpr double kLift1 = -0.4435068368911743, kLift2 = -0.8829110860824585;
constexpr double kLift3 = 0.05298011749982834, kLift4 = 1.586134433746338;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

struct Subband {
  uint32_t width = 0, height = 0;
  std::vector<std::vector<double>> planes;  // per band
};

}  // namespace

// One band passes through unchanged and three are taken as RGB; any other count is handled as CMYK
// and needs planes 0 to 3.
std::vector<std::vector<double>> zg2ForwardColor(const ZG2SynthImage& image) {
  const size_t n = size_t(image.width) * image.height;
  if (image.bands == 1) return {image.planes[0]};
  // The decoder's YIQ -> RGB matrix, inverted.
  const double M[3][3] = {{1, 0.9452160596847534, 0.6327160596847534},
                          {1, -0.28935185074806213, -0.6018518805503845},
                          {1, -1.0995370149612427, 1.7129629850387573}};
  const double det = M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1]) -
                     M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0]) +
                     M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0]);
  double inv[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // Cyclic indices give each cofactor its sign, and taking the rows from c and the columns
      // from r supplies the transpose an inverse needs. For r = 0, c = 1 the numerator is M[2][1]
      // * M[0][2] - M[2][2] * M[0][1].
      const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
      inv[r][c] = (M[r1][c1] * M[r2][c2] - M[r1][c2] * M[r2][c1]) / det;
    }
  std::vector<std::vector<double>> out(image.bands, std::vector<double>(n));
  for (size_t i = 0; i < n; ++i) {
    double rgb[3];
    if (image.bands == 3) {
      for (int b = 0; b < 3; ++b) rgb[b] = image.planes[size_t(b)][i];
    } else {
      // CMYK: the decoder makes C' = 2 (255 - R) and k = min(C', M', Y') - K4. With
      // C' = C + K and K4 = min(C, M, Y) every band comes back.
      const double c = image.planes[0][i], m = image.planes[1][i], y = image.planes[2][i], k = image.planes[3][i];
      // With C, M, Y, K = 40, 50, 60, 20 red is 255 - 30 = 225, from which C' = 60 returns; the
      // fourth plane is 40, so k = min(60, 70, 80) - 40 = 20 and C = 60 - 20 = 40.
      rgb[0] = 255.0 - (c + k) / 2;
      rgb[1] = 255.0 - (m + k) / 2;
      rgb[2] = 255.0 - (y + k) / 2;
      out[3][i] = std::min({c, m, y});
    }
    for (int r = 0; r < 3; ++r) out[size_t(r)][i] = inv[r][0] * rgb[0] + inv[r][1] * rgb[1] + inv[r][2] * rgb[2];
  }
  return out;
}

// Splits the samples into even and odd ones and runs four lifting steps over them. A constant
// signal v with n >= 2 gives d = -2.1723 v, s = 1.2302 v, high close to 0 and low = 1.2302 v. n
// must be at least 1, and in must not point into low or high, since both are overwritten before it
// is read.
void zg2Analyze1D(const double* in, int64_t n, int64_t step, std::vector<double>& low, std::vector<double>& high) {
  const int64_t nl = (n + 1) / 2, nh = n / 2;
  low.assign(size_t(nl), 0);
  high.assign(size_t(nh), 0);
  // A single sample would make the period 0 and reflect divide by zero, so it goes to low unscaled
  // and high stays empty.
  if (n == 1) {
    low[0] = in[0];
    return;
  }
  // Sequence indices extended through the whole-sample symmetric extension of the
  // signal, exactly as the synthesis reads them.
  const int64_t period = 2 * (n - 1);
  // Mirrors an index about the first and last sample without repeating them: with n = 4 the period
  // is 6, so -1 becomes 5 and then 1, while 4 becomes 2.
  auto reflect = [&](int64_t i) {
    i %= period;
    if (i < 0) i += period;
    return i > n - 1 ? period - i : i;
  };
  // The period is even, so reflection keeps an index's parity and an extended even position lands
  // on a stored even sample; oddAt relies on the same.
  auto evenAt = [&](const std::vector<double>& v, int64_t k) { return v[size_t(reflect(2 * k) / 2)]; };
  auto oddAt = [&](const std::vector<double>& v, int64_t k) { return v[size_t((reflect(2 * k + 1) - 1) / 2)]; };
  std::vector<double> sp(static_cast<size_t>(nl)), dp(static_cast<size_t>(nh));
  for (int64_t k = 0; k < nl; ++k) sp[size_t(k)] = in[2 * k * step];
  for (int64_t k = 0; k < nh; ++k) dp[size_t(k)] = in[(2 * k + 1) * step];
  // Undo the four lifting steps in reverse order.
  std::vector<double> d(static_cast<size_t>(nh)), s(static_cast<size_t>(nl));
  // Each loop reads the finished result of the one before, so the four cannot be merged or
  // reordered; high must be complete before low is computed from it.
  for (int64_t k = 0; k < nh; ++k) d[size_t(k)] = dp[size_t(k)] - (evenAt(sp, k) + evenAt(sp, k + 1)) * kLift4;
  for (int64_t k = 0; k < nl; ++k) s[size_t(k)] = sp[size_t(k)] - (oddAt(d, k - 1) + oddAt(d, k)) * kLift3;
  for (int64_t k = 0; k < nh; ++k) high[size_t(k)] = d[size_t(k)] - (evenAt(s, k) + evenAt(s, k + 1)) * kLift2;
  for (int64_t k = 0; k < nl; ++k) low[size_t(k)] = s[size_t(k)] - (oddAt(high, k - 1) + oddAt(high, k)) * kLift1;
}

// Index 0 is the last low-pass band, followed by three subbands per level from the coarsest. With
// levels = 2, index 0 gets lowGain to the fourth power, about 1.747; index 4, on the finest level,
// has depth 1, skips the loop and gets highGain * lowGain, about 1.
float zg2SubbandWeight(uint32_t levels, uint32_t index) {
  const double lowGain = 1.1496044397354126, highGain = 0.8698644206960049;
  // Walk the low-pass chain from the root (weight 1) down to the subband's level.
  const uint32_t k = index == 0 ? 0 : (index - 1) / 3;  // level counted from the coarsest
  const uint32_t depth = index == 0 ? levels : levels - k;  // low-pass steps above the subband's parent
  float w = 1.0f;
  for (uint32_t i = 0; i + 1 < depth; ++i) w = float(double(w) * lowGain * lowGain);
  if (index == 0) return float(double(w) * lowGain * lowGain);
  switch ((index - 1) % 3) {
    case 0:
      return float(double(w) * highGain * lowGain);  // x high, y low
    case 1:
      return float(double(w) * lowGain * highGain);
    default:
      return float(double(w) * highGain * highGain);
  }
}

// The order matters: setVIDKey needs the seed that insertKey returned and follows the password
// key, and the signature is made with the cipher as those calls leave it.
void zg2LockRecords(KXIMetadataDatabase& db, int32_t type, const char* password, Encryption& cipher) {
  ZorbelEncrypt::lock(db, type);
  const std::vector<uint8_t> seed = ZorbelEncrypt::insertKey(db);
  cipher.setKey(KeyProvider::transform(password, type).c_str());
  ZorbelEncrypt::setVIDKey(cipher, seed);
  ZorbelEncrypt::insertSignature(db, cipher);
}

std::vector<std::vector<double>> zg2ExpectedPlanesAtScale(const ZG2SynthImage& image, uint32_t scale,
                                                          uint32_t& width, uint32_t& height) {
  std::vector<std::vector<double>> planes = zg2ForwardColor(image);
  width = image.width;
  height = image.height;
  // A level filters rows and columns, each scaling a constant by 1.2302, and 1.2302 squared is
  // 1.5133; the division brings flat areas back to their original value.
  const double gain = 1.5133281569763917;
  for (uint32_t s = 0; s < scale; ++s) {
    const uint32_t wl = (width + 1) / 2, hl = (height + 1) / 2;
    for (auto& plane : planes) {
      std::vector<double> rows(size_t(wl) * height), lo, hi, out(size_t(wl) * hl);
      for (uint32_t y = 0; y < height; ++y) {
        zg2Analyze1D(plane.data() + size_t(y) * width, width, 1, lo, hi);
        std::copy(lo.begin(), lo.end(), rows.begin() + size_t(y) * wl);
      }
      for (uint32_t x = 0; x < wl; ++x) {
        zg2Analyze1D(rows.data() + x, height, wl, lo, hi);
        for (uint32_t y = 0; y < hl; ++y) out[size_t(y) * wl + x] = lo[y] / gain;
      }
      plane = std::move(out);
    }
    // The size changes only after the plane loop, because all planes of a level are read with the
    // old one.
    width = wl;
    height = hl;
  }
  return planes;
}

std::vector<uint8_t> zg2Synthesize(const ZG2SynthImage& image, const ZG2SynthOptions& o) {
  const uint32_t bands = image.bands, levels = o.levels;
  std::vector<Subband> subbands(3 * size_t(levels) + 1);

  // Analysis, finest level first.
  Subband ll;
  ll.width = image.width;
  ll.height = image.height;
  ll.planes = zg2ForwardColor(image);
  for (uint32_t step = 0; step < levels; ++step) {
    const uint32_t W = ll.width, H = ll.height, wl = (W + 1) / 2, wh = W / 2, hl = (H + 1) / 2, hh = H / 2;
    const uint32_t k = levels - 1 - step;  // file level, 0 coarsest
    Subband out[4];  // LL, HL (x high, y low), LH, HH
    const uint32_t ws[4] = {wl, wh, wl, wh}, hs[4] = {hl, hl, hh, hh};
    for (int q = 0; q < 4; ++q) {
      out[q].width = ws[q];
      out[q].height = hs[q];
      out[q].planes.assign(bands, std::vector<double>(size_t(ws[q]) * hs[q]));
    }
    for (uint32_t b = 0; b < bands; ++b) {
      std::vector<double> rowsL(size_t(wl) * H), rowsH(size_t(wh) * H), lo, hi;
      for (uint32_t y = 0; y < H; ++y) {
        zg2Analyze1D(ll.planes[b].data() + size_t(y) * W, W, 1, lo, hi);
        std::copy(lo.begin(), lo.end(), rowsL.begin() + size_t(y) * wl);
        std::copy(hi.begin(), hi.end(), rowsH.begin() + size_t(y) * wh);
      }
      // Column pass: the low half of the rows splits into out[0] and out[2], the high half into
      // out[1] and out[3].
      for (int half = 0; half < 2; ++half) {
        const std::vector<double>& src = half ? rowsH : rowsL;
        const uint32_t w = half ? wh : wl;
        for (uint32_t x = 0; x < w; ++x) {
          zg2Analyze1D(src.data() + x, H, w, lo, hi);
          for (uint32_t y = 0; y < hl; ++y) out[half ? 1 : 0].planes[b][size_t(y) * w + x] = lo[y];
          for (uint32_t y = 0; y < hh; ++y) out[half ? 3 : 2].planes[b][size_t(y) * w + x] = hi[y];
        }
      }
    }
    // With levels = 2 the first, finest pass has k = 1 and fills subbands 4 to 6, the second fills
    // 1 to 3, and the low-pass band left over becomes 0.
    subbands[3 * k + 1] = std::move(out[1]);
    subbands[3 * k + 2] = std::move(out[2]);
    subbands[3 * k + 3] = std::move(out[3]);
    ll = std::move(out[0]);
  }
  subbands[0] = std::move(ll);

  // Assembly.
  KXIODynamicMemStream stream;
  check(stream.initialize(4096, 2.0f) == 0 && stream.open() == 0, "memory stream");
  ZG2FileHeader header(bands, levels, image.width, image.height);
  // A placeholder metadata offset keeps the place of the FF D0 section.
  if (o.metadata) header.setMetadataOffset(0xFFFFFFFF);
  // This write reserves the header's place; the subband offsets are set below and the header is
  // written over it at the end.
  check(header.write(stream) == 0, "header");
  const uint8_t endMarker[2] = {0xFF, 0xA1};
  for (uint32_t i = 0; i < subbands.size(); ++i) {
    const Subband& sb = subbands[i];
    // A level one sample wide or high has empty high-pass bands, which get neither a section nor
    // an offset.
    if (sb.width == 0 || sb.height == 0) continue;
    const float weight = zg2SubbandWeight(levels, i);
    const uint8_t dither[2] = {uint8_t((i * 37 + 5) & 127), uint8_t((i * 53 + 11) & 127)};
    // Quantise the whole subband: dither depends on absolute subband coordinates.
    std::vector<std::vector<int16_t>> indices(bands);
    for (uint32_t b = 0; b < bands; ++b) {
      std::vector<float> values(sb.planes[b].begin(), sb.planes[b].end());
      indices[b].resize(values.size());
      ZG2ScalarQuantizer q(ZG2Rect(0, 0, int32_t(sb.width) - 1, int32_t(sb.height) - 1),
                           o.dithered && b == 0 ? dither : nullptr);
      // File coefficients are analysis coefficients times the weight, so dividing the bin has the
      // same effect: with weight 2 and bin 0.5, a coefficient of 3 gives 3 / 0.25 = 12, just as 6
      // / 0.5 does.
      q.encode(indices[b].data(), values.data(), o.binWidth / weight);
    }
    std::vector<ZG2Rect> blocks;
    // Corners are inclusive and the last block is cut at the edge: width 100 with blocks of 64
    // gives 0..63 and 64..99.
    for (uint32_t y = 0; y < sb.height; y += uint32_t(o.blockSize))
      for (uint32_t x = 0; x < sb.width; x += uint32_t(o.blockSize))
        blocks.emplace_back(int32_t(x), int32_t(y), int32_t(std::min(x + o.blockSize, sb.width)) - 1,
                            int32_t(std::min(y + o.blockSize, sb.height)) - 1);
    const int64_t sectionPos = stream.tell();
    header.setSubbandOffset(i, uint32_t(sectionPos));
    check(ZG2SubbandHeader(uint32_t(blocks.size()), dither).write(stream) == 0, "subband header");
    check(ZG2SubbandHeader::writeFakeBlocks(bands, uint32_t(blocks.size()), stream) == 0, "fake blocks");
    for (uint32_t j = 0; j < blocks.size(); ++j) {
      const ZG2Rect& r = blocks[j];
      const int32_t bw = int32_t(r.width()), bh = int32_t(r.height());
      ZG2BlockHeader bhdr(bands, r);
      for (uint32_t b = 0; b < bands; ++b) {
        std::vector<short> block(size_t(bw) * bh);
        for (int32_t y = 0; y < bh; ++y)
          for (int32_t x = 0; x < bw; ++x)
            block[size_t(y) * bw + x] = indices[b][size_t(r.y0 + y) * sb.width + r.x0 + x];
        unsigned count = 0;
        Section* sections = Section::alloc(block.data(), bw, bh, o.recordWidth, o.recordHeight, count);
        check(sections != nullptr, "sections");
        ZG2HuffmanEncode enc(45, 30);
        check(enc.init(count, sections) == 0, "tables");
        std::vector<std::vector<uint8_t>> records(count);
        for (unsigned s = 0; s < count; ++s)
          check(enc.encodeBlock(records[s], sections[s].values, sections[s].width * sections[s].height) == 0,
                "record");
        Section::free(sections);
        ZG2BandData data(bw, bh, o.recordWidth, o.recordHeight, o.binWidth);
        std::vector<uint8_t> symbols(enc.getHuffval(), enc.getHuffval() + enc.getNumSymbols());
        data.setHuffman(enc.getBits(), symbols.data());
        const int64_t dataPos = stream.tell();
        // Records follow 30 fixed bytes, one byte per symbol and a 4-byte offset per record. With
        // dataPos 1000, 12 symbols and 3 records the first starts at 1054; if it is 20 bytes long,
        // the second starts at 1074.
        int64_t recordPos = dataPos + 30 + enc.getNumSymbols() + 4 * int64_t(count);
        for (unsigned s = 0; s < count; ++s) {
          data.setRecordOffset(s, uint32_t(recordPos));
          recordPos += int64_t(records[s].size());
        }
        bhdr.setDataOffset(b, uint32_t(dataPos));
        check(data.write(stream, o.cipher) == 0, "band data");
        for (const auto& rec : records)
          check(stream.write(rec.data(), uint32_t(rec.size())) == rec.size(), "records");
      }
      // The data offsets are now set, so the real block header replaces placeholder j; seeking
      // back to the end lets the next block append instead of overwriting.
      const int64_t end = stream.tell();
      check(stream.seek(sectionPos + ZG2SubbandHeader::getBlockOffset(bands, j), KX_IO_SEEK_START) == 0, "seek");
      check(bhdr.write(stream) == 0, "block header");
      check(stream.seek(end, KX_IO_SEEK_START) == 0, "seek back");
    }
  }
  if (o.metadata) {
    header.setMetadataOffset(uint32_t(stream.tell()));
    check(KXIMetadataClassicalWriter(*o.metadata, stream, true).write() == 0, "metadata block");
  }
  check(stream.write(endMarker, 2) == 2, "end marker");
  check(stream.seek(0, KX_IO_SEEK_START) == 0 && header.write(stream) == 0, "header rewrite");
  return std::vector<uint8_t>(stream.data(), stream.data() + stream.length());
}

}  // namespace kxt
