#include "orv_ssh/scroll_trim.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace orv_ssh::scroll_trim {
namespace {

// Every character at or above U+00A0 is read alike by the page's parser.
constexpr unsigned kWide = 0xA0;
// The colour changes a cut carries over are bounded; a stretch that would
// need more is left whole.
constexpr std::size_t kMaxCarried = 4096;
// A stretch shorter than the smallest scrollback never needs a cut.
constexpr std::uint64_t kFewest = 1000;
constexpr std::size_t kMaxParams = 64;
constexpr std::uint32_t kTallest = 256;
// The colour changes a stretch holds before its first pruning.
constexpr std::size_t kFirstPrune = 256;

bool executable(unsigned c) { return c <= 0x17 || c == 0x19 || (c >= 0x1C && c <= 0x1F); }

// The parameters of a CSI sequence, as numbers (a missing one reads 0;
// sub-parameters after ':' are skipped).
std::vector<unsigned> numbers(std::string_view params) {
  std::vector<unsigned> out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = std::min(params.find(';', at), params.size());
    std::string_view one = params.substr(at, end - at);
    one = one.substr(0, one.find(':'));
    unsigned value = 0;
    std::from_chars(one.data(), one.data() + one.size(), value);
    out.push_back(value);
    if (end >= params.size()) break;
    at = end + 1;
  }
  return out;
}

}  // namespace

std::uint64_t kept_lines(std::uint64_t scrollback, std::uint32_t rows) {
  // A screen may be taller than its terminal knows yet (a resize on its way).
  return scrollback + 2 * std::uint64_t{std::max(rows, kTallest)} + 64;
}

ScrollTrim::ScrollTrim(std::uint32_t rows) : rows_(rows) {}

void ScrollTrim::resized(std::uint32_t rows) {
  rows_ = rows;
  region_ = false;
}

bool ScrollTrim::trim(std::string& text, const std::function<std::uint64_t()>& kept) {
  cuts_.clear();
  run_ = kNone;
  seq_ = kNone;
  kept_ = 0;
  const std::size_t n = text.size();
  // Offsets are kept in 32 bits; longer texts go in parts.
  if (n > 0xFFFFFFF0u) return false;

  auto open_at = [&](std::size_t at) {
    if (scan_ != Scan::Ground || run_ != kNone || !scrolls_into_history()) return;
    run_ = at;
    col0_ = false;
    ends_.clear();
    lines_ = 0;
    sgrs_.clear();
    prune_at_ = kFirstPrune;
  };
  // A sequence or control that a stretch may not hold ended at `after`.
  auto breaks = [&](std::size_t began, std::size_t after) {
    if (run_ != kNone) close_run(text, began);
    seq_ = kNone;
    open_at(after);
  };
  // A sequence ended at `after`, in the ground state again.
  auto ended = [&](bool allowed, std::size_t after) {
    if (seq_ == kNone) {
      open_at(after);
      return;
    }
    if (allowed && run_ != kNone) {
      if (csi_final_ == 'm') {
        sgrs_.push_back({static_cast<std::uint32_t>(seq_), static_cast<std::uint32_t>(after), sgr_reset_});
      }
      seq_ = kNone;
      return;
    }
    breaks(seq_, after);
  };
  auto begin_seq = [&](std::size_t at) {
    if (scan_ == Scan::Ground && run_ != kNone) seq_ = at;
    if (seq_ != kNone) seq_odd_ = scan_ != Scan::Ground;  // an earlier sequence was cut short
  };
  auto start_dcs = [&] {
    scan_ = Scan::Dcs;
    dcs_param_ = false;
    dcs_inter_ = false;
  };
  auto start_csi = [&] {
    csi_private_ = 0;
    csi_inter_ = 0;
    csi_odd_ = false;
    csi_params_.clear();
  };

  open_at(0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t at = i;
    unsigned c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // Whole characters: C1 controls (U+0080..U+009F) are read as controls,
      // every other character alike.
      const unsigned next = i + 1 < n ? static_cast<unsigned char>(text[i + 1]) : 0;
      if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
        c = next;
        i += 1;
      } else {
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        i += std::min(length, n - i) - 1;
        c = kWide;
      }
    }

    // What leads anywhere, whatever the state.
    if (c == 0x1B) {
      begin_seq(at);
      scan_ = Scan::Esc;
      continue;
    }
    if (c == 0x18 || c == 0x1A || c == 0x99 || c == 0x9A || (c >= 0x80 && c <= 0x97) || c == 0x9C) {
      if (c == 0x90) {
        begin_seq(at);
        start_dcs();
        continue;
      }
      const bool was_ground = scan_ == Scan::Ground;
      scan_ = Scan::Ground;
      if (was_ground) {
        breaks(at, i + 1);
      } else {
        ended(false, i + 1);
      }
      continue;
    }
    if (c == 0x9B || c == 0x9D || c == 0x98 || c == 0x9E || c == 0x9F) {
      begin_seq(at);
      if (c == 0x9B) {
        start_csi();
        scan_ = Scan::Csi;
      } else {
        scan_ = c == 0x9D ? Scan::Osc : Scan::Str;
      }
      continue;
    }

    switch (scan_) {
      case Scan::Ground:
        if (c == '\r') {
          col0_ = true;
        } else if (c == '\n') {
          if (col0_ && run_ != kNone) line_end(i + 1, kept);
        } else if (c >= 0x20 || c == '\t') {
          col0_ = false;  // text, a tab, or DEL (which does nothing)
        } else {
          breaks(at, i + 1);
        }
        break;

      case Scan::Esc:
        if (executable(c)) {
          seq_odd_ = true;
        } else if (c == 0x7F) {
        } else if (c >= 0x20 && c <= 0x2F) {
          scan_ = Scan::EscInter;
        } else if (c == '[') {
          start_csi();
          scan_ = Scan::Csi;
        } else if (c == ']') {
          scan_ = Scan::Osc;
        } else if (c == 'P') {
          start_dcs();
        } else if (c == 'X' || c == '^' || c == '_') {
          scan_ = Scan::Str;
        } else {
          if (c == 'c') reset();
          scan_ = Scan::Ground;
          ended(false, i + 1);
        }
        break;

      case Scan::EscInter:
        if (executable(c)) {
          seq_odd_ = true;
        } else if (c == 0x7F || (c >= 0x20 && c <= 0x2F)) {
        } else {
          scan_ = Scan::Ground;
          ended(false, i + 1);
        }
        break;

      case Scan::Csi:
        if (executable(c)) {
          csi_odd_ = true;
        } else if (c == 0x7F) {
        } else if (c >= 0x30 && c <= 0x3F) {
          if (csi_inter_ != 0) {
            scan_ = Scan::CsiIgnore;
          } else if (c >= 0x3C) {
            if (!csi_params_.empty() || csi_private_ != 0) {
              scan_ = Scan::CsiIgnore;
            } else {
              csi_private_ = static_cast<char>(c);
            }
          } else if (csi_params_.size() < kMaxParams) {
            csi_params_.push_back(static_cast<char>(c));
          } else {
            csi_odd_ = true;
          }
        } else if (c >= 0x20 && c <= 0x2F) {
          if (csi_inter_ != 0) csi_odd_ = true;
          csi_inter_ = static_cast<char>(c);
        } else if (c >= 0x40 && c <= 0x7E) {
          scan_ = Scan::Ground;
          ended(csi_dispatch(static_cast<char>(c)) && !seq_odd_, i + 1);
        } else {
          scan_ = Scan::Ground;
          ended(false, i + 1);
        }
        break;

      case Scan::CsiIgnore:
        if (c >= 0x40 && c <= 0x7E) {
          scan_ = Scan::Ground;
          ended(false, i + 1);
        } else if (executable(c)) {
          seq_odd_ = true;
        }
        break;

      case Scan::Osc:
        if (c == 0x07) {
          scan_ = Scan::Ground;
          ended(false, i + 1);
        }
        break;

      case Scan::Str:  // SOS, PM, APC: nothing but their end, and a wide character, ends them
        if (c == kWide) {
          scan_ = Scan::Ground;
          ended(false, i + 1);
        }
        break;

      case Scan::Dcs:  // entry, parameters, intermediates
        if (executable(c) || c == 0x7F) {
        } else if (c >= 0x40 && c <= 0x7E) {
          scan_ = Scan::DcsPass;
        } else if (c >= 0x20 && c <= 0x2F) {
          dcs_inter_ = true;
        } else if (c >= 0x30 && c <= 0x3B) {
          if (dcs_inter_) scan_ = Scan::DcsIgnore;
          dcs_param_ = true;
        } else if (c >= 0x3C && c <= 0x3F) {
          if (dcs_inter_ || dcs_param_) scan_ = Scan::DcsIgnore;
          dcs_param_ = true;
        } else {
          scan_ = Scan::Ground;
          ended(false, i + 1);
        }
        break;

      case Scan::DcsIgnore:
      case Scan::DcsPass:
        break;  // only their end ends them
    }
  }
  if (run_ != kNone) close_run(text, seq_ != kNone ? seq_ : n);
  // A stretch's line ends and colour changes serve only this call: a
  // flood's ring (a scrollback's worth of ends) is let go rather than kept
  // for the terminal's life.
  if (ends_.capacity() > kFewest) std::vector<std::uint32_t>().swap(ends_);
  if (sgrs_.capacity() > kFirstPrune) std::vector<Sgr>().swap(sgrs_);

  if (cuts_.empty()) return false;
  std::string out;
  std::size_t size = text.size();
  for (const Cut& cut : cuts_) size = size - (cut.end - cut.begin) + cut.with.size();
  out.reserve(size);
  std::size_t from = 0;
  for (const Cut& cut : cuts_) {
    out.append(text, from, cut.begin - from);
    out += cut.with;
    from = cut.end;
  }
  out.append(text, from, std::string::npos);
  text = std::move(out);
  return true;
}

bool ScrollTrim::csi_dispatch(char final) {
  csi_final_ = final;
  sgr_reset_ = false;
  if (csi_odd_) {
    // Unread: whatever it set, nothing is left out until a reset says so.
    if (final == 'h' || final == 'l' || final == 'r' || final == 'p') region_ = true;
    return false;
  }
  const std::vector<unsigned> params = numbers(csi_params_);
  auto has = [&](std::initializer_list<unsigned> modes) {
    return std::ranges::any_of(params, [&](unsigned p) { return std::ranges::find(modes, p) != modes.end(); });
  };
  if (csi_private_ == 0 && csi_inter_ == 0) {
    if (final == 'm') {
      sgr_reset_ = params.front() == 0;
      return true;
    }
    if (final == 'K') return params.size() == 1 && params.front() <= 2;
    if (final == 'r') {
      const unsigned top = std::max(params.front(), 1u);
      const unsigned bottom = params.size() > 1 && params[1] != 0 ? std::min(params[1], rows_) : rows_;
      if (top < bottom) region_ = !(top == 1 && bottom >= rows_);
    }
    return false;
  }
  if (csi_private_ == '?' && csi_inter_ == 0) {
    if (final == 'h' || final == 'l') {
      const bool on = final == 'h';
      if (has({47, 1047, 1049})) alt_ = on;
      if (has({6})) origin_ = on;
      if (has({69})) region_ = region_ || on;
    } else if (final == 'r' && has({6, 47, 69, 1047, 1049})) {
      // Restored to what was saved, which is not known here.
      region_ = true;
    }
    return false;
  }
  if (csi_private_ == 0 && csi_inter_ == '!' && final == 'p') {
    region_ = false;
    origin_ = false;
  }
  return false;
}

void ScrollTrim::reset() {
  alt_ = false;
  region_ = false;
  origin_ = false;
}

void ScrollTrim::line_end(std::size_t at, const std::function<std::uint64_t()>& kept) {
  const auto end = static_cast<std::uint32_t>(at);
  if (kept_ == 0 || ends_.size() <= kept_) {
    ends_.push_back(end);
    ++lines_;
    if (kept_ == 0 && lines_ > kFewest) kept_ = std::max(kept(), kFewest);
  } else {
    ends_[lines_ % ends_.size()] = end;
    ++lines_;
  }
  // The cut only moves on: colour changes before the last full reset ahead
  // of it are of no more use.
  if (kept_ != 0 && lines_ > kept_ && sgrs_.size() >= prune_at_) {
    const std::size_t cut = cut_point();
    std::size_t keep_from = 0;
    for (std::size_t k = 0; k < sgrs_.size() && sgrs_[k].end <= cut; ++k) {
      if (sgrs_[k].reset) keep_from = k;
    }
    sgrs_.erase(sgrs_.begin(), sgrs_.begin() + static_cast<std::ptrdiff_t>(keep_from));
    prune_at_ = std::max<std::size_t>(kFirstPrune, 2 * sgrs_.size());
  }
}

std::size_t ScrollTrim::cut_point() const {
  return ends_[(lines_ - kept_ - 1) % ends_.size()];
}

void ScrollTrim::close_run(const std::string& text, std::size_t end) {
  const std::size_t begin = run_;
  run_ = kNone;
  if (kept_ == 0 || lines_ <= kept_) return;
  const std::size_t cut = cut_point();
  if (cut > end) return;
  // The colour changes the left-out part made, from its last full reset on.
  std::size_t from = 0;
  std::size_t upto = 0;
  while (upto < sgrs_.size() && sgrs_[upto].end <= cut) ++upto;
  for (std::size_t k = upto; k > 0; --k) {
    if (sgrs_[k - 1].reset) {
      from = k - 1;
      break;
    }
  }
  std::string with;
  for (std::size_t k = from; k < upto; ++k) {
    with.append(text, sgrs_[k].begin, sgrs_[k].end - sgrs_[k].begin);
    if (with.size() > kMaxCarried) return;
  }
  with += "\r\n";
  if (cut - begin <= with.size()) return;
  cuts_.push_back({begin, cut, std::move(with)});
}

}  // namespace orv_ssh::scroll_trim
