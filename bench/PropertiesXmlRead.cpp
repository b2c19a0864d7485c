// Reading a stored properties document of n parameters (as the settings
// store and the data components do): the whole read, XML parse and tree,
// against the XML parse alone, its yardstick. The ratio stays flat as n
// grows when filling the tree is linear; it grew with n while every
// parameter was looked up by a walk over the ones before it.

#include "host/core/Properties.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <chrono>
#include <map>
#include <string>

namespace {

using namespace Valdoran;

std::string const& document(int parameters) {
  static std::map<int, std::string> documents;
  std::string& text = documents[parameters];
  if (text.empty()) {
    text = "<properties name=\"many\">";
    for (int i = 0; i < parameters; ++i)
      text += "<param name=\"p" + std::to_string(i) + "\" default=\"0\" type=\"1\">" + std::to_string(i) + "</param>";
    text += "</properties>";
  }
  return text;
}

/// Seconds per parse of the yardstick, by number of parameters.
std::map<int, double> g_parseSeconds;

template <typename Work>
double secondsPerIteration(benchmark::State& state, Work&& work) {
  double seconds = 0.0;
  for (auto _ : state) {
    auto const start = std::chrono::steady_clock::now();
    work();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  return seconds / static_cast<double>(state.iterations());
}

void parseOnly(benchmark::State& state) {
  std::string const& text = document(static_cast<int>(state.range(0)));
  g_parseSeconds[static_cast<int>(state.range(0))] = secondsPerIteration(state, [&] {
    pugi::xml_document xml;
    benchmark::DoNotOptimize(xml.load_string(text.c_str()));
  });
}

void read(benchmark::State& state) {
  int const parameters = static_cast<int>(state.range(0));
  std::string const& text = document(parameters);
  double const seconds = secondsPerIteration(state, [&] { benchmark::DoNotOptimize(Properties::fromXml(text)); });
  state.SetComplexityN(state.range(0));
  if (g_parseSeconds[parameters] > 0.0) state.counters["ratio to parse"] = seconds / g_parseSeconds[parameters];
}

// The yardstick runs first for every size.
BENCHMARK(parseOnly)->Name("PropertiesXmlRead/parseOnly")->RangeMultiplier(4)->Range(1 << 10, 1 << 18)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(read)->Name("PropertiesXmlRead/read")->RangeMultiplier(4)->Range(1 << 10, 1 << 18)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
