// Terminal output lines that can never be shown.
//
// A terminal keeps its screen and a bounded scrollback. Of a long stretch of
// plain lines (text, colour changes and line erases, each line ended by CR LF)
// only the last ones stay, so the others need not travel to the page and be
// parsed and drawn there: a terminal flooded by a program that prints
// hundreds of megabytes would otherwise keep its page busy for minutes, and
// every other terminal of that page with it.
//
// The scanner follows the output's control sequences as the page's terminal
// parses them, to know where such stretches are and whether the screen
// scrolls them into the scrollback at all: on the alternate screen, in a
// scrolling region or in origin mode nothing is left out. What a stretch
// leaves out is replaced by the colour changes it made and one line break,
// so that the screen, the scrollback and the colours in effect end as they
// would have.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orv_ssh::scroll_trim {

// Lines a stretch keeps for a terminal with `scrollback` lines of history:
// the scrollback, and the screen twice over (the rows already shown, then a
// screen's worth that pushes them past the scrollback), counting a screen as
// at least 256 rows.
std::uint64_t kept_lines(std::uint64_t scrollback, std::uint32_t rows);

class ScrollTrim {
 public:
  // Output starts in the ground state on the main screen with no region.
  explicit ScrollTrim(std::uint32_t rows);

  // The terminal was resized; a resize also drops its scrolling region.
  void resized(std::uint32_t rows);
  std::uint32_t rows() const { return rows_; }

  // `text`: the next output, whole UTF-8 characters, in order. Stretches of
  // more plain lines than `kept()` lose their first lines; `kept` is asked
  // only when a stretch is long enough to need it. Returns whether anything
  // was left out.
  bool trim(std::string& text, const std::function<std::uint64_t()>& kept);

 private:
  // The states of the page's parser that matter here.
  enum class Scan : std::uint8_t { Ground, Esc, EscInter, Csi, CsiIgnore, Osc, Str, Dcs, DcsIgnore, DcsPass };

  struct Sgr {
    std::uint32_t begin;
    std::uint32_t end;
    bool reset;
  };
  struct Cut {
    std::size_t begin;
    std::size_t end;
    std::string with;
  };

  // The CSI sequence just ended by `final`: whether a stretch may hold it.
  bool csi_dispatch(char final);
  // A full reset: the main screen, no region.
  void reset();
  bool scrolls_into_history() const { return !alt_ && !region_ && !origin_; }

  // A line of the stretch ended before `at`.
  void line_end(std::size_t at, const std::function<std::uint64_t()>& kept);
  // Where the stretch would be cut now: after its line end `lines_ - kept_ - 1`.
  std::size_t cut_point() const;
  // Ends the stretch open at `end` and plans its cut.
  void close_run(const std::string& text, std::size_t end);

  std::uint32_t rows_;
  Scan scan_ = Scan::Ground;
  bool alt_ = false;
  bool region_ = false;
  bool origin_ = false;

  // The CSI sequence being read.
  char csi_private_ = 0;
  char csi_inter_ = 0;
  bool csi_odd_ = false;  // a control inside it, or parameters too long to read
  std::string csi_params_;
  char csi_final_ = 0;
  bool sgr_reset_ = false;  // the last SGR began with a full reset
  // The DCS sequence being read: parameters or intermediates seen.
  bool dcs_param_ = false;
  bool dcs_inter_ = false;

  // The stretch being read in this call's text.
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t run_ = kNone;
  std::size_t seq_ = kNone;  // where the sequence being read began
  bool seq_odd_ = false;     // it held a control, or cut another short
  bool col0_ = false;        // the cursor is at the line's start
  // The stretch's last line ends: all of them until the lines kept are
  // known (asked once there are many), then a ring of the last kept + 1.
  std::vector<std::uint32_t> ends_;
  std::uint64_t lines_ = 0;
  std::uint64_t kept_ = 0;  // 0: not asked yet in this call
  // Its colour changes, from the last full reset before the cut on.
  std::vector<Sgr> sgrs_;
  std::size_t prune_at_ = 256;
  std::vector<Cut> cuts_;
};

}  // namespace orv_ssh::scroll_trim
