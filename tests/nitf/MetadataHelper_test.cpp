// Record helpers and the TRE parsers: names, types and order of the parsed records.
#include "nitf/MetadataHelper.h"

#include <map>

#include <gtest/gtest.h>

#include "nitf/NitfStatus.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxt_nitfBuilder.h"
#include "kxt_nitfTests.h"

using namespace Kestrimond;
using Kestrimond::Nitf::MetadataHelper;

namespace {

// Thirteen characters long; namesAfter cuts this many from every record name, so the names it
// returns start with "TRE_".
const char* const kPrefix = "NITF::IM001::";

// The image's helper sees raw TRE records named prefix + "TRE_" + tag.
void addRaw(KXIMetadataDatabase& db, const std::string& tag, const std::string& data) {
  // The flag is true only in this helper; the ones that parse pass false. The tag is handed over
  // bare, as "BLOCKA", although the stored record is named with "TRE_".
  const MetadataHelper raw(kPrefix, true);
  // The length is passed along with the pointer, so the data needs no terminator. A failed ASSERT
  // leaves this function only; the calling test runs on.
  ASSERT_EQ(raw.addBytes(db, tag.c_str(), reinterpret_cast<const uint8_t*>(data.data()), uint32_t(data.size())), 0u);
}

// Returns names in index order, which lets a caller compare both the set of records and the order
// in which they were added. Pass the record count taken before parsing as first to leave the raw
// TRE records out.
std::vector<std::string> namesAfter(const KXIMetadataDatabase& db, uint32_t first) {
  std::vector<std::string> out;
  for (uint32_t i = first; i < db.getIndexCount(); ++i) {
    const KXIMetadataRecord* r = nullptr;
    db.getDataByIndex(i, r);
    // substr throws std::out_of_range for a name shorter than the prefix. A longer name with
    // another prefix is still cut, and then fails the comparison with the expected list.
    out.push_back(std::string(r->getTagName()).substr(std::strlen(kPrefix)));
  }
  return out;
}

// orig must be a single digit, because the field is one character wide and a second digit would
// shift everything behind it. After it come NLEVELS_O 5, NBANDS_O 3 and NLAYERS_O 2.
std::string j2klra(int orig) {
  std::string s = std::to_string(orig) + "05" + "00003" + "002";
  // Two layer entries of 3 + 9 characters, matching the layer count of 002. The parser has to step
  // over these 24 bytes to reach the fields that follow when orig is odd.
  s += "000" + kxt::nitfPad("0.5", 9) + "001" + kxt::nitfPad("1.0", 9);
  // Only an odd orig carries the three _I fields. With orig 1 the NLEVELS_I value is 4, which
  // differs from the 5 of NLEVELS_O, so a mix-up of the two groups shows.
  if (orig % 2 == 1) s += "04" + std::string("00003") + "002";
  return s;
}

// Coefficient i of the 80 is 10^(i % 10).
std::string rpcTre() {
  // The thirteen leading fields take 81 bytes and the 80 coefficients 12 bytes each, 1041 in all.
  // The widths must stay exact, since fields are found by position alone.
  std::string rpc = "1" + kxt::nitfPad("0.5", 7) + kxt::nitfPad("0.25", 7) + "000100" + "00200" +
                    kxt::nitfPad("+45.0000", 8) + kxt::nitfPad("+007.0000", 9) + "+0100" + "000100" + "00200" +
                    kxt::nitfPad("+00.5000", 8) + kxt::nitfPad("+000.5000", 9) + "+0500";
  // For i = 79 the text is "+1.0E+09", padded from 8 to 12 characters.
  for (int i = 0; i < 80; ++i) rpc += kxt::nitfPad("+1.0E+0" + std::to_string(i % 10), 12);
  return rpc;
}

// Holds a selection of the records, not all of them. For a name missing here the test below
// accepts whatever type the record has and checks only its number of values.
const std::map<std::string, KXIMetadataDataType> kTypes = {
    {"TRE_J2KLRA_ORIG", KXI_METADATA_DATATYPE_SINT32},         {"TRE_USE00A_MEAN_GSD", KXI_METADATA_DATATYPE_FLOAT64},
    {"TRE_USE00A_ANGLE_TO_NORTH", KXI_METADATA_DATATYPE_SINT32}, {"TRE_STDIDC_MISSION", KXI_METADATA_DATATYPE_ASCII},
    {"TRE_STDIDC_OP_NUM", KXI_METADATA_DATATYPE_SINT32},       {"TRE_RPC00A_LAT_OFF", KXI_METADATA_DATATYPE_FLOAT64},
    {"TRE_RPC00A_LINE_OFF", KXI_METADATA_DATATYPE_SINT32},     {"TRE_RPC00A_LINE_NUM_COEFF", KXI_METADATA_DATATYPE_FLOAT64},
    {"TRE_BLOCKA_N_GRAY", KXI_METADATA_DATATYPE_SINT32},       {"TRE_BLOCKA_FRLC_LOC", KXI_METADATA_DATATYPE_ASCII},
    {"TRE_BLOCKA_LAYOVER_ANGLE", KXI_METADATA_DATATYPE_ASCII},
};

}  // namespace

// Also covers the difference between adding a text as it is and adding it only if it holds
// something.
TEST(NitfMetadataHelper, RecordsReplaceTheirNamesakes) {
  KXIMetadataDatabase db;
  const MetadataHelper h("NITF::FH000::", false);
  ASSERT_EQ(h.addString(db, "FTITLE", "first "), 0u);
  ASSERT_EQ(h.addString(db, "FTITLE", "second  "), 0u);
  EXPECT_EQ(kxt::recordText(db, "NITF::FH000::FTITLE"), "second  ");  // trailing blanks kept
  // A text of blanks gives status 0 but leaves no record, so success here does not mean that the
  // record exists.
  ASSERT_EQ(h.addStringIfValid(db, "OPHONE", "    "), 0u);
  EXPECT_EQ(kxt::record(db, "NITF::FH000::OPHONE"), nullptr);
  ASSERT_EQ(h.addS32(db, "NUMI", -3), 0u);
  const double v[3] = {1, 2, 3};
  ASSERT_EQ(h.addF64v(db, "V", v, 3), 0u);
  EXPECT_EQ(kxt::recordNumbers(db, "NITF::FH000::NUMI"), std::vector<double>{-3});
  EXPECT_EQ(kxt::recordNumbers(db, "NITF::FH000::V"), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(kxt::record(db, "NITF::FH000::V")->getDataType(), KXI_METADATA_DATATYPE_FLOAT64);
  const uint8_t* bytes = nullptr;
  uint32_t n = 0;
  // A TRE that is absent has its own status in extractTREChunk, while the parse methods return 0
  // for it, as the "none" case in the next test shows.
  EXPECT_EQ(h.extractTREChunk("NOPE", db, bytes, n), KX_STS_MetadataTagNotFound);
  // One character other than a blank is enough; blanks around it do not matter.
  EXPECT_TRUE(MetadataHelper::isValid(" x "));
  EXPECT_FALSE(MetadataHelper::isValid(""));
  EXPECT_FALSE(MetadataHelper::isValid(nullptr));
}

TEST(NitfMetadataHelper, ParsersAddTheirRecordsInLayoutOrder) {
  // 107 bytes. The runs of 1, 7, 37 and 12 blanks are gaps in the layout that give no record,
  // which is why only eleven names are expected.
  std::string use00a = "090" + kxt::nitfPad("1.5", 5) + " " + "00255" + std::string(7, ' ') + kxt::nitfPad("12.5", 5) +
                       kxt::nitfPad("-3.25", 6) + std::string(37, ' ') + "02" + "00123" + "004" + "000500" +
                       std::string(12, ' ') + kxt::nitfPad("45.5", 5) + kxt::nitfPad("180.0", 5);
  // 89 bytes with fifteen named fields; the single blank after "R01" and the 13 at the end give no
  // record.
  std::string stdidc = kxt::nitfPad("20240102030405", 14) + kxt::nitfPad("MISSION", 14) + "P1" + "007" + "AA" + "02" +
                       "R01" + " " + "003" + "00005" + "BB" + "009" + "00010" + "US" + "1234" +
                       kxt::nitfPad("LOC", 11) + std::string(13, ' ');
  // 123 bytes. Both angles are blank, yet they are expected as records, so this parser does not
  // drop blank texts the way addStringIfValid does.
  std::string blocka = "01" + std::string("00000") + "01000" + "   " + "   " + std::string(16, ' ') +
                       kxt::nitfPad("N45000000E007000000", 21) + kxt::nitfPad("N44000000E007000000", 21) +
                       kxt::nitfPad("+44.0000+006.0000", 21) + kxt::nitfPad("+45.0000+006.0000", 21) + "     ";
  const std::string rpc = rpcTre();
  // Each case lists the TREs to store, in storing order, and the names the parsers must add. The
  // RPC case stores RPC00B first and still expects RPC00A records alone, so the choice does not
  // depend on the order in the database.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> tres;
    std::vector<std::string> parsed;
  } cases[] = {
      {"none", {}, {}},
      {"J2KLRA ORIG 0", {{"J2KLRA", j2klra(0)}},
       {"TRE_J2KLRA_ORIG", "TRE_J2KLRA_NLEVELS_O", "TRE_J2KLRA_NBANDS_O", "TRE_J2KLRA_NLAYERS_O"}},
      {"J2KLRA ORIG 1", {{"J2KLRA", j2klra(1)}},
       {"TRE_J2KLRA_ORIG", "TRE_J2KLRA_NLEVELS_O", "TRE_J2KLRA_NBANDS_O", "TRE_J2KLRA_NLAYERS_O",
        "TRE_J2KLRA_NLEVELS_I", "TRE_J2KLRA_NBANDS_I", "TRE_J2KLRA_NLAYERS_I"}},
      {"USE00A", {{"USE00A", use00a}},
       {"TRE_USE00A_ANGLE_TO_NORTH", "TRE_USE00A_MEAN_GSD", "TRE_USE00A_DYNAMIC_RANGE", "TRE_USE00A_OBL_ANG",
        "TRE_USE00A_ROLL_ANG", "TRE_USE00A_N_REF", "TRE_USE00A_REV_NUM", "TRE_USE00A_N_SEG",
        "TRE_USE00A_MAX_LP_SEG", "TRE_USE00A_SUN_EL", "TRE_USE00A_SUN_AZ"}},
      {"STDIDC", {{"STDIDC", stdidc}},
       {"TRE_STDIDC_ACQUISITION_DATE", "TRE_STDIDC_MISSION", "TRE_STDIDC_PASS", "TRE_STDIDC_OP_NUM",
        "TRE_STDIDC_START_SEGMENT", "TRE_STDIDC_REPRO_NUM", "TRE_STDIDC_REPLAY_RGEN", "TRE_STDIDC_START_COLUMN",
        "TRE_STDIDC_START_ROW", "TRE_STDIDC_END_SEGMENT", "TRE_STDIDC_END_COLUMN", "TRE_STDIDC_END_ROW",
        "TRE_STDIDC_COUNTRY", "TRE_STDIDC_WAC", "TRE_STDIDC_LOCATION"}},
      {"RPC00A before RPC00B", {{"RPC00B", rpc}, {"RPC00A", rpc}},
       {"TRE_RPC00A_SUCCESS", "TRE_RPC00A_ERR_BIAS", "TRE_RPC00A_ERR_RAND", "TRE_RPC00A_LINE_OFF",
        "TRE_RPC00A_SAMP_OFF", "TRE_RPC00A_LAT_OFF", "TRE_RPC00A_LONG_OFF", "TRE_RPC00A_HEIGHT_OFF",
        "TRE_RPC00A_LINE_SCALE", "TRE_RPC00A_SAMP_SCALE", "TRE_RPC00A_LAT_SCALE", "TRE_RPC00A_LONG_SCALE",
        "TRE_RPC00A_HEIGHT_SCALE", "TRE_RPC00A_LINE_NUM_COEFF", "TRE_RPC00A_LINE_DEN_COEFF",
        "TRE_RPC00A_SAMP_NUM_COEFF", "TRE_RPC00A_SAMP_DEN_COEFF"}},
      {"BLOCKA", {{"BLOCKA", blocka}},
       {"TRE_BLOCKA_BLOCK_INSTANCE", "TRE_BLOCKA_N_GRAY", "TRE_BLOCKA_L_LINES", "TRE_BLOCKA_LAYOVER_ANGLE",
        "TRE_BLOCKA_SHADOW_ANGLE", "TRE_BLOCKA_FRLC_LOC", "TRE_BLOCKA_LRLC_LOC", "TRE_BLOCKA_LRFC_LOC",
        "TRE_BLOCKA_FRFC_LOC"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KXIMetadataDatabase db;
    for (const auto& [tag, data] : c.tres) addRaw(db, tag, data);
    // Taken after the raw records went in and before any parser runs, so that only parsed records
    // are compared.
    const uint32_t first = db.getIndexCount();
    const MetadataHelper h(kPrefix, false);
    // parseBLOCKA hands back four corner texts that the caller must free with delete[]. They start
    // as null because most cases have no BLOCKA, and delete[] on null does nothing.
    char* loc[4] = {};
    // Every parser runs in every case, which also shows that a parser whose TRE is absent succeeds
    // and adds nothing.
    ASSERT_EQ(h.parseJ2KLRA(db), 0u);
    ASSERT_EQ(h.parseUSE00A(db), 0u);
    ASSERT_EQ(h.parseSTDIDC(db), 0u);
    ASSERT_EQ(h.parsePIAIMC(db), 0u);
    ASSERT_EQ(h.parseRPC00(db), 0u);
    ASSERT_EQ(h.parseBLOCKA(db, loc[0], loc[1], loc[2], loc[3]), 0u);
    EXPECT_EQ(namesAfter(db, first), c.parsed);
    EXPECT_EQ(db.getIndexCount() - first, c.parsed.size());
    // Integers as signed 32-bit scalars, reals as 64-bit floats, texts as ASCII; the
    // coefficient sets as vectors of 20.
    for (const std::string& name : c.parsed) {
      const KXIMetadataRecord* r = kxt::record(db, kPrefix + name);
      ASSERT_NE(r, nullptr);
      const bool coefficients = name.find("_COEFF") != std::string::npos;
      EXPECT_EQ(r->getNumValues(), coefficients ? 20u : 1u) << name;
      // A name without an entry in kTypes is compared with its own type and so passes.
      const KXIMetadataDataType expected = kTypes.count(name) ? kTypes.at(name) : r->getDataType();
      EXPECT_EQ(r->getDataType(), expected) << name;
    }
    for (char* l : loc) delete[] l;
  }
}

TEST(NitfMetadataHelper, ParsedValuesAndShortTREs) {
  KXIMetadataDatabase db;
  addRaw(db, "RPC00B", rpcTre());
  addRaw(db, "J2KLRA", j2klra(1));
  // The first two characters give BLOCK_INSTANCE 1 and the other three fall into N_GRAY. L_LINES
  // lies wholly past the end and is expected to read as 0.
  addRaw(db, "BLOCKA", "01000");  // far shorter than its layout
  // Four bytes: three for CLOUDCVR, giving 50, and one for SRP. SENSMODE starts past the end and
  // reads as 12 blanks, its full width.
  addRaw(db, "PIAIMC", "050" + std::string("Y"));
  const MetadataHelper h(kPrefix, false);
  // With no RPC00A stored, RPC00B is parsed and its records carry the RPC00B name.
  ASSERT_EQ(h.parseRPC00(db), 0u);
  EXPECT_EQ(kxt::recordNumbers(db, "NITF::IM001::TRE_RPC00B_LINE_OFF"), std::vector<double>{100});
  EXPECT_EQ(kxt::recordNumbers(db, "NITF::IM001::TRE_RPC00B_HEIGHT_SCALE"), std::vector<double>{500});
  EXPECT_EQ(kxt::recordNumbers(db, "NITF::IM001::TRE_RPC00B_LAT_SCALE"), std::vector<double>{0.5});
  const std::vector<double> line = kxt::recordNumbers(db, "NITF::IM001::TRE_RPC00B_LINE_NUM_COEFF");
  const std::vector<double> samp = kxt::recordNumbers(db, "NITF::IM001::TRE_RPC00B_SAMP_DEN_COEFF");
  ASSERT_EQ(line.size(), 20u);
  ASSERT_EQ(samp.size(), 20u);
  // Coefficient 3 of the first set, 10^3.
  EXPECT_EQ(line[3], 1e3);
  EXPECT_EQ(samp[19], 1e9);  // coefficient 79
  ASSERT_EQ(h.parseJ2KLRA(db), 0u);
  EXPECT_EQ(kxt::recordNumbers(db, "NITF::IM001::TRE_J2KLRA_NLAYERS_O"), std::vector<double>{2});
  // Reads 4 only if the two layer entries before it were skipped; otherwise the digits would come
  // from the first entry.
  EXPECT_EQ(kxt::recordNumbers(db, "NITF::IM001::TRE_J2KLRA_NLEVELS_I"), std::vector<double>{4});
  char* loc[4] = {};
  ASSERT_EQ(h.parseBLOCKA(db, loc[0], loc[1], loc[2], loc[3]), 0u);
  EXPECT_EQ(kxt::recordNumbers(db, "NITF::IM001::TRE_BLOCKA_BLOCK_INSTANCE"), std::vector<double>{1});
  EXPECT_EQ(kxt::recordNumbers(db, "NITF::IM001::TRE_BLOCKA_L_LINES"), std::vector<double>{0});
  // The corner texts are allocated even when the TRE ends before them, so they have to be freed
  // here too.
  ASSERT_NE(loc[0], nullptr);
  EXPECT_EQ(std::string(loc[3]), std::string(21, ' '));  // fields past the record read blank
  for (char* l : loc) delete[] l;
  ASSERT_EQ(h.parsePIAIMC(db), 0u);
  EXPECT_EQ(kxt::recordNumbers(db, "NITF::IM001::TRE_PIAIMC_CLOUDCVR"), std::vector<double>{50});
  EXPECT_EQ(kxt::recordText(db, "NITF::IM001::TRE_PIAIMC_SRP"), "Y");
  EXPECT_EQ(kxt::recordText(db, "NITF::IM001::TRE_PIAIMC_SENSMODE"), std::string(12, ' '));
}
