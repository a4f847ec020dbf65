/*
 * Opens a file image through the container, image source, plane source and store client, each
 * built on the one before. It then reads the plane records subblock by subblock and passes the
 * filled ones to a callback.
 */
#include "support/kxt_zg3StoredPlanes.h"

#include <gtest/gtest.h>

#include "support/kx_ioMemoryStream.h"
#include "support/kxt_zg3Bytes.h"
#include "zg3/zg3_container.h"
#include "zg3/zg3_imageSource.h"
#include "zg3/zg3_planeSource.h"
#include "zg3/zg3_planeStore.h"

using namespace Kestrimond;

namespace kxt {

// The ASSERT macros return from this function only, so after a failed opening step the caller
// continues without visit having been called.
void zg3ForEachStoredPlane(const std::vector<uint8_t>& file, uint32_t image,
                           const std::function<void(const ZG3PlaneDesc&, const ZG3PlaneData&)>& visit,
                           const std::function<void(const ZG3ImageInfo&)>& info) {
  auto stream = memStream(file);
  ZG3FileSimpleContainer container(*stream, true);
  ASSERT_EQ(container.initialize(), 0u);
  ZG3FileSimpleImageSource source(container, image);
  ASSERT_EQ(source.initialize(), 0u);
  ZG3FileSimplePlaneSource planeSource(source, ZG3_MEMORY_DEFAULT);
  ASSERT_EQ(planeSource.initialize(), 0u);
  auto client = planeSource.createFilePlaneStoreClient();
  ASSERT_TRUE(client);
  ASSERT_EQ(client->openStream(), 0u);
  const ZG3ImageInfo& description = *planeSource.getImageInfo();
  if (info) info(description);
  // One buffer serves all subblocks, with 32 records per band. The next subblock overwrites it, so
  // visit must copy a record it wants to keep.
  std::vector<ZG3PlaneData> records(size_t(description.numBands) * 32);
  for (uint8_t s = 0; s < description.numSubbands; ++s) {
    const ZG3ImageInfo::SubbandInfo& sb = description.getSubbands()[s];
    for (uint32_t k = 0; k < uint32_t(sb.numSubblockRows) * sb.numSubblockCols; ++k) {
      EXPECT_EQ(client->getSubblockData(s, k, records.data(), false), 0u);
      for (uint16_t b = 0; b < description.numBands; ++b)
        for (uint8_t p = 0; p < 32; ++p) {
          const ZG3PlaneData& r = records[size_t(b) * 32 + p];
          // Either flag is enough, so a plane that has only a value is visited too.
          if (r.flags & (ZG3PlaneData::FLAG_PRESENT | ZG3PlaneData::FLAG_SET)) visit(ZG3PlaneDesc(s, k, b, p), r);
        }
    }
  }
  client->closeStream();
}

}  // namespace kxt
