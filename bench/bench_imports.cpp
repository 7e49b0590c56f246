// Reading an import proposal of 10,000 items with losses: decoding the parsed
// answer into ImportProposal against nlohmann::json::parse of the same text.
// The decode should cost at most 3x the parse.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "imports/import_fixtures.h"
#include "imports/import_values.h"

namespace {

const std::string& proposalText() {
  static const std::string text =
      orvanta::imports::fixtures::largeProposal(10'000).dump();
  return text;
}

void BM_Parse(benchmark::State& state) {
  const std::string& text = proposalText();
  for (auto _ : state) {
    benchmark::DoNotOptimize(nlohmann::json::parse(text));
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(text.size()));
}

void BM_Decode(benchmark::State& state) {
  const std::string& text = proposalText();
  const nlohmann::json parsed = nlohmann::json::parse(text);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        orvanta::imports::ImportProposal::fromJson(parsed));
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(text.size()));
}

BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);

}  // namespace
