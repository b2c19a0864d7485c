/*
 * Exercises CreateStreamIoAlgorithm with a CountedStream and both auto flags on. compute makes a
 * new stream, hands it the stored settings, opens and starts it as the flags and their keys
 * decide, and offers it as the single output item. CountedStream's static atomics count live
 * instances and switch its open and start hooks between succeeding, refusing and throwing, so each
 * test can see what the algorithm kept, replaced or destroyed. SetUp and TearDown put the switches
 * back, and TearDown fails any test that leaves a stream alive.
 */
#include "host/stream/CreateStreamIoAlgorithm.h"

#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/stream/ImageStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Valdoran {
namespace {

/// A stream that counts its instances, records its configuration and opens
/// or starts as the test says.
class CountedStream : public ImageStream {
 public:
  // Shared by every instance and every test: the constructor adds one and the destructor takes one
  // off, so it counts streams not yet destroyed, whoever owns them.
  static inline std::atomic<int> alive{0};
  static inline std::atomic<bool> openAnswer{true};
  static inline std::atomic<bool> throwOnOpen{false};
  static inline std::atomic<bool> throwOnStart{false};

  // Leaves alive alone, since it counts real objects; only the switches return to a stream that
  // opens and never throws.
  static void reset() {
    openAnswer = true;
    throwOnOpen = false;
    throwOnStart = false;
  }

  CountedStream() { ++alive; }
  ~CountedStream() override {
    // Closes the stream while it is still a CountedStream and still counted, before alive drops.
    closeForDestruction();
    --alive;
  }

  void configure(Properties const* properties) override {
    // A null pointer is ignored, so the label stays as it was.
    if (properties) properties->param("label", label);
  }
  void configuration(Properties* properties) const override {
    if (properties) properties->setParam("label", label);
  }

  std::string label = "none";

 protected:
  // With openAnswer false the open fails quietly and the stream stays Closed; with throwOnOpen the
  // exception leaves the hook instead.
  bool openImpl() override {
    if (throwOnOpen) throw std::runtime_error("the port is busy");
    return openAnswer;
  }
  bool startImpl() override {
    if (throwOnStart) throw std::runtime_error("the probe is unplugged");
    return true;
  }
};

using Creator = CreateStreamIoAlgorithm<CountedStream, true, true>;

/// The algorithm opens and starts streams on their control threads.
class CreateStreamIoAlgorithmConcurrency : public ::testing::Test {
 protected:
  void SetUp() override { CountedStream::reset(); }
  void TearDown() override {
    CountedStream::reset();
    EXPECT_EQ(CountedStream::alive.load(), 0) << "no stream outlives the test";
  }
};

TEST_F(CreateStreamIoAlgorithmConcurrency, ComputeCreatesConfiguresOpensAndStartsAStreamAndHandsItOver) {
  Creator creator;
  EXPECT_EQ(creator.stream(), nullptr);
  EXPECT_TRUE(creator.autoOpen());
  EXPECT_TRUE(creator.autoStart());
  Properties settings;
  settings.setParam("label", "first");
  creator.configure(&settings);
  creator.compute();
  ASSERT_NE(creator.stream(), nullptr);
  EXPECT_EQ(creator.status(), Algorithm::Success);
  EXPECT_EQ(creator.stream()->currentState(), Stream::Running);
  EXPECT_EQ(creator.stream()->label, "first");

  OwningDataList output = creator.takeOutput();
  ASSERT_EQ(output.size(), 1u);
  EXPECT_TRUE(creator.isOutputTaken());
  std::unique_ptr<Data> taken = output.take(0);
  EXPECT_EQ(taken.get(), creator.stream());
  // A new stream replaces the handed-over one without destroying it.
  creator.compute();
  // Two are alive: the handed-over stream, now owned by taken, and the new one held by the
  // algorithm. Dropping taken brings the count to one, and the algorithm destroys the last one
  // when the test ends.
  EXPECT_EQ(CountedStream::alive.load(), 2);
  EXPECT_FALSE(creator.isOutputTaken());
  EXPECT_NE(static_cast<Data*>(creator.stream()), taken.get());
  taken.reset();
  EXPECT_EQ(CountedStream::alive.load(), 1);
}

TEST_F(CreateStreamIoAlgorithmConcurrency, OpenAndStartFlagsComeFromTheirKeysInOrder) {
  struct Case {
    std::vector<std::pair<char const*, bool>> keys;
    Stream::State state;
  };
  // Each case sets its keys in the listed order and names the state compute must reach. Here open
  // true wins over a later autoOpen false, autoOpen true wins over connect false, and start true
  // wins over autoStart false. A stream left Closed or Open still counts as a success.
  std::vector<Case> const cases = {
      {{}, Stream::Running},
      {{{"autoOpen", false}}, Stream::Closed},
      {{{"open", true}, {"autoOpen", false}}, Stream::Running},
      {{{"autoOpen", true}, {"connect", false}}, Stream::Running},
      {{{"connect", false}}, Stream::Closed},
      {{{"start", false}}, Stream::Open},
      {{{"start", true}, {"autoStart", false}}, Stream::Running},
      {{{"autoStart", false}}, Stream::Open},
  };
  for (auto const& c : cases) {
    Creator creator;
    Properties settings;
    for (auto const& [key, value] : c.keys) settings.setParam(key, value);
    creator.configure(&settings);
    creator.compute();
    ASSERT_NE(creator.stream(), nullptr);
    // The keys that were set are printed on failure, so the failing case can be told apart.
    EXPECT_EQ(creator.stream()->currentState(), c.state) << settings.toXml();
    EXPECT_EQ(creator.status(), Algorithm::Success);
  }
}

TEST_F(CreateStreamIoAlgorithmConcurrency, ConfigurationIsTheStoredCopyUntilThereIsAStream) {
  Creator creator;
  Properties empty;
  // Before any configure the stored copy is empty.
  creator.configuration(&empty);
  EXPECT_TRUE(empty.paramNames().empty());
  Properties settings;
  settings.setParam("label", "stored");
  settings.setParam("autoStart", false);
  creator.configure(&settings);
  // A null pointer keeps the stored settings, as the next reads show.
  creator.configure(nullptr);
  Properties before;
  creator.configuration(&before);
  EXPECT_EQ(before.paramOr<std::string>("label", ""), "stored");
  EXPECT_TRUE(before.hasParam("autoStart")) << "the stored copy as given";

  creator.compute();
  // After compute the answer comes from the stream itself, so a label changed on the stream shows
  // and the auto flags kept by the algorithm do not.
  creator.stream()->label = "changed";
  Properties after;
  creator.configuration(&after);
  EXPECT_EQ(after.paramOr<std::string>("label", ""), "changed");
  EXPECT_FALSE(after.hasParam("autoStart")) << "the flags are not written";
  // Later settings reach the current stream at once.
  Properties relabel;
  relabel.setParam("label", "again");
  creator.configure(&relabel);
  EXPECT_EQ(creator.stream()->label, "again");
}

TEST_F(CreateStreamIoAlgorithmConcurrency, StreamsThatAreNotHandedOverGoWithTheAlgorithm) {
  {
    Creator creator;
    creator.compute();
    creator.compute();
    EXPECT_EQ(CountedStream::alive.load(), 1) << "the second stream replaced the first";
    // Destroys the held stream, bringing the count to zero; the next compute makes another, which
    // the algorithm destroys with itself at the end of the block.
    creator.resetStream();
    EXPECT_EQ(CountedStream::alive.load(), 0);
    EXPECT_EQ(creator.stream(), nullptr);
    creator.compute();
  }
  EXPECT_EQ(CountedStream::alive.load(), 0) << "destroyed with the algorithm";

  Creator nothing;
  // Setting no stream is an error and leaves none held.
  nothing.setStream(nullptr);
  EXPECT_EQ(nothing.status(), Algorithm::Error);
  EXPECT_EQ(nothing.stream(), nullptr);
}

TEST_F(CreateStreamIoAlgorithmConcurrency, AStreamThatDoesNotOpenStaysHeldOneThatThrowsIsDestroyed) {
  Creator creator;
  // A refused open makes compute an error, but the Closed stream is kept.
  CountedStream::openAnswer = false;
  creator.compute();
  EXPECT_EQ(creator.status(), Algorithm::Error);
  ASSERT_NE(creator.stream(), nullptr);
  EXPECT_EQ(creator.stream()->currentState(), Stream::Closed);

  struct Case {
    std::atomic<bool>* flag;
    char const* text;
  };
  for (auto const& c : {Case{&CountedStream::throwOnOpen, "the port is busy"},
                        Case{&CountedStream::throwOnStart, "the probe is unplugged"}}) {
    // Clears both throwing switches and restores openAnswer, so only this case's flag is on. The
    // stream held from the previous round is gone after this compute.
    CountedStream::reset();
    *c.flag = true;
    Log::Capture log(Log::Error);
    creator.compute();
    EXPECT_EQ(creator.status(), Algorithm::Error);
    EXPECT_EQ(creator.stream(), nullptr);
    EXPECT_EQ(CountedStream::alive.load(), 0) << "the stream that threw is gone, and so is the one before";
    auto const entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].category, "CreateStreamIoAlgorithm");
    // The message is the fixed prefix followed by the exception's own text.
    EXPECT_EQ(entries[0].message, std::string("Could not instantiate a new Stream: ") + c.text);
  }
}

}  // namespace
}  // namespace Valdoran
