/*
 * Stores named values in a metadata database and unpacks raw TRE records into typed ones. Every
 * typed addition ends in add, which builds the full name and replaces what was there. A parser
 * looks up its raw record with extractTREChunk, reads it from front to back through TREFields and
 * then adds one record per field it keeps, so the raw record must be in the database before the
 * parser runs. The prefix is the only state, and nothing is carried from one call to the next.
 */
#include "nitf/MetadataHelper.h"

#include <cstring>
#include <memory>
#include <new>

#include "nitf/FieldReader.h"
#include "nitf/NitfStatus.h"
#include "support/kx_utilException.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataRecord.h"

namespace Kestrimond::Nitf {

namespace {

// A reader over one TRE record's bytes; fields past the record's end read as blanks
// or no number, so a short TRE gives blank texts and zero numbers.
struct TREFields {
  explicit TREFields(const uint8_t* bytes, uint32_t length) : reader(reinterpret_cast<const char*>(bytes)) {
    reader.initialize(0, length);
  }
  // Starts from 0, so a read that stores nothing gives 0.
  int i(int n) {
    int v = 0;
    reader.readInt(v, n);
    return v;
  }
  double f(int n) {
    double v = 0.0;
    reader.readFloat(v, n);
    return v;
  }
  // Takes over the array that readStr hands out, so the texts already read are freed if a later
  // step throws.
  std::unique_ptr<char[]> s(int n) {
    char* text = nullptr;
    reader.readStr(text, n);
    return std::unique_ptr<char[]>(text);
  }
  void skip(int n) { reader.advance(n); }
  FieldReader reader;
};

}  // namespace

// A null prefix counts as empty. The parsers write "TRE_" into their names themselves, so a helper
// built with treNames would make them look for prefix + "TRE_TRE_USE00A". Running out of memory is
// turned into KXUtilException, the type the rest of this code catches.
MetadataHelper::MetadataHelper(const char* prefix, bool treNames) {
  try {
    m_prefix = prefix != nullptr ? prefix : "";
    if (treNames) m_prefix += "TRE_";
  } catch (const std::bad_alloc&) {
    throw KXUtilException(KX_STS_OutOfMemory);
  }
}

// Only the space counts as blank: "" and "   " give false, while " A" or a lone tab gives true.
bool MetadataHelper::isValid(const char* text) {
  if (text == nullptr) return false;
  for (; *text != '\0'; ++text)
    if (*text != ' ') return true;
  return false;
}

// The common end of all additions. Both exception types become a status here, so the parsers can
// call the typed additions without handling a throw from each one.
KX_STATUS MetadataHelper::add(KXIMetadataDatabase& db, const char* field, int type, const void* data,
                              uint32_t n) const {
  try {
    const std::string full = name(field);
    db.remove(full.c_str());  // absence is no error
    // Stands in for a null pointer, so that an empty value still gives the record an address to
    // read from. Null data may only come with n = 0, as there is just this one byte behind it.
    static const uint8_t none = 0;
    const KXIMetadataRecord record(full.c_str(), KXIMetadataDataType(type), data != nullptr ? data : &none, n);
    return db.add(record);
  } catch (const KXUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
}

KX_STATUS MetadataHelper::addString(KXIMetadataDatabase& db, const char* field, const char* value) const {
  // An ASCII record takes an array of text pointers, so the single text is wrapped in an array and
  // the count of 1 means one text, not one character. Null is stored as an empty text.
  const char* texts[1] = {value != nullptr ? value : ""};
  return add(db, field, KXI_METADATA_DATATYPE_ASCII, texts, 1);
}

// A null or blank value is success without touching the database, so a record already stored under
// the name stays.
KX_STATUS MetadataHelper::addStringIfValid(KXIMetadataDatabase& db, const char* field, const char* value) const {
  return isValid(value) ? addString(db, field, value) : KX_STS_Success;
}

KX_STATUS MetadataHelper::addS32(KXIMetadataDatabase& db, const char* field, int32_t value) const {
  return add(db, field, KXI_METADATA_DATATYPE_SINT32, &value, 1);
}

KX_STATUS MetadataHelper::addF64(KXIMetadataDatabase& db, const char* field, double value) const {
  return add(db, field, KXI_METADATA_DATATYPE_FLOAT64, &value, 1);
}

// A negative n is taken as 0; converted directly, -1 would become a count of 4294967295.
KX_STATUS MetadataHelper::addF64v(KXIMetadataDatabase& db, const char* field, const double* values, int n) const {
  return add(db, field, KXI_METADATA_DATATYPE_FLOAT64, values, uint32_t(n < 0 ? 0 : n));
}

KX_STATUS MetadataHelper::addBytes(KXIMetadataDatabase& db, const char* field, const uint8_t* bytes,
                                   uint32_t n) const {
  return add(db, field, KXI_METADATA_DATATYPE_UINT8, bytes, n);
}

// On failure bytes and length are left as they were. On success bytes is never null, even for an
// empty record, and it is borrowed from the database's record: the caller must not free it.
KX_STATUS MetadataHelper::extractTREChunk(const char* field, const KXIMetadataDatabase& db, const uint8_t*& bytes,
                                          uint32_t& length) const {
  const KXIMetadataRecord* record = nullptr;
  KX_STATUS status = db.get(name(field).c_str(), record);
  if (status != KX_STS_Success) return status;
  // A record of the right name but another type, or a single value, is reported as absent, which
  // the parsers treat as nothing to do.
  if (record->getDataType() != KXI_METADATA_DATATYPE_UINT8 || !record->isVector()) return KX_STS_MetadataTagNotFound;
  uint32_t count = 0;
  const void* data = record->getVectorData(count);
  static const uint8_t none = 0;
  bytes = data != nullptr ? static_cast<const uint8_t*>(data) : &none;
  length = data != nullptr ? count : 0;
  return KX_STS_Success;
}

// Each parser finds its raw record first: absent is no failure, another lookup failure
// is returned. The additions' statuses are not: a parsed record is a convenience beside
// the raw one, which is already in the database.
#define KX_NITF_FIND_TRE(tag)                                          \
  const uint8_t* bytes = nullptr;                                      \
  uint32_t length = 0;                                                 \
  KX_STATUS status = extractTREChunk("TRE_" tag, db, bytes, length);  \
  if (status == KX_STS_MetadataTagNotFound) return KX_STS_Success;     \
  if (status != KX_STS_Success) return status;

// The fixed part takes 1 + 2 + 5 + 3 = 11 characters, followed by 12 per layer and, when the first
// number is odd, 10 more. With 3 layers the optional part starts at offset 11 + 36 = 47.
KX_STATUS MetadataHelper::parseJ2KLRA(KXIMetadataDatabase& db) const {
  // Declares bytes, length and status in the function and may return from it, so it can stand only
  // once in a parser and needs the parameter to be called db.
  KX_NITF_FIND_TRE("J2KLRA")
  try {
    TREFields f(bytes, length);
    const int orig = f.i(1), levels = f.i(2), bands = f.i(5), layers = f.i(3);
    // The layer count comes from the record itself; the test on remaining ends the loop early when
    // the record is shorter than the count claims.
    for (int k = 0; k < layers && f.reader.remaining() > 0; ++k) f.skip(12);
    int levelsIn = 0, bandsIn = 0, layersIn = 0;
    if (orig % 2 == 1) {
      levelsIn = f.i(2);
      bandsIn = f.i(5);
      layersIn = f.i(3);
    }
    addS32(db, "TRE_J2KLRA_ORIG", orig);
    addS32(db, "TRE_J2KLRA_NLEVELS_O", levels);
    addS32(db, "TRE_J2KLRA_NBANDS_O", bands);
    addS32(db, "TRE_J2KLRA_NLAYERS_O", layers);
    // These three exist only for an odd first number, so a missing record can be told from a count
    // of 0.
    if (orig % 2 == 1) {
      addS32(db, "TRE_J2KLRA_NLEVELS_I", levelsIn);
      addS32(db, "TRE_J2KLRA_NBANDS_I", bandsIn);
      addS32(db, "TRE_J2KLRA_NLAYERS_I", layersIn);
    }
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
  return KX_STS_Success;
}

// The reads and skips cover 107 characters. All fields are read before the first addition, because
// bytes belongs to a record of the database that the additions change.
KX_STATUS MetadataHelper::parseUSE00A(KXIMetadataDatabase& db) const {
  KX_NITF_FIND_TRE("USE00A")
  TREFields f(bytes, length);
  const int angle = f.i(3);
  const double gsd = f.f(5);
  f.skip(1);
  const int range = f.i(5);
  // Skips are sums of the widths of the fields passed over: this one goes from offset 14 to 21,
  // where the next number starts.
  f.skip(3 + 1 + 3);
  // The variables of one declaration are initialized from left to right, so the reads consume the
  // record in order. As arguments of a single call they would have no fixed order.
  const double obl = f.f(5), roll = f.f(6);
  f.skip(12 + 15 + 4 + 1 + 3 + 1 + 1);
  const int nref = f.i(2), rev = f.i(5), nseg = f.i(3), maxlp = f.i(6);
  f.skip(6 + 6);
  const double sunEl = f.f(5), sunAz = f.f(5);
  addS32(db, "TRE_USE00A_ANGLE_TO_NORTH", angle);
  addF64(db, "TRE_USE00A_MEAN_GSD", gsd);
  addS32(db, "TRE_USE00A_DYNAMIC_RANGE", range);
  addF64(db, "TRE_USE00A_OBL_ANG", obl);
  addF64(db, "TRE_USE00A_ROLL_ANG", roll);
  addS32(db, "TRE_USE00A_N_REF", nref);
  addS32(db, "TRE_USE00A_REV_NUM", rev);
  addS32(db, "TRE_USE00A_N_SEG", nseg);
  addS32(db, "TRE_USE00A_MAX_LP_SEG", maxlp);
  addF64(db, "TRE_USE00A_SUN_EL", sunEl);
  addF64(db, "TRE_USE00A_SUN_AZ", sunAz);
  return KX_STS_Success;
}

KX_STATUS MetadataHelper::parseSTDIDC(KXIMetadataDatabase& db) const {
  KX_NITF_FIND_TRE("STDIDC")
  try {
    // The reads below cover the first 76 characters; whatever follows them in the record is not
    // looked at.
    TREFields f(bytes, length);
    auto date = f.s(14), mission = f.s(14), pass = f.s(2);
    const int op = f.i(3);
    auto startSeg = f.s(2);
    const int repro = f.i(2);
    auto replay = f.s(3);
    f.skip(1);
    const int startCol = f.i(3), startRow = f.i(5);
    auto endSeg = f.s(2);
    const int endCol = f.i(3), endRow = f.i(5);
    auto country = f.s(2);
    const int wac = f.i(4);
    auto location = f.s(11);
    addString(db, "TRE_STDIDC_ACQUISITION_DATE", date.get());
    addString(db, "TRE_STDIDC_MISSION", mission.get());
    addString(db, "TRE_STDIDC_PASS", pass.get());
    addS32(db, "TRE_STDIDC_OP_NUM", op);
    addString(db, "TRE_STDIDC_START_SEGMENT", startSeg.get());
    addS32(db, "TRE_STDIDC_REPRO_NUM", repro);
    addString(db, "TRE_STDIDC_REPLAY_RGEN", replay.get());
    addS32(db, "TRE_STDIDC_START_COLUMN", startCol);
    addS32(db, "TRE_STDIDC_START_ROW", startRow);
    addString(db, "TRE_STDIDC_END_SEGMENT", endSeg.get());
    addS32(db, "TRE_STDIDC_END_COLUMN", endCol);
    addS32(db, "TRE_STDIDC_END_ROW", endRow);
    addString(db, "TRE_STDIDC_COUNTRY", country.get());
    addS32(db, "TRE_STDIDC_WAC", wac);
    addString(db, "TRE_STDIDC_LOCATION", location.get());
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
  return KX_STS_Success;
}

KX_STATUS MetadataHelper::parsePIAIMC(KXIMetadataDatabase& db) const {
  KX_NITF_FIND_TRE("PIAIMC")
  try {
    // The fields take 362 characters in all. The 255 of the source text end at offset 289, so a
    // wrong width before that point shifts everything after it.
    TREFields f(bytes, length);
    const int cloud = f.i(3);
    auto srp = f.s(1), mode = f.s(12), sensName = f.s(18), source = f.s(255);
    const int comgen = f.i(2);
    auto subqual = f.s(1), msn = f.s(7), cam = f.s(32), proj = f.s(2);
    const int generation = f.i(1);
    auto esd = f.s(1), other = f.s(2);
    const double gsd = f.f(7);
    auto datum = f.s(3), ellip = f.s(3), preproc = f.s(2), iproj = f.s(2);
    const int path = f.i(4), row = f.i(4);
    addS32(db, "TRE_PIAIMC_CLOUDCVR", cloud);
    addString(db, "TRE_PIAIMC_SRP", srp.get());
    addString(db, "TRE_PIAIMC_SENSMODE", mode.get());
    addString(db, "TRE_PIAIMC_SENSNAME", sensName.get());
    addString(db, "TRE_PIAIMC_SOURCE", source.get());
    addS32(db, "TRE_PIAIMC_COMGEN", comgen);
    addString(db, "TRE_PIAIMC_SUBQUAL", subqual.get());
    addString(db, "TRE_PIAIMC_PIAMSNNUM", msn.get());
    addString(db, "TRE_PIAIMC_CAMSPECS", cam.get());
    addString(db, "TRE_PIAIMC_PROJID", proj.get());
    addS32(db, "TRE_PIAIMC_GENERATION", generation);
    addString(db, "TRE_PIAIMC_ESD", esd.get());
    addString(db, "TRE_PIAIMC_OTHERCOND", other.get());
    addF64(db, "TRE_PIAIMC_MEANGSD", gsd);
    addString(db, "TRE_PIAIMC_IDATUM", datum.get());
    addString(db, "TRE_PIAIMC_IELLIP", ellip.get());
    addString(db, "TRE_PIAIMC_PREPROC", preproc.get());
    addString(db, "TRE_PIAIMC_IPROJ", iproj.get());
    addS32(db, "TRE_PIAIMC_SATTRACK_PATH", path);
    addS32(db, "TRE_PIAIMC_SATTRACK_ROW", row);
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
  return KX_STS_Success;
}

KX_STATUS MetadataHelper::parseRPC00(KXIMetadataDatabase& db) const {
  const char* kind = "RPC00A";
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;
  KX_STATUS status = extractTREChunk("TRE_RPC00A", db, bytes, length);
  // RPC00B is tried only when RPC00A is absent; another failure of the first lookup is returned
  // without a second one.
  if (status == KX_STS_MetadataTagNotFound) {
    kind = "RPC00B";
    status = extractTREChunk("TRE_RPC00B", db, bytes, length);
  }
  if (status == KX_STS_MetadataTagNotFound) return KX_STS_Success;
  if (status != KX_STS_Success) return status;

  TREFields f(bytes, length);
  const int success = f.i(1);
  const double errBias = f.f(7), errRand = f.f(7);
  const int lineOff = f.i(6), sampOff = f.i(5);
  const double latOff = f.f(8), longOff = f.f(9);
  const int heightOff = f.i(5), lineScale = f.i(6), sampScale = f.i(5);
  const double latScale = f.f(8), longScale = f.f(9);
  const int heightScale = f.i(5);
  // The 13 fields before the coefficients take 81 characters. Each set takes 20 * 12 = 240, so the
  // sets start at 81, 321, 561 and 801 and the record ends at 1041.
  double coeff[4][20];
  for (auto& set : coeff)
    for (double& c : set) c = f.f(12);

  // The names carry the tag that was found. RPC00A and RPC00B order the polynomial terms
  // differently and the coefficients are stored in record order, so a user needs the tag to apply
  // them.
  const std::string base = std::string("TRE_") + kind + "_";
  // Returns a temporary string; its c_str() lives until the end of the full statement, long enough
  // for the call it is passed to.
  auto n = [&](const char* suffix) { return base + suffix; };
  addS32(db, n("SUCCESS").c_str(), success);
  addF64(db, n("ERR_BIAS").c_str(), errBias);
  addF64(db, n("ERR_RAND").c_str(), errRand);
  addS32(db, n("LINE_OFF").c_str(), lineOff);
  addS32(db, n("SAMP_OFF").c_str(), sampOff);
  addF64(db, n("LAT_OFF").c_str(), latOff);
  addF64(db, n("LONG_OFF").c_str(), longOff);
  addS32(db, n("HEIGHT_OFF").c_str(), heightOff);
  addS32(db, n("LINE_SCALE").c_str(), lineScale);
  addS32(db, n("SAMP_SCALE").c_str(), sampScale);
  addF64(db, n("LAT_SCALE").c_str(), latScale);
  addF64(db, n("LONG_SCALE").c_str(), longScale);
  addS32(db, n("HEIGHT_SCALE").c_str(), heightScale);
  addF64v(db, n("LINE_NUM_COEFF").c_str(), coeff[0], 20);
  addF64v(db, n("LINE_DEN_COEFF").c_str(), coeff[1], 20);
  addF64v(db, n("SAMP_NUM_COEFF").c_str(), coeff[2], 20);
  addF64v(db, n("SAMP_DEN_COEFF").c_str(), coeff[3], 20);
  return KX_STS_Success;
}

KX_STATUS MetadataHelper::parseBLOCKA(KXIMetadataDatabase& db, char*& frlc, char*& lrlc, char*& lrfc,
                                      char*& frfc) const {
  // Cleared before the lookup, so the caller can apply delete[] to all four whatever is returned.
  frlc = lrlc = lrfc = frfc = nullptr;
  KX_NITF_FIND_TRE("BLOCKA")
  try {
    TREFields f(bytes, length);
    const int instance = f.i(2), gray = f.i(5), lines = f.i(5);
    auto layover = f.s(3), shadow = f.s(3);
    // Moves from offset 18 to 34, where the four texts of 21 characters start.
    f.skip(16);
    auto a = f.s(21), b = f.s(21), c = f.s(21), d = f.s(21);
    addS32(db, "TRE_BLOCKA_BLOCK_INSTANCE", instance);
    addS32(db, "TRE_BLOCKA_N_GRAY", gray);
    addS32(db, "TRE_BLOCKA_L_LINES", lines);
    addString(db, "TRE_BLOCKA_LAYOVER_ANGLE", layover.get());
    addString(db, "TRE_BLOCKA_SHADOW_ANGLE", shadow.get());
    addString(db, "TRE_BLOCKA_FRLC_LOC", a.get());
    addString(db, "TRE_BLOCKA_LRLC_LOC", b.get());
    addString(db, "TRE_BLOCKA_LRFC_LOC", c.get());
    addString(db, "TRE_BLOCKA_FRFC_LOC", d.get());
    // Handed over last, when nothing more can throw: the caller gets all four texts or none, and
    // until here the unique_ptrs free them.
    frlc = a.release();
    lrlc = b.release();
    lrfc = c.release();
    frfc = d.release();
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
  return KX_STS_Success;
}

}  // namespace Kestrimond::Nitf
