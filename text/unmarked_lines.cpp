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

  // The stop at `at`, the next one after those taken; false once the run ends.
  bool take(std::size_t at) {
    if (at < run_.bytes) return true;  // the LF of the line just taken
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
  // Sixteen bytes at a time: a mask of the stops among them, taken in order.
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i bracket = _mm_set1_epi8('[');
  const __m128i zero = _mm_setzero_si128();
  for (; at + 16 <= text.size(); at += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    const __m128i stops =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, lf)),
                     _mm_or_si128(_mm_cmpeq_epi8(block, bracket), _mm_cmpeq_epi8(block, zero)));
    for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops)); mask != 0; mask &= mask - 1) {
      if (!finder.take(at + static_cast<std::size_t>(__builtin_ctz(mask)))) return finder.run();
    }
    if (!finder.fits_before(at + 16)) return finder.run();
  }
#endif
  for (; at < text.size(); ++at) {
    if (stop_byte(text[at]) && !finder.take(at)) return finder.run();
  }
  return finder.run();
}
