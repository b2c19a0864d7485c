// The simulated stream with its echoes from SIMUS: the fallback to simple
// echoes, the rule that only the constructing thread simulates, and frames
// carrying the echoes of a real SIMUS run, served from the cache the second
// time.

#include "SimulatedStreamTestSupport.h"
#include "SimusTestScene.h"

#include "tests/support/EmbeddedPython.h"

#include "streams/SimulationCache.h"
#include "streams/SimusEchoSimulation.h"

#include "host/image/SharedImageSet.h"
#include "host/plugin/PluginManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Valdoran::US {
namespace {

namespace fs = std::filesystem;
using Inspector = SimulatedChannelDataStreamInspector;
using Testing::sequenceOf;
using Testing::SimulatedStreamTest;
using Testing::smallPlaneWaves;

constexpr char const* kCategory = "SimulatedChannelDataStream";
constexpr char const* kFallback = "SIMUS simulation failed, falling back to simple echos";

std::vector<Log::Entry> entriesIn(Log::Capture const& log) {
  std::vector<Log::Entry> out;
  for (auto const& entry : log.entries())
    if (entry.category == kCategory) out.push_back(entry);
  return out;
}

/// A stream with simple echoes took over: SIMUS is off, the echo tables are
/// there and a frame comes out.
void expectSimpleEchoes(SimulatedChannelDataStream& stream, int channels) {
  EXPECT_FALSE(stream.useSIMUS());
  Inspector inspector(stream);
  EXPECT_EQ(inspector.simusEcho(0), nullptr);
  auto frames = stream.getNextAcquisition();
  ASSERT_EQ(frames.size(), 1u);
  ASSERT_FALSE(inspector.echoPulsesPerChannel().empty());
  EXPECT_EQ(inspector.echoPulsesPerChannel().front(), channels);
}

// Without Python ---------------------------------------------------------------

TEST_F(SimulatedStreamTest, SimulationAskedForOnAnotherThreadFallsBackToSimpleEchoes) {
  auto stream = makeStream(sequenceOf(smallPlaneWaves(8, 1)));
  Log::Capture log(Log::Debug);
  std::thread other([&] { stream->setUseSIMUS(true); });
  other.join();
  auto const entries = entriesIn(log);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].level, Log::Error);
  EXPECT_EQ(entries[0].message, "Simulation must be performed on the main thread");
  EXPECT_EQ(entries[1].level, Log::Warning);
  EXPECT_EQ(entries[1].message, kFallback);
  expectSimpleEchoes(*stream, 8);
}

// With the embedded Python -------------------------------------------------------

/// The stream's fixture with the process's Python plugin loaded (the
/// constructor finds its interpreter) and the simulation cache in a
/// temporary directory of the test's own.
class SimusStreamTest : public SimulatedStreamTest {
 protected:
  void SetUp() override {
    SimulatedStreamTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto& python = Valdoran::Test::EmbeddedPython::get();
    m_python = python.interpreter();
    if (!m_python) GTEST_SKIP() << "Python did not start in " << python.environment();
    if (PluginManager::instance() != &python.manager()) GTEST_SKIP() << "another plugin manager runs in this process";
    if (!python.canImport("numpy")) GTEST_SKIP() << "numpy is not installed";
    std::string pattern = (fs::temp_directory_path() / "valdoran-simus-stream-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_tmp = pattern;
    m_environment.emplace("TMPDIR", m_tmp);
    m_python->execute("import sys\nsaved_modules = dict(sys.modules)\n");
  }
  void TearDown() override {
    if (m_python) m_python->execute("import sys\nsys.modules.clear()\nsys.modules.update(saved_modules)\n");
    m_environment.reset();
    std::error_code ec;
    if (!m_tmp.empty()) fs::remove_all(m_tmp, ec);
  }

  /// A stream on the tiny scene's acquisition with one scatterer at
  /// `depth` mm, only echoes in its frames (as floats, to compare them).
  std::unique_ptr<SimulatedChannelDataStream> tinyStream(double depth) {
    auto stream = std::make_unique<SimulatedChannelDataStream>();
    stream->setPhantomType(SimulatedChannelDataStream::PhantomType::Point);
    stream->setPhantomOrigin(Eigen::Vector3d(0.0, depth, 0.0));
    stream->setTransmitAmplitude(0.0);
    stream->setNoiseAmplitude(0.0);
    stream->setEchoAmplitude(1.0);
    stream->setPixelType(PixelType::Float);
    stream->setAcquisitionSequence(sequenceOf(Valdoran::Test::tinyAcquisition()));
    return stream;
  }

  /// A stream whose SIMUS is a stand-in: its `simulate` counts its calls in
  /// `calls`, runs `before` (indented Python lines) and returns echoes of the
  /// acquisition's shape, all 0.5.
  std::unique_ptr<SimulatedChannelDataStream> standInStream(std::string const& before = "") {
    m_python->execute("import types\nsys.modules['pymust'] = types.ModuleType('pymust')\n");
    auto stream = std::make_unique<SimulatedChannelDataStream>();
    m_python->execute("sys.modules.clear()\nsys.modules.update(saved_modules)\n");
    m_python->execute(
        "import numpy as np, valdoran\n"
        "calls = 0\n"
        "def simulate(delays_image, receive_aperture_indices, *values):\n"
        "    global calls\n"
        "    calls += 1\n" +
        before +
        "    events = np.asarray(delays_image[0]).shape[1]\n"
        "    apertures = np.asarray(receive_aperture_indices[0])\n"
        "    channels = int(apertures[0, 0, 1, 0] - apertures[0, 0, 0, 0] + 1)\n"
        "    return valdoran.SharedImageSet([np.full((events, 7, channels), 0.5, np.float32)])\n");
    return stream;
  }

  PythonInterpreter* m_python = nullptr;
  std::string m_tmp;
  std::optional<Valdoran::Test::EnvironmentGuard> m_environment;
};

TEST_F(SimusStreamTest, FailedSimulationsLogWhyAndFallBackToSimpleEchoes) {
  struct Case {
    char const* name;
    std::string beforeConstruction;  // Python run before the stream exists
    std::string afterConstruction;   // and after its preparation
    std::string reason;              // how the first message starts
    SimusOutcome outcome;
  } const cases[] = {
      {"pymust missing", "sys.modules['pymust'] = None\n", "",
       "SIMUS simulation is not available: Python interpreter could not import pymust. Make sure that the package "
       "is installed for the selected interpreter. Python error: ",
       SimusOutcome::Failed},
      // Ctrl-C while pymust is imported.
      {"pymust import interrupted",
       "sys.modules.pop('pymust', None)\n"
       "class _Interrupting:\n"
       "    def find_spec(self, name, path=None, target=None):\n"
       "        if name == 'pymust':\n"
       "            raise KeyboardInterrupt\n"
       "sys.meta_path.insert(0, _Interrupting())\n",
       "sys.meta_path.pop(0)\n",
       "SIMUS simulation is not available: Python interpreter was interrupted (KeyboardInterrupt) trying to import "
       "pymust",
       SimusOutcome::Interrupted},
      // A stand-in pymust lets the script run; its `simulate` then raises.
      {"simulate raising", "import types\nsys.modules['pymust'] = types.ModuleType('pymust')\n",
       "def simulate(*arguments):\n    raise RuntimeError('SIMUS broke')\n",
       "Python interpreter could not execute the script: ", SimusOutcome::Failed},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    m_python->execute(c.beforeConstruction);
    auto stream = std::make_unique<SimulatedChannelDataStream>();
    if (!c.afterConstruction.empty()) m_python->execute(c.afterConstruction);
    m_python->execute("sys.modules.clear()\nsys.modules.update(saved_modules)\n");
    EXPECT_TRUE(stream->useSIMUS());

    Log::Capture log(Log::Debug);
    stream->setAcquisitionSequence(sequenceOf(smallPlaneWaves(8, 1)));
    auto const entries = entriesIn(log);
    ASSERT_EQ(entries.size(), 2u) << (entries.empty() ? "" : entries[0].message);
    EXPECT_EQ(entries[0].message.rfind(c.reason, 0), 0u) << entries[0].message;
    EXPECT_EQ(entries[1].level, Log::Warning);
    EXPECT_EQ(entries[1].message, kFallback);
    if (c.name == std::string("simulate raising")) {
      EXPECT_NE(entries[0].message.find("SIMUS broke"), std::string::npos) << entries[0].message;
    }
    EXPECT_EQ(stream->simusOutcomes(), std::vector<SimusOutcome>{c.outcome});
    expectSimpleEchoes(*stream, 8);
  }
}

TEST_F(SimusStreamTest, StoredEchoesTheFramesCannotTakeAreReplacedByAFreshSimulation) {
  auto stream = standInStream();
  FrameAcquisition const acquisition = smallPlaneWaves(8, 1);
  stream->setAcquisitionSequence(sequenceOf(acquisition));
  ASSERT_TRUE(stream->useSIMUS());
  EXPECT_EQ(stream->simusOutcomes(), std::vector<SimusOutcome>{SimusOutcome::Stored});

  // Echoes of two values per sample stored for the stream's scene, as a
  // script of another kind would have left them.
  Inspector inspector(*stream);
  SharedImageSet wrong;
  wrong.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, {8, 7, 1}, 2)));
  FrameAcquisition const simulated = stream->acquisitionSequence().effectiveFrameAcquisition(0);
  PointList const resting(simulated.events().size(), Eigen::Vector3d::Zero());
  ASSERT_TRUE(cacheSimusResult(simulated, inspector.channelDataLayout(), inspector.scatterers(), resting, wrong));

  Log::Capture log(Log::Warning);
  stream->setUseSIMUS(true);
  EXPECT_TRUE(stream->useSIMUS()) << (entriesIn(log).empty() ? "" : entriesIn(log).front().message);
  EXPECT_EQ(stream->simusOutcomes(), std::vector<SimusOutcome>{SimusOutcome::Stored});
  ASSERT_NE(inspector.simusEcho(0), nullptr);
  EXPECT_EQ(inspector.simusEcho(0)->descriptor().channels(), 1);
  // And from then on the cache serves the fresh echoes.
  stream->setUseSIMUS(true);
  EXPECT_EQ(stream->simusOutcomes(), std::vector<SimusOutcome>{SimusOutcome::FromCache});
  EXPECT_EQ(stream->getNextAcquisition().size(), 1u);
}

TEST_F(SimusStreamTest, AFailureAtTheThirdOfFourFrameAcquisitionsKeepsNoneOfTheirEchoes) {
  // Echoes of the right shape twice, then an error.
  auto stream = standInStream("    if calls == 3:\n        raise RuntimeError('call %d' % calls)\n");
  stream->setCacheSIMUSechos(false);
  FrameAcquisition const acquisition = smallPlaneWaves(8, 1);
  Log::Capture log(Log::Debug);
  stream->setAcquisitionSequence(AcquisitionSequence(std::vector<FrameAcquisition>(4, acquisition)));
  auto const entries = entriesIn(log);
  ASSERT_EQ(entries.size(), 2u) << (entries.empty() ? "" : entries[0].message);
  EXPECT_EQ(entries[0].message.rfind("Python interpreter could not execute the script: ", 0), 0u) << entries[0].message;
  EXPECT_NE(entries[0].message.find("call 3"), std::string::npos) << entries[0].message;
  EXPECT_EQ(entries[1].message, kFallback);
  EXPECT_FALSE(stream->useSIMUS());
  Inspector inspector(*stream);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(inspector.simusEcho(i), nullptr) << "frame acquisition " << i;
  EXPECT_EQ(stream->getNextAcquisition().size(), 4u);
  EXPECT_EQ(inspector.echoPulsesPerChannel(), (std::vector<int>(4, 8))) << "simple echoes for all four";
}

TEST_F(SimusStreamTest, FramesCarryTheSimusEchoesOfATinyAcquisitionAndTheCacheServesThemAgain) {
  if (!Valdoran::Test::EmbeddedPython::get().canImport("pymust"))
    GTEST_SKIP() << "pymust is not installed in " << Valdoran::Test::EmbeddedPython::get().environment()
                 << " (scripts/setup.sh installs it)";
  Log::Capture log(Log::Warning);
  double const depth = 6.0;
  auto stream = tinyStream(depth);
  ASSERT_TRUE(stream->useSIMUS()) << (entriesIn(log).empty() ? "" : entriesIn(log).front().message);
  Inspector inspector(*stream);
  ASSERT_NE(inspector.simusEcho(0), nullptr);
  EXPECT_TRUE(inspector.echoPulsesPerChannel().empty()) << "SIMUS echoes replace the simple ones";
  // As SIMUS gave them, before the frame fits them to its samples.
  MemImage const& simulated = *inspector.simusEcho(0)->mem();
  std::vector<char> const first(static_cast<char const*>(simulated.data()),
                                static_cast<char const*>(simulated.data()) + simulated.byteSize());

  auto frames = stream->getNextAcquisition();
  ASSERT_EQ(frames.size(), 1u);
  SharedImage const& frame = *frames[0].first;
  ImageDescriptor const d = frame.descriptor();
  ASSERT_EQ(d.width(), 8);
  ASSERT_EQ(d.slices(), 2);
  // The frame holds the echoes as they are (amplitude 1, nothing else), and
  // each channel's strongest sample lies at the scatterer's round trip.
  MemImage const& echoes = *inspector.simusEcho(0)->mem();
  auto const elements = Valdoran::Test::tinyAcquisition().transducer().elementPositions();
  double const c = Valdoran::Test::kSpeedOfSound;
  double const fs = Valdoran::Test::kSamplingFrequency;
  double const pulseSamples = fs / Valdoran::Test::kPulseFrequency * 2.0;
  Eigen::Vector3d const scatterer(0.0, depth, 0.0);
  for (int r = 0; r < 8; ++r) {
    int peak = 0;
    double best = 0.0;
    for (int n = 0; n < d.height(); ++n) {
      double const v = frame.mem()->valueAsDouble(r, n, 0);
      ASSERT_NEAR(v, n < echoes.descriptor().height() ? echoes.valueAsDouble(r, n, 0) : 0.0, 1e-4);
      if (std::abs(v) > best) best = std::abs(v), peak = n;
    }
    double const expected = (depth + (scatterer - elements[r]).norm()) / c * fs;
    EXPECT_GT(best, 0.0) << "channel " << r;
    EXPECT_NEAR(peak, expected, pulseSamples / 2.0 + 1.0) << "channel " << r;
  }

  // Asked again, with SIMUS itself out of order: the same echoes, from the cache.
  m_python->execute("real_simulate = simulate\ndef simulate(*arguments):\n    raise RuntimeError('not from the cache')\n");
  stream->setUseSIMUS(true);
  m_python->execute("simulate = real_simulate\n");
  EXPECT_TRUE(stream->useSIMUS());
  ASSERT_NE(inspector.simusEcho(0), nullptr);
  MemImage const& cached = *inspector.simusEcho(0)->mem();
  ASSERT_EQ(cached.byteSize(), first.size());
  EXPECT_EQ(std::memcmp(cached.data(), first.data(), first.size()), 0);
  EXPECT_TRUE(entriesIn(log).empty()) << entriesIn(log).front().message;
}

}  // namespace
}  // namespace Valdoran::US
