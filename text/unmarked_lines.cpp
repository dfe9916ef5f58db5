#include "text/unmarked_lines.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The bytes that end a run of plain text: a line end, the start of a code, a NUL.
bool stop_byte(char c) { return c == '\r' || c == '\n' || c == '[' || c == '\0'; }

// Walks the stops of a text in order and keeps the run of lines they allow.
class RunFinder {
 public:
  RunFinder(std::string_view text, std::size_t longest, int most)
      : text_(text), longest_(longest), most_(most) {}

  // A byte at `at` that may be a stop, after those taken; false once the run ends there.
  bool take(std::size_t at) {
    // The LF of the line just taken, or a byte that is no stop after all.
    if (at < run_.bytes || !stop_byte(text_[at])) return true;
    if (text_[at] != '\r' || at + 1 >= text_.size() || text_[at + 1] != '\n' ||
        at + 2 - run_.bytes > longest_) {
      return false;
    }
    run_.bytes = at + 2;
    return ++run_.lines < most_;
  }
  // No stop before `end`: false when the line being read is too long already.
  bool fits_before(std::size_t end) const {
    return end <= run_.bytes || end - run_.bytes <= longest_;
  }
  const LineRun& run() const { return run_; }

 private:
  std::string_view text_;
  std::size_t longest_;
  int most_;
  LineRun run_;
};

}  // namespace

LineRun unmarked_lines(std::string_view text, std::size_t longest, int most) {
  RunFinder finder(text, longest, most);
  if (most <= 0) return finder.run();
  std::size_t at = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: a mask of the bytes that may be stops, taken in order: the brackets
  // and every byte up to CR (NUL and LF among them, and control codes that are let pass).
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i bracket = _mm_set1_epi8('[');
  for (; at + 16 <= text.size(); at += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    const __m128i stops = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(block, cr), block),
                                       _mm_cmpeq_epi8(block, bracket));
    for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops)); mask != 0; mask &= mask - 1) {
      if (!finder.take(at + static_cast<std::size_t>(__builtin_ctz(mask)))) return finder.run();
    }
    if (!finder.fits_before(at + 16)) return finder.run();
  }
#endif
  for (; at < text.size(); ++at) {
    if (!finder.take(at)) return finder.run();
  }
  return finder.run();
}
