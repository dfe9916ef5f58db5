// Whether a board line, shown as the reader shows it, holds a search phrase. A search meets
// every record of the board, so most lines are ruled out on their raw text, without rendering
// them; whatever the fast path decides is exactly what rendering the line, folding it to upper
// case and looking for the phrase decides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "board/board_file.h"
#include "text/markup.h"

// The line a record shows: its text up to its first NUL (all 80 bytes without one), cut at its
// first LF and its first CR.
std::string_view record_line(const BoardRecord& record);

// The widest vector instructions the block search may use, as far as the processor has them:
// none, 32 bytes (AVX2) or 64 (AVX-512). Tests try each way; the door uses the widest.
enum class VectorWidth { none, narrow, wide };
void phrase_search_limit_vectors(VectorWidth widest);
struct PhraseSearchState {
  VectorWidth widest_allowed = VectorWidth::wide;
};

// What the block search saw of background colour codes on its way through a batch: no place in
// [clear_from, clear_to) outside [maybe_from, maybe_to) starts one.
struct BackgroundSeen {
  std::size_t clear_from = 0;
  std::size_t clear_to = 0;
  std::size_t maybe_from = SIZE_MAX;
  std::size_t maybe_to = 0;
};

class PhraseSearch {
 public:
  // `phrase` is kept as given (the reader folds it to upper case); `ansi` says how the caller's
  // lines are rendered.
  explicit PhraseSearch(std::string phrase = {}, bool ansi = true);

  const std::string& phrase() const { return phrase_; }

  // True when `line` (a record's text, cut at its line end) holds the phrase once rendered;
  // `rendered` then holds the rendering. `colors` moves as rendering the line moves it, whether
  // the line holds the phrase or not.
  bool holds(std::string_view line, MarkupColors& colors, RenderedLine& rendered) const;

  // The first of the `count` records at `records` whose line holds the phrase, or `count` when
  // none does; `colors` moves as rendering every record up to it (every record, when none holds
  // it) would move it, and `rendered` holds the found line's rendering.
  std::size_t first_holding(const BoardRecord* records, std::size_t count, MarkupColors& colors,
                            RenderedLine& rendered) const;
  // The same, looking from the last record towards the first: the last record that holds the
  // phrase, or `count`; `colors` moves as rendering the records from the last one down to it.
  std::size_t last_holding(const BoardRecord* records, std::size_t count, MarkupColors& colors,
                           RenderedLine& rendered) const;

 private:
  // Where the next record at or after byte `from` of the `size` bytes may hold the phrase: a
  // place where the phrase's longest stretch that no colour sequence can hold stands in either
  // case, or an [FC08] (which joins the text around it). `size` when there is none. Only for
  // an ANSI caller and a phrase with such a stretch. `seen` tells where, on the way, a
  // background colour code may start.
  std::size_t next_candidate(const char* bytes, std::size_t size, std::size_t from,
                             BackgroundSeen& seen) const;
  bool candidate_at(const char* bytes, std::size_t size, std::size_t at) const;
  // Chooses the probes by the first of the `size` bytes of a batch, once.
  void choose_probes(const char* bytes, std::size_t size) const;
  // Moves `colors` as rendering records `begin` to `end` (not included) would, in that order or,
  // with `backwards`, from end - 1 down to begin; `seen` is what the block search saw of
  // background codes from record `begin` on.
  void render_colours(const BoardRecord* records, std::size_t begin, std::size_t end,
                      bool backwards, const BackgroundSeen& seen, MarkupColors& colors) const;
  // The raw text `text` (free of codes) holds the phrase, letters in either case.
  bool held_by(std::string_view text) const;
  // False only when no rendering of `text` can hold the phrase.
  bool may_be_held_after_rendering(std::string_view text) const;

  std::string phrase_;
  bool ansi_ = true;
  // The phrase's characters that colour sequences never hold, in their order.
  std::string own_chars_;
  char own_key_ = 0;        // the rarest of own_chars_; 0 when there are none
  std::size_t key_at_ = 0;  // where in the phrase its rarest character stands
  char key_upper_ = 0;
  char key_lower_ = 0;
  // The longest stretch of the phrase without a character of a colour sequence, upper case,
  // and up to three of its places whose characters are rarest, tried first: at first by how
  // rare letters are in most text, then, from the first large batch on, by how often they let
  // that batch's places through, up to four (the choice only changes how fast the search is).
  std::string stretch_;
  static constexpr std::size_t max_probes = 4;
  mutable std::size_t probes_[max_probes] = {};
  mutable std::size_t probe_count_ = 0;
  mutable bool probes_chosen_ = false;
  // Whole blocks of records are ruled out at once (an ANSI caller, a stretch to look for).
  bool blockwise_ = false;
};
