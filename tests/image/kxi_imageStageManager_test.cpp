/*
 * Checks how a stage manager's paired functions stand in for each other. Each create call exists
 * in a form that returns a status and one that returns the stage, and a subclass that overrides
 * just one gets the other derived from it. If it overrides neither, both report failure. A fake
 * manager then shows ownership: every stage it creates belongs to the caller, who must release it.
 */
#include "image/kxi_imageStageManager.h"

#include <gtest/gtest.h>

#include "image/kxi_imageStage.h"
#include "image/kxi_rc.h"
#include "image/kxi_status.h"
#include "support/kxt_fakeStageManager.h"

using namespace Kestrimond;

namespace {

// Overrides only the status form, failing as a manager whose file cannot be opened.
class FailingManager : public KXIImageStageManager {
public:
  // The output pointer is cleared before the failure is returned, so a caller never sees a stale
  // stage.
  KX_STATUS createImageStage(uint32_t, KXIImageStage*& stage) override {
    stage = nullptr;
    return KX_STS_FileOpenError;
  }
  using KXIImageStageManager::createImageStage;
};

// Overrides only the value form, which finds nothing.
class EmptyManager : public KXIImageStageManager {
public:
  KXIImageStage* createImageStage(uint32_t) override { return nullptr; }
  using KXIImageStageManager::createImageStage;
};

// Overrides neither form of either pair.
class LazyManager : public KXIImageStageManager2 {};

}  // namespace

TEST(ImageStageManager, EachCreateFormIsDefinedByTheOther) {
  RC<FailingManager> failing(new FailingManager);
  failing->release();
  EXPECT_EQ(failing->createImageStage(0), nullptr);
  // A non-null starting value shows that the call really clears the pointer. It is only compared,
  // never dereferenced.
  KXIImage* image = reinterpret_cast<KXIImage*>(failing.get());
  EXPECT_EQ(failing->createImageProps(0, image), KX_STS_FileOpenError);
  EXPECT_EQ(image, nullptr);

  RC<EmptyManager> empty(new EmptyManager);
  empty->release();
  KXIImageStage* stage = reinterpret_cast<KXIImageStage*>(empty.get());
  // The value form has no status to pass on, so its null result turns into the general failure.
  EXPECT_EQ(empty->createImageStage(0, stage), KX_STS_Failure);
  EXPECT_EQ(stage, nullptr);
}

TEST(ImageStageManager, DefaultsOfANewManager) {
  RC<LazyManager> holder(new LazyManager);
  holder->release();
  LazyManager& manager = *holder;
  EXPECT_EQ(manager.getNumImages(), 0u);
  manager.setNumImages(3);
  EXPECT_EQ(manager.getNumImages(), 3u);
  KXIImageStage* overview = reinterpret_cast<KXIImageStage*>(&manager);
  // Having no overview is a normal answer: the call succeeds and sets the pointer to null.
  EXPECT_EQ(manager.createOverviewImageStage(overview), KX_STS_Success);
  EXPECT_EQ(overview, nullptr);
  // Neither form overridden: a failure, not an endless recursion.
  KXIImageStage* stage = nullptr;
  EXPECT_EQ(manager.createImageStage(0, stage), KX_STS_Failure);
  EXPECT_EQ(manager.createImageStage(0), nullptr);
  KXFileSpec name("unchanged");
  EXPECT_EQ(manager.getImageName(0, name), KX_STS_Success);
  EXPECT_TRUE(manager.getImageName(0).empty());
  EXPECT_TRUE(manager.getSupportFileBaseName(1).empty());
}

TEST(ImageStageManager, FakeManagerCreatesOwnedStagesAndNames) {
  kxt::FakeStageManager* manager =
      kxt::FakeStageManager::create({{.width = 10, .height = 5}, {.width = 7, .height = 3, .bands = 1}}, "/data", "zbl");
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->getNumImages(), 2u);
  // Index 2 is one past the last image. Creating its stage fails with 50004, yet its name is still
  // built from folder, index and extension, because naming does not check the range.
  const struct {
    uint32_t index;
    KX_STATUS status;
    uint32_t width;
    const char* name;
  } cases[] = {{0, 0, 10, "/data/image0.zbl"}, {1, 0, 7, "/data/image1.zbl"}, {2, 50004, 0, "/data/image2.zbl"}};
  for (const auto& c : cases) {
    KXIImageStage* stage = nullptr;
    EXPECT_EQ(manager->createImageStage(c.index, stage), c.status);
    if (c.status == 0) {
      ASSERT_NE(stage, nullptr);
      EXPECT_EQ(stage->getWidth(), c.width);
      EXPECT_EQ(stage->getRefCount(), 1);  // the caller's
      stage->release();
    }
    EXPECT_STREQ(manager->getImageName(c.index).utf8(), c.name);
    EXPECT_STREQ(manager->getSupportFileBaseName(c.index).utf8(), c.name);
  }
  RC<KXIImageStage> held(manager->createImageStage(1));
  // The RC took its own reference, so this gives back the one that came with the new stage.
  held->release();
  EXPECT_EQ(held->getNumBands(), 1);
  manager->release();
}
