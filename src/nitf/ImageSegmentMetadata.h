// The identification fields of an image segment, each held at its field's width.
#pragma once

#include "nitf/FixedText.h"

namespace Kestrimond::Nitf {

// Plain storage that ImageSegment fills while parsing its subheader and reads back when it exports
// metadata.
class ImageSegmentMetadata {
public:
  // Fixes the size of m_ICOM and bounds both comment accessors.
  static constexpr int MaxComments = 9;
  ImageSegmentMetadata();
  const char* getIID1() const { return m_IID1.get(); }
  const char* getIDATIM() const { return m_IDATIM.get(); }
  const char* getTGTID() const { return m_TGTID.get(); }
  const char* getIID2() const { return m_IID2.get(); }
  const char* getISORCE() const { return m_ISORCE.get(); }
  int getNICOM() const { return m_NICOM; }
  const char* getICOM(int index) const;
  KX_STATUS setIID1(const char* v) { return m_IID1.set(v); }
  KX_STATUS setIDATIM(const char* v) { return m_IDATIM.set(v); }
  KX_STATUS setTGTID(const char* v) { return m_TGTID.set(v); }
  KX_STATUS setIID2(const char* v) { return m_IID2.set(v); }
  KX_STATUS setISORCE(const char* v) { return m_ISORCE.set(v); }
  // Stored unchecked, so the count may be larger than MaxComments; loops over the comments need
  // both limits.
  void setNICOM(int count) { m_NICOM = count; }
  // 3 for an index outside 0..8.
  KX_STATUS setICOM(int index, const char* v);

private:
  FixedText m_IID1, m_IDATIM, m_TGTID, m_IID2, m_ISORCE;
  // The count stated by the file, not the number of comments held.
  int m_NICOM = 0;
  FixedText m_ICOM[MaxComments];
};

}  // namespace Kestrimond::Nitf
