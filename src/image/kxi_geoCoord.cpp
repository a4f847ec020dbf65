/*
 * Converts between pixel positions and map coordinates with a six-number affine transform, and
 * loads or saves those numbers as a world file. The forms that take a file name work out the name
 * and open the file, then hand over to the stream or FILE form that parses or prints the six
 * numbers. Parsing and printing run under a KXCNumericLocaleMonitor so that the decimal separator
 * does not depend on the process. Each object owns its WKT as a new[] array, so copying an object
 * duplicates the text and can throw, while world-file errors come back as status codes.
 */
#include "image/kxi_geoCoord.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "image/kxi_scene.h"
#include "support/kx_cNumericLocaleMonitor.h"
#include "support/kx_fileReplacer.h"
#include "support/kx_fileSpec.h"
#include "support/kx_fileUtils.h"
#include "support/kx_ioFileStream.h"
#include "support/kx_ioStreamInf.h"
#include "support/kx_ioStreamUtils.h"
#include "support/kx_utilException.h"
#include "support/kx_utilStatusData.h"

namespace Kestrimond {

namespace {

// Null stays null, which operator== treats as "no WKT". A failed allocation is thrown because the
// constructors that call this have no status to return.
char* copyText(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t length = std::strlen(text);
  char* copy = new (std::nothrow) char[length + 1];
  if (copy == nullptr) throw KXUtilException(KX_STS_OutOfMemory);
  std::memcpy(copy, text, length + 1);
  return copy;
}

// Origins are compared relative to their size (map coordinates can be millions of
// units) with an absolute floor for values near zero.
bool originEqual(double a, double b) {
  // The sum is about twice either value, so two origins near 5,000,000 may differ by 1e7 * 5e-11 =
  // 0.0005. Below a sum of 20,000 the relative bound drops under 1e-6 and the fixed floor decides.
  const double diff = std::fabs(a - b);
  return diff <= std::fabs(a + b) * 5e-11 || diff <= 1e-6;
}

// A zero term equals only another zero, which also keeps the division below defined. Terms of
// opposite sign give a negative ratio and so never match. 0.5 and 0.5000001 differ by about 2e-7
// in ratio and count as equal.
bool termEqual(double a, double b) {
  if (a == 0.0 || b == 0.0) return a == b;
  return std::fabs(a / b - 1.0) <= 1e-6;
}

// The name of the world file: the given file's, or the image's with the world-file
// extension in place of its suffix.
KX_STATUS worldFileName(const KXFileSpec& file, bool replaceSuffix, KXFileSpec& name) {
  if (!replaceSuffix) {
    name = file;
    return KX_STS_Success;
  }
  char extension[4];
  const KX_STATUS status = KXIGeoCoord::getWorldFileExtension(file, extension);
  if (status != KX_STS_Success) return status;
  name = file.replaceSuffix(extension);
  return KX_STS_Success;
}

// Looks in the name's directory for an entry equal to its last component ignoring
// case (world files travel between file systems that disagree on case).
bool findIgnoringCase(const KXFileSpec& name, KXFileSpec& found) {
  const KXFileSpec dir = name.dirname();
  const char* base = name.basename();
  if (base == nullptr || base[0] == '\0') return false;
  // A name without a directory part is looked up in the current directory.
  DIR* listing = opendir(dir.utf8() != nullptr ? dir.utf8() : ".");
  if (listing == nullptr) return false;
  bool matched = false;
  while (const dirent* entry = readdir(listing)) {
    // The first match in directory order wins. That order is unspecified, so with several names
    // differing only in case the choice can vary.
    if (strcasecmp(entry->d_name, base) == 0) {
      found = KXFileSpec(dir, entry->d_name);
      matched = true;
      break;
    }
  }
  closedir(listing);
  return matched;
}


struct FileCloser {
  void operator()(FILE* file) const {
    if (file != nullptr) std::fclose(file);
  }
};

}  // namespace

KXIGeoCoord::KXIGeoCoord(double x, double y, double xRes, double yRes, double xRot, double yRot,
                         const char* wkt)
    : m_x(x), m_y(y), m_xRes(xRes), m_yRes(yRes), m_xRot(xRot), m_yRot(yRot), m_wkt(copyText(wkt)) {}

KXIGeoCoord::KXIGeoCoord(const KXIGeoCoord& other)
    : m_x(other.m_x),
      m_y(other.m_y),
      m_xRes(other.m_xRes),
      m_yRes(other.m_yRes),
      m_xRot(other.m_xRot),
      m_yRot(other.m_yRot),
      m_wkt(copyText(other.m_wkt)) {}

KXIGeoCoord& KXIGeoCoord::operator=(const KXIGeoCoord& other) {
  if (this == &other) return *this;
  // The WKT goes first because copying it can throw. The six numbers then still hold their old
  // values, although setWKT has already dropped the old text.
  setWKT(other.m_wkt);
  set(other.m_x, other.m_y, other.m_xRes, other.m_yRes, other.m_xRot, other.m_yRot);
  return *this;
}

KXIGeoCoord::~KXIGeoCoord() { delete[] m_wkt; }

void KXIGeoCoord::adoptWKT(char* wkt) {
  // Adopting the text already held must do nothing, or the delete below would free the very text
  // being kept.
  if (wkt == m_wkt) return;
  delete[] m_wkt;
  m_wkt = wkt;
}

void KXIGeoCoord::setWKT(const char* wkt) {
  // Copy before freeing: the text may be this object's own. A failed copy leaves
  // no WKT behind the exception.
  char* copy = nullptr;
  try {
    copy = copyText(wkt);
  } catch (const KXUtilException&) {
    delete[] m_wkt;
    m_wkt = nullptr;
    throw;
  }
  delete[] m_wkt;
  m_wkt = copy;
}

void KXIGeoCoord::get(double& x, double& y, double& xRes, double& yRes, double& xRot,
                      double& yRot) const {
  x = m_x;
  y = m_y;
  xRes = m_xRes;
  yRes = m_yRes;
  xRot = m_xRot;
  yRot = m_yRot;
}

void KXIGeoCoord::set(double x, double y, double xRes, double yRes, double xRot, double yRot) {
  m_x = x;
  m_y = y;
  m_xRes = xRes;
  m_yRes = yRes;
  m_xRot = xRot;
  m_yRot = yRot;
}

KX_STATUS KXIGeoCoord::pixelToGeo(double col, double row, double mag, double& geoX,
                                  double& geoY) const {
  // col and row count pixels at magnification mag, so dividing by mag turns them into full-size
  // pixels. With xRes 2, no rotation, x 100 and mag 0.5, column 10 gives 10 * 2 * 2 + 100 = 140.
  // mag must not be zero.
  geoX = (col * m_xRes + row * m_xRot) * (1.0 / mag) + m_x;
  geoY = (col * m_yRot + row * m_yRes) * (1.0 / mag) + m_y;
  return KX_STS_Success;
}

KX_STATUS KXIGeoCoord::geoToPixel(double geoX, double geoY, double mag, double& col,
                                  double& row) const {
  // Inverts the 2x2 matrix of resolutions and rotations. A zero determinant means the pixel axes
  // fall on one line or point, so no unique pixel exists. With xRes 2, yRes -2, x 100 and mag 0.5,
  // a point at x 140 on the origin's row gives det -4 and column -80 * (0.5 / -4) = 10.
  const double det = m_xRes * m_yRes - m_xRot * m_yRot;
  if (det == 0.0) return KX_STS_Failure;
  const double dx = geoX - m_x;
  const double dy = geoY - m_y;
  col = (m_yRes * dx - m_xRot * dy) * (mag / det);
  row = (mag / det) * (dy * m_xRes - dx * m_yRot);
  return KX_STS_Success;
}

// The scene's corner is already in pixels at its magnification, as pixelToGeo expects. The
// per-pixel terms are divided by the magnification because a reduced pixel covers more ground:
// xRes 2 at 0.5 becomes 4. The WKT comes along with the copy, which can throw when memory runs
// out.
KXIGeoCoord KXIGeoCoord::getGeoCoordForScene(const KXIScene& scene) const {
  const double mag = scene.getMag();
  KXIGeoCoord result(*this);
  double x = 0.0, y = 0.0;
  pixelToGeo(scene.getUpperLeftCol(), scene.getUpperLeftRow(), mag, x, y);
  const double scale = 1.0 / mag;
  result.set(x, y, m_xRes * scale, m_yRes * scale, m_xRot * scale, m_yRot * scale);
  return result;
}

// The tolerances make this equality non-transitive: a may equal b and b equal c while a differs
// from c. Do not use it to group or hash. The WKT is compared byte for byte.
bool KXIGeoCoord::operator==(const KXIGeoCoord& other) const {
  if (!originEqual(m_x, other.m_x) || !originEqual(m_y, other.m_y)) return false;
  if (!termEqual(m_xRes, other.m_xRes) || !termEqual(m_yRes, other.m_yRes)) return false;
  if (!termEqual(m_xRot, other.m_xRot) || !termEqual(m_yRot, other.m_yRot)) return false;
  if (m_wkt == nullptr || other.m_wkt == nullptr) return m_wkt == other.m_wkt;
  return std::strcmp(m_wkt, other.m_wkt) == 0;
}

KX_STATUS KXIGeoCoord::getWorldFileExtension(const KXFileSpec& image, char* extension) {
  if (extension == nullptr) {
    KXUtilStatusData::pushBegin(KX_STS_WorldFileNameError);
    KXUtilStatusData::pushEnd();
    return KX_STS_WorldFileNameError;
  }
  const char* suffix = image.getSuffix();
  const size_t length = suffix != nullptr ? std::strlen(suffix) : 0;
  if (length < 2) {
    std::memcpy(extension, "xxx", 4);
    return KX_STS_Success;
  }
  // "tif" becomes "tfw", "TIF" becomes "TFW" and "jpeg" becomes "jgw". A digit does not count as
  // upper case, so "JP2" becomes "J2w".
  const char first = suffix[0];
  const char last = suffix[length - 1];
  const bool upper = first >= 'A' && first <= 'Z' && last >= 'A' && last <= 'Z';
  extension[0] = first;
  extension[1] = last;
  extension[2] = upper ? 'W' : 'w';
  extension[3] = '\0';
  return KX_STS_Success;
}

KX_STATUS KXIGeoCoord::readWorldFile(KXIOStreamInf& stream) {
  const int64_t length = KXIOStreamUtils::getEndPos(stream);
  // The upper limit keeps the cast to 32 bits below exact and leaves room for the terminating NUL.
  if (length < 0 || length > 2147483647) {
    KXUtilStatusData::pushBegin(KX_STS_FileReadError);
    KXUtilStatusData::pushEnd();
    return KX_STS_FileReadError;
  }
  std::unique_ptr<char[]> text(new (std::nothrow) char[size_t(length) + 1]);
  if (!text) return KX_STS_OutOfMemory;
  const uint32_t wanted = static_cast<uint32_t>(length);
  if (stream.read(reinterpret_cast<uint8_t*>(text.get()), wanted) != wanted) {
    const KX_STATUS error = stream.getLastError();
    // A stream that reports no error for a short read must not make it a success.
    return error != KX_STS_Success ? error : KX_STS_FileReadError;
  }
  text[wanted] = '\0';

  // The numbers are parsed into locals and stored only when all six are there, so a bad file
  // cannot leave the object half changed.
  double v[6];
  int parsed = 0;
  {
    // World files use "." whatever the process locale says.
    KXCNumericLocaleMonitor cLocale;
    // %lf skips any white space, so line ends and blanks separate the numbers equally well. Text
    // after the sixth number is ignored, and an empty file yields EOF, which also fails the test
    // for 6.
    parsed = std::sscanf(text.get(), "%lf %lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3],
                         &v[4], &v[5]);
  }
  if (parsed != 6) {
    KXUtilStatusData::pushBegin(KX_STS_FileReadError);
    KXUtilStatusData::pushEnd();
    return KX_STS_FileReadError;
  }
  // The file order is not the constructor's order: both rotations stand between the two
  // resolutions, and the origin comes last.
  m_xRes = v[0];
  m_yRot = v[1];
  m_xRot = v[2];
  m_yRes = v[3];
  m_x = v[4];
  m_y = v[5];
  return KX_STS_Success;
}

KX_STATUS KXIGeoCoord::readWorldFile(const KXFileSpec& file, bool replaceSuffix, bool& found) {
  found = false;
  KXFileSpec name;
  KX_STATUS status = worldFileName(file, replaceSuffix, name);
  if (status != KX_STS_Success) return status;
  if (!KXFileUtils::fileExists(name)) {
    KXFileSpec other;
    if (!findIgnoringCase(name, other)) return KX_STS_Success;
    name = other;
  }
  // Set before opening, so a world file that exists but cannot be read is reported as found
  // together with an error, unlike one that is absent.
  found = true;
  KXIOStreamInf* stream = KXIOStreamUtils::openFileStream(name, "rb");
  if (stream == nullptr) {
    KXUtilStatusData::pushBegin(KX_STS_FileReadError);
    KXUtilStatusData::pushEnd();
    return KX_STS_FileReadError;
  }
  status = readWorldFile(*stream);
  KXIOStreamUtils::closeStream(stream);
  return status;
}

KX_STATUS KXIGeoCoord::getWorldFileName(const KXFileSpec& image, KXFileSpec& name) {
  // Without a suffix of its own the image's world-file name would be a guess that
  // can collide with anything else beside it.
  const char* suffix = image.getSuffix();
  // A slash in the suffix means the dot belongs to a directory, as in "a.b/image", and not to the
  // image name.
  if (suffix == nullptr || suffix[0] == '\0' || std::strchr(suffix, '/') != nullptr) {
    KXUtilStatusData::pushBegin(KX_STS_WorldFileNameError);
    KXUtilStatusData::pushEnd();
    return KX_STS_WorldFileNameError;
  }
  return worldFileName(image, true, name);
}

KX_STATUS KXIGeoCoord::writeWorldFile(std::FILE* out) const {
  if (out == nullptr) return KX_STS_NullPointerDereferenced;
  KXCNumericLocaleMonitor cLocale;
  // The order must stay the same as in readWorldFile. Output is buffered, so a full disk may show
  // up only when the file is flushed or closed, after this has returned success.
  if (std::fprintf(out, "%.15f\n%.15f\n%.15f\n%.15f\n%.15f\n%.15f\n", m_xRes, m_yRot, m_xRot, m_yRes, m_x,
                   m_y) < 0) {
    KXUtilStatusData::pushBegin(KX_STS_FileWriteError);
    KXUtilStatusData::pushEnd();
    return KX_STS_FileWriteError;
  }
  return KX_STS_Success;
}

KX_STATUS KXIGeoCoord::writeWorldFile(const KXFileSpec& file, bool replaceSuffix) const {
  KXFileSpec name;
  KX_STATUS status = worldFileName(file, replaceSuffix, name);
  if (status != KX_STS_Success) return status;
  // A world file that cannot be finished leaves the previous one as it was.
  KXFileReplacer replacer;
  // Each step runs only if the one before succeeded. Whichever fails, the replacement is abandoned
  // and the caller gets a write error.
  status = replacer.begin(name);
  if (status == KX_STS_Success) status = writeWorldFile(replacer.file());
  if (status == KX_STS_Success) status = replacer.commit();
  if (status != KX_STS_Success) {
    replacer.abandon();
    KXUtilStatusData::pushBegin(KX_STS_FileWriteError);
    KXUtilStatusData::pushEnd();
    return KX_STS_FileWriteError;
  }
  return KX_STS_Success;
}

}  // namespace Kestrimond
