/*
 * Forwards image properties, overrides and read calls to the previous stage, so that a concrete
 * filter overrides only what it changes. init takes a reference on that stage, and
 * releasePreviousStageNow or the destructor gives it back. During a read the decode methods call
 * readBegin, readStrip and readEnd of the previous stage, so the request travels up the chain and
 * the samples come back in the caller's buffer. Every forwarding method tests for a missing stage
 * first.
 */
#include "image/kxi_imageFilter.h"

#include "image/kxi_geoCoord.h"
#include "image/kxi_pixel.h"
#include "support/kxi_metadataDatabase.h"

namespace Kestrimond {

namespace {

// Answers of a filter that has no previous stage (before init, or after an early
// release): empty properties and status 7 rather than a null dereference.
const KXIPixel& noPixel() {
  // A function-local static is built on first use and lives until the program ends, so the
  // returned reference stays valid and does not depend on initialisation order between source
  // files.
  static const KXIPixel empty;
  return empty;
}
const KXIGeoCoord& noGeoCoord() {
  static const KXIGeoCoord none;
  return none;
}
const KXIMetadataDatabase& noMetadata() {
  static const KXIMetadataDatabase empty;
  return empty;
}

}  // namespace

KXIImageFilter::~KXIImageFilter() { releasePreviousStageNow(); }

// Null is accepted and leaves the filter without a stage. A stage held earlier is not released
// here, so init expects a filter that holds none.
KX_STATUS KXIImageFilter::init(KXIImageStage* previous) {
  if (previous != nullptr) previous->retain();
  m_previous = previous;
  return KX_STS_Success;
}

// The member is cleared before the release, which may destroy the previous stage and those behind
// it. A second call finds null and does nothing, so the destructor can follow an early release
// without giving the reference back twice.
void KXIImageFilter::releasePreviousStageNow() {
  KXIImageStage* previous = m_previous;
  m_previous = nullptr;
  if (previous != nullptr) previous->release();
}

uint32_t KXIImageFilter::getWidth() const { return m_previous ? m_previous->getWidth() : 0; }

uint32_t KXIImageFilter::getHeight() const { return m_previous ? m_previous->getHeight() : 0; }

// Without a stage the outputs are left untouched, so check the status before using them.
KX_STATUS KXIImageFilter::getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const {
  if (!m_previous) return KX_STS_NullPointerDereferenced;
  return m_previous->getDimsAtMag(mag, width, height);
}

const KXIPixel& KXIImageFilter::getPixelProps() const {
  return m_previous ? m_previous->getPixelProps() : noPixel();
}

const KXIPixel* KXIImageFilter::getBackgroundPixel() const {
  return m_previous ? m_previous->getBackgroundPixel() : nullptr;
}

const KXIPixel* KXIImageFilter::getNoDataPixel() const {
  return m_previous ? m_previous->getNoDataPixel() : nullptr;
}

const KXIPixelLookupTable* KXIImageFilter::getPixelLookupTable() const {
  return m_previous ? m_previous->getPixelLookupTable() : nullptr;
}

const KXIPixel& KXIImageFilter::getMinDynamicRange() const {
  return m_previous ? m_previous->getMinDynamicRange() : noPixel();
}

const KXIPixel& KXIImageFilter::getMaxDynamicRange() const {
  return m_previous ? m_previous->getMaxDynamicRange() : noPixel();
}

const KXIGeoCoord& KXIImageFilter::getGeoCoord() const {
  return m_previous ? m_previous->getGeoCoord() : noGeoCoord();
}

bool KXIImageFilter::isGeoCoordImplicit() const {
  return m_previous ? m_previous->isGeoCoordImplicit() : false;
}

const KXIMetadataDatabase& KXIImageFilter::getMetadata() const {
  return m_previous ? m_previous->getMetadata() : noMetadata();
}

double KXIImageFilter::getMinMagnification() const {
  return m_previous ? m_previous->getMinMagnification() : 1.0;
}

double KXIImageFilter::getMaxMagnification() const {
  return m_previous ? m_previous->getMaxMagnification() : 1.0;
}

bool KXIImageFilter::isSelective() const { return m_previous ? m_previous->isSelective() : false; }

// This base cannot tell what a derived filter does to the samples, so it adds the unknown bit: a
// previous answer of 0x4 becomes 0x5. A filter that knows its effect overrides this method.
uint32_t KXIImageFilter::getModifications(const KXIScene& scene) const {
  if (!m_previous) return KXI_MODIFICATION_UNKNOWN;
  return m_previous->getModifications(scene) | KXI_MODIFICATION_UNKNOWN;
}

// The delegate is not kept here. Set before init, it is dropped without an error.
void KXIImageFilter::setProgressDelegate(KXIProgressDelegate* delegate) {
  if (m_previous) m_previous->setProgressDelegate(delegate);
}

KXIProgressDelegate* KXIImageFilter::getProgressDelegate() const {
  return m_previous ? m_previous->getProgressDelegate() : nullptr;
}

void KXIImageFilter::setInterruptDelegate(KXIInterruptDelegate* delegate) {
  if (m_previous) m_previous->setInterruptDelegate(delegate);
}

KXIInterruptDelegate* KXIImageFilter::getInterruptDelegate() const {
  return m_previous ? m_previous->getInterruptDelegate() : nullptr;
}

uint32_t KXIImageFilter::getStripHeight() const {
  return m_previous ? m_previous->getStripHeight() : 16;
}

// A height set before init fails and is not remembered; getStripHeight goes on answering 16 until
// there is a stage.
KX_STATUS KXIImageFilter::setStripHeight(uint32_t height) {
  return m_previous ? m_previous->setStripHeight(height) : KX_STS_NullPointerDereferenced;
}

int64_t KXIImageFilter::getEncodingCost(const KXIScene& scene) const {
  return m_previous ? m_previous->getEncodingCost(scene) : 0;
}

// The scene is passed on unchanged, which suits filters that keep pixel positions. One that moves
// or scales pixels has to translate the scene first.
bool KXIImageFilter::getReaderScene(const KXIScene& scene, KXIScene& readerScene) const {
  return m_previous ? m_previous->getReaderScene(scene, readerScene) : false;
}

// This and the other overrides below go to the previous stage instead of being stored here, so
// they act on the input of this filter. A filter that reports its own value for the same property
// has to override both the setter and the getter.
KX_STATUS KXIImageFilter::overrideBackgroundPixel(const KXIPixel* pixel) {
  return m_previous ? m_previous->overrideBackgroundPixel(pixel) : KX_STS_NullPointerDereferenced;
}

KX_STATUS KXIImageFilter::overrideNoDataPixel(const KXIPixel* pixel) {
  return m_previous ? m_previous->overrideNoDataPixel(pixel) : KX_STS_NullPointerDereferenced;
}

KX_STATUS KXIImageFilter::overrideGeoCoord(const KXIGeoCoord& geo) {
  return m_previous ? m_previous->overrideGeoCoord(geo) : KX_STS_NullPointerDereferenced;
}

KX_STATUS KXIImageFilter::overrideDynamicRange(const KXIPixel& min, const KXIPixel& max) {
  return m_previous ? m_previous->overrideDynamicRange(min, max) : KX_STS_NullPointerDereferenced;
}

KX_STATUS KXIImageFilter::overridePixelBPS(uint8_t bits) {
  return m_previous ? m_previous->overridePixelBPS(bits) : KX_STS_NullPointerDereferenced;
}

KX_STATUS KXIImageFilter::overridePixelLookupTable(const KXIPixelLookupTable* table) {
  return m_previous ? m_previous->overridePixelLookupTable(table) : KX_STS_NullPointerDereferenced;
}

KX_STATUS KXIImageFilter::overrideMetadata(const KXIMetadataDatabase& db) {
  return m_previous ? m_previous->overrideMetadata(db) : KX_STS_NullPointerDereferenced;
}

// Null can mean that there is no stage as well as that the stage has no mask.
KXIMaskSource* KXIImageFilter::getMask() const {
  return m_previous ? m_previous->getMask() : nullptr;
}

bool KXIImageFilter::getPipelineInfo(KXIPipelineInfo question) const {
  return m_previous ? m_previous->getPipelineInfo(question) : false;
}

// Pixel layout and scene go on as they came. A filter that changes either one overrides this and
// requests from the previous stage what it needs as input.
KX_STATUS KXIImageFilter::decodeBegin(const KXIPixel& pixel, const KXIScene& scene) {
  return m_previous ? m_previous->readBegin(pixel, scene) : KX_STS_NullPointerDereferenced;
}

// The previous stage writes straight into the caller's buffer, with no copy in between. A derived
// filter can call this first and then measure or alter the samples in place.
KX_STATUS KXIImageFilter::decodeStrip(KXISceneBuffer& buffer, const KXIScene& stripScene) {
  return m_previous ? m_previous->readStrip(buffer, stripScene) : KX_STS_NullPointerDereferenced;
}

// Closes the read that decodeBegin opened on the previous stage, so an override of one of the two
// has to keep the calls paired.
KX_STATUS KXIImageFilter::decodeEnd() {
  return m_previous ? m_previous->readEnd() : KX_STS_NullPointerDereferenced;
}

}  // namespace Kestrimond
