/*
 * Writes the profile as a chain of steps: the opening lines, then the header, codestream and
 * extras sections, then the closing tag, each run only while the status is still success. The
 * output goes to a replacement stream that is committed at the end or abandoned on failure. The
 * section methods can also be called alone on a stream; they then write just their own element,
 * without the root around it.
 */
#include "j2k/J2KProfileWriter.h"

#include <cstdio>
#include <string>

#include "support/kx_cNumericLocaleMonitor.h"
#include "support/kx_fileReplacer.h"
#include "support/kx_ioStreamUtils.h"
#include "support/kx_utilStatusData.h"

namespace Kestrimond {

namespace {

// A short write of any line fails the section.
class Printer {
public:
  explicit Printer(KXIOStreamInf& stream) : m_stream(stream) {}
  // After the first failed print m_ok stays false and later lines are skipped, so a section can
  // print without checks and ask status() once at its end.
  template <typename... Args>
  void line(const char* format, Args... args) {
    if (m_ok && KXIOStreamUtils::print(m_stream, format, args...) < 0)
      m_ok = false;
  }
  // A lone string picks this overload over the template, and "%s" keeps a percent sign in the text
  // from being read as a format.
  void line(const char* text) {
    if (m_ok && KXIOStreamUtils::print(m_stream, "%s", text) < 0)
      m_ok = false;
  }
  KX_STATUS status() const { return m_ok ? KX_STATUS(KX_STS_Success) : KX_STATUS(KX_STS_J2KCannotWriteFile); }

private:
  KXIOStreamInf& m_stream;
  bool m_ok = true;
};

// Needs a non-null text. It works byte by byte, and UTF-8 sequences pass unchanged because their
// bytes never equal one of these five characters. A<B grows from 3 bytes to 6.
std::string xmlEscape(const char* text) {
  std::string out;
  for (; *text; ++text) {
    switch (*text) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    case '\'': out += "&apos;"; break;
    default: out += *text;
    }
  }
  return out;
}

// Pushes one status frame carrying the file's name and returns the same code, so a caller can
// report and return in one statement.
KX_STATUS cannotWrite(const KXFileSpec& spec) {
  KXUtilStatusData::pushBegin(KX_STS_J2KCannotWriteFile);
  KXUtilStatusData::pushFileSpec(spec);
  KXUtilStatusData::pushEnd();
  return KX_STS_J2KCannotWriteFile;
}

}  // namespace

KX_STATUS J2KProfileWriter::writeHeader(KXIOStreamInf& stream, const char* name, const char* description) const {
  Printer p(stream);
  p.line("  <Header>\n");
  // Null leaves the element out, while an empty string still writes it with a blank value; the
  // description follows the same rule.
  if (name) {
    p.line("  <name>\n");
    p.line("    %s\n", xmlEscape(name).c_str());
    p.line("  </name>\n");
  }
  if (description) {
    p.line("  <description>\n");
    p.line("    %s\n", xmlEscape(description).c_str());
    p.line("  </description>\n");
  }
  p.line("  </Header>\n");
  return p.status();
}

KX_STATUS J2KProfileWriter::writeCodestream(KXIOStreamInf& stream, int levels, int layers, int tileWidth,
                                            int tileHeight, const int* precinctWidths, const int* precinctHeights,
                                            int precinctCount, J2KProgressionOrder order, int codeblockWidth,
                                            int codeblockHeight, const bool* plt, const uint8_t* tlm, bool wavelet97,
                                            bool ycc, J2KTilePartFlags tilePartFlags) const {
  KXCNumericLocaleMonitor numericC;
  Printer p(stream);
  p.line("  <Codestream>\n");
  p.line("    <layers>\n");
  p.line("      %d\n", layers);
  p.line("    </layers>\n");
  p.line("    <levels>\n");
  p.line("      %d\n", levels);
  p.line("    </levels>\n");
  // Both sides must be positive, otherwise the element is left out.
  if (tileWidth > 0 && tileHeight > 0) {
    p.line("    <tileSize>\n");
    p.line("      %d %d\n", tileWidth, tileHeight);
    p.line("    </tileSize>\n");
  }
  if (precinctCount > 0 && precinctWidths && precinctHeights) {
    p.line("    <precinctSize>\n");
    std::string line = "      ";
    // An int takes at most 11 characters with its sign, so two of them, three spaces and the final
    // zero need 26 of the 32 bytes.
    char pair[32];
    // Pairs keep the caller's order on one line: widths 256, 128 with heights 128, 64 give "256
    // 128  128 64  ".
    for (int i = 0; i < precinctCount; ++i) {
      std::snprintf(pair, sizeof pair, "%d %d  ", precinctWidths[i], precinctHeights[i]);
      line += pair;
    }
    line += "\n";
    p.line(line.c_str());
    p.line("    </precinctSize>\n");
  }
  const char* orderName = j2kProgressionOrderName(order);
  // write has tested the order already, so this return serves direct callers, whose stream holds
  // the lines above by then.
  if (!orderName) {
    KXUtilStatusData::push(KX_STS_J2KBadProgressionOrder);
    return KX_STS_J2KBadProgressionOrder;
  }
  p.line("    <progressionOrder>\n");
  p.line("      %s\n", orderName);
  p.line("    </progressionOrder>\n");
  p.line("    <codeblockSize>\n");
  p.line("      %d %d\n", codeblockWidth, codeblockHeight);
  p.line("    </codeblockSize>\n");
  // A null pointer writes an XML comment in place of the element, which keeps an unknown setting
  // apart from a known false; tlm does the same to tell unknown from 0.
  if (plt) {
    p.line("    <pltMarkers>\n");
    p.line("      %s\n", *plt ? "true" : "false");
    p.line("    </pltMarkers>\n");
  } else {
    p.line("    <!-- pltMarkers setting unknown -->\n");
  }
  if (tlm) {
    p.line("    <tlmMarkers>\n");
    p.line("      %d\n", int(*tlm));
    p.line("    </tlmMarkers>\n");
  } else {
    p.line("    <!-- tlmMarkers setting unknown -->\n");
  }
  p.line("    <wavelet97>\n");
  p.line("      %s\n", wavelet97 ? "true" : "false");
  p.line("    </wavelet97>\n");
  p.line("    <ycc>\n");
  p.line("      %s\n", ycc ? "true" : "false");
  p.line("    </ycc>\n");
  if (tilePartFlags != 0) {
    p.line("    <tilePart>\n");
    // The letters come out in the fixed order R, C, L whichever bits are set: R and L together
    // give "RL".
    p.line("      %s%s%s\n", (tilePartFlags & J2K_TILEPART_R) ? "R" : "", (tilePartFlags & J2K_TILEPART_C) ? "C" : "",
           (tilePartFlags & J2K_TILEPART_L) ? "L" : "");
    p.line("    </tilePart>\n");
  }
  p.line("  </Codestream>\n");
  return p.status();
}

KX_STATUS J2KProfileWriter::writeExtras(KXIOStreamInf& stream, float compressionRatio, int flushPeriod) const {
  // The ratio below is printed with %f, which follows the numeric locale: 12.5 has to come out as
  // 12.500000, not with a decimal comma.
  KXCNumericLocaleMonitor numericC;
  Printer p(stream);
  p.line("  <Extras>\n");
  // Zero means there is nothing to record and leaves the element out, as it does for flushPeriod.
  if (compressionRatio != 0) {
    p.line("    <compressionRatio>\n");
    p.line("      %f\n", double(compressionRatio));
    p.line("    </compressionRatio>\n");
  }
  if (flushPeriod != 0) {
    p.line("    <flushPeriod>\n");
    p.line("      %d\n", flushPeriod);
    p.line("    </flushPeriod>\n");
  }
  p.line("  </Extras>\n");
  return p.status();
}

KX_STATUS J2KProfileWriter::write(const KXFileSpec& fileSpec, const char* name, const char* description, int levels,
                                  int layers, int tileWidth, int tileHeight, const int* precinctWidths,
                                  const int* precinctHeights, int precinctCount, J2KProgressionOrder order,
                                  int codeblockWidth, int codeblockHeight, const bool* plt, const uint8_t* tlm,
                                  bool wavelet97, bool ycc, J2KTilePartFlags tilePartFlags, float compressionRatio,
                                  int flushPeriod) const {
  // Checked before anything is created, so a refused order leaves no partial file.
  if (!j2kProgressionOrderName(order)) {
    KXUtilStatusData::push(KX_STS_J2KBadProgressionOrder);
    return KX_STS_J2KBadProgressionOrder;
  }
  // Written beside the target and renamed over it once complete; a profile is an
  // ordinary readable file (0666 less the umask).
  KXFileReplacer replacer;
  // The tests run left to right, so an empty name never reaches begin, and the stream is asked for
  // only after begin has succeeded.
  if (fileSpec.empty() || replacer.begin(fileSpec) != KX_STS_Success || replacer.stream() == nullptr)
    return cannotWrite(fileSpec);
  KXIOStreamInf& stream = *replacer.stream();
  Printer p(stream);
  p.line("<?xml version=\"1.0\"?>\n");
  p.line("<Jp2Profile version=\"1.0\">\n");
  // Each section makes its own Printer, so a failure in these two lines has to be picked up here
  // or the sections would not see it.
  KX_STATUS status = p.status();
  if (status == KX_STS_Success)
    status = writeHeader(stream, name, description);
  if (status == KX_STS_Success)
    status = writeCodestream(stream, levels, layers, tileWidth, tileHeight, precinctWidths, precinctHeights,
                             precinctCount, order, codeblockWidth, codeblockHeight, plt, tlm, wavelet97, ycc,
                             tilePartFlags);
  if (status == KX_STS_Success)
    status = writeExtras(stream, compressionRatio, flushPeriod);
  if (status == KX_STS_Success) {
    Printer end(stream);
    end.line("</Jp2Profile>\n");
    status = end.status();
  }
  // Commit is tried only when every line was written; if it fails, it takes the same path as a
  // failed write.
  if (status == KX_STS_Success && replacer.commit() != KX_STS_Success)
    status = KX_STS_J2KCannotWriteFile;
  if (status != KX_STS_Success) {
    // Printer returns its code without pushing a frame, so the write failure gets its frame with
    // the file name here; another status is passed on as the section returned it.
    replacer.abandon();
    return status == KX_STS_J2KCannotWriteFile ? cannotWrite(fileSpec) : status;
  }
  return KX_STS_Success;
}

}  // namespace Kestrimond
