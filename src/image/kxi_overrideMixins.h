// Override mixins: each keeps one group of image properties in the stage itself (a
// data record) and implements the matching property and override operations, so a
// reader, or a filter that changes some properties, needs no previous stage for them.
// Every setter that copies frees the old value first and holds null (returning 8)
// when the copy cannot be made.
#pragma once

#include <cstdint>

#include "image/kxi_imageStage.h"

namespace Kestrimond {

// Forward declarations are enough here because the records hold these types only as pointers and
// pass them on as references. The code that copies or deletes them sits in the .cpp file, where
// the types are complete; deleting an incomplete type inline would not run its destructor
// properly.
class KXIGeoCoord;
class KXIMetadataDatabase;
class KXIPixel;
class KXIPixelLookupTable;
class KXIProgressDelegate;
class KXIInterruptDelegate;

// ---- data records -------------------------------------------------------------

class KXIOverrideMetadataData {
public:
  KXIOverrideMetadataData() = default;
  ~KXIOverrideMetadataData();
  // The record owns its database through a raw pointer, so a copied record would delete the same
  // database twice.
  KXIOverrideMetadataData(const KXIOverrideMetadataData&) = delete;
  KXIOverrideMetadataData& operator=(const KXIOverrideMetadataData&) = delete;

  // Empties the database (creating it when needed) and adds source's records.
  KX_STATUS createMetadata(const KXIMetadataDatabase* source);
  // The owned database, writable; null before createMetadata.
  KXIMetadataDatabase* getOwnMetadata() { return m_metadata; }
  // Before createMetadata has succeeded this refers to one empty database shared by all stages, so
  // a caller gets a usable reference in either case.
  const KXIMetadataDatabase& getMetadataOrEmpty() const;

protected:
  // Owned. createMetadata reuses an existing database rather than replacing it, so the pointer
  // from getOwnMetadata stays the same across calls.
  KXIMetadataDatabase* m_metadata = nullptr;
};

// Holds a private copy of the table; null means that the stage has none.
class KXIOverridePixelLookupTablesData {
public:
  KXIOverridePixelLookupTablesData() = default;
  ~KXIOverridePixelLookupTablesData();
  KXIOverridePixelLookupTablesData(const KXIOverridePixelLookupTablesData&) = delete;
  KXIOverridePixelLookupTablesData& operator=(const KXIOverridePixelLookupTablesData&) = delete;

  // Null removes the table and succeeds. The new copy is made before the old one is freed, so the
  // table the stage already holds may be passed back in.
  KX_STATUS setPixelLookupTable(const KXIPixelLookupTable* table);

protected:
  KXIPixelLookupTable* m_lookupTable = nullptr;
};

// Both delegates are borrowed: they are stored as plain pointers and not deleted here, so whoever
// sets one keeps it alive for as long as the stage may use it.
class KXIOverrideDelegatesData {
protected:
  KXIProgressDelegate* m_progressDelegate = nullptr;
  KXIInterruptDelegate* m_interruptDelegate = nullptr;
};

class KXIOverrideStripHeightData {
protected:
  // Height used until setStripHeight replaces it.
  uint32_t m_stripHeight = 16;
};

class KXIOverrideIsSelectiveData {
public:
  void setIsSelective(bool selective) { m_isSelective = selective; }

protected:
  bool m_isSelective = true;
};

class KXIOverrideMagnificationData {
public:
  // Stores both limits as given and reports success. Until it is called both are 1, so the range
  // holds full size only.
  KX_STATUS setMagnification(double minMag, double maxMag) {
    m_minMagnification = minMag;
    m_maxMagnification = maxMag;
    return KX_STS_Success;
  }

protected:
  double m_minMagnification = 1.0;
  double m_maxMagnification = 1.0;
};

// Keeps the geo-referencing together with a flag telling whether it was supplied or made up from
// the image height. For an image 100 high the default has y = 99 and yRes = -1, so row 0 lies at
// 99 and row 99 at 0.
class KXIOverrideGeoCoordData {
public:
  KXIOverrideGeoCoordData() = default;
  ~KXIOverrideGeoCoordData();
  KXIOverrideGeoCoordData(const KXIOverrideGeoCoordData&) = delete;
  KXIOverrideGeoCoordData& operator=(const KXIOverrideGeoCoordData&) = delete;

  // Stores a copy; the geo-referencing is then explicit.
  KX_STATUS setGeoCoord(const KXIGeoCoord& geo);
  // Pixel space: y = height - 1, xRes 1, yRes -1, no rotation, no WKT; implicit.
  KX_STATUS setDefaultGeoCoord(const KXIImage& image);
  // Also true for the implicit pixel-space default; m_geoCoordImplicit tells the two apart.
  bool hasGeoCoord() const { return m_geoCoord != nullptr; }

protected:
  // Falls back to a shared default-constructed object, so the reference is valid even when nothing
  // was set or a copy failed.
  const KXIGeoCoord& geoCoordOrDefault() const;

  KXIGeoCoord* m_geoCoord = nullptr;
  // Both setters write this flag whether or not their copy succeeds, so it can be false while
  // m_geoCoord is null.
  bool m_geoCoordImplicit = false;
};

// Two independent owned pixels; null in either means that no such pixel is defined.
class KXIOverrideBackgroundPixelData {
public:
  KXIOverrideBackgroundPixelData() = default;
  ~KXIOverrideBackgroundPixelData();
  KXIOverrideBackgroundPixelData(const KXIOverrideBackgroundPixelData&) = delete;
  KXIOverrideBackgroundPixelData& operator=(const KXIOverrideBackgroundPixelData&) = delete;

  // Null clears the pixel and succeeds. The argument may be the pixel held now, because it is
  // copied before the old one is freed.
  KX_STATUS setBackgroundPixel(const KXIPixel* pixel);
  KX_STATUS setNoDataPixel(const KXIPixel* pixel);

protected:
  KXIPixel* m_backgroundPixel = nullptr;
  KXIPixel* m_noDataPixel = nullptr;
};

// Owns the pixel description and the two ends of its dynamic range. Setting the description resets
// the range, so a narrower range has to be set after it, not before.
class KXIOverridePixelPropsData {
public:
  KXIOverridePixelPropsData() = default;
  ~KXIOverridePixelPropsData();
  KXIOverridePixelPropsData(const KXIOverridePixelPropsData&) = delete;
  KXIOverridePixelPropsData& operator=(const KXIOverridePixelPropsData&) = delete;

  // Stores a copy and resets the dynamic range to the data type's full range.
  KX_STATUS setPixelProps(const KXIPixel& pixel);
  // Makes two copies of the description and sets the samples of one to their minimum and of the
  // other to their maximum. Without a description the range consists of two pixels without bands.
  KX_STATUS setDefaultDynamicRange();
  // Takes the pair as given, without comparing it with the description. If one copy fails, that
  // end is null while the other still holds its new value.
  KX_STATUS setDynamicRange(const KXIPixel& min, const KXIPixel& max);
  // Precision of every sample of the description; 0 changes nothing.
  KX_STATUS setPixelBPS(uint8_t bits);

protected:
  static const KXIPixel& emptyPixel();

  KXIPixel* m_pixelProps = nullptr;
  KXIPixel* m_minDynamicRange = nullptr;
  KXIPixel* m_maxDynamicRange = nullptr;
};

// Both sizes are 0 until setDimensions is called. A stage that passes itself to setDefaultGeoCoord
// needs its dimensions first: that method reads the height, and 0 would give y = -1.
class KXIOverrideDimensionsData {
public:
  KX_STATUS setDimensions(uint32_t width, uint32_t height) {
    m_width = width;
    m_height = height;
    return KX_STS_Success;
  }

protected:
  uint32_t m_width = 0;
  uint32_t m_height = 0;
};

// ---- mixins ---------------------------------------------------------------------

template <class Base>
class KXIOverrideMetadata : public Base, public KXIOverrideMetadataData {
public:
  using Base::Base;
  const KXIMetadataDatabase& getMetadata() const override { return getMetadataOrEmpty(); }
  // Passing the stage's own database is harmless: createMetadata notices it and leaves the records
  // alone.
  KX_STATUS overrideMetadata(const KXIMetadataDatabase& db) override { return createMetadata(&db); }
};

// Like its siblings, this mixin derives from Base and from its record, inherits Base's
// constructors and answers the calls from the record without forwarding them to Base.
template <class Base>
class KXIOverridePixelLookupTables : public Base, public KXIOverridePixelLookupTablesData {
public:
  using Base::Base;
  const KXIPixelLookupTable* getPixelLookupTable() const override { return m_lookupTable; }
  KX_STATUS overridePixelLookupTable(const KXIPixelLookupTable* table) override {
    return setPixelLookupTable(table);
  }
};

template <class Base>
class KXIOverrideDelegates : public Base, public KXIOverrideDelegatesData {
public:
  using Base::Base;
  void setProgressDelegate(KXIProgressDelegate* d) override { m_progressDelegate = d; }
  KXIProgressDelegate* getProgressDelegate() const override { return m_progressDelegate; }
  void setInterruptDelegate(KXIInterruptDelegate* d) override { m_interruptDelegate = d; }
  KXIInterruptDelegate* getInterruptDelegate() const override { return m_interruptDelegate; }
};

template <class Base>
class KXIOverrideStripHeight : public Base, public KXIOverrideStripHeightData {
public:
  using Base::Base;
  uint32_t getStripHeight() const override { return m_stripHeight; }
  KX_STATUS setStripHeight(uint32_t height) override {
    m_stripHeight = height;
    return KX_STS_Success;
  }
};

template <class Base>
class KXIOverrideIsSelective : public Base, public KXIOverrideIsSelectiveData {
public:
  using Base::Base;
  bool isSelective() const override { return m_isSelective; }
};

template <class Base>
class KXIOverrideMagnification : public Base, public KXIOverrideMagnificationData {
public:
  using Base::Base;
  double getMinMagnification() const override { return m_minMagnification; }
  double getMaxMagnification() const override { return m_maxMagnification; }
};

template <class Base>
class KXIOverrideGeoCoord : public Base, public KXIOverrideGeoCoordData {
public:
  using Base::Base;
  // The reference goes stale at the next call that replaces the geo-referencing, since the old
  // object is deleted.
  const KXIGeoCoord& getGeoCoord() const override { return geoCoordOrDefault(); }
  bool isGeoCoordImplicit() const override { return m_geoCoordImplicit; }
  // Makes the geo-referencing explicit, even if the values equal the implicit default.
  KX_STATUS overrideGeoCoord(const KXIGeoCoord& geo) override { return setGeoCoord(geo); }
};

template <class Base>
class KXIOverrideBackgroundPixel : public Base, public KXIOverrideBackgroundPixelData {
public:
  using Base::Base;
  const KXIPixel* getBackgroundPixel() const override { return m_backgroundPixel; }
  const KXIPixel* getNoDataPixel() const override { return m_noDataPixel; }
  KX_STATUS overrideBackgroundPixel(const KXIPixel* pixel) override {
    return setBackgroundPixel(pixel);
  }
  KX_STATUS overrideNoDataPixel(const KXIPixel* pixel) override { return setNoDataPixel(pixel); }
};

template <class Base>
class KXIOverridePixelProps : public Base, public KXIOverridePixelPropsData {
public:
  using Base::Base;
  // Callers can use the result without a null check; a pixel without bands stands for a missing
  // description. A later setPixelProps frees the object this refers to.
  const KXIPixel& getPixelProps() const override {
    if (m_pixelProps != nullptr) return *m_pixelProps;
    return emptyPixel();
  }
  const KXIPixel& getMinDynamicRange() const override {
    if (m_minDynamicRange != nullptr) return *m_minDynamicRange;
    return emptyPixel();
  }
  const KXIPixel& getMaxDynamicRange() const override {
    if (m_maxDynamicRange != nullptr) return *m_maxDynamicRange;
    return emptyPixel();
  }
  KX_STATUS overrideDynamicRange(const KXIPixel& min, const KXIPixel& max) override {
    return setDynamicRange(min, max);
  }
  // Changes the description only; the dynamic range pixels keep their precision. Success is also
  // returned when there is no description.
  KX_STATUS overridePixelBPS(uint8_t bits) override { return setPixelBPS(bits); }
};

template <class Base>
class KXIOverrideDimensions : public Base, public KXIOverrideDimensionsData {
public:
  using Base::Base;
  uint32_t getWidth() const override { return m_width; }
  uint32_t getHeight() const override { return m_height; }
};

// The full chain of a reader, innermost directly on the stage.
using KXIReaderChain = KXIOverrideDimensions<KXIOverridePixelProps<KXIOverrideBackgroundPixel<
    KXIOverrideGeoCoord<KXIOverrideMagnification<KXIOverrideIsSelective<KXIOverrideStripHeight<
        KXIOverrideDelegates<KXIOverridePixelLookupTables<KXIOverrideMetadata<KXIImageStage>>>>>>>>>>;

}  // namespace Kestrimond
