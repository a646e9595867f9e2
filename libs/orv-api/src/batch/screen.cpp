/*
 * Holds the checks made around the start of a batch run: policy limits and the production
 * confirmation, the commands to hand to the guard, a scan for programs that take over the
 * terminal, and whether a login needs a second factor. The scan cuts text into lines, lines into
 * segments at command separators and segments into words, then looks at the first word that stands
 * as the command. The functions work on their arguments alone and share no state.
 */
#include "orv_api/batch/screen.hpp"

#include <algorithm>
#include <array>

#include "orv_api/batch/targets.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"

namespace orv_api::batch {

namespace {

namespace utf8 = orv_core::utf8;

constexpr std::array<std::string_view, 22> kFullScreen = {
    "vi",   "vim",  "nvim", "view",  "nano",   "pico", "emacs", "top",  "htop", "btop", "atop",
    "iotop", "less", "more", "man",  "watch",  "screen", "tmux", "mc",  "ncdu", "nmon", "glances"};
constexpr std::array<std::string_view, 7> kWrappers = {"sudo", "doas", "exec", "time", "nice", "nohup", "env"};
// The word after one of these is skipped as its value, so in "sudo -u root vim" the word root is
// not taken for the command. The match is exact: "-uroot" carries its own value and skips nothing
// more.
constexpr std::array<std::string_view, 11> kOptionsWithArgument = {"-u", "-g", "-h", "-p", "-C", "-D",
                                                                   "-R", "-T", "-U", "-r", "-t"};

bool among(std::string_view word, auto const& list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

std::string_view last_component(std::string_view word) {
  const auto slash = word.rfind('/');
  return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

std::vector<std::string_view> words(std::string_view segment) {
  std::vector<std::string_view> out;
  std::size_t i = 0, start = std::string_view::npos;
  while (i < segment.size()) {
    // next() moves i past a whole character, so the offset where it began is kept first. The
    // returned views point into segment and must not outlive its text.
    const std::size_t at = i;
    const bool space = utf8::is_white_space(utf8::next(segment, i));
    if (space) {
      if (start != std::string_view::npos) out.push_back(segment.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) out.push_back(segment.substr(start));
  return out;
}

// The search resumes behind the inserted text, so a replacement is not scanned again. An empty
// what would match without end.
std::string replace_all(std::string text, std::string_view what, std::string_view with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

// Adds at most one name. Wrappers, options and assignments are stepped over, and the first word
// left decides: "sudo vim" adds vim, while "cat vim" stops at cat and adds nothing.
void screen_segment(std::string_view segment, std::vector<std::string>& found) {
  const auto ws = words(segment);
  bool skip_next = false;
  for (std::size_t i = 0; i < ws.size(); ++i) {
    const std::string_view w = ws[i];
    if (skip_next) {
      skip_next = false;
      continue;
    }
    if (among(last_component(w), kWrappers)) continue;
    if (w.starts_with('-')) {
      skip_next = among(w, kOptionsWithArgument);
      continue;
    }
    if (w.find('=') != std::string_view::npos && !w.starts_with('=')) continue;
    const std::string_view name = last_component(w);
    if (!among(name, kFullScreen)) return;
    // A later word starting with -b, as in "top -bn1", keeps these two out of the result.
    if (name == "top" || name == "atop") {
      if (std::any_of(ws.begin() + static_cast<std::ptrdiff_t>(i) + 1, ws.end(),
                      [](std::string_view later) { return later.starts_with("-b"); })) {
        return;
      }
    }
    if (!among(name, found)) found.emplace_back(name);
    return;
  }
}

}  // namespace

std::optional<std::string> check_run_rules(const orv_policy::model::BatchPolicy& rules, std::size_t targets,
                                           std::size_t prod, std::optional<std::int64_t> confirm_count) {
  if (rules.allowed == false) return orv_i18n::Msg("be.api.batch.policyDenied").render();
  if (rules.max_targets && *rules.max_targets < targets) {
    return orv_i18n::Msg("be.api.batch.policyMaxTargets")
        .arg("max", *rules.max_targets)
        .arg("targets", targets)
        .render();
  }
  // The confirmed number must equal the count of all targets, not of the production ones: with 5
  // targets, 2 of them prod, only 5 passes. The sign is tested before the cast, which would turn
  // -1 into a huge count.
  if (prod == 0 || (confirm_count && *confirm_count >= 0 && static_cast<std::uint64_t>(*confirm_count) == targets)) {
    return std::nullopt;
  }
  return orv_i18n::Msg("be.api.batch.confirmProd").arg("prod", prod).arg("targets", targets).render();
}

std::size_t prod_count(const std::vector<Target>& targets) {
  return static_cast<std::size_t>(std::count_if(targets.begin(), targets.end(), [](const Target& t) {
    return t.facts && t.facts->environment == "prod";
  }));
}

// rows maps each item back to its target. If target 1 of three is skipped, rows is {0, 2} and item
// 1 belongs to target 2.
GuardItems guard_items(const std::vector<Target>& targets) {
  GuardItems out;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (targets[i].skip || !targets[i].entry) continue;
    out.rows.push_back(i);
    out.items.emplace_back(targets[i].id, targets[i].command);
  }
  return out;
}

std::vector<std::string> screen_commands(std::string_view text) {
  std::vector<std::string> found;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t lf = text.find('\n', pos);
    std::string_view line = text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Turning both operators into ";" lets one split handle all three: "cd /x && vim || less"
    // gives three segments. rest is a view into joined, which must stay alive through the inner
    // loop.
    const std::string joined = replace_all(replace_all(std::string(line), "&&", ";"), "||", ";");
    std::string_view rest = joined;
    for (;;) {
      const std::size_t semi = rest.find(';');
      screen_segment(rest.substr(0, semi), found);
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
  return found;
}

bool needs_second_factor(const orv_store::servers::ServerEntry& entry, const ssh::SecretPlan& plan) {
  const auto steps = entry.auth_steps();
  if (!steps) return false;
  if (among(std::string_view("keyboard-interactive"), *steps)) return true;
  // A password step matters here only beside another step. From here on, the answer depends on
  // whether the plan can supply that password without asking.
  if (steps->size() < 2 || !among(std::string_view("password"), *steps)) return false;
  if (std::holds_alternative<ssh::PlanExternal>(plan)) return false;
  const auto* stored = std::get_if<ssh::PlanStored>(&plan);
  if (stored == nullptr) return true;
  const auto& s = stored->secret;
  if (s.login_password && !s.login_password->empty()) return false;
  return !s.password || s.password->empty();
}

}  // namespace orv_api::batch
