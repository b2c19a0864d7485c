#pragma once

// Every benchmark times the project's code against a yardstick: a plain loop
// of the same math written for speed in the benchmark itself (vectorised,
// with the same threads and sizes), run in the same benchmark, alternately
// with the project's code so that both see the same load on the machine.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <limits>

namespace Valdoran::Bench {

/// Runs `project` and `yardstick` once each per iteration, in alternating
/// order, each timed on the wall clock. The benchmark's time is the
/// project's (manual time: register with UseManualTime()); the counters
/// "yardstick ms" and "ratio" (project time over yardstick time, both summed
/// over the iterations) say how far the project is from the yardstick;
/// "fastest ratio" is that of the fastest run of each. On a loaded machine a
/// short run may wait for a preempted thread, which adds the same delay to
/// both sides and draws the mean ratio towards 1; the fastest runs show
/// their speed without it.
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
  double fastestProject = std::numeric_limits<double>::infinity();
  double fastestYardstick = std::numeric_limits<double>::infinity();
  bool yardstickFirst = false;
  for (auto _ : state) {
    double p;
    double y;
    if (yardstickFirst) {
      y = seconds(yardstick);
      p = seconds(project);
    } else {
      p = seconds(project);
      y = seconds(yardstick);
    }
    yardstickFirst = !yardstickFirst;
    projectSeconds += p;
    yardstickSeconds += y;
    fastestProject = std::min(fastestProject, p);
    fastestYardstick = std::min(fastestYardstick, y);
    state.SetIterationTime(p);
  }
  double const iterations = static_cast<double>(state.iterations());
  if (iterations > 0 && yardstickSeconds > 0.0) {
    state.counters["yardstick ms"] = 1e3 * yardstickSeconds / iterations;
    state.counters["ratio"] = projectSeconds / yardstickSeconds;
    state.counters["fastest ratio"] = fastestProject / fastestYardstick;
  }
  return iterations > 0 ? projectSeconds / iterations : 0.0;
}

}  // namespace Valdoran::Bench
