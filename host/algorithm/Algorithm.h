#pragma once

#include "DataList.h"
#include "OwningDataList.h"

#include "host/core/Configurable.h"
#include "host/core/Signal.h"

#include <atomic>
#include <string>

namespace Valdoran {

class Progress;

/// Base of the host's algorithms: configured through parameters, run by
/// `compute`, output handed over by `takeOutput`.
class Algorithm : public Configurable {
 public:
  /// Status values: 0 done, 1 running or failed, 3 no input, 8 cancelled.
  /// Status 2 is used by algorithms that report a recoverable error.
  enum Status : int { Success = 0, Error = 1, IncompleteInput = 2, NoInput = 3, Cancelled = 8 };

  /// What the factory knows of the algorithm it made.
  struct FactoryInfo {
    std::string id;
    std::string name;
    DataList inputs;
  };

  Algorithm() = default;
  ~Algorithm() override = default;

  virtual void compute() = 0;
  virtual OwningDataList takeOutput() { return {}; }
  virtual bool survivesDataDeletion() const { return false; }

  int status() const { return m_status.load(); }

  void setProgress(Progress* progress) { m_progress = progress; }
  Progress* progress() const { return m_progress; }

  void setFactoryInfo(FactoryInfo info) { m_factoryInfo = std::move(info); }
  FactoryInfo const& factoryInfo() const { return m_factoryInfo; }

  /// Fires when what the algorithm hands on changes in kind (a stream
  /// executor that has created its inner algorithm, say); controllers that
  /// depend on it rebuild. May fire on worker threads.
  Signal<> signalOutputChanged;

 protected:
  void setStatus(int status) { m_status.store(status); }

 private:
  std::atomic<int> m_status{Success};
  Progress* m_progress = nullptr;
  FactoryInfo m_factoryInfo;
};

}  // namespace Valdoran
