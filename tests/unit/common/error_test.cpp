/*
 * Checks how errors gather context on their way up and how callers still recognise the root cause.
 * wrap puts text in front of the inner message, withCause replaces the text, and both keep the
 * inner error reachable through cause() and is(). Result and Fail carry such an error or a value
 * out of a function.
 */
#include "common/error.h"

#include <gtest/gtest.h>

namespace tidewell {
namespace {

// Same text but separate objects: is() has to tell them apart by address.
const Sentinel kGone{"gone"};
const Sentinel kAlsoGone{"gone"};

TEST(ErrorTest, WrapPrefixesContextAndKeepsCause) {
  Error inner(kGone);
  Error outer = Error::wrap("fetching sync pair", inner);
  Error outermost = Error::wrap("starting job", outer);
  EXPECT_EQ(outermost.message(), "starting job: fetching sync pair: gone");
  // cause() goes down one level only, whereas is() follows the chain to its end.
  ASSERT_NE(outermost.cause(), nullptr);
  EXPECT_EQ(outermost.cause()->message(), "fetching sync pair: gone");
  EXPECT_TRUE(outermost.is(kGone));
  EXPECT_TRUE(outer.is(kGone));
}

TEST(ErrorTest, SentinelsCompareByIdentityNotText) {
  Error e = Error::wrap("ctx", kGone);
  EXPECT_TRUE(e.is(kGone));
  EXPECT_FALSE(e.is(kAlsoGone));
  // A plain error with the same text is not the sentinel either.
  EXPECT_FALSE(Error("gone").is(kGone));
  EXPECT_FALSE(Error::wrap("ctx", Error("gone")).is(kGone));
}

TEST(ErrorTest, WithCauseKeepsCallerMessage) {
  Error e = Error::withCause("gone: job 7 is already running", kGone);
  EXPECT_EQ(e.message(), "gone: job 7 is already running");
  EXPECT_TRUE(e.is(kGone));
  ASSERT_NE(e.cause(), nullptr);
  // A sentinel given as the cause becomes an error with the sentinel's own text.
  EXPECT_EQ(e.cause()->message(), "gone");
}

TEST(ErrorTest, CopiesShareTheChain) {
  Error original = Error::wrap("a", Error::wrap("b", kGone));
  Error copy = original;
  EXPECT_EQ(copy.message(), "a: b: gone");
  EXPECT_TRUE(copy.is(kGone));
  EXPECT_EQ(Error("plain").cause(), nullptr);
}

TEST(ErrorTest, ResultCarriesErrorOrValue) {
  auto failing = []() -> Result<int> { return Fail("bad input"); };
  auto passing = []() -> Result<int> { return 3; };
  ASSERT_FALSE(failing());
  EXPECT_EQ(failing().error().message(), "bad input");
  ASSERT_TRUE(passing());
  EXPECT_EQ(*passing(), 3);
  // Fail takes a ready-made Error as well as a text, and fits Result<void> too. The chain must
  // survive the conversion.
  Result<void> wrapped = Fail(Error::wrap("opening db", kGone));
  EXPECT_TRUE(wrapped.error().is(kGone));
}

}  // namespace
}  // namespace tidewell
