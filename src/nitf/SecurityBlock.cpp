/*
 * Reads a header's security fields through the field reader and later writes them out as metadata.
 * The constructor chooses the layout by version: read20 keeps the whole block as one text, while
 * read21 cuts it into separate fields. addMetadata repeats that choice from m_version, so it
 * exports the layout that was read.
 */
#include "nitf/SecurityBlock.h"

#include <memory>

namespace Kestrimond::Nitf {

SecurityBlock::SecurityBlock(FieldReader& reader, Version version, const char* prefix)
    : m_version(version), m_reader(reader), m_helper(prefix, false) {
  // An unknown version also takes the 2.1 layout.
  if (version == Version20)
    read20();
  else
    read21();
}

void SecurityBlock::read20() {
  // A downgrade field of "999998" announces a 40-character downgrading event.
  m_reader.advance(161);
  char* downgrade = nullptr;
  m_reader.readStr(downgrade, 6);
  std::unique_ptr<char[]> owner(downgrade);
  // The 161 characters skipped and the 6 read add up to 167, so the cursor returns to the start
  // and the block can be read whole, downgrade field included.
  m_reader.rewind(167);
  const int length = FieldReader::streq(downgrade, "999998") ? 207 : 167;
  char* block = nullptr;
  m_reader.readStr(block, length);
  std::unique_ptr<char[]> blockOwner(block);
  m_metadata.setDataV20(block);
}

void SecurityBlock::read21() {
  struct Field {
    int width;
    KX_STATUS (SecurityMetadata::*set)(const char*);
  };
  // The entries stand in file order, because each read starts where the previous one ended. Their
  // widths add up to 167, so a changed width would shift the fields after it and whatever follows
  // the block.
  static const Field fields[] = {
      {1, &SecurityMetadata::setSCLAS},  {2, &SecurityMetadata::setSCLSY},  {11, &SecurityMetadata::setSCODE},
      {2, &SecurityMetadata::setSCTLH},  {20, &SecurityMetadata::setSREL},  {2, &SecurityMetadata::setSDCTP},
      {8, &SecurityMetadata::setSDCDT},  {4, &SecurityMetadata::setSDCXM},  {1, &SecurityMetadata::setSDG},
      {8, &SecurityMetadata::setSDGDT},  {43, &SecurityMetadata::setSCLTX}, {1, &SecurityMetadata::setSCATP},
      {40, &SecurityMetadata::setSCAUT}, {1, &SecurityMetadata::setSCRSN},  {8, &SecurityMetadata::setSSRDT},
      {15, &SecurityMetadata::setSCTLN},
  };
  for (const Field& field : fields) {
    char* text = nullptr;
    m_reader.readStr(text, field.width);
    std::unique_ptr<char[]> owner(text);
    (m_metadata.*field.set)(text);
  }
}

KX_STATUS SecurityBlock::addMetadata(KXIMetadataDatabase& db) const {
  if (m_version == Version20) return m_helper.addString(db, "SECURITY", m_metadata.getDataV20());
  // SCLAS goes through addString, unlike the fields below, which go through addStringIfValid. Its
  // status also starts the loop, so a failure here adds nothing more.
  KX_STATUS status = m_helper.addString(db, "SCLAS", m_metadata.getSCLAS());
  struct Field {
    const char* name;
    const char* (SecurityMetadata::*get)() const;
  };
  static const Field fields[] = {
      {"SCLSY", &SecurityMetadata::getSCLSY}, {"SCODE", &SecurityMetadata::getSCODE},
      {"SCTLH", &SecurityMetadata::getSCTLH}, {"SREL", &SecurityMetadata::getSREL},
      {"SDCTP", &SecurityMetadata::getSDCTP}, {"SDCDT", &SecurityMetadata::getSDCDT},
      {"SDCXM", &SecurityMetadata::getSDCXM}, {"SDG", &SecurityMetadata::getSDG},
      {"SDGDT", &SecurityMetadata::getSDGDT}, {"SCLTX", &SecurityMetadata::getSCLTX},
      {"SCATP", &SecurityMetadata::getSCATP}, {"SCAUT", &SecurityMetadata::getSCAUT},
      {"SCRSN", &SecurityMetadata::getSCRSN}, {"SSRDT", &SecurityMetadata::getSSRDT},
      {"SCTLN", &SecurityMetadata::getSCTLN},
  };
  for (const Field& field : fields) {
    if (status != KX_STS_Success) break;
    status = m_helper.addStringIfValid(db, field.name, (m_metadata.*field.get)());
  }
  return status;
}

}  // namespace Kestrimond::Nitf
