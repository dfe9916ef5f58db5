// Lines per second through the console's screen as the door shows a long text: each line, then
// the status line's room for the next one, or pages of lines in one call, the room made before
// each; the screen kept until a look (nobody watching) and written at once.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/text_screen.h"

namespace {

void BM_LineUnderTheStatusLine(benchmark::State& state) {
  TextScreen screen;
  screen.set_deferred(state.range(0) != 0);
  std::string replies;
  const std::string line =
      "000123 The quick brown fox jumps over the lazy dog while the board fills up. \r\n";
  const std::string status(TextScreen::columns, 'S');
  for (auto _ : state) {
    screen.write(line, replies);
    screen.scroll_under_bottom_row(status, 0x1F, 0x0F);
  }
  benchmark::DoNotOptimize(screen.cursor_row());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_LineUnderTheStatusLine)->ArgName("kept")->Arg(1)->Arg(0);

void BM_PageUnderTheStatusLine(benchmark::State& state) {
  TextScreen screen;
  screen.set_deferred(state.range(0) != 0);
  std::string replies;
  std::string page;
  constexpr int lines = 23;
  for (int line = 0; line < lines; ++line) {
    page += "000123 The quick brown fox jumps over the lazy dog while the board fills up. \r\n";
  }
  const std::string status(TextScreen::columns, 'S');
  for (auto _ : state) screen.write_lines_under_bottom_row(page, status, 0x1F, 0x0F, replies);
  benchmark::DoNotOptimize(screen.cursor_row());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * lines);
}
BENCHMARK(BM_PageUnderTheStatusLine)->ArgName("kept")->Arg(1)->Arg(0);

}  // namespace
