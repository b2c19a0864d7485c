#pragma once

// Every benchmark times the project's code against a yardstick: a plain loop
// of the same math written for speed in the benchmark itself (vectorised,
// with the same threads and sizes), run in the same benchmark, alternately
// with the project's code so that both see the same load on the machine.

#include <benchmark/benchmark.h>

#include <chrono>

namespace Valdoran::Bench {

/// Runs `project` and `yardstick` once each per iteration, in alternating
/// order, each timed on the wall clock. The benchmark's time is the
/// project's (manual time: register with UseManualTime()); the counters
/// "yardstick ms" and "ratio" (project time over yardstick time, both summed
/// over the iterations) say how far the project is from the yardstick.
/// Returns the project's wall seconds per iteration.
template <typename Project, typename Yardstick>
double timeAgainstYardstick(benchmark::State& state, Project&& project, Yardstick&& yardstick) {
  using Clock = std::chrono::steady_clock;
  auto const seconds = [](auto&& work) {
    auto const start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  double projectSeconds = 0.0;
  double yardstickSeconds = 0.0;
  bool yardstickFirst = false;
  for (auto _ : state) {
    double p;
    if (yardstickFirst) {
      yardstickSeconds += seconds(yardstick);
      p = seconds(project);
    } else {
      p = seconds(project);
      yardstickSeconds += seconds(yardstick);
    }
    yardstickFirst = !yardstickFirst;
    projectSeconds += p;
    state.SetIterationTime(p);
  }
  double const iterations = static_cast<double>(state.iterations());
  if (iterations > 0 && yardstickSeconds > 0.0) {
    state.counters["yardstick ms"] = 1e3 * yardstickSeconds / iterations;
    state.counters["ratio"] = projectSeconds / yardstickSeconds;
  }
  return iterations > 0 ? projectSeconds / iterations : 0.0;
}

}  // namespace Valdoran::Bench
