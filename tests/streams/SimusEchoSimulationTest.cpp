/*
 * Tests SIMUS echo simulation in three stages. Without Python, it checks the call expression, the
 * input images, the shape check on returned echoes and how interrupts are told apart. Through the
 * embedded interpreter, a scripted `simulate` counts its calls. Last comes the real script with
 * pymust. SimusThroughPython gives every case its own TMPDIR so cache files can be checked by
 * path. defineSimulate replaces the Python function before a run, and calls() reads its counter
 * back to show whether Python ran or the cache served. RealSimus also loads the ultrasound plugin
 * so its Python script can be found as a resource.
 */
#include "streams/SimusEchoSimulation.h"

#include "SimusTestScene.h"

#include "acquisition/ChannelDataLayout.h"
#include "python/PythonExit.h"
#include "tests/support/EmbeddedPython.h"

#include "host/algorithm/PlainValue.h"
#include "host/algorithm/PointCloud.h"
#include "host/core/File.h"
#include "host/core/Log.h"
#include "host/core/ResourceSystem.h"
#include "host/image/SharedImageSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

namespace Valdoran::US {
namespace {

namespace fs = std::filesystem;
using Valdoran::Test::tinyAcquisition;
using Valdoran::Test::tinyScatterers;
using Valdoran::Test::restingOffsets;

// The same category as the cache's messages; the simulation and the cache log under one name.
constexpr char const* kSimusLogCategory = "SimulatedChannelDataStream";

/// The messages of the stream's category (the acquisition model adds its own
/// warnings, about the delays of the test scene).
std::vector<std::string> messagesIn(Log::Capture const& log) {
  // Keeps only entries of the stream's category, in the order they were logged.
  std::vector<std::string> out;
  for (auto const& entry : log.entries())
    if (entry.category == kSimusLogCategory) out.push_back(entry.message);
  return out;
}

// Transmit and receive apertures are inclusive element ranges; last = first − 1 gives an empty
// one. The fixed values appear in the call expression as 1540000 (speed of sound), 10000000
// (sampling frequency), 2 (pulse length) and 2000000 (pulse frequency).
PulseEchoEvent eventWith(int transmitFirst, int transmitLast, int receiveFirst, int receiveLast) {
  PulseEchoEvent event;
  event.transmit.speedOfSound = 1.54e6;
  event.transmit.pulseFrequency = 2e6;
  event.transmit.pulseLength = 2.0;
  event.transmit.eventType = EventType::PlaneWave;
  event.transmit.waveFiducial = Eigen::Vector3d(0.0, 1.0, 0.0);
  event.transmit.apertureFirst = transmitFirst;
  event.transmit.apertureLast = transmitLast;
  event.receive.samplingFrequency = 1e7;
  event.receive.apertureFirst = receiveFirst;
  event.receive.apertureLast = receiveLast;
  return event;
}

// ---- the call, without Python ---------------------------------------------

TEST(SimusCall, ExpressionCarriesTheSevenValuesAndTheStartTimesInEveryLocale) {
  // A convex radius is written in metres with six decimals: 60.12345678 becomes 0.060123 and 50
  // becomes 0.050000. A linear transducer, an infinite radius or NaN all give np.inf. Whole values
  // have no fraction, and both locales must give identical text.
  struct Case {
    Transducer transducer;
    std::string expected;
  } const cases[] = {
      {Transducer::createLinear(64, 0.15),
       "simulate(delays_image, receive_aperture_indices, scatterers, scatterer_offsets, 1540000, 10000000, 2, "
       "2000000, 64, 0.15, np.inf, receive_start_times)"},
      {Transducer::createConvex(64, 0.15, 50.0),
       "simulate(delays_image, receive_aperture_indices, scatterers, scatterer_offsets, 1540000, 10000000, 2, "
       "2000000, 64, 0.15, 0.050000, receive_start_times)"},
      {Transducer::createConvex(64, 0.15, 60.12345678),
       "simulate(delays_image, receive_aperture_indices, scatterers, scatterer_offsets, 1540000, 10000000, 2, "
       "2000000, 64, 0.15, 0.060123, receive_start_times)"},
      {Transducer::createConvex(64, 0.15, std::numeric_limits<double>::infinity()),
       "simulate(delays_image, receive_aperture_indices, scatterers, scatterer_offsets, 1540000, 10000000, 2, "
       "2000000, 64, 0.15, np.inf, receive_start_times)"},
      {Transducer::createConvex(64, 0.15, std::nan("")),
       "simulate(delays_image, receive_aperture_indices, scatterers, scatterer_offsets, 1540000, 10000000, 2, "
       "2000000, 64, 0.15, np.inf, receive_start_times)"},
  };
  // The saved locale is put back on the skip path as well as at the end, so no later test runs
  // under a changed locale.
  std::string const previous = std::setlocale(LC_ALL, nullptr);
  for (char const* locale : {"C", "de_DE.UTF-8"}) {
    if (!std::setlocale(LC_ALL, locale)) {
      std::setlocale(LC_ALL, previous.c_str());
      GTEST_SKIP() << "the locale " << locale << " is not installed (scripts/setup.sh installs locales-all)";
    }
    for (auto const& c : cases) {
      FrameAcquisition fa(c.transducer, {eventWith(0, 63, 0, 63)});
      EXPECT_EQ(simusExpression(fa), c.expected) << locale;
    }
  }
  std::setlocale(LC_ALL, previous.c_str());
}

// The delays image is elements × events with one channel. Inside the transmit aperture each pixel
// holds calculateDelays' value indexed from the aperture's first element: element 12 in aperture
// 10..20 takes delays[2]. Outside, the pixel holds -1. The receive index image is 2 × events,
// holding the first and last element of each event.
TEST(SimusCall, DelaysImageMarksElementsOutsideTheTransmitApertureWithMinusOne) {
  auto transducer = Transducer::createLinear(64, 0.3);
  auto partial = eventWith(10, 20, 0, 63);
  auto none = eventWith(0, -1, 0, 63);  // the default, empty aperture
  FrameAcquisition fa(transducer, {partial, none, eventWith(0, 63, 5, 60)});
  auto set = createDelaysImage(fa);
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->size(), 1u);
  auto const* image = dynamic_cast<TypedImage<double> const*>(set->get(0)->mem());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->descriptor().dimensions(), Eigen::Vector3i(64, 3, 1));
  EXPECT_EQ(image->descriptor().channels(), 1);
  auto const delays = partial.transmit.calculateDelays(transducer);
  for (int x = 0; x < 64; ++x) {
    EXPECT_EQ(image->value(x, 0), x >= 10 && x <= 20 ? delays[static_cast<std::size_t>(x - 10)] : -1.0) << x;
    EXPECT_EQ(image->value(x, 1), -1.0) << x;
    EXPECT_GE(image->value(x, 2), 0.0) << x;
  }

  auto apertures = createReceiveApertureIndexImage(fa);
  ASSERT_NE(apertures, nullptr);
  auto const* indices = dynamic_cast<TypedImage<int> const*>(apertures->get(0)->mem());
  ASSERT_NE(indices, nullptr);
  EXPECT_EQ(indices->descriptor().dimensions(), Eigen::Vector3i(2, 3, 1));
  EXPECT_EQ((std::vector<int>{indices->value(0, 0), indices->value(1, 0), indices->value(0, 2), indices->value(1, 2)}),
            (std::vector<int>{0, 63, 5, 60}));

  FrameAcquisition empty(transducer, std::vector<PulseEchoEvent>{});
  EXPECT_EQ(createDelaysImage(empty), nullptr);
  EXPECT_EQ(createReceiveApertureIndexImage(empty), nullptr);
  // An aperture beyond the elements is refused, not written past the row.
  EXPECT_THROW(createDelaysImage(FrameAcquisition(transducer, {eventWith(60, 70, 0, 63)})), std::out_of_range);
}

// simulusInputs yields exactly five named objects. Receive start times form a 1 × events double
// image, scatterers carry unit weights, and offsets have one point per event and no weights.
TEST(SimusCall, InputsAreNamedAndShaped) {
  auto fa = tinyAcquisition();
  PointList const offsets = {{0.0, 0.0, 0.0}, {0.0, 0.05, 0.0}};
  fa.events()[1].receive.startTime = 2e-6;
  auto inputs = simusInputs(fa, tinyScatterers(), offsets);
  EXPECT_EQ(inputs.size(), 5u);
  auto delays = std::dynamic_pointer_cast<SharedImageSet>(inputs["delays_image"]);
  auto apertures = std::dynamic_pointer_cast<SharedImageSet>(inputs["receive_aperture_indices"]);
  auto scatterers = std::dynamic_pointer_cast<PointCloud>(inputs["scatterers"]);
  auto moves = std::dynamic_pointer_cast<PointCloud>(inputs["scatterer_offsets"]);
  auto starts = std::dynamic_pointer_cast<SharedImageSet>(inputs["receive_start_times"]);
  ASSERT_TRUE(delays && apertures && scatterers && moves && starts);
  EXPECT_EQ(delays->get(0)->descriptor().pixelType(), PixelType::Double);
  EXPECT_EQ(apertures->get(0)->descriptor().pixelType(), PixelType::Int);
  auto const* startImage = dynamic_cast<TypedImage<double> const*>(starts->get(0)->mem());
  ASSERT_NE(startImage, nullptr);
  EXPECT_EQ(startImage->descriptor().dimensions(), Eigen::Vector3i(1, 2, 1));
  EXPECT_EQ(startImage->value(0, 0), 0.0);
  EXPECT_EQ(startImage->value(0, 1), 2e-6) << "every event's own start time";
  EXPECT_EQ(scatterers->points(), tinyScatterers());
  EXPECT_EQ(scatterers->weights(), std::vector<double>(tinyScatterers().size(), 1.0));
  EXPECT_EQ(moves->points(), offsets) << "one offset per event, not per scatterer";
  EXPECT_FALSE(moves->hasWeights());
  EXPECT_EQ(simusEchoShape(fa).channels, 8);
  EXPECT_EQ(simusEchoShape(fa).events, 2);
}

// Only the sample count, the image height, may differ from what the acquisition needs; 1, 7 or
// 4000 samples of any in-memory pixel type fit. Any other difference yields a message that starts
// with the echoes' shape and names the shape the acquisition needs.
TEST(SimusCall, EchoesMayDifferFromTheFramesOnlyInTheirSampleCount) {
  SimusEchoShape const shape = simusEchoShape(tinyAcquisition());
  struct Case {
    ImageDescriptor echoes;
    char const* problem;  // the start of the refusal, or "" when they fit
  } const cases[] = {
      {ImageDescriptor(PixelType::Float, {8, 7, 2}), ""},
      {ImageDescriptor(PixelType::Double, {8, 4000, 2}), ""},
      {ImageDescriptor(PixelType::Short, {8, 1, 2}), ""},
      {ImageDescriptor(PixelType::Float, {8, 7, 2}, 2), "echoes of 8 receive channels, 2 events and 2 values per "},
      {ImageDescriptor(PixelType::Float, {3, 7, 2}), "echoes of 3 receive channels, 2 events and 1 value per sample"},
      {ImageDescriptor(PixelType::Float, {8, 7, 1}), "echoes of 8 receive channels, 1 event and 1 value"},
      {ImageDescriptor(PixelType::Bytes3, {8, 7, 2}), "echoes of 8 receive channels, 2 events and 1 value per sample "
                                                      "of 0x1408 where"},
  };
  for (auto const& c : cases) {
    auto const problem = shape.problem(c.echoes);
    if (!*c.problem) {
      EXPECT_FALSE(problem) << c.echoes.toString() << ": " << *problem;
      continue;
    }
    ASSERT_TRUE(problem) << c.echoes.toString();
    // rfind with position 0 can only match at the start, so this is a starts-with test.
    EXPECT_EQ(problem->rfind(c.problem, 0), 0u) << *problem;
    EXPECT_NE(problem->find("the frame acquisition needs 8 receive channels, 2 events and 1 value per sample"),
              std::string::npos)
        << *problem;
  }
}

// Only a PythonExit of kind Interrupt counts as the user's interruption. A runtime error whose
// text reads like an interrupt traceback does not.
TEST(SimusCall, OnlyAKeyboardInterruptIsTheUsersInterruption) {
  std::string const interrupted = "Traceback (most recent call last):\n  File \"<string>\", line 3\nKeyboardInterrupt\n";
  struct Case {
    char const* name;
    std::exception_ptr error;
    bool interruption;
  } const cases[] = {
      {"interrupt", std::make_exception_ptr(PythonExit(PythonExit::Interrupt, 130, std::nullopt, interrupted)), true},
      {"sys.exit", std::make_exception_ptr(PythonExit(PythonExit::Exit, 0, std::nullopt, "SystemExit: 0")), false},
      // Only the interpreter says what ended Python code, never the text.
      {"a text that ends like one", std::make_exception_ptr(std::runtime_error(interrupted)), false},
      {"another error", std::make_exception_ptr(std::runtime_error("RuntimeError: KeyboardInterrupt")), false},
  };
  for (auto const& c : cases) {
    try {
      std::rethrow_exception(c.error);
    } catch (std::exception const& e) {
      EXPECT_EQ(isPythonInterruption(e), c.interruption) << c.name;
    }
  }
}

// ---- the call through the real interpreter ---------------------------------

/// The real embedded Python with stand-ins for the script's `simulate`, in a
/// temporary directory of its own (for the cache).
class SimusThroughPython : public ::testing::Test {
 protected:
  // Skips when the interpreter or numpy is missing. mkdtemp makes a unique folder, and `calls` is
  // reset to 0 in the interpreter, which earlier tests share.
  void SetUp() override {
    m_python = Valdoran::Test::EmbeddedPython::get().interpreter();
    if (!m_python) GTEST_SKIP() << "Python did not start in " << Valdoran::Test::EmbeddedPython::get().environment();
    if (!Valdoran::Test::EmbeddedPython::get().canImport("numpy")) GTEST_SKIP() << "numpy is not installed";
    std::string pattern = (fs::temp_directory_path() / "valdoran-simus-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_tmp = pattern;
    m_environment.emplace("TMPDIR", m_tmp);
    m_python->execute("import numpy as np, valdoran\ncalls = 0\n");
  }
  // The error_code overload keeps a failing removal from throwing out of TearDown.
  void TearDown() override {
    m_environment.reset();
    std::error_code ec;
    if (!m_tmp.empty()) fs::remove_all(m_tmp, ec);
  }

  /// Defines `simulate` as a function returning `body` (an expression of
  /// the inputs), counting its calls in `calls`.
  void defineSimulate(std::string const& body) {
    // The function saves its seven scalar inputs, with the radius as text, and the flattened start
    // times for later reads. It derives events from the delays image's second axis and channels
    // from the first event's last minus first receive index, plus one, so `body` can build arrays
    // of a matching shape.
    m_python->execute(
        "def simulate(delays_image, receive_aperture_indices, scatterers, scatterer_offsets, c, fs, cycles, f0, n,\n"
        "             pitch, radius, receive_start_times):\n"
        "    global calls, arguments, starts\n"
        "    calls += 1\n"
        "    arguments = [c, fs, cycles, f0, n, pitch, str(radius)]\n"
        "    starts = [float(t) for t in np.asarray(receive_start_times[0]).ravel()]\n"
        "    events = np.asarray(delays_image[0]).shape[1]\n"
        "    channels = int(np.asarray(receive_aperture_indices[0])[0, 0, 1, 0] -\n"
        "                   np.asarray(receive_aperture_indices[0])[0, 0, 0, 0] + 1)\n"
        "    return " +
        body + "\n");
  }
  // Every call uses the default layout and the shared tiny scene, so the cache key depends only on
  // m_fa.
  SimusEchoes simulateWithOutcome(bool useCache) {
    return simulateSimusEchoes(*m_python, m_fa, ChannelDataLayout(), tinyScatterers(), restingOffsets(), useCache);
  }
  std::unique_ptr<SharedImage> simulate(bool useCache = false) { return simulateWithOutcome(useCache).image; }
  // Returns -1 unless Python gives back exactly one integer value.
  long calls() {
    auto result = m_python->evaluate("calls", {});
    auto* value = result.size() == 1 ? dynamic_cast<PlainValue*>(result[0].get()) : nullptr;
    return value && value->get<std::int64_t>() ? static_cast<long>(*value->get<std::int64_t>()) : -1;
  }

  PythonInterpreter* m_python = nullptr;
  std::string m_tmp;
  std::optional<Valdoran::Test::EnvironmentGuard> m_environment;
  FrameAcquisition m_fa = tinyAcquisition();
};

TEST_F(SimusThroughPython, AcceptsOneSetOfOneImageOfTheAcquisitionsShape) {
  // A numpy array of shape (events, samples, channels) arrives as an image of width 8, height 7
  // and 2 slices, as the following checks show.
  defineSimulate("valdoran.SharedImageSet([np.full((events, 7, channels), 0.25, np.float32)])");
  m_fa.events()[1].receive.startTime = 2.5e-6;
  Log::Capture log;
  auto echoes = simulate();
  ASSERT_NE(echoes, nullptr) << (log.entries().empty() ? "" : log.entries().back().message);
  EXPECT_EQ(echoes->descriptor().dimensions(), Eigen::Vector3i(8, 7, 2));
  EXPECT_EQ(echoes->mem()->valueAsDouble(7, 6, 1), 0.25);
  EXPECT_TRUE(messagesIn(log).empty()) << messagesIn(log).front();
  // The seven values arrive as numbers (whole ones written without a
  // fraction), the radius as numpy's infinity.
  auto arguments = m_python->evaluate("[arguments]", {});
  ASSERT_EQ(arguments.size(), 1u);
  auto integer = [](std::int64_t v) { return PlainValue(v); };
  // Whole values arrive as integers, the pitch as the float 0.3, and the radius as the text "inf".
  EXPECT_EQ(dynamic_cast<PlainValue&>(*arguments[0]).value(),
            PlainValue::Value(PlainValue::List{integer(1540000), integer(10000000), integer(2), integer(2000000),
                                               integer(8), PlainValue(0.3), PlainValue(std::string("inf"))}));
  auto starts = m_python->evaluate("[starts]", {});
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(dynamic_cast<PlainValue&>(*starts[0]).value(),
            PlainValue::Value(PlainValue::List{PlainValue(0.0), PlainValue(2.5e-6)}))
      << "the receive start time of every event";
}

// Each wrong result yields a null image and exactly one Error message in the stream's category.
// Wrong counts, wrong types, wrong shapes and Python exceptions each have their own text.
TEST_F(SimusThroughPython, AnyOtherResultIsAFailureWithItsMessage) {
  std::string const good = "np.zeros((events, 7, channels), np.float32)";
  struct Case {
    std::string body;
    char const* message;
  } const cases[] = {
      {"None", "Python interpreter did not return the expected number of results"},
      {"[valdoran.SharedImageSet([" + good + "])] * 2", "Python interpreter did not return the expected number of results"},
      {"valdoran.SharedImageSet([" + good + ", " + good + "])",
       "Python interpreter did not return the expected number of results"},
      {"3", "Python interpreter did not return the results"},
      {"valdoran.PointCloud([[1, 2, 3]])", "Python interpreter did not return the results"},
      {"valdoran.SharedImageSet([np.zeros((7, channels))])", "Python interpreter did not return the results"},
      {"valdoran.SharedImageSet([np.zeros((events, 7, channels + 1))])",
       "SIMUS returned echoes of 9 receive channels, 2 events and 1 value per sample of double where the frame "
       "acquisition needs 8 receive channels, 2 events and 1 value per sample of a type held in memory"},
      {"valdoran.SharedImageSet([np.zeros((events + 1, 7, channels))])",
       "SIMUS returned echoes of 8 receive channels, 3 events and 1 value"},
      {"valdoran.SharedImageSet([np.zeros((events, 7, channels, 2))])",
       "SIMUS returned echoes of 8 receive channels, 2 events and 2 values per sample"},
      {"1 / 0", "Python interpreter could not execute the script: "},
      {"object()", "Python interpreter could not execute the script: Cannot convert a Python object"},
  };
  for (auto const& c : cases) {
    defineSimulate(c.body);
    Log::Capture log;
    EXPECT_EQ(simulate(), nullptr) << c.body;
    EXPECT_TRUE(log.contains(Log::Error, c.message, kSimusLogCategory)) << c.body;
    EXPECT_EQ(messagesIn(log).size(), 1u) << c.body;
  }
  EXPECT_TRUE([&] {
    defineSimulate("1 / 0");
    Log::Capture log;
    simulate();
    return log.contains(Log::Error, "ZeroDivisionError", kSimusLogCategory);
  }()) << "the Python error text is in the message";
}

TEST_F(SimusThroughPython, AcquisitionsThatCannotBeSimulatedFailBeforePython) {
  // A valid `simulate` is defined, so a call to it could not be the reason for a failure; calls()
  // stays 0 only if Python is never reached.
  defineSimulate("valdoran.SharedImageSet([np.zeros((events, 7, channels), np.float32)])");
  struct Case {
    FrameAcquisition fa;
    Log::Level level;
    char const* message;
  } const cases[] = {
      {FrameAcquisition(Transducer::createLinear(8, 0.3), std::vector<PulseEchoEvent>{}), Log::Debug,
       "FrameAcquisition is empty, skipping simulation of echos"},
      {FrameAcquisition(Transducer::createLinear(8, 0.3), {eventWith(4, 9, 0, 7)}), Log::Error,
       "Python interpreter could not execute the script: Transmit aperture lies outside"},
  };
  for (auto const& c : cases) {
    Log::Capture log(Log::Debug);
    EXPECT_EQ(simulateSimusEchoes(*m_python, c.fa, ChannelDataLayout(), tinyScatterers(), {}, false).image, nullptr);
    EXPECT_TRUE(log.contains(c.level, c.message, kSimusLogCategory)) << c.message;
  }
  EXPECT_EQ(calls(), 0);
}

TEST_F(SimusThroughPython, CacheServesTheSecondRequestAndCachingOffDeletesIt) {
  // Each result is filled with the call count, so the first run's echoes hold 1. A hit returning 1
  // shows the stored echoes came back, not a second run.
  defineSimulate("valdoran.SharedImageSet([np.full((events, 7, channels), calls, np.float32)])");
  auto first = simulateWithOutcome(true);
  ASSERT_NE(first.image, nullptr);
  EXPECT_EQ(first.outcome, SimusOutcome::Stored);
  auto second = simulateWithOutcome(true);
  ASSERT_NE(second.image, nullptr);
  EXPECT_EQ(second.outcome, SimusOutcome::FromCache);
  EXPECT_EQ(calls(), 1) << "the second request is served from the cache";
  EXPECT_EQ(second.image->mem()->valueAsDouble(0, 0, 0), 1.0);
  std::string const root = m_tmp + "/Valdoran/Sonbrel/SimulatedChannnelDataStream_cache";
  EXPECT_TRUE(fs::exists(root));

  // Caching off still simulates, calling Python a second time, and deletes the whole cache root.
  auto uncached = simulateWithOutcome(false);
  EXPECT_NE(uncached.image, nullptr);
  EXPECT_EQ(uncached.outcome, SimusOutcome::NotStored);
  EXPECT_EQ(calls(), 2);
  EXPECT_FALSE(fs::exists(root)) << "caching off deletes the cache";
}

TEST_F(SimusThroughPython, StoredResultOfAnotherShapeIsDeletedAndSimulatedAgain) {
  defineSimulate("valdoran.SharedImageSet([np.full((events, 7, channels), calls, np.float32)])");
  std::string const key = *cacheFilenameBase(m_fa, ChannelDataLayout(), tinyScatterers(), restingOffsets());
  std::string const versioned = m_tmp + "/Valdoran/Sonbrel/SimulatedChannnelDataStream_cache/0.0.0/";
  std::string const data = versioned + key + "_simus.vdn";
  std::string const xml = versioned + key + "_parametrization.xml";
  // Stores an empty image of the given descriptor directly under the test's key, bypassing the
  // simulation.
  auto stored = [&](ImageDescriptor const& descriptor) {
    SharedImageSet set;
    set.add(std::make_shared<SharedImage>(descriptor));
    ASSERT_TRUE(cacheSimusResult(m_fa, ChannelDataLayout(), tinyScatterers(), restingOffsets(), set));
  };
  // A pixel type that no image in memory has: the file is made by hand,
  // with the checksum it would be stored with.
  auto foreignPixelType = [&] {
    // Starts from a valid stored float result. The 4 bytes at offset 32 are replaced by the Bytes3
    // pixel type, and the checksum is recomputed, so only the shape check can reject the file.
    stored(ImageDescriptor(PixelType::Float, {8, 7, 2}));
    std::string bytes = *Filesystem::File(Filesystem::Path(data)).readText();
    std::uint32_t const bytes3 = static_cast<std::uint32_t>(PixelType::Bytes3);
    std::memcpy(bytes.data() + 32, &bytes3, sizeof bytes3);
    std::ofstream(data, std::ios::binary | std::ios::trunc) << bytes;
    auto parametrization = Properties::load(xml);
    ASSERT_NE(parametrization, nullptr);
    parametrization->setParam("simusChecksum", std::to_string(murmurHash64A(bytes, 0xc70f6907)));
    ASSERT_TRUE(parametrization->save(xml));
  };
  struct Case {
    char const* what;
    std::function<void()> store;
    char const* reason;
  } const cases[] = {
      {"2 values per sample", [&] { stored(ImageDescriptor(PixelType::Float, {8, 7, 2}, 2)); }, "2 values per sample"},
      {"another width", [&] { stored(ImageDescriptor(PixelType::Float, {3, 7, 2})); }, "3 receive channels"},
      {"another pixel type", foreignPixelType, "unknown pixel type 0x1408"},
  };
  // Each wrongly shaped stored result must be logged with its reason, replaced by one fresh
  // simulation stored as a result, and then served from the cache without another call.
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    c.store();
    long const before = calls();
    Log::Capture log(Log::Debug);
    auto echoes = simulateWithOutcome(true);
    ASSERT_NE(echoes.image, nullptr);
    EXPECT_EQ(echoes.image->descriptor(), ImageDescriptor(PixelType::Float, {8, 7, 2}));
    EXPECT_EQ(echoes.outcome, SimusOutcome::Stored) << "simulated again and stored in its place";
    EXPECT_EQ(calls(), before + 1);
    EXPECT_TRUE(log.contains(Log::Debug, "The cached simulation result ", kSimusLogCategory));
    EXPECT_TRUE(log.contains(Log::Debug, c.reason, kSimusLogCategory)) << c.reason;
    EXPECT_EQ(simulateWithOutcome(true).outcome, SimusOutcome::FromCache) << "the fresh result serves from now on";
    EXPECT_EQ(calls(), before + 1);
  }
}

TEST_F(SimusThroughPython, InterruptionIsReportedAsSuchNotAsAFailure) {
  // Throwing into an empty generator raises KeyboardInterrupt from inside `simulate`, as an
  // interrupt would.
  defineSimulate("(_ for _ in ()).throw(KeyboardInterrupt())");
  Log::Capture log(Log::Debug);
  auto echoes = simulateWithOutcome(true);
  EXPECT_EQ(echoes.image, nullptr);
  EXPECT_EQ(echoes.outcome, SimusOutcome::Interrupted);
  // An interruption yields the Interrupted outcome and exactly one message, not an error.
  EXPECT_EQ(messagesIn(log), std::vector<std::string>{"The SIMUS simulation was interrupted (KeyboardInterrupt)"});
}

// ---- preparation and the real SIMUS -----------------------------------------

/// The real script and pymust, with the ultrasound plugin loaded beside the
/// Python plugin (its repository holds the script).
class RealSimus : public SimusThroughPython {
 protected:
  void SetUp() override {
    SimusThroughPython::SetUp();
    // GTEST_SKIP in the base SetUp only returns from that function, so this check keeps a skipped
    // case from going on.
    if (IsSkipped()) return;
    auto& python = Valdoran::Test::EmbeddedPython::get();
    if (PluginManager::instance() != &python.manager())
      GTEST_SKIP() << "another plugin manager runs in this process";
    python.manager().load(Valdoran::Test::pluginLibrary("libValdoranSonbrelPlugin.so"));
    ASSERT_TRUE(Resource::query("ValdoranSonbrelPlugin", "python/SimusForSimulatedChannelDataStream.py"));
  }
};

TEST_F(RealSimus, PreparationNamesTheFirstModuleThatCannotBeImported) {
  // A None entry in sys.modules makes Python's import of that name fail.
  struct Case {
    std::string blocked;  // names made unimportable
    std::string named;    // the module the reason names
  } const cases[] = {{"'valdoran', 'pymust'", "valdoran"}, {"'pymust'", "pymust"}};
  for (auto const& c : cases) {
    // A None entry blocks each listed name. The saved module table is restored after preparation,
    // so later cases can import normally.
    m_python->execute("import sys\nsaved = dict(sys.modules)\nfor name in [" + c.blocked +
                      "]:\n    sys.modules[name] = None\n");
    auto preparation = prepareSimusInterpreter();
    m_python->execute("sys.modules.clear()\nsys.modules.update(saved)\n");
    // With both blocked, the reason names valdoran, the module tried first; with only pymust
    // blocked, it names pymust.
    EXPECT_FALSE(preparation.available) << c.named;
    EXPECT_EQ(preparation.interpreter, m_python);
    EXPECT_EQ(preparation.error.rfind("Python interpreter could not import " + c.named +
                                          ". Make sure that the package is installed for the selected interpreter. "
                                          "Python error: ",
                                      0),
              0u)
        << preparation.error;
    EXPECT_NE(preparation.error.find("ModuleNotFoundError"), std::string::npos) << preparation.error;
  }
}

TEST_F(RealSimus, InterruptedImportIsKeptAsTheInterruption) {
  // The import of pymust is interrupted as Ctrl-C would interrupt it.
  m_python->execute(
      "import sys\n"
      "saved = dict(sys.modules)\n"
      "sys.modules.pop('pymust', None)\n"
      "class _Interrupting:\n"
      "    def find_spec(self, name, path=None, target=None):\n"
      "        if name == 'pymust':\n"
      "            raise KeyboardInterrupt\n"
      "sys.meta_path.insert(0, _Interrupting())\n");
  auto preparation = prepareSimusInterpreter();
  m_python->execute("sys.meta_path.pop(0)\nsys.modules.clear()\nsys.modules.update(saved)\n");
  EXPECT_FALSE(preparation.available);
  EXPECT_TRUE(preparation.interrupted);
  EXPECT_EQ(preparation.error, "Python interpreter was interrupted (KeyboardInterrupt) trying to import pymust");
}

TEST_F(RealSimus, TinyAcquisitionEchoesLieWhereTheDelaysSayAndComeBackFromTheCache) {
  if (!Valdoran::Test::EmbeddedPython::get().canImport("pymust"))
    GTEST_SKIP() << "pymust is not installed in " << Valdoran::Test::EmbeddedPython::get().environment()
                 << " (scripts/setup.sh installs it)";
  // The prepared interpreter must be this test's, and the script must define `simulate`.
  auto preparation = prepareSimusInterpreter();
  ASSERT_TRUE(preparation.available) << preparation.error;
  EXPECT_EQ(preparation.interpreter, m_python);
  EXPECT_NE(preparation.script.find("def simulate("), std::string::npos);

  Log::Capture log(Log::Warning);
  auto echoes = simulate(true);
  ASSERT_NE(echoes, nullptr) << (log.entries().empty() ? "" : log.entries().back().message);
  auto const d = echoes->descriptor();
  ASSERT_EQ(d.width(), 8);
  ASSERT_EQ(d.slices(), 2);
  ASSERT_GT(d.height(), 1);
  auto const& rf = *echoes->mem();

  // Where the delays say: each scatterer's echo reaches receive element r at
  // the earliest transmit arrival (delay plus path) plus the way back.
  auto const elements = m_fa.transducer().elementPositions();
  // The expected arrival in samples is the earliest transmit arrival over all elements (delay plus
  // distance over c), plus the path from the scatterer back to element r, times fs. The window
  // spans pulseSamples, two periods of the pulse frequency, on each side.
  auto const delays = createDelaysImage(m_fa);
  double const c = Valdoran::Test::kSpeedOfSound;
  double const fs = Valdoran::Test::kSamplingFrequency;
  double const pulseSamples = fs / Valdoran::Test::kPulseFrequency * 2.0;
  for (int k = 0; k < 2; ++k) {
    for (int r = 0; r < 8; ++r) {
      double strongest = 0.0;
      for (int n = 0; n < d.height(); ++n) strongest = std::max(strongest, std::abs(rf.valueAsDouble(r, n, k)));
      ASSERT_GT(strongest, 0.0) << "event " << k << ", channel " << r;
      for (auto const& p : tinyScatterers()) {
        double transmit = std::numeric_limits<double>::infinity();
        for (int e = 0; e < 8; ++e)
          transmit = std::min(transmit, delays->get(0)->mem()->valueAsDouble(e, k, 0) + (elements[e] - p).norm() / c);
        double const expected = (transmit + (p - elements[r]).norm() / c) * fs;
        // The echo's strongest sample near there, and nothing as strong
        // half a pulse before it.
        int peak = -1;
        double best = 0.0;
        for (int n = std::max(0, static_cast<int>(expected - pulseSamples));
             n < std::min(d.height(), static_cast<int>(expected + pulseSamples)); ++n)
          if (std::abs(rf.valueAsDouble(r, n, k)) > best) best = std::abs(rf.valueAsDouble(r, n, k)), peak = n;
        EXPECT_GT(best, 0.3 * strongest) << "event " << k << ", channel " << r << ", expected at " << expected;
        // The peak must lie within half a pulse of the expected sample, plus one sample for
        // rounding.
        EXPECT_NEAR(peak, expected, pulseSamples / 2.0 + 1.0) << "event " << k << ", channel " << r;
      }
    }
  }
  // The second event fires 3 mm / c later: its echoes are those of the first,
  // 19.5 samples on.
  double const shift = 3.0 / c * fs;
  for (int r = 0; r < 8; ++r) {
    double bestCorrelation = -1.0;
    int bestLag = 0;
    // Cross-correlates event 0 with event 1 over lags 0 to 39. The best lag must be within one
    // sample of 3 mm / c · fs, which the comment above gives as 19.5.
    for (int lag = 0; lag < 40; ++lag) {
      double sum = 0.0;
      for (int n = 0; n + lag < d.height(); ++n) sum += rf.valueAsDouble(r, n, 0) * rf.valueAsDouble(r, n + lag, 1);
      if (sum > bestCorrelation) bestCorrelation = sum, bestLag = lag;
    }
    EXPECT_NEAR(bestLag, shift, 1.0) << "channel " << r;
  }

  // Served from the cache: the same echoes, without SIMUS.
  m_python->execute("real_simulate = simulate\ndef simulate(*arguments):\n    raise RuntimeError('not from the cache')\n");
  auto cached = simulate(true);
  m_python->execute("simulate = real_simulate\n");
  ASSERT_NE(cached, nullptr);
  ASSERT_EQ(cached->descriptor(), d);
  EXPECT_EQ(std::memcmp(cached->mem()->data(), rf.data(), rf.byteSize()), 0);
  EXPECT_TRUE(messagesIn(log).empty()) << messagesIn(log).front();
}

// A start time of 5e-6 s at 10 MHz drops the first 50 samples. The later record must be 50 samples
// shorter and equal, sample for sample, to the record from time zero shifted by 50.
TEST_F(RealSimus, RecordsThatStartLaterHoldTheSameEchoesThatManySamplesEarlier) {
  if (!Valdoran::Test::EmbeddedPython::get().canImport("pymust"))
    GTEST_SKIP() << "pymust is not installed in " << Valdoran::Test::EmbeddedPython::get().environment()
                 << " (scripts/setup.sh installs it)";
  ASSERT_TRUE(prepareSimusInterpreter().available);
  auto const fromTimeZero = simulate(false);
  ASSERT_NE(fromTimeZero, nullptr);
  // 5 us at 10 MHz: 50 samples, before the echoes of 6 mm (78 samples).
  for (auto& event : m_fa.events()) event.receive.startTime = 5e-6;
  auto const late = simulate(false);
  ASSERT_NE(late, nullptr);
  int const shift = 50;
  auto const& early = *fromTimeZero->mem();
  auto const& record = *late->mem();
  ASSERT_EQ(record.descriptor().height(), early.descriptor().height() - shift);
  double strongest = 0.0;
  for (int k = 0; k < 2; ++k)
    for (int r = 0; r < 8; ++r)
      for (int n = 0; n < record.descriptor().height(); ++n) {
        ASSERT_EQ(record.valueAsDouble(r, n, k), early.valueAsDouble(r, n + shift, k))
            << "event " << k << ", channel " << r << ", sample " << n;
        strongest = std::max(strongest, std::abs(record.valueAsDouble(r, n, k)));
      }
  EXPECT_GT(strongest, 0.0) << "the echoes are in the later record";

  // A start time that is no time gives no echoes, and says why.
  m_fa.events()[1].receive.startTime = std::numeric_limits<double>::quiet_NaN();
  Log::Capture log;
  EXPECT_EQ(simulate(false), nullptr);
  EXPECT_TRUE(log.contains(Log::Error, "no sample of the record", kSimusLogCategory));
}

}  // namespace
}  // namespace Valdoran::US
