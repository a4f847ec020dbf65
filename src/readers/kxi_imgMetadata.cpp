/*
 * Turns Imagine map information held in metadata records into WKT. The getWKT that takes a
 * database gathers the records into plain structures and passes them to the second getWKT, which
 * builds a GDAL spatial reference and exports it. The build depends on its order: the kind of
 * system first, then linear units, then the ellipsoid, then the projection. Two lookup tables
 * translate zone numbers and unit names on the way. Projection numbers outside 0 to 20, number 15
 * and metadata without record 404 end as a local system with a name and units.
 */
#include "readers/kxi_imgMetadata.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <new>

#include <strings.h>

#include "readers/kxi_gdalAdapter.h"
#include "readers/kxi_geoMetadataUtils.h"
#include "support/kxi_metadataAcc.h"
#include "support/kxi_metadataDatabase.h"

namespace Kestrimond {

namespace {

// Imagine angles are in radians while the OSR setters take degrees: 0.5235987756 becomes 30.
constexpr double RadToDeg = 57.29577951308232;

// State Plane zone code : Imagine zone number. Imagine zone 0 names no zone (it must
// not select the first state that lacks one), and each Imagine zone appears once.
struct ZonePair {
  // Codes may repeat (5200 and 5201 each stand twice), so the table can be searched by Imagine
  // number but gives no unique answer the other way.
  int32_t code;
  int32_t imagine;
};
// Not sorted by Imagine number (3576 follows 3626), so it needs a linear search.
constexpr ZonePair StatePlaneZones[] = {
    {101, 3101}, {102, 3126}, {201, 3151}, {202, 3176}, {203, 3201}, {301, 3226}, {302, 3251},
    {401, 3276}, {402, 3301}, {403, 3326}, {404, 3351}, {405, 3376}, {406, 3401}, {407, 3426},
    {501, 3451}, {502, 3476}, {503, 3501}, {600, 3526}, {700, 3551}, {901, 3601}, {902, 3626},
    {903, 3576}, {1001, 3651}, {1002, 3676}, {1101, 3701}, {1102, 3726}, {1103, 3751},
    {1201, 3776}, {1202, 3801}, {1301, 3826}, {1302, 3851}, {1401, 3876}, {1402, 3901},
    {1501, 3926}, {1502, 3951}, {1601, 3976}, {1602, 4001}, {1701, 4026}, {1702, 4051},
    {1703, 6426}, {1801, 4076}, {1802, 4101}, {1900, 4126}, {2001, 4151}, {2002, 4176},
    {2101, 4201}, {2102, 4226}, {2103, 4251}, {2111, 6351}, {2112, 6376}, {2113, 6401},
    {2201, 4276}, {2202, 4301}, {2203, 4326}, {2301, 4351}, {2302, 4376}, {2401, 4401},
    {2402, 4426}, {2403, 4451}, {2501, 4476}, {2502, 4501}, {2503, 4526}, {2601, 4551},
    {2602, 4576}, {2701, 4601}, {2702, 4626}, {2703, 4651}, {2800, 4676}, {2900, 4701},
    {3001, 4726}, {3002, 4751}, {3003, 4776}, {3101, 4801}, {3102, 4826}, {3103, 4851},
    {3104, 4876}, {3200, 4901}, {3301, 4926}, {3302, 4951}, {3401, 4976}, {3402, 5001},
    {3501, 5026}, {3502, 5051}, {3601, 5076}, {3602, 5101}, {3701, 5126}, {3702, 5151},
    {3800, 5176}, {3901, 5201}, {3902, 5226}, {4001, 5251}, {4002, 5276}, {4100, 5301},
    {4201, 5326}, {4202, 5351}, {4203, 5376}, {4204, 5401}, {4205, 5426}, {4301, 5451},
    {4302, 5476}, {4303, 5501}, {4400, 5526}, {4501, 5551}, {4502, 5576}, {4601, 5601},
    {4602, 5626}, {4701, 5651}, {4702, 5676}, {4801, 5701}, {4802, 5726}, {4803, 5751},
    {4901, 5776}, {4902, 5801}, {4903, 5826}, {4904, 5851}, {5001, 6101}, {5002, 6126},
    {5003, 6151}, {5004, 6176}, {5005, 6201}, {5006, 6226}, {5007, 6251}, {5008, 6276},
    {5009, 6301}, {5010, 6326}, {5101, 5876}, {5102, 5901}, {5103, 5926}, {5104, 5951},
    {5105, 5976}, {5201, 6001}, {5200, 6026}, {5200, 6076}, {5201, 6051},
};

// The length of one unit in metres, which is the factor OSRSetLinearUnits expects.
struct Unit {
  const char* name;
  double metres;
};
// The first entry doubles as the fallback of unitFactor and must stay the metre. Plain feet and
// inches are the US survey ones; the international foot has to be named in full.
constexpr Unit Units[] = {
    {"meters", 1.0},
    {"meter", 1.0},
    {"m", 1.0},
    {"centimeters", 0.01},
    {"centimeter", 0.01},
    {"cm", 0.01},
    {"millimeters", 0.001},
    {"millimeter", 0.001},
    {"mm", 0.001},
    {"kilometers", 1000.0},
    {"kilometer", 1000.0},
    {"km", 1000.0},
    {"us_survey_feet", 0.3048006096012192},
    {"us_survey_foot", 0.3048006096012192},
    {"feet", 0.3048006096012192},
    {"foot", 0.3048006096012192},
    {"ft", 0.3048006096012192},
    {"international_feet", 0.3048},
    {"international_foot", 0.3048},
    {"inches", 0.0254000508001},
    {"inch", 0.0254000508001},
    {"in", 0.0254000508001},
    {"yards", 0.9144},
    {"yard", 0.9144},
    {"yd", 0.9144},
    // The statute mile.
    {"miles", 1609.344},
    {"mile", 1609.344},
    {"mi", 1609.344},
    {"modified_american_feet", 0.304812253},
    {"modified_american_foot", 0.304812253},
    {"clarke_feet", 0.3047972651},
    {"clarke_foot", 0.3047972651},
    {"indian_feet", 0.3047995142},
    {"indian_foot", 0.3047995142},
};

const char* text(const std::string& s) { return s.c_str(); }

// Applies the Imagine projection of number 1..20 to a projected system.
void applyProjection(OGRSpatialReferenceH srs, const KXIIMGProParameters& p, double a,
                     const char* unitsName, double unitsFactor) {
  // The meaning of a slot depends on the projection: q[2] is an angle for cases 3, 4 and 8 but a
  // scale factor for 9 and 20. Slots 6 and 7, the false easting and northing, are lengths and go
  // through unconverted.
  const double* q = p.params;
  auto deg = [q](int i) { return q[i] * RadToDeg; };
  switch (p.number) {
    // The sign of q[3] picks the hemisphere; zero counts as north.
    case 1:
      OSRSetUTM(srs, p.zone, q[3] >= 0.0);
      break;
    case 2:
      // The semi-major axis tells the datum: within one metre of 6378137 means NAD83, anything
      // else NAD27. Clarke 1866 with 6378206.4 is 69.4 away and so gives NAD27.
      OSRSetStatePlaneWithUnits(srs, KXIIMGMetadata::statePlaneZone(p.zone), std::fabs(a - 6378137.0) < 1.0,
                                unitsName, unitsFactor);
      break;
    case 3:
      OSRSetACEA(srs, deg(2), deg(3), deg(5), deg(4), q[6], q[7]);
      break;
    case 4:
      OSRSetLCC(srs, deg(2), deg(3), deg(5), deg(4), q[6], q[7]);
      break;
    case 5:
      OSRSetMercator(srs, deg(5), deg(4), 1.0, q[6], q[7]);
      break;
    case 6:
      OSRSetPS(srs, deg(5), deg(4), 1.0, q[6], q[7]);
      break;
    case 7:
      OSRSetPolyconic(srs, deg(5), deg(4), q[6], q[7]);
      break;
    case 8:
      // q[8] says whether a second standard parallel is given; without it the first is used for
      // both.
      OSRSetEC(srs, deg(2), q[8] != 0.0 ? deg(3) : deg(2), deg(5), deg(4), q[6], q[7]);
      break;
    case 9:
      OSRSetTM(srs, deg(5), deg(4), q[2], q[6], q[7]);
      break;
    case 10:
      OSRSetStereographic(srs, deg(5), deg(4), 1.0, q[6], q[7]);
      break;
    case 11:
      OSRSetLAEA(srs, deg(5), deg(4), q[6], q[7]);
      break;
    case 12:
      OSRSetAE(srs, deg(5), deg(4), q[6], q[7]);
      break;
    case 13:
      OSRSetGnomonic(srs, deg(5), deg(4), q[6], q[7]);
      break;
    case 14:
      OSRSetOrthographic(srs, deg(5), deg(4), q[6], q[7]);
      break;
    case 16:
      OSRSetSinusoidal(srs, deg(4), q[6], q[7]);
      break;
    case 17:
      OSRSetEquirectangular(srs, deg(5), deg(4), q[6], q[7]);
      break;
    case 18:
      OSRSetMC(srs, 0.0, deg(4), q[6], q[7]);
      break;
    case 19:
      OSRSetVDG(srs, deg(4), q[6], q[7]);
      break;
    case 20:
      // Only a positive q[12] sets the projection, with q[3] as azimuth and q[2] as scale.
      if (q[12] > 0.0)
        OSRSetHOM(srs, deg(5), deg(4), deg(3), 0.0, q[2], q[6], q[7]);
      break;
    default:
      break;
  }
}

constexpr KXIMetadataTag NameTags[] = {403, 401};
// Record 404 tells the kind of projection, 416 its number, 417 the zone, 405 the parameter array,
// and 406 to 411 describe the spheroid.
constexpr KXIMetadataTag ParameterTags[] = {404, 416, 417, 405, 406, 408, 409, 410, 411};

}  // namespace

// Either group is enough, but it must be complete: both names, or all nine parameter records.
bool KXIIMGMetadata::hasIMGTags(const KXIMetadataDatabase& db) {
  if (db.has(NameTags[0]) && db.has(NameTags[1]))
    return true;
  for (KXIMetadataTag tag : ParameterTags)
    if (!db.has(tag))
      return false;
  return true;
}

// A failure on the name records returns at once and leaves the parameter records untouched.
KX_STATUS KXIIMGMetadata::removeIMGTags(KXIMetadataDatabase& db) {
  KX_STATUS status = db.removePresent(NameTags, std::size(NameTags));
  return status != KX_STS_Success ? status : db.removePresent(ParameterTags, std::size(ParameterTags));
}

// A negative number is a State Plane code with its sign flipped, so -3101 yields 3101, while a
// positive one is looked up, so 3101 yields 101. Zero and unknown numbers yield 0.
int32_t KXIIMGMetadata::statePlaneZone(int32_t imagineZone) {
  if (imagineZone < 0)
    return -imagineZone;
  if (imagineZone == 0)
    return 0;
  for (const ZonePair& pair : StatePlaneZones)
    if (pair.imagine == imagineZone)
      return pair.code;
  return 0;
}

// Compares without regard to case. A null or unknown name counts as metres, so the result is never
// zero.
double KXIIMGMetadata::unitFactor(const char* unitsName) {
  if (unitsName != nullptr)
    for (const Unit& unit : Units)
      if (strcasecmp(unit.name, unitsName) == 0)
        return unit.metres;
  return Units[0].metres;
}

KX_STATUS KXIIMGMetadata::getWKT(const KXIMetadataDatabase& db, char*& wkt) {
  KXIMetadataAcc acc(db);
  // Missing or unreadable records leave empty texts and zeros.
  auto readText = [&acc](KXIMetadataTag tag) {
    const char* value = nullptr;
    return acc.get_string(tag, value) == KX_STS_Success && value != nullptr ? std::string(value)
                                                                           : std::string();
  };
  auto readDouble = [&acc](KXIMetadataTag tag) {
    double value = 0.0;
    return acc.get_double(tag, value) == KX_STS_Success ? value : 0.0;
  };
  auto readInt = [&acc](KXIMetadataTag tag) {
    int32_t value = 0;
    return acc.get_as_int(tag, value) == KX_STS_Success ? value : 0;
  };
  KXIIMGMapInfo mapInfo;
  mapInfo.projectionName = readText(403);
  mapInfo.unitsName = readText(401);
  // Without record 404 there is no projection to describe; a null projection makes the other
  // overload build a local system from the names.
  if (!db.has(static_cast<KXIMetadataTag>(404)))
    return getWKT(nullptr, nullptr, &mapInfo, wkt);
  KXIIMGProParameters projection;
  // The match is exact and case-sensitive. Any other text, or an unreadable record, gives type 1,
  // which leads to a local system.
  projection.type = readText(404) == "Internal" ? 0 : 1;
  projection.number = readInt(416);
  projection.name = mapInfo.projectionName;
  projection.zone = readInt(417);
  const double* params = nullptr;
  uint32_t count = 0;
  // Copies at most 15 values; a longer record is cut and a shorter one leaves the remaining slots
  // as they were.
  if (acc.get_double(static_cast<KXIMetadataTag>(405), params, count) == KX_STS_Success && params != nullptr)
    for (uint32_t i = 0; i < count && i < 15; ++i)
      projection.params[i] = params[i];
  projection.spheroid.name = readText(406);
  projection.spheroid.a = readDouble(408);
  projection.spheroid.b = readDouble(409);
  projection.spheroid.eSquared = readDouble(410);
  projection.spheroid.radius = readDouble(411);
  return getWKT(nullptr, &projection, &mapInfo, wkt);
}

KX_STATUS KXIIMGMetadata::getWKT(const KXIIMGDatum*, const KXIIMGProParameters* projection,
                                 const KXIIMGMapInfo* mapInfo, char*& wkt) {
  // Cleared first, so that every early return leaves the caller with null instead of a stale
  // pointer.
  wkt = nullptr;
  KX_STATUS status = KXIGeoMetadataUtils::isGDALEnvValid();
  if (status != KX_STS_Success)
    return status;
  // Declared before srs, so srs is destroyed while the guard still exists. Keep this order.
  KXIGeoLockGuard guard;
  KXIGDALAdapter::SRS srs = KXIGDALAdapter::newSRS();
  if (!srs)
    return KX_STS_OutOfMemory;

  // Chooses the root of the system. Type 1 gives a local one and any other type with a nonzero
  // number a projected one. Number 0 sets no root here, so the geographic system added further
  // down becomes the whole result.
  if (projection == nullptr) {
    if (mapInfo == nullptr)
      return KX_STS_Failure;
    OSRSetLocalCS(srs.get(), text(mapInfo->projectionName));
  } else if (projection->type == 1) {
    OSRSetLocalCS(srs.get(), text(projection->name));
  } else if (projection->number != 0) {
    OSRSetProjCS(srs.get(), text(projection->name));
  }

  const char* unitsName = mapInfo ? text(mapInfo->unitsName) : "Meter";
  // Without map information the units are metres, factor 1.
  const double unitsFactor = mapInfo ? unitFactor(unitsName) : 1.0;
  // Linear units belong only to projected and local systems; a purely geographic one is skipped.
  // Replacing srs loses them, so they must be set again afterwards.
  auto setUnits = [&]() {
    if (OSRIsProjected(srs.get()) || OSRIsLocal(srs.get()))
      OSRSetLinearUnits(srs.get(), unitsName, unitsFactor);
  };
  setUnits();

  if (projection != nullptr) {
    // A zero axis means a missing record. Each axis falls back on its own, to WGS 84 dimensions,
    // which also keeps b / a from dividing by zero.
    const double a = projection->spheroid.a != 0.0 ? projection->spheroid.a : 6378137.0;
    const double b = projection->spheroid.b != 0.0 ? projection->spheroid.b : 6356752.3;
    // Runs before the local check, so these numbers give a local system whatever the type.
    if (projection->number > 20 || projection->number < 0 || projection->number == 15) {
      // Projections Imagine numbers but this system cannot describe: a local system.
      srs = KXIGDALAdapter::newSRS();
      if (!srs)
        return KX_STS_OutOfMemory;
      OSRSetLocalCS(srs.get(), text(projection->name));
      setUnits();
    } else if (!OSRIsLocal(srs.get())) {
      auto setGeographic = [&]() {
        // A sphere (b equal to a) has inverse flattening 0 by convention, not infinity.
        const double inverseFlattening = (b == a) ? 0.0 : 1.0 / (1.0 - b / a);
        const char* name = text(projection->spheroid.name);
        // The one spheroid name serves as system, datum and ellipsoid name. The null prime
        // meridian and angular unit select GDAL's defaults, Greenwich and degrees. With the
        // default axes the inverse flattening is 1 / (1 - 6356752.3 / 6378137), about 298.257.
        OSRSetGeogCS(srs.get(), name, name, name, a, inverseFlattening, nullptr, 0.0, nullptr, 0.0);
      };
      // The geographic system goes first: GDAL gives a projection set without one
      // WGS 84 in its place. State Plane systems bring their own.
      if (projection->number != 2)
        setGeographic();
      applyProjection(srs.get(), *projection, a, unitsName, unitsFactor);
      // Matters for State Plane, the one projection that had no geographic system set beforehand:
      // if the setter brought none, the spheroid supplies it.
      if (OSRGetAttrValue(srs.get(), "GEOGCS", 0) == nullptr)
        setGeographic();
    }
  } else if (!OSRIsLocal(srs.get())) {
    return KX_STS_Failure;
  }

  std::string exported = KXIGDALAdapter::exportWKT(srs.get());
  // An empty export counts as failure, and wkt stays null.
  if (exported.empty())
    return KX_STS_Failure;
  return KXIGeoMetadataUtils::copyWKT(exported, wkt);
}

}  // namespace Kestrimond
