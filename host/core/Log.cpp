/*
 * Keeps the log's shared state in one lazily built object: a level threshold, a console switch,
 * and a handle-keyed map of sinks guarded by a mutex. `log` checks the threshold, snapshots the
 * sinks under the lock, writes the console line, then calls each sink. `Capture` adds its own sink
 * and saves the threshold and console switch, changing them while it lives and restoring the saved
 * values when destroyed, so nested captures must end in reverse order.
 */
#include "Log.h"

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <map>

namespace Valdoran::Log {
namespace {

// Reads the variable as a decimal prefix: "3" or "3x" give Warning, while "abc" or "9" fall back
// to Info; Error + 1, that is 5, is accepted and lets no level through.
int initialThreshold() {
  if (const char* env = std::getenv("VALDORAN_LOG_LEVEL")) {
    char* end = nullptr;
    long value = std::strtol(env, &end, 10);
    if (end != env && value >= Trace && value <= Error + 1) return static_cast<int>(value);
  }
  return Info;
}

struct State {
  std::mutex mutex;
  std::map<int, Sink> sinks;
  int nextHandle = 1;
  std::atomic<int> threshold{initialThreshold()};
  std::atomic<bool> console{true};
};

State& state() {
  static State s;
  return s;
}

char const* levelName(int level) {
  static char const* names[] = {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR"};
  return level >= Trace && level <= Error ? names[level] : "LOG";
}

}  // namespace

// The category is not consulted; only the level is compared with the threshold.
bool isAccepted(int level, std::string_view /*category*/) { return level >= state().threshold.load(); }

void log(int level, std::string_view category, std::string_view message, std::string_view file, int line) {
  if (!isAccepted(level, category)) return;
  Entry entry{level, std::string(category), std::string(message)};
  // Sinks are copied under the lock and called after it is released, so a sink may itself add or
  // remove sinks without deadlocking.
  std::vector<Sink> sinks;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    for (auto const& [handle, sink] : state().sinks) sinks.push_back(sink);
  }
  if (state().console.load()) {
    std::ostringstream line_;
    line_ << "[" << levelName(level) << "]";
    if (!category.empty()) line_ << "[" << category << "]";
    line_ << " " << message;
    if (!file.empty()) line_ << " (" << file << ":" << line << ")";
    line_ << "\n";
    std::cerr << line_.str();
  }
  for (auto const& sink : sinks) sink(entry);
}

int threshold() { return state().threshold.load(); }
void setThreshold(int level) { state().threshold.store(level); }

int addSink(Sink sink) {
  std::lock_guard<std::mutex> lock(state().mutex);
  int handle = state().nextHandle++;
  state().sinks.emplace(handle, std::move(sink));
  return handle;
}

void removeSink(int handle) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().sinks.erase(handle);
}

void setConsoleOutput(bool enabled) { state().console.store(enabled); }

Capture::Capture(int level) : m_previousThreshold(threshold()), m_previousConsole(state().console.load()) {
  // The sink holds `this`; the destructor removes it before the members it fills are destroyed.
  m_handle = addSink([this](Entry const& e) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.push_back(e);
  });
  setThreshold(level);
  setConsoleOutput(false);
}

Capture::~Capture() {
  removeSink(m_handle);
  setThreshold(m_previousThreshold);
  setConsoleOutput(m_previousConsole);
}

std::vector<Entry> Capture::entries() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_entries;
}

bool Capture::contains(int level, std::string_view text, std::string_view category) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto const& e : m_entries) {
    if (e.level == level && e.message.find(text) != std::string::npos && (category.empty() || e.category == category))
      return true;
  }
  return false;
}

std::size_t Capture::count() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_entries.size();
}

void Capture::clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_entries.clear();
}

}  // namespace Valdoran::Log
