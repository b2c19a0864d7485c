#pragma once

// Streams, frames, waiting and small single-image algorithms for the tests of
// the stream layer and of the stream executors.

#include "host/algorithm/AlgorithmFactory.h"
#include "host/algorithm/FactoryRegistry.h"
#include "host/algorithm/SequentialImageProcessor.h"
#include "host/core/Log.h"
#include "host/core/Parameter.h"
#include "host/gl/ContextManager.h"
#include "host/image/SharedImageSet.h"
#include "host/image/TypedImage.h"
#include "host/stream/ImageStream.h"
#include "host/stream/ImageStreamData.h"

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Valdoran::Testing {

/// Waits until `condition` holds, polling; false after `timeout`. Tests wait
/// on conditions this way, never on fixed sleeps.
inline bool eventually(std::function<bool()> const& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  auto const end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

/// The kernel's id of the calling thread, for `isAsleep`.
inline pid_t currentThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

/// Whether thread `id` of this process is asleep as /proc shows it: blocked
/// on a lock, a condition or input. A test that must know that another
/// thread has reached a wait it cannot otherwise see waits for this.
inline bool isAsleep(pid_t id) {
  std::ifstream stat("/proc/self/task/" + std::to_string(id) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  std::size_t const close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

/// How many entries of `level` the log caught whose message contains `text`.
inline std::size_t countLogged(Log::Capture const& log, int level, std::string const& text) {
  std::size_t count = 0;
  for (auto const& e : log.entries()) count += e.level == level && e.message.find(text) != std::string::npos;
  return count;
}

/// A gate that threads wait at until a test opens it (with a generous
/// timeout, so that a fault shows as a failure rather than a hang).
class Gate {
 public:
  void open() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_open = true;
    }
    m_condition.notify_all();
  }
  void close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = false;
  }
  /// Waits until open; false on timeout.
  bool pass(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_waiting;
    m_condition.notify_all();
    bool const opened = m_condition.wait_for(lock, timeout, [&] { return m_open; });
    --m_waiting;
    return opened;
  }
  /// Waits until `count` threads wait at the gate; false on timeout.
  bool waitForWaiting(int count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_condition.wait_for(lock, timeout, [&] { return m_waiting >= count; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_condition;
  bool m_open = false;
  int m_waiting = 0;
};

/// A float image of `width` x `height` x `slices` filled with `value`.
inline std::shared_ptr<SharedImage> filledImage(float value, int width = 4, int height = 3, int slices = 1) {
  TypedImage<float> image(ImageDescriptor(PixelType::Float, {width, height, slices}, 1));
  for (std::size_t i = 0; i < image.size(); ++i) image.pointer()[i] = value;
  return std::make_shared<SharedImage>(std::move(image));
}

/// A set of modality `modality` whose image i is filled with `first + i`.
inline std::unique_ptr<SharedImageSet> frameSet(int images, float first = 1.0f, int modality = 4, int slices = 1) {
  auto set = std::make_unique<SharedImageSet>();
  set->setModality(modality);
  for (int i = 0; i < images; ++i) set->add(filledImage(first + static_cast<float>(i), 4, 3, slices));
  return set;
}

inline float firstValue(SharedImage const& image) { return static_cast<float>(image.mem()->valueAsDouble(0, 0, 0)); }

/// A stream that emits what the test hands it. Its hooks answer as the test
/// says and count their calls; `doWork` emits `workFrames` items, one per
/// call, when set. Tests stop it before it goes (see `Stream`).
class TestImageStream : public ImageStream {
 public:
  explicit TestImageStream(int kind = KindVolume) : ImageStream(kind) {}
  ~TestImageStream() override { closeForDestruction(); }

  /// Emits an item holding `images` on the calling thread.
  void emitFrame(std::unique_ptr<SharedImageSet> images, std::uint64_t device = 0, std::uint64_t arrival = 0) {
    auto item = std::make_shared<ImageStreamData>(this, std::move(images));
    item->setTimestampDevice(device);
    item->setTimestampArrival(arrival);
    signalStreamData.emitSignal(std::move(item));
  }

  bool supportsPausing() const override { return pausing; }
  bool topDown() const override { return topDownValue.load(); }
  bool workerThreadRequiresOpenGl() const override { return requiresOpenGl; }

  std::atomic<bool> answer{true};
  std::atomic<bool> throwOnStart{false};
  std::atomic<bool> pausing{true};
  std::atomic<bool> topDownValue{true};
  bool requiresOpenGl = false;
  std::atomic<int> opens{0}, closes{0}, starts{0}, stops{0}, pauses{0}, resumes{0};
  /// Items `doWork` emits (one per call) and whether it had a context.
  std::atomic<int> workFrames{0};
  std::atomic<int> worked{0};
  std::atomic<bool> workHadContext{false};

 protected:
  bool openImpl() override { return ++opens, answer.load(); }
  bool closeImpl() override { return ++closes, answer.load(); }
  bool startImpl() override {
    ++starts;
    if (throwOnStart) throw std::runtime_error("the device is gone");
    return answer;
  }
  bool stopImpl() override { return ++stops, answer.load(); }
  bool pauseImpl() override { return ++pauses, answer.load(); }
  bool resumeImpl() override { return ++resumes, answer.load(); }
  WorkResult doWork() override {
    WorkResult result;
    workHadContext = GL::ContextManager::get().hasCurrent();
    int const done = worked.load();
    if (done >= workFrames) {
      result.callAgain = false;
      return result;
    }
    emitFrame(frameSet(1, static_cast<float>(done)), static_cast<std::uint64_t>(100 + done),
              static_cast<std::uint64_t>(1000 + done));
    ++worked;
    result.produced = true;
    return result;
  }
};

/// An input whose start and close hooks wait at gates, when given, so that
/// a test can destroy it while a consumer is asking it something. The gates
/// outlive it: the destroying thread may finish while the test still opens
/// one.
class GatedInput : public TestImageStream {
 public:
  GatedInput(Gate* start, Gate* close) : m_start(start), m_close(close) {}
  // The hooks must be over before its parts go.
  ~GatedInput() override { closeForDestruction(); }

 protected:
  bool startImpl() override {
    if (m_start) m_start->pass();
    return TestImageStream::startImpl();
  }
  bool closeImpl() override {
    if (m_close) m_close->pass();
    return TestImageStream::closeImpl();
  }

 private:
  Gate* const m_start;
  Gate* const m_close;
};

/// What the test algorithms saw and do, shared by every instance (the
/// executors create them through the registry).
struct TestAlgorithmLog {
  std::mutex mutex;
  std::vector<float> processed;        // first value of every image processed
  std::vector<float> samples;          // first value of the sample of every creation
  std::vector<std::thread::id> threads;  // thread of every processing
  std::vector<bool> hadContext;        // a context was current while processing
  Gate gate;                           // "Test Gated" waits here
  std::atomic<int> gatedEntered{0};

  void clear() {
    std::lock_guard<std::mutex> lock(mutex);
    processed.clear();
    samples.clear();
    threads.clear();
    hadContext.clear();
    gatedEntered = 0;
    gate.close();
  }
  std::vector<float> processedValues() {
    std::lock_guard<std::mutex> lock(mutex);
    return processed;
  }
  std::vector<float> sampleValues() {
    std::lock_guard<std::mutex> lock(mutex);
    return samples;
  }
};

inline TestAlgorithmLog& testAlgorithmLog() {
  static TestAlgorithmLog log;
  return log;
}

/// Multiplies every pixel by "factor" (2 by default); "Test Gated" first
/// waits at the log's gate, "Test Throwing" throws, "Test Refusing" returns
/// no image.
class TestScaling : public Algorithm, public SequentialImageProcessor {
 public:
  enum class Mode { Plain, Gated, Throwing, Refusing };

  explicit TestScaling(Mode mode = Mode::Plain) : m_mode(mode) {}

  Parameter<double> factor{"factor", 2.0, this};

  void compute() override { setStatus(Success); }

  Result processImage(SharedImage const& image, DataComponentList const& components) const override {
    auto& log = testAlgorithmLog();
    {
      std::lock_guard<std::mutex> lock(log.mutex);
      log.processed.push_back(firstValue(image));
      log.threads.push_back(std::this_thread::get_id());
      log.hadContext.push_back(GL::ContextManager::get().hasCurrent());
    }
    if (m_mode == Mode::Gated) {
      ++log.gatedEntered;
      log.gate.pass();
    }
    if (m_mode == Mode::Throwing) throw std::runtime_error("the frame is unreadable");
    if (m_mode == Mode::Refusing) return {nullptr, {}};
    MemImage const& in = *image.mem();
    TypedImage<float> out(in.descriptor());
    for (std::size_t i = 0; i < out.size(); ++i)
      out.pointer()[i] = static_cast<float>(static_cast<float const*>(in.data())[i] * factor.value());
    return {std::make_shared<SharedImage>(std::move(out)), components};
  }

 protected:
  static bool create(DataList const& data, Algorithm** out, Mode mode) {
    if (data.size() != 1) return false;
    auto* set = dynamic_cast<SharedImageSet*>(data.get(0));
    if (!set || set->empty()) return false;
    if (out) {
      auto& log = testAlgorithmLog();
      std::lock_guard<std::mutex> lock(log.mutex);
      log.samples.push_back(static_cast<float>(set->size() == 1 ? firstValue(*set->get(0)) : -1.0f));
      *out = new TestScaling(mode);
    }
    return true;
  }

 private:
  Mode m_mode;
};

struct TestPlain : TestScaling {
  static bool createCompatible(DataList const& d, Algorithm** o) { return create(d, o, Mode::Plain); }
};
struct TestGated : TestScaling {
  static bool createCompatible(DataList const& d, Algorithm** o) { return create(d, o, Mode::Gated); }
};
struct TestThrowing : TestScaling {
  static bool createCompatible(DataList const& d, Algorithm** o) { return create(d, o, Mode::Throwing); }
};
struct TestRefusing : TestScaling {
  static bool createCompatible(DataList const& d, Algorithm** o) { return create(d, o, Mode::Refusing); }
};

/// An algorithm that cannot process images one at a time.
class TestWholeSet : public Algorithm {
 public:
  static bool createCompatible(DataList const& data, Algorithm** out) {
    if (data.size() != 1) return false;
    if (out) *out = new TestWholeSet;
    return true;
  }
  void compute() override {}
};

/// The test algorithms under the display names "Test Scaling", "Test Gated",
/// "Test Throwing", "Test Refusing" and "Test Whole Set", plus "Test Without
/// Create", whose descriptor has no create function.
class TestAlgorithmFactory : public AlgorithmFactory {
 public:
  TestAlgorithmFactory() : AlgorithmFactory("StreamTest") {
    registerAlgorithm<TestPlain>("Scaling", "Test;Test Scaling");
    registerAlgorithm<TestGated>("Gated", "Test;Test Gated");
    registerAlgorithm<TestThrowing>("Throwing", "Test;Test Throwing");
    registerAlgorithm<TestRefusing>("Refusing", "Test;Test Refusing");
    registerAlgorithm<TestWholeSet>("WholeSet", "Test;Test Whole Set");
    m_withoutCreate.id = "StreamTest.WithoutCreate";
    m_withoutCreate.menuPath = "Test;Test Without Create";
  }

  Descriptor const* algorithmDescriptor(std::string const& name, bool byDisplayName) const override {
    if (name == (byDisplayName ? m_withoutCreate.displayName() : m_withoutCreate.id)) return &m_withoutCreate;
    return AlgorithmFactory::algorithmDescriptor(name, byDisplayName);
  }

 private:
  Descriptor m_withoutCreate;
};

/// Registers the test algorithms with the host's registry once per process.
inline void registerTestAlgorithms() {
  static bool const registered = [] {
    FactoryRegistry::get().registerAlgorithmFactory(std::make_unique<TestAlgorithmFactory>());
    return true;
  }();
  (void)registered;
}

/// The image items a stream sends, as they arrive, while this lives.
struct Results {
  explicit Results(Stream& stream) {
    connection = stream.signalStreamData.connect([this](std::shared_ptr<StreamData const> data) {
      std::lock_guard<std::mutex> lock(mutex);
      items.push_back(std::dynamic_pointer_cast<ImageStreamData const>(data));
    });
  }
  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return items.size();
  }
  std::shared_ptr<ImageStreamData const> at(std::size_t i) {
    std::lock_guard<std::mutex> lock(mutex);
    return items.at(i);
  }
  ~Results() { connection->disconnect(); }
  std::shared_ptr<SignalConnection> connection;
  std::mutex mutex;
  std::vector<std::shared_ptr<ImageStreamData const>> items;
};

}  // namespace Valdoran::Testing
