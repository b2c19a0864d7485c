#pragma once

#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace Valdoran {

/// The host's log. Messages carry a level (0 trace .. 4 error) and a category
/// (usually the class name). Callers ask `isAccepted` first so that a message
/// is only built when somebody will read it; `VALDORAN_LOG` does both steps.
namespace Log {

enum Level : int { Trace = 0, Debug = 1, Info = 2, Warning = 3, Error = 4 };

struct Entry {
  int level;
  std::string category;
  std::string message;
};

using Sink = std::function<void(Entry const&)>;

/// True when a message of this level and category would reach a sink.
bool isAccepted(int level, std::string_view category);

/// Hands the message to every sink. `file` and `line` locate the call site
/// when known ("" and -1 otherwise).
void log(int level, std::string_view category, std::string_view message, std::string_view file = "", int line = -1);

/// Lowest level that is accepted. The default is Info, or the value of the
/// environment variable VALDORAN_LOG_LEVEL when it is set.
int threshold();
void setThreshold(int level);

/// Adds a sink; returns a handle for `removeSink`. The default sink writes to
/// standard error and can be silenced with `setConsoleOutput(false)`.
int addSink(Sink sink);
void removeSink(int handle);
void setConsoleOutput(bool enabled);

/// Collects the entries logged while it lives. Lowers the threshold to the
/// given level for its lifetime so that tests see every message they expect.
class Capture {
 public:
  explicit Capture(int level = Trace);
  ~Capture();
  Capture(Capture const&) = delete;
  Capture& operator=(Capture const&) = delete;

  std::vector<Entry> entries() const;
  /// True when an entry of this level contains `text` (category ignored when empty).
  bool contains(int level, std::string_view text, std::string_view category = {}) const;
  std::size_t count() const;
  void clear();

 private:
  mutable std::mutex m_mutex;
  std::vector<Entry> m_entries;
  int m_handle;
  int m_previousThreshold;
  bool m_previousConsole;
};

}  // namespace Log
}  // namespace Valdoran

/// Logs `expr` (anything that streams into std::ostream) when accepted.
#define VALDORAN_LOG(level, category, expr)                                       \
  do {                                                                           \
    if (::Valdoran::Log::isAccepted((level), (category))) {                      \
      std::ostringstream valdoranLogStream_;                                     \
      valdoranLogStream_ << expr;                                                \
      ::Valdoran::Log::log((level), (category), valdoranLogStream_.str(), "", -1); \
    }                                                                            \
  } while (false)
