// Lines per second of the markup renderer: plain lines (the common case, one search each) and
// lines crowded with colour codes.
#include <benchmark/benchmark.h>

#include <string>

#include "text/markup.h"

namespace {

void render_lines(benchmark::State& state, const std::string& line, bool ansi) {
  MarkupColors colors{7, 0};
  RenderedLine out;
  for (auto _ : state) {
    render_markup(line, ansi, true, colors, out);
    benchmark::DoNotOptimize(out.text.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_PlainBoardLine(benchmark::State& state) {
  render_lines(state, std::string("Meeting at the club house on Friday, bring your own chairs."),
               true);
}
BENCHMARK(BM_PlainBoardLine);

void BM_PlainLongLine(benchmark::State& state) { render_lines(state, std::string(398, 'w'), true); }
BENCHMARK(BM_PlainLongLine);

void BM_ColouredBoardLine(benchmark::State& state) {
  render_lines(state, "[FC14]Sale:[FC15] two [fc10]modems[FC00], [BC01]one[BC00] [FC09]cable",
               true);
}
BENCHMARK(BM_ColouredBoardLine);

void BM_CodeHeavyLongLine(benchmark::State& state) {
  std::string line;
  const char* codes[] = {"[FC00]", "[FC09]", "[BC04]", "[FC08]", "[fc15]", "[BC00]"};
  for (int i = 0; line.size() + 6 <= 398; ++i) line += codes[i % 6];
  render_lines(state, line, state.range(0) != 0);
}
BENCHMARK(BM_CodeHeavyLongLine)->Arg(1)->Arg(0);

}  // namespace
