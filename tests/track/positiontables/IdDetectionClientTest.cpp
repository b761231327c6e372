// A mover's ID-detection client as the Repository makes it.
#include <gtest/gtest.h>

#include "core/fakes/FakeTrackModel.h"
#include "track/IdDetectionClient.h"

namespace coretest {
namespace {

// Creates a client for a mover and a detection and checks its starting values through the
// companion interface and the concrete class. It then replaces the mover and copies the shared
// pointer.
TEST(IdDetectionClient, StartsWithItsMoverDetectionAndLimitsAndAllElseClear) {
  FakeMover mover;
  // An invented address: the test compares it and must never call through it.
  auto* detection = reinterpret_cast<MoverIdDetectionInterface*>(0x1234);
  SharedPtr<MoverCompanion> companion = IdDetectionClient::Create(&mover, detection);
  ASSERT_TRUE(companion);
  EXPECT_EQ(companion->GetMover(), &mover);
  EXPECT_EQ(companion->GetDetection(), detection);
  EXPECT_EQ(companion->GetRetryLimit(), 5u);
  EXPECT_EQ(companion->GetAnswerTimeout(), 4u);
  // The counters and flags are read through the concrete class, so the pointer is cast down.
  auto* client = static_cast<IdDetectionClient*>(companion.Get());
  EXPECT_EQ(client->IdleCounter(), 0u);
  EXPECT_EQ(client->RetryCounter(), 0u);
  EXPECT_FALSE(client->PlateFound());
  EXPECT_FALSE(client->Done());
  EXPECT_FALSE(client->Failed());
  EXPECT_FALSE(client->NoAnswer());
  EXPECT_FALSE(client->Triggered());
  EXPECT_FALSE(client->Active());
  EXPECT_FALSE(client->Retriggered());
  FakeMover other;
  companion->SetMover(&other);
  EXPECT_EQ(companion->GetMover(), &other);
  // The copy shares the client, so the count rises from 1 to 2.
  SharedPtr<MoverCompanion> second = companion;
  EXPECT_EQ(companion.UseCount(), 2u);
}

}  // namespace
}  // namespace coretest
