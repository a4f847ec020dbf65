/*
 * Checks the life of counted objects and of RC, the holder that retains and releases them. A new
 * object starts at count 1, owned by its creator; each retain needs a matching release, and the
 * release that reaches 0 deletes the object. An RC adds a reference of its own, so the creator
 * still has to release the one it got from new.
 */
#include "image/kxi_rc.h"
#include "image/kxi_referenceCountedObject.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace Kestrimond;

namespace {

// Counts its own destructions so that double deletes and leaks show.
class Tracked : public KXIReferenceCountedObject {
public:
  explicit Tracked(int& deaths) : m_deaths(deaths) {}
  ~Tracked() override { ++m_deaths; }

private:
  // Belongs to the test and must outlive the object, which lets the test read the count after the
  // deletion.
  int& m_deaths;
};

TEST(ReferenceCountedObjectTest, NewObjectHasCountOneAndOneReleaseDeletesIt) {
  int deaths = 0;
  Tracked* object = new Tracked(deaths);
  EXPECT_EQ(object->getRefCount(), 1);
  object->release();
  EXPECT_EQ(deaths, 1);
}

TEST(ReferenceCountedObjectTest, RetainThenTwoReleasesDeleteAtTheSecond) {
  int deaths = 0;
  const Tracked* object = new Tracked(deaths);
  object->retain();
  object->release();
  EXPECT_EQ(deaths, 0);
  object->release();
  EXPECT_EQ(deaths, 1);
}

TEST(ReferenceCountedObjectTest, ConcurrentRetainAndReleaseKeepTheCount) {
  int deaths = 0;
  Tracked* object = new Tracked(deaths);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([object] {
      for (int i = 0; i < 10000; ++i) {
        // The creator's reference keeps the count at 1 or more, so no release inside the threads
        // can delete the object; a lost update would leave a count other than 1.
        object->retain();
        object->release();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(object->getRefCount(), 1);
  EXPECT_EQ(deaths, 0);
  object->release();
  EXPECT_EQ(deaths, 1);
}

TEST(RCTest, HolderKeepsExactlyOneReferenceAfterCreatorReleases) {
  int deaths = 0;
  {
    Tracked* created = new Tracked(deaths);
    RC<Tracked> holder;
    holder = created;
    EXPECT_EQ(created->getRefCount(), 2);
    created->release();
    EXPECT_EQ(holder->getRefCount(), 1);
    EXPECT_EQ(holder.get(), created);
  }
  EXPECT_EQ(deaths, 1);
}

TEST(RCTest, AssigningTheHeldObjectKeepsItAliveAndItsCount) {
  int deaths = 0;
  Tracked* object = new Tracked(deaths);
  RC<Tracked> holder;
  holder = object;
  object->release();
  // The holder has the only reference here. Releasing it before retaining the new one would delete
  // the object it is about to keep.
  holder = holder.get();
  EXPECT_EQ(deaths, 0);
  EXPECT_EQ(holder->getRefCount(), 1);
  holder.clear();
  EXPECT_EQ(deaths, 1);
  EXPECT_EQ(holder.get(), nullptr);
}

TEST(RCTest, ReassignmentReleasesThePreviousObject) {
  int firstDeaths = 0;
  int secondDeaths = 0;
  Tracked* first = new Tracked(firstDeaths);
  Tracked* second = new Tracked(secondDeaths);
  {
    RC<Tracked> holder(first);
    first->release();
    holder = second;
    second->release();
    EXPECT_EQ(firstDeaths, 1);
    EXPECT_EQ(secondDeaths, 0);
  }
  EXPECT_EQ(secondDeaths, 1);
}

TEST(RCTest, EmptyHolderGoingOutOfScopeDoesNothing) {
  RC<Tracked> holder;
  EXPECT_EQ(holder.get(), nullptr);
}

}  // namespace
