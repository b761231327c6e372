// Message objects: type strings, what reaches the sink and in which order,
// and the version banner.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "MessageTestObjects.h"
#include "framework/messages/VersionBanner.h"

namespace msgtest {
namespace {

TEST(TypedMessage, TypeStringConcatenatesTheArgumentCodes) {
  EXPECT_STREQ((TypedMessage<>::Types()), "");
  EXPECT_STREQ((TypedMessage<uint32_t, Hex>::Types()), "%u%X");
  EXPECT_STREQ((TypedMessage<const char*, float, float, float>::Types()), "%s%f%f%f");
  EXPECT_STREQ((TypedMessage<int32_t, const char*>::Types()), "%d%s");
}

TEST(TypedMessage, ArgumentTypesFollowTheReportersValues) {
  char name[] = "Part2";
  uint16_t small = 7;
  // The class arguments are deduced from the values: the char array becomes a text (%s), the
  // uint16_t goes out as %u like other unsigned values, and the double 2.5 gets the same %f as a
  // float.
  const TypedMessage message(9034, MessageKind::Error, name, -3, small, 2.5, Hex{0x2A});
  EXPECT_STREQ(message.Types(), "%s%d%u%f%X");
}

TEST(TypedMessage, WithoutArgumentsItGoesThroughOutputNoArgs) {
  CapturingLogger sink;
  const TypedMessage<> message(5, MessageKind::Info);
  message.Emit(sink.GetSink());
  ASSERT_EQ(sink.captured.size(), 1u);
  EXPECT_TRUE(sink.captured[0].noArgs);
  EXPECT_EQ(sink.captured[0].kind, MessageKind::Info);
  EXPECT_EQ(sink.captured[0].id, 5u);
}

TEST(TypedMessage, KindThenIdThenTypesThenValues) {
  CapturingLogger sink;
  // Something other than QB_OK, so an Emit that answered with a success of its own would be
  // noticed.
  sink.result = QbDeviceError(0x33);
  const TypedMessage message(5001, MessageKind::Warning, 5u, 4u);
  EXPECT_EQ(message.Emit(sink.GetSink()), QbDeviceError(0x33));  // the sink's result, unchanged
  ASSERT_EQ(sink.captured.size(), 1u);
  const Captured& c = sink.captured[0];
  EXPECT_FALSE(c.noArgs);
  EXPECT_EQ(c.kind, 1u);
  EXPECT_EQ(c.id, 5001u);
  EXPECT_EQ(c.types, "%u%u");
  EXPECT_EQ(c.arguments, (std::vector<std::string>{"5", "4"}));
}

TEST(TypedMessage, AFloatArrivesAsTheDoubleNearestToTheFloat) {
  CapturingLogger sink;
  const TypedMessage message(4, MessageKind::Info, 0.1);  // held as a float
  message.Emit(sink.GetSink());
  ASSERT_EQ(sink.captured.at(0).floats.size(), 1u);
  // 0.1 has no exact binary form, so rounding it to float and widening it again gives a different
  // double. A value such as 0.5 would survive the trip and prove nothing.
  EXPECT_EQ(sink.captured[0].floats[0], static_cast<double>(0.1f));
  EXPECT_NE(sink.captured[0].floats[0], 0.1);
}

TEST(TypedMessage, ATextPassesAsTheReportersPointer) {
  CapturingLogger sink;
  const char* text = "parent - KyrProcessingUnit is expected";
  const TypedMessage message(9029, MessageKind::Error, text);
  message.Emit(sink.GetSink());
  ASSERT_EQ(sink.captured.at(0).texts.size(), 1u);
  // texts holds void pointers, so this compares addresses; a copy with the same characters would
  // fail.
  EXPECT_EQ(sink.captured[0].texts[0], text);
}

TEST(VersionBanner, ShownOnceWithVersionDateAndTime) {
  VersionBanner banner;
  CapturingLogger logger;
  banner.Show(&logger);
  banner.Show(&logger);
  ASSERT_EQ(logger.captured.size(), 1u);
  const Captured& c = logger.captured[0];
  EXPECT_EQ(c.id, 0u);
  EXPECT_EQ(c.kind, MessageKind::Info);
  EXPECT_EQ(c.types, "%s%s%s");
  ASSERT_EQ(c.arguments.size(), 3u);
  EXPECT_EQ(c.arguments[0], "4.0.98.0");
  // Follows the form of __DATE__, which pads a one-digit day with a space; hence the blank in the
  // first class of the day.
  EXPECT_TRUE(std::regex_match(c.arguments[1], std::regex("[A-Z][a-z]{2} [ 123][0-9] [0-9]{4}"))) << c.arguments[1];
  EXPECT_TRUE(std::regex_match(c.arguments[2], std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}"))) << c.arguments[2];
}

TEST(VersionBanner, ADroppedBannerCountsAsShown) {
  VersionBanner banner;
  CapturingLogger logger;
  // The kind is off during the first Show, so nothing reaches the sink, yet the banner marks
  // itself as shown. Turning the kind on again must not bring it back.
  logger.SetKindEnabled(MessageKind::Info, false);
  banner.Show(&logger);
  EXPECT_TRUE(banner.Shown());
  logger.SetKindEnabled(MessageKind::Info, true);
  banner.Show(&logger);
  EXPECT_TRUE(logger.captured.empty());
}

}  // namespace
}  // namespace msgtest
