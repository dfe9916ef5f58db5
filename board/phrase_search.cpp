#include "board/phrase_search.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "board/board_session.h"
#include "door/text_util.h"

namespace {

char fold(char c) { return upper_char(c); }

bool holds_bracket(std::string_view text) {
  return std::memchr(text.data(), '[', text.size()) != nullptr;
}

// `text` at `at` reads `word` (upper case) in either case.
bool reads_at(std::string_view text, std::size_t at, std::string_view word) {
  if (at + word.size() > text.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (fold(text[at + i]) != word[i]) return false;
  }
  return true;
}

// The part of a line that rendering keeps: everything before its first [COMMENT].
std::string_view before_comment(std::string_view line) {
  for (std::size_t at = line.find('['); at != std::string_view::npos; at = line.find('[', at + 1)) {
    if (reads_at(line, at, "[COMMENT]")) return line.substr(0, at);
  }
  return line;
}

// What rendering a line does to the colour numbers: -1 leaves one as it was.
struct ColourEffect {
  int fg = -1;
  int bg = -1;
};

// Works out the colours that rendering `text` (a line cut at its comment) leaves, for a line in
// which every '[' opens a colour code. Such a line renders as its codes replaced where they
// stand: no code can come into being by joining text, so the colours are those of the highest
// code of each kind ([FC08] sets none). False for any other line.
bool plain_codes_effect(std::string_view text, ColourEffect& effect) {
  effect = {};
  for (std::size_t at = text.find('['); at != std::string_view::npos; at = text.find('[', at + 1)) {
    if (at + 6 > text.size() || text[at + 5] != ']' || fold(text[at + 2]) != 'C') return false;
    const char kind = fold(text[at + 1]);
    const char tens = text[at + 3];
    const char units = text[at + 4];
    if (tens < '0' || tens > '9' || units < '0' || units > '9') return false;
    const int number = (tens - '0') * 10 + (units - '0');
    if (kind == 'F' && number <= 15) {
      if (number != 8) effect.fg = std::max(effect.fg, number);
    } else if (kind == 'B' && number <= 7) {
      effect.bg = std::max(effect.bg, number);
    } else {
      return false;
    }
  }
  return true;
}

// The characters that colour sequences put into a rendered line's upper-case copy.
bool sequence_char(char c) {
  return c == '\x1b' || c == '[' || c == ';' || c == 'M' || (c >= '0' && c <= '9');
}

char lower_of(char upper) {
  return upper >= 'A' && upper <= 'Z' ? static_cast<char>(upper + 32) : upper;
}

// `text` holds `upper` (folded) in either case.
bool holds_either_case(std::string_view text, char upper) {
  const char lower = lower_of(upper);
  return std::memchr(text.data(), upper, text.size()) != nullptr ||
         (lower != upper && std::memchr(text.data(), lower, text.size()) != nullptr);
}

// Rough frequency rank in board text; the rarest character of a phrase is looked for first.
int commonness(char c) {
  static constexpr std::string_view by_frequency = " ETAOINSHRDLCUMWFGYPBVKJXQZ";
  const std::size_t rank = by_frequency.find(c);
  return rank == std::string_view::npos ? 0 : static_cast<int>(by_frequency.size() - rank);
}

// What a code can start with in a record: "[F" for a foreground code, "[B" for a background one
// and "[FC08]", whose removal can join a background code.
struct CodeStarts {
  bool fg;
  bool bg;
};

bool code_start_at(const char* bytes, std::size_t size, std::size_t at, CodeStarts wanted) {
  if (bytes[at] != '[' || at + 1 >= size) return false;
  const char next = fold(bytes[at + 1]);
  if (wanted.fg && next == 'F') return true;
  if (!wanted.bg) return false;
  return next == 'B' || (at + 5 < size && bytes[at + 4] == '8' && bytes[at + 5] == ']');
}

#if defined(__x86_64__)
bool has_avx2() {
  static const bool supported = __builtin_cpu_supports("avx2") != 0;
  return supported && board_session.search.widest_allowed >= VectorWidth::narrow;
}

bool has_avx512() {
  static const bool supported = __builtin_cpu_supports("avx512bw") != 0;
  return supported && board_session.search.widest_allowed >= VectorWidth::wide;
}

__attribute__((target("avx2"))) inline __m256i load32(const char* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// The places among the 32 from `at` where a code that is wanted may start.
__attribute__((target("avx2"))) uint32_t code_start_mask(const char* at, CodeStarts wanted) {
  const __m256i bracket = _mm256_cmpeq_epi8(load32(at), _mm256_set1_epi8('['));
  const __m256i next = _mm256_or_si256(load32(at + 1), _mm256_set1_epi8(0x20));
  __m256i kinds = _mm256_setzero_si256();
  if (wanted.fg) kinds = _mm256_cmpeq_epi8(next, _mm256_set1_epi8('f'));
  if (wanted.bg) {
    const __m256i grey = _mm256_and_si256(_mm256_cmpeq_epi8(load32(at + 4), _mm256_set1_epi8('8')),
                                          _mm256_cmpeq_epi8(load32(at + 5), _mm256_set1_epi8(']')));
    kinds = _mm256_or_si256(kinds, _mm256_cmpeq_epi8(next, _mm256_set1_epi8('b')));
    kinds = _mm256_or_si256(kinds, grey);
  }
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(bracket, kinds)));
}

// code_start_mask for the 64 places from `at`, and first whether any of the 256 from `at` holds
// a bracket at all (most stretches of board text hold none).
__attribute__((target("avx512bw"))) uint64_t code_start_mask_wide(const char* at,
                                                                  CodeStarts wanted) {
  const __mmask64 bracket = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(at), _mm512_set1_epi8('['));
  if (bracket == 0) return 0;
  const __m512i next = _mm512_or_si512(_mm512_loadu_si512(at + 1), _mm512_set1_epi8(0x20));
  __mmask64 kinds = 0;
  if (wanted.fg) kinds = _mm512_cmpeq_epi8_mask(next, _mm512_set1_epi8('f'));
  if (wanted.bg) {
    const __mmask64 grey = _mm512_mask_cmpeq_epi8_mask(
        _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(at + 4), _mm512_set1_epi8('8')),
        _mm512_loadu_si512(at + 5), _mm512_set1_epi8(']'));
    kinds |= _mm512_cmpeq_epi8_mask(next, _mm512_set1_epi8('b')) | grey;
  }
  return static_cast<uint64_t>(bracket & kinds);
}

__attribute__((target("avx512bw"))) bool brackets_in_256(const char* at) {
  const __m512i bracket = _mm512_set1_epi8('[');
  const __mmask64 any = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(at), bracket) |
                        _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(at + 64), bracket) |
                        _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(at + 128), bracket) |
                        _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(at + 192), bracket);
  return any != 0;
}
#endif

// The last place before `end` and at or after `begin` where a wanted code may start; `end` when
// there is none.
std::size_t last_code_start(const char* bytes, std::size_t size, std::size_t begin, std::size_t end,
                            CodeStarts wanted) {
  std::size_t at = end;
  // The last few places, whose codes would reach past the bytes, one by one.
  while (at > begin && at + 5 > size) {
    --at;
    if (code_start_at(bytes, size, at, wanted)) return at;
  }
#if defined(__x86_64__)
  if (has_avx512()) {
    // Stretches of 256 from the end, those without a bracket passed over at once, then blocks
    // of 64; each looks up to five bytes past its end.
    while (at >= begin + 256) {
      at -= 256;
      if (!brackets_in_256(bytes + at)) continue;
      for (std::size_t block = 4; block-- > 0;) {
        const std::size_t from = at + 64 * block;
        if (const uint64_t mask = code_start_mask_wide(bytes + from, wanted)) {
          return from + 63 - static_cast<std::size_t>(__builtin_clzll(mask));
        }
      }
    }
    while (at >= begin + 64) {
      at -= 64;
      if (const uint64_t mask = code_start_mask_wide(bytes + at, wanted)) {
        return at + 63 - static_cast<std::size_t>(__builtin_clzll(mask));
      }
    }
  }
  if (has_avx2()) {
    // Blocks of 32 from the end; each looks up to five bytes past its end.
    while (at >= begin + 32) {
      at -= 32;
      if (const uint32_t mask = code_start_mask(bytes + at, wanted)) {
        return at + 31 - static_cast<std::size_t>(__builtin_clz(mask));
      }
    }
  }
#endif
  while (at > begin) {
    --at;
    if (code_start_at(bytes, size, at, wanted)) return at;
  }
  return end;
}

// The first place at or after `begin` and before `end` where a wanted code may start; `end`
// when there is none.
std::size_t first_code_start(const char* bytes, std::size_t size, std::size_t begin,
                             std::size_t end, CodeStarts wanted) {
  std::size_t at = begin;
#if defined(__x86_64__)
  if (has_avx512()) {
    for (; at + 256 <= end && at + 256 + 5 <= size; at += 256) {
      if (!brackets_in_256(bytes + at)) continue;
      for (std::size_t block = 0; block < 4; ++block) {
        const std::size_t from = at + 64 * block;
        if (const uint64_t mask = code_start_mask_wide(bytes + from, wanted)) {
          return from + static_cast<std::size_t>(__builtin_ctzll(mask));
        }
      }
    }
    for (; at + 64 <= end && at + 64 + 5 <= size; at += 64) {
      if (const uint64_t mask = code_start_mask_wide(bytes + at, wanted)) {
        return at + static_cast<std::size_t>(__builtin_ctzll(mask));
      }
    }
  }
  if (has_avx2()) {
    for (; at + 32 <= end && at + 32 + 5 <= size; at += 32) {
      if (const uint32_t mask = code_start_mask(bytes + at, wanted)) {
        return at + static_cast<std::size_t>(__builtin_ctz(mask));
      }
    }
  }
#endif
  for (; at < end; ++at) {
    if (code_start_at(bytes, size, at, wanted)) return at;
  }
  return end;
}

// The colours rendering `line` sets, found without rendering when its codes are plain.
ColourEffect effect_of(std::string_view line, bool ansi) {
  const std::string_view kept = before_comment(line);
  ColourEffect effect;
  if (!holds_bracket(kept) || plain_codes_effect(kept, effect)) return effect;
  MarkupColors colors{-1, -1};
  RenderedLine rendered;
  render_markup(line, ansi, false, colors, rendered);
  return {colors.fg, colors.bg};
}

// Places [from, to) of a batch.
struct Span {
  std::size_t from;
  std::size_t to;
};

// The colour of one kind (the background's, or the foreground's) that rendering the records
// whose places are [low, high) leaves, rendered in their order or, with `backwards`, from the
// last down; -1 when none of them sets one. Codes of that kind start only at places in the
// `count` `spans`, which lie apart and in order.
int colour_left(const BoardRecord* records, std::size_t low, std::size_t high, bool backwards,
                bool background, bool ansi, const Span* spans, std::size_t count) {
  // Only the record rendered last that sets the colour decides it: look for it from that end.
  const char* bytes = records[0].text;
  const std::size_t size = high;
  const CodeStarts wanted{!background, background};
  for (std::size_t k = 0; k < count; ++k) {
    const Span& span = spans[backwards ? k : count - 1 - k];
    std::size_t from = std::max(low, span.from);
    std::size_t to = std::min(high, span.to);
    while (from < to) {
      const std::size_t at = backwards ? first_code_start(bytes, size, from, to, wanted)
                                       : last_code_start(bytes, size, from, to, wanted);
      if (at == to) break;
      const std::size_t record = at / sizeof(BoardRecord);
      const ColourEffect effect = effect_of(record_line(records[record]), ansi);
      const int number = background ? effect.bg : effect.fg;
      if (number >= 0) return number;
      if (backwards) {
        from = low = (record + 1) * sizeof(BoardRecord);
      } else {
        to = high = record * sizeof(BoardRecord);
      }
    }
  }
  return -1;
}

}  // namespace

PhraseSearch::PhraseSearch(std::string phrase, bool ansi)
    : phrase_(std::move(phrase)), ansi_(ansi) {
  for (std::size_t i = 0; i < phrase_.size(); ++i) {
    if (commonness(phrase_[i]) < commonness(phrase_[key_at_])) key_at_ = i;
    if (sequence_char(phrase_[i])) continue;
    own_chars_ += phrase_[i];
    if (own_key_ == 0 || commonness(phrase_[i]) < commonness(own_key_)) own_key_ = phrase_[i];
  }
  if (!phrase_.empty()) {
    key_upper_ = phrase_[key_at_];
    key_lower_ = lower_of(key_upper_);
  }
  // A colour sequence holds none of the stretch's characters, so wherever rendering keeps the
  // text's characters where they stand (no code is taken out without a sequence in its place),
  // a line can hold the phrase only where its raw text holds the stretch.
  for (std::size_t at = 0; at < phrase_.size();) {
    std::size_t end = at;
    while (end < phrase_.size() && !sequence_char(phrase_[end])) ++end;
    if (end - at > stretch_.size()) stretch_ = phrase_.substr(at, end - at);
    at = end + 1;
  }
  std::vector<std::size_t> places(stretch_.size());
  for (std::size_t i = 0; i < places.size(); ++i) places[i] = i;
  std::stable_sort(places.begin(), places.end(), [this](std::size_t a, std::size_t b) {
    return commonness(stretch_[a]) < commonness(stretch_[b]);
  });
  probe_count_ = std::min<std::size_t>(places.size(), 2);
  std::copy_n(places.begin(), probe_count_, probes_);
  // A third probe at the end of the stretch farthest from the two: text that holds the phrase's
  // letters in other words and orders rarely holds all three at the phrase's distances.
  if (stretch_.size() >= 3) {
    const auto nearest = [this](std::size_t place) {
      return std::min(place > probes_[0] ? place - probes_[0] : probes_[0] - place,
                      place > probes_[1] ? place - probes_[1] : probes_[1] - place);
    };
    const std::size_t last = stretch_.size() - 1;
    probes_[probe_count_++] = nearest(0) >= nearest(last) ? 0 : last;
  }
  blockwise_ = ansi_ && !stretch_.empty();
}

bool PhraseSearch::held_by(std::string_view text) const {
  if (phrase_.empty()) return true;
  if (text.size() < phrase_.size()) return false;
  // The key character can stand only where a whole phrase around it fits: its candidates lie
  // in the span from key_at_ to key_at_ + (size - phrase size), and each one's phrase starts
  // key_at_ before it.
  const std::size_t span = text.size() - phrase_.size() + 1;
  const char keys[2] = {key_upper_, key_lower_};
  for (const char key : std::string_view(keys, key_lower_ == key_upper_ ? 1 : 2)) {
    const char* from = text.data() + key_at_;
    const char* const end = from + span;
    while (from < end) {
      const auto* hit =
          static_cast<const char*>(std::memchr(from, key, static_cast<std::size_t>(end - from)));
      if (hit == nullptr) break;
      if (reads_at(std::string_view(hit - key_at_, phrase_.size()), 0, phrase_)) return true;
      from = hit + 1;
    }
  }
  return false;
}

bool PhraseSearch::may_be_held_after_rendering(std::string_view text) const {
  // Rendering takes characters out and puts colour sequences in, so the phrase's other
  // characters must all come from the text, in their order. Most lines fail on the rarest of
  // those characters, found without folding each byte.
  if (own_key_ != 0 && !holds_either_case(text, own_key_)) return false;
  std::size_t at = 0;
  for (const char c : own_chars_) {
    while (at < text.size() && fold(text[at]) != c) ++at;
    if (at == text.size()) return false;
    ++at;
  }
  return true;
}

bool PhraseSearch::holds(std::string_view line, MarkupColors& colors,
                         RenderedLine& rendered) const {
  const std::string_view kept = holds_bracket(line) ? before_comment(line) : line;
  if (!holds_bracket(kept)) {
    // No code is left: the line renders as itself.
    if (!held_by(kept)) return false;
  } else if (ColourEffect effect;
             plain_codes_effect(kept, effect) && !may_be_held_after_rendering(kept)) {
    if (effect.fg >= 0) colors.fg = effect.fg;
    if (effect.bg >= 0) colors.bg = effect.bg;
    return false;
  }
  render_markup(line, ansi_, false, colors, rendered);
  return rendered.upper.find(phrase_) != std::string::npos;
}

std::string_view record_line(const BoardRecord& record) {
  std::size_t length = strnlen(record.text, sizeof record.text);
  if (const void* lf = std::memchr(record.text, '\n', length)) {
    length = static_cast<std::size_t>(static_cast<const char*>(lf) - record.text);
  }
  if (const void* cr = std::memchr(record.text, '\r', length)) {
    length = static_cast<std::size_t>(static_cast<const char*>(cr) - record.text);
  }
  return {record.text, length};
}

void PhraseSearch::choose_probes(const char* bytes, std::size_t size) const {
  // A sample of 8 kB: its places that hold each of the stretch's characters, a bit each, in
  // words of 64 places, with two words of none after them for the probes' offsets.
  constexpr std::size_t sample_words = 128;
  const std::size_t words = std::min(size / 64, sample_words);
  if (probes_chosen_ || words < sample_words / 2 || probe_count_ < 2) return;
  probes_chosen_ = true;
  const std::size_t stride = words + 2;
  std::vector<uint64_t> held(stretch_.size() * stride, 0);
  for (std::size_t i = 0; i < stretch_.size(); ++i) {
    uint64_t* bits = &held[i * stride];
    const std::size_t same = stretch_.find(stretch_[i]);
    if (same < i) {
      std::copy_n(&held[same * stride], stride, bits);
      continue;
    }
    for (std::size_t at = 0; at < words * 64; ++at) {
      bits[at / 64] |= uint64_t{fold(bytes[at]) == stretch_[i]} << (at % 64);
    }
  }
  // Where place i of the stretch holds its character, as the places of the phrase's start.
  const auto from_start = [&](std::size_t i, std::size_t word) {
    const uint64_t* bits = &held[i * stride + i / 64 + word];
    const unsigned shift = i % 64;
    return shift == 0 ? bits[0] : (bits[0] >> shift) | (bits[1] << (64 - shift));
  };
  // What the first `count` probes at `set` let through: words, then places.
  const auto let_through = [&](const std::size_t* set, std::size_t count) {
    std::pair<std::size_t, std::size_t> through{0, 0};
    for (std::size_t word = 0; word < words; ++word) {
      uint64_t bits = from_start(set[0], word);
      for (std::size_t k = 1; k < count; ++k) bits &= from_start(set[k], word);
      through.first += bits != 0;
      through.second += static_cast<std::size_t>(__builtin_popcountll(bits));
    }
    return through;
  };
  // Probes are added one at a time, each the place that with those kept lets least through;
  // ties keep the rarer character in most text.
  std::vector<std::size_t> order(stretch_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
    return commonness(stretch_[a]) < commonness(stretch_[b]);
  });
  std::size_t chosen[max_probes] = {};
  std::pair<std::size_t, std::size_t> through;
  const auto add_probe = [&](std::size_t kept) {
    through = {SIZE_MAX, SIZE_MAX};
    std::size_t best = 0;
    for (const std::size_t place : order) {
      if (std::find(chosen, chosen + kept, place) != chosen + kept) continue;
      chosen[kept] = place;
      if (const auto with = let_through(chosen, kept + 1); with < through) {
        through = with;
        best = place;
      }
    }
    chosen[kept] = best;
  };
  std::size_t kept = 0;
  for (; kept < probe_count_; ++kept) add_probe(kept);
  // Where the sample lets through no fewer, the probes of the rarer letters stay: a sample
  // that several sets never let through says little of which lets least through elsewhere.
  if (const auto before = let_through(probes_, probe_count_); !(through < before)) {
    std::copy_n(probes_, probe_count_, chosen);
    through = before;
  }
  // A fourth where they still let more than one word in 64 through.
  if (kept < std::min(stretch_.size(), max_probes) && through.first * 64 > words) {
    add_probe(kept++);
  }
  probe_count_ = kept;
  std::copy_n(chosen, probe_count_, probes_);
}

bool PhraseSearch::candidate_at(const char* bytes, std::size_t size, std::size_t at) const {
  const std::string_view rest(bytes + at, size - at);
  return reads_at(rest, 0, stretch_) || reads_at(rest, 0, "[FC08]");
}

namespace {

#if defined(__x86_64__)
struct Probe {
  std::size_t offset;
  char folded;  // compared with the byte OR 0x20 for a letter, else with the byte itself
  char mask;
};

// Notes that the step of `width` places from `place` was looked at for background codes, and
// whether one may start in it or in the four places after it.
inline void note_step(BackgroundSeen& seen, std::size_t place, std::size_t width, bool flagged) {
  seen.clear_to = place + width;
  seen.maybe_from = std::min(seen.maybe_from, flagged ? place : SIZE_MAX);
  seen.maybe_to = flagged ? place + width + 4 : seen.maybe_to;
}

// The places among the 32 from `block` where the probes all match or an [FC08] may stand.
template <std::size_t count>
__attribute__((target("avx2"), always_inline)) inline __m256i narrow_places(
    const char* block, const __m256i* wanted, const __m256i* masks, const std::size_t* offsets) {
  __m256i found =
      _mm256_cmpeq_epi8(_mm256_or_si256(load32(block + offsets[0]), masks[0]), wanted[0]);
  for (std::size_t i = 1; i < count; ++i) {
    found = _mm256_and_si256(
        found, _mm256_cmpeq_epi8(_mm256_or_si256(load32(block + offsets[i]), masks[i]), wanted[i]));
  }
  const __m256i grey =
      _mm256_and_si256(_mm256_cmpeq_epi8(load32(block + 4), _mm256_set1_epi8('8')),
                       _mm256_cmpeq_epi8(load32(block + 5), _mm256_set1_epi8(']')));
  return _mm256_or_si256(found, grey);
}

// The places among the 32 from `block` where all `n` of `every` match or an [FC08] may stand:
// a block where the probes matched is looked at again with every character of the stretch, so
// that few places are left to confirm one by one.
__attribute__((target("avx2"))) uint32_t narrow_refined(const char* block, const Probe* every,
                                                        std::size_t n) {
  __m256i found = _mm256_set1_epi8(-1);
  for (std::size_t i = 0; i < n; ++i) {
    const __m256i folded =
        _mm256_or_si256(load32(block + every[i].offset), _mm256_set1_epi8(every[i].mask));
    found = _mm256_and_si256(found, _mm256_cmpeq_epi8(folded, _mm256_set1_epi8(every[i].folded)));
  }
  const __m256i grey =
      _mm256_and_si256(_mm256_cmpeq_epi8(load32(block + 4), _mm256_set1_epi8('8')),
                       _mm256_cmpeq_epi8(load32(block + 5), _mm256_set1_epi8(']')));
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(found, grey)));
}

// Looks from `at` for a place where the `count` probes all match or an [FC08] may stand, for
// places whose probes and whose [FC08] lie inside the bytes, and stops at the first one `check`
// confirms: true with `at` there, or false with `at` at the first place it did not look at.
// Four blocks of 32 places are looked at together, and only a block where some place may hold
// the phrase one by one.
template <std::size_t count, typename Check>
__attribute__((target("avx2"))) bool scan_blocks(const char* bytes, std::size_t size,
                                                 std::size_t& at, const Probe* probes,
                                                 const Probe* every, std::size_t n,
                                                 std::size_t reach, Check check) {
  static_assert(count >= 1 && count <= 4);
  __m256i wanted[count];
  __m256i masks[count];
  std::size_t offsets[count];
  for (std::size_t i = 0; i < count; ++i) {
    wanted[i] = _mm256_set1_epi8(probes[i].folded);
    masks[i] = _mm256_set1_epi8(probes[i].mask);
    offsets[i] = probes[i].offset;
  }
  const auto confirmed = [&](std::size_t place, uint32_t mask) {
    while (mask != 0) {
      const std::size_t hit = place + static_cast<std::size_t>(__builtin_ctz(mask));
      if (check(hit)) {
        at = hit;
        return true;
      }
      mask &= mask - 1;
    }
    return false;
  };
  std::size_t place = at;
  for (; place + 4 * 32 + reach <= size; place += 4 * 32) {
    const char* block = bytes + place;
    const __m256i a = narrow_places<count>(block, wanted, masks, offsets);
    const __m256i b = narrow_places<count>(block + 32, wanted, masks, offsets);
    const __m256i c = narrow_places<count>(block + 64, wanted, masks, offsets);
    const __m256i d = narrow_places<count>(block + 96, wanted, masks, offsets);
    const __m256i any = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
    if (_mm256_testz_si256(any, any)) continue;
    const __m256i blocks[4] = {a, b, c, d};
    for (std::size_t i = 0; i < 4; ++i) {
      if (_mm256_testz_si256(blocks[i], blocks[i])) continue;
      if (confirmed(place + 32 * i, narrow_refined(block + 32 * i, every, n))) {
        return true;
      }
    }
  }
  for (; place + 32 + reach <= size; place += 32) {
    const __m256i found = narrow_places<count>(bytes + place, wanted, masks, offsets);
    if (!_mm256_testz_si256(found, found) &&
        confirmed(place, narrow_refined(bytes + place, every, n))) {
      return true;
    }
  }
  at = place;
  return false;
}

// The three-way logic of (a ^ b) | c and of (a | b) ^ c, from the truth tables of a, b and c.
constexpr int table_a = 0xf0;
constexpr int table_b = 0xcc;
constexpr int table_c = 0xaa;
constexpr int xor_or = (table_a ^ table_b) | table_c;
constexpr int or_xor = (table_a | table_b) ^ table_c;

// narrow_places for the 64 places from `block`; on the way `codes` gets a zero byte where an
// "8]" or a "[B" stands four places on, from where a background code may start.
template <std::size_t count>
__attribute__((target("avx512bw"), always_inline)) inline uint64_t wide_places(
    const char* block, const __m512i* wanted, const __m512i* masks, const std::size_t* offsets,
    __m512i& codes) {
  // Zero where every probe matches.
  __m512i off = _mm512_ternarylogic_epi32(_mm512_loadu_si512(block + offsets[0]), masks[0],
                                          wanted[0], or_xor);
  for (std::size_t i = 1; i < count; ++i) {
    off = _mm512_or_si512(off, _mm512_ternarylogic_epi32(_mm512_loadu_si512(block + offsets[i]),
                                                         masks[i], wanted[i], or_xor));
  }
  // Bytes that are zero where an "8]" stands four places on, and where a "[B" does.
  const __m512i fourth = _mm512_loadu_si512(block + 4);
  const __m512i fifth = _mm512_loadu_si512(block + 5);
  const __m512i off_grey = _mm512_ternarylogic_epi32(
      fifth, _mm512_set1_epi8(']'), _mm512_xor_si512(fourth, _mm512_set1_epi8('8')), xor_or);
  const __m512i off_b =
      _mm512_ternarylogic_epi32(fifth, _mm512_set1_epi8(0x20), _mm512_set1_epi8('b'), or_xor);
  const __m512i off_code = _mm512_ternarylogic_epi32(fourth, _mm512_set1_epi8('['), off_b, xor_or);
  codes = _mm512_min_epu8(codes, _mm512_min_epu8(off_grey, off_code));
  const __m512i off_place = _mm512_min_epu8(off, off_grey);
  return static_cast<uint64_t>(_mm512_testn_epi8_mask(off_place, off_place));
}

// narrow_refined for the 64 places from `block`.
__attribute__((target("avx512bw"))) uint64_t wide_refined(const char* block, const Probe* every,
                                                          std::size_t n) {
  __mmask64 found = ~__mmask64{0};
  for (std::size_t i = 0; i < n; ++i) {
    found = _mm512_mask_cmpeq_epi8_mask(found,
                                        _mm512_or_si512(_mm512_loadu_si512(block + every[i].offset),
                                                        _mm512_set1_epi8(every[i].mask)),
                                        _mm512_set1_epi8(every[i].folded));
  }
  const __mmask64 grey = _mm512_mask_cmpeq_epi8_mask(
      _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(block + 4), _mm512_set1_epi8('8')),
      _mm512_loadu_si512(block + 5), _mm512_set1_epi8(']'));
  return static_cast<uint64_t>(found | grey);
}

// scan_blocks with 64 places at a time, the probes' matches merged in mask registers; `seen`
// notes each step's look for background codes (cheap at this width, where a batch without any
// is then not read again for them).
template <std::size_t count, typename Check>
__attribute__((target("avx512bw"))) bool scan_blocks_wide(const char* bytes, std::size_t size,
                                                          std::size_t& at, const Probe* probes,
                                                          const Probe* every, std::size_t n,
                                                          std::size_t reach, Check check,
                                                          BackgroundSeen& seen) {
  static_assert(count >= 1 && count <= 4);
  __m512i wanted[count];
  __m512i masks[count];
  std::size_t offsets[count];
  for (std::size_t i = 0; i < count; ++i) {
    wanted[i] = _mm512_set1_epi8(probes[i].folded);
    masks[i] = _mm512_set1_epi8(probes[i].mask);
    offsets[i] = probes[i].offset;
  }
  const auto confirmed = [&](std::size_t place, uint64_t mask) {
    while (mask != 0) {
      const std::size_t hit = place + static_cast<std::size_t>(__builtin_ctzll(mask));
      if (check(hit)) {
        at = hit;
        return true;
      }
      mask &= mask - 1;
    }
    return false;
  };
  // Kept here while the loop runs: the bytes' loads could otherwise be taken to change it.
  BackgroundSeen noted = seen;
  std::size_t place = at;
  for (; place + 4 * 64 + reach <= size; place += 4 * 64) {
    const char* block = bytes + place;
    __m512i codes = _mm512_set1_epi8(-1);
    const uint64_t a = wide_places<count>(block, wanted, masks, offsets, codes);
    const uint64_t b = wide_places<count>(block + 64, wanted, masks, offsets, codes);
    const uint64_t c = wide_places<count>(block + 128, wanted, masks, offsets, codes);
    const uint64_t d = wide_places<count>(block + 192, wanted, masks, offsets, codes);
    note_step(noted, place, 4 * 64, _mm512_testn_epi8_mask(codes, codes) != 0);
    if ((a | b | c | d) == 0) continue;
    const uint64_t blocks[4] = {a, b, c, d};
    for (std::size_t i = 0; i < 4; ++i) {
      if (blocks[i] != 0 && confirmed(place + 64 * i, wide_refined(block + 64 * i, every, n))) {
        seen = noted;
        return true;
      }
    }
  }
  for (; place + 64 + reach <= size; place += 64) {
    __m512i codes = _mm512_set1_epi8(-1);
    const uint64_t found = wide_places<count>(bytes + place, wanted, masks, offsets, codes);
    note_step(noted, place, 64, _mm512_testn_epi8_mask(codes, codes) != 0);
    if (found != 0 && confirmed(place, wide_refined(bytes + place, every, n))) {
      seen = noted;
      return true;
    }
  }
  seen = noted;
  at = place;
  return false;
}
#endif

}  // namespace

std::size_t PhraseSearch::next_candidate(const char* bytes, std::size_t size, std::size_t from,
                                         BackgroundSeen& seen) const {
  // A step from `from` looks for the "[B" of background codes from four places on.
  seen = {from + 4, from + 4, SIZE_MAX, 0};
  std::size_t at = from;
#if defined(__x86_64__)
  if (has_avx2()) {
    Probe probes[max_probes];
    for (std::size_t i = 0; i < probe_count_; ++i) {
      const char c = stretch_[probes_[i]];
      const bool letter = c >= 'A' && c <= 'Z';
      probes[i] = {probes_[i], letter ? lower_of(c) : c, letter ? '\x20' : '\0'};
    }
    // Blocks where the probes match are looked at again with the stretch's first characters.
    Probe every[16];
    std::size_t n = 0;
    for (; n < std::size(every) && n < stretch_.size(); ++n) {
      const char c = stretch_[n];
      const bool letter = c >= 'A' && c <= 'Z';
      every[n] = {n, letter ? lower_of(c) : c, letter ? '\x20' : '\0'};
    }
    const std::size_t reach = std::max<std::size_t>(stretch_.size(), 6);
    const auto check = [&](std::size_t place) { return candidate_at(bytes, size, place); };
    if (has_avx512()) {
      const bool found =
          probe_count_ == 1
              ? scan_blocks_wide<1>(bytes, size, at, probes, every, n, reach, check, seen)
          : probe_count_ == 2
              ? scan_blocks_wide<2>(bytes, size, at, probes, every, n, reach, check, seen)
          : probe_count_ == 3
              ? scan_blocks_wide<3>(bytes, size, at, probes, every, n, reach, check, seen)
              : scan_blocks_wide<4>(bytes, size, at, probes, every, n, reach, check, seen);
      if (found) return at;
    }
    const bool found =
        probe_count_ == 1   ? scan_blocks<1>(bytes, size, at, probes, every, n, reach, check)
        : probe_count_ == 2 ? scan_blocks<2>(bytes, size, at, probes, every, n, reach, check)
        : probe_count_ == 3 ? scan_blocks<3>(bytes, size, at, probes, every, n, reach, check)
                            : scan_blocks<4>(bytes, size, at, probes, every, n, reach, check);
    if (found) return at;
  }
#endif
  for (; at < size; ++at) {
    if (candidate_at(bytes, size, at)) return at;
  }
  return size;
}

void PhraseSearch::render_colours(const BoardRecord* records, std::size_t begin, std::size_t end,
                                  bool backwards, const BackgroundSeen& seen,
                                  MarkupColors& colors) const {
  const std::size_t low = begin * sizeof(BoardRecord);
  const std::size_t high = end * sizeof(BoardRecord);
  const Span everywhere[] = {{0, SIZE_MAX}};
  const int fg = colour_left(records, low, high, backwards, false, ansi_, everywhere, 1);
  // Background codes are rare: where the block search looked and saw none start, none is
  // looked for again.
  const std::size_t clear_to = std::max(seen.clear_from, seen.clear_to);
  const Span unseen[] = {
      {0, seen.clear_from},
      {std::max(seen.maybe_from, seen.clear_from), std::min(seen.maybe_to, clear_to)},
      {clear_to, SIZE_MAX}};
  const int bg = colour_left(records, low, high, backwards, true, ansi_, unseen, 3);
  if (fg >= 0) colors.fg = fg;
  if (bg >= 0) colors.bg = bg;
}

std::size_t PhraseSearch::first_holding(const BoardRecord* records, std::size_t count,
                                        MarkupColors& colors, RenderedLine& rendered) const {
  if (!blockwise_ || count == 0) {
    for (std::size_t i = 0; i < count; ++i) {
      if (holds(record_line(records[i]), colors, rendered)) return i;
    }
    return count;
  }
  const char* bytes = records[0].text;
  const std::size_t size = count * sizeof(BoardRecord);
  choose_probes(bytes, size);
  std::size_t coloured = 0;  // records before this one have moved the colours
  BackgroundSeen seen;       // from record `coloured` on
  for (std::size_t from = 0;;) {
    const std::size_t at = next_candidate(bytes, size, from, seen);
    if (at >= size) break;
    const std::size_t record = at / sizeof(BoardRecord);
    render_colours(records, coloured, record, false, seen, colors);
    if (holds(record_line(records[record]), colors, rendered)) return record;
    coloured = record + 1;
    from = coloured * sizeof(BoardRecord);
  }
  render_colours(records, coloured, count, false, seen, colors);
  return count;
}

std::size_t PhraseSearch::last_holding(const BoardRecord* records, std::size_t count,
                                       MarkupColors& colors, RenderedLine& rendered) const {
  if (!blockwise_ || count == 0) {
    for (std::size_t i = count; i-- > 0;) {
      if (holds(record_line(records[i]), colors, rendered)) return i;
    }
    return count;
  }
  const char* bytes = records[0].text;
  const std::size_t size = count * sizeof(BoardRecord);
  choose_probes(bytes, size);
  std::vector<std::size_t> candidates;
  // What the block search saw from the start and from each candidate on.
  std::vector<BackgroundSeen> seen(1);
  for (std::size_t from = 0;;) {
    const std::size_t at = next_candidate(bytes, size, from, seen.back());
    if (at >= size) break;
    candidates.push_back(at / sizeof(BoardRecord));
    seen.emplace_back();
    from = (candidates.back() + 1) * sizeof(BoardRecord);
  }
  std::size_t coloured = count;  // records from this one on have moved the colours
  for (std::size_t i = candidates.size(); i-- > 0;) {
    const std::size_t record = candidates[i];
    render_colours(records, record + 1, coloured, true, seen[i + 1], colors);
    if (holds(record_line(records[record]), colors, rendered)) return record;
    coloured = record;
  }
  render_colours(records, 0, coloured, true, seen[0], colors);
  return count;
}

void phrase_search_limit_vectors(VectorWidth widest) {
  board_session.search.widest_allowed = widest;
}
