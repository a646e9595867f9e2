// The redaction engine under every rule set of the program: ordered steps
// run over one text, each offering ranges to a claim list; the first claim
// of a byte keeps it, so the order of the steps is their priority. The
// output is the text with every claimed range replaced by its mark. A step
// whose search gives up ends the run, and the caller decides how to fail
// closed.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/pattern.hpp"

namespace orv_core::redaction {

struct Claim {
  std::size_t start = 0;  // byte offsets in the input, end exclusive
  std::size_t end = 0;
  std::string_view rule;  // a rule set's constant name; empty for a reserved range
  std::string mark;       // the replacement; a reserved range keeps its text
};

// Claimed ranges, sorted and never overlapping.
class Claims {
 public:
  // Whether [start, end) shares a byte with a claim.
  bool overlaps(std::size_t start, std::size_t end) const;
  // Records [start, end); false (nothing recorded) when it is empty or
  // overlaps a claim. Touching ranges do not overlap.
  bool add(std::size_t start, std::size_t end, std::string_view rule, std::string mark);
  const std::vector<Claim>& list() const { return list_; }

 private:
  std::vector<Claim> list_;
};

// One step: offers its claims for the text.
using Step = std::function<pattern::Result<void>(std::string_view text, Claims&)>;

// The test a step applies to one match before it offers (or drops) it.
using Offer = std::function<void(std::string_view text, const pattern::Match&, Claims&)>;

// A step offering every match of `p`, left to right, through `offer`.
// `p` must outlive the step.
Step each_match(const pattern::Pattern& p, Offer offer);

// Runs the steps in order over `text` into `claims`; stops at the first
// step that gives up.
pattern::Result<void> run(std::string_view text, std::span<const Step> steps, Claims& claims);

// Called for every mark written, with its byte range in the output.
using OnMark = std::function<void(const Claim&, std::size_t out_start, std::size_t out_end)>;

// `text` with each claim's mark in place of its range; reserved ranges are
// copied unchanged and reported to nobody.
std::string assemble(std::string_view text, const Claims& claims, const OnMark& on_mark = {});

}  // namespace orv_core::redaction
