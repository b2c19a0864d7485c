#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Valdoran {

/// Progress reporting of long computations. An algorithm adds a task with a
/// number of steps and advances it; the user interface (or a test) may cancel
/// it, which the algorithm notices at its next step.
class Progress {
 public:
  class Task {
   public:
    Task(std::string name, int steps) : m_name(std::move(name)), m_steps(steps) {}

    std::string const& name() const { return m_name; }
    int steps() const { return m_steps; }
    int currentStep() const { return m_current.load(); }
    void setCurrentStep(int step) { m_current.store(step); }
    void incrementStep() { ++m_current; }

    void cancel() { m_cancelled.store(true); }
    bool wasCancelled() const { return m_cancelled.load(); }

   private:
    std::string m_name;
    int m_steps;
    std::atomic<int> m_current{0};
    std::atomic<bool> m_cancelled{false};
  };

  virtual ~Progress() = default;

  /// Adds a task; the progress object keeps it for as long as it lives.
  Task* addTask(std::string name, int steps);
  /// Tasks added so far, oldest first.
  std::vector<Task*> tasks() const;

 private:
  mutable std::mutex m_mutex;
  std::vector<std::unique_ptr<Task>> m_tasks;
};

}  // namespace Valdoran
