/*
 * Adds and lists tasks under a mutex; each task lives on the heap, so the pointers handed out stay
 * valid as the list grows.
 */
#include "Progress.h"

namespace Valdoran {

Progress::Task* Progress::addTask(std::string name, int steps) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_tasks.push_back(std::make_unique<Task>(std::move(name), steps));
  return m_tasks.back().get();
}

std::vector<Progress::Task*> Progress::tasks() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<Task*> out;
  for (auto const& t : m_tasks) out.push_back(t.get());
  return out;
}

}  // namespace Valdoran
