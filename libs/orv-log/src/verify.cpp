#include "orv_log/verify.hpp"

#include <algorithm>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_i18n/message.hpp"
#include "orv_log/chain.hpp"
#include "orv_log/dayfile.hpp"
#include "lines.hpp"
#include "record.hpp"

namespace orv_log::verify {
namespace {

struct Sealing {
  chain::Mode mode = chain::Mode::None;
  std::string kid;
  bool operator==(const Sealing&) const = default;
};

std::string reason_text(std::string_view reason, std::size_t line) {
  std::string key = "be.log.verify.";
  key += reason;
  return orv_i18n::Msg(key).arg("line", line).render();
}

// Whether the members the check reads have their JSON types, and a
// "log.chain" record names the sealing it announces.
bool well_typed(const record::Record& r) {
  if (r.event.wrong() || r.chain.wrong() || r.kid.wrong() || r.prev.wrong()) return false;
  if (r.chain.present() && r.event.value == "log.chain") {
    if (!r.detail_object || r.detail_mode.state != record::Text::State::Set || r.detail_kid.wrong()) return false;
    if (!chain::parse_mode(r.detail_mode.value)) return false;
  }
  return true;
}

// The detail of a line, when the line is a JSON object that has one.
std::optional<orv_core::Json> detail_of(std::string_view line) {
  auto doc = orv_core::json::parse(line);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto it = doc->find("detail");
  if (it == doc->end() || !it->is_object()) return std::nullopt;
  return std::move(*it);
}

std::optional<std::string> text_member(const orv_core::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The gap a sound "log.dropped" record tells.
std::optional<types::Gap> gap_of(std::string_view line, std::size_t n) {
  auto d = detail_of(line);
  if (!d) return std::nullopt;
  auto count = d->find("count");
  if (count == d->end() || !count->is_number_unsigned()) return std::nullopt;
  return types::Gap{n, count->get<std::size_t>(), text_member(*d, "from"), text_member(*d, "to")};
}

}  // namespace

types::DayVerify verify_day(std::string_view day, std::string_view file_name, std::string_view text,
                            key::KeySource* keys) {
  types::DayVerify out;
  out.day = std::string(day);
  out.file = std::string(file_name);
  const std::string genesis = chain::genesis(day);

  std::optional<std::string> expected_prev = genesis;  // nothing: accept any
  std::size_t prev_seq = 0;  // 0: the line before had none
  bool prev_broken = false;
  // The sealing the next line must keep; nothing where a chain may start or
  // end: at the start of the day, after an unchained or unreadable line, and
  // after a "log.chain" record that announced the end of the chain.
  std::optional<Sealing> allowed;
  bool last_ok = false;
  bool last_checkpoint = false;

  // A day is sealed with one or two keys; ask the source once for each.
  std::vector<std::pair<std::string, std::optional<key::LogKey>>> known;
  auto find_key = [&](const std::string& kid) -> const key::LogKey* {
    for (const auto& [id, k] : known) {
      if (id == kid) return k ? &*k : nullptr;
    }
    known.emplace_back(kid, keys ? keys->find(kid) : std::nullopt);
    return known.back().second ? &*known.back().second : nullptr;
  };

  auto count_break = [&](std::size_t n, std::string_view reason) {
    out.broken += 1;
    if (!out.first_broken) {
      out.first_broken = types::BrokenLine{out.file, out.day, n, std::string(reason), reason_text(reason, n)};
    }
  };

  // A malformed line waits for the next one: a "log.repair" record that
  // names it (its line number and the SHA-256 of its text) sets it aside,
  // and then has to continue the chain from the line before it.
  struct Held {
    std::size_t line = 0;
    std::size_t bytes = 0;
    std::string sha256;
    std::optional<std::string> expected_prev;
    std::optional<Sealing> allowed;
    std::size_t prev_seq = 0;
    bool prev_broken = false;
  };
  std::optional<Held> held;
  auto sets_aside = [](std::string_view line, const Held& cut) {
    auto d = detail_of(line);
    if (!d) return false;
    auto at = d->find("line");
    return at != d->end() && at->is_number_unsigned() && at->get<std::size_t>() == cut.line &&
           text_member(*d, "sha256") == cut.sha256;
  };

  auto lines = lines::split(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t n = i + 1;
    std::string_view line = lines[i];
    std::optional<std::string_view> reason;
    auto rec = record::read(line);
    out.lines += 1;
    last_checkpoint = false;
    std::optional<Held> cut = std::exchange(held, std::nullopt);
    const bool repair = cut && rec && well_typed(*rec) && rec->event.value == "log.repair" && sets_aside(line, *cut);
    if (repair) {
      expected_prev = cut->expected_prev;
      allowed = cut->allowed;
      prev_seq = cut->prev_seq;
      prev_broken = cut->prev_broken;
    }
    if (!rec || !well_typed(*rec)) {
      reason = "malformed";
      held = Held{n, line.size(), chain::value(line, chain::Mode::Sha256, {}), expected_prev, allowed, prev_seq,
                  prev_broken};
      expected_prev.reset();
      allowed.reset();
      prev_seq = 0;
    } else {
      const auto& seq = rec->seq;
      // A line holds its place, or follows on from the line before a break.
      const bool seq_ok = seq && (*seq == n || (prev_seq > 0 && *seq == prev_seq + 1));
      const std::string& event = rec->event.value;
      if (!rec->chain.present()) {
        out.unchained += 1;
        if (!seq_ok) {
          reason = "sequence";
        } else if (allowed) {
          // Dropping the chain is a change of mode like any other.
          reason = "mode";
        }
        expected_prev = genesis;
        allowed.reset();
      } else {
        auto mode = chain::parse_mode(rec->chain.value);
        auto split = chain::split(line);
        Sealing sealing;
        if (mode) sealing.mode = *mode;
        sealing.kid = rec->kid.value;
        const key::LogKey* k = nullptr;
        if (!mode || *mode == chain::Mode::None || !split) {
          reason = "malformed";
        } else if (*mode == chain::Mode::Hmac && !(k = find_key(sealing.kid))) {
          reason = "unknownKey";
        } else if (chain::value(split->first, *mode, k ? k->key.span() : std::span<const unsigned char>{}) !=
                   split->second) {
          reason = "hash";
        } else if (!seq_ok) {
          reason = "sequence";
        } else if (!prev_broken && expected_prev && rec->prev.value != *expected_prev) {
          reason = "prev";
        } else if (allowed && !(sealing == *allowed)) {
          reason = "mode";
        }
        std::string mode_text(mode ? chain::as_str(*mode) : "none");
        if (std::find(out.modes.begin(), out.modes.end(), mode_text) == out.modes.end()) {
          out.modes.push_back(mode_text);
        }
        // The next line links to this one, broken or not.
        if (split) {
          expected_prev = split->second;
        } else {
          expected_prev.reset();
        }
        allowed = sealing;
        // Only a record sealed as it should be may announce a change: one
        // out of place still does, one whose seal fails does not.
        const bool sealed_right = !reason || *reason == "sequence" || *reason == "prev";
        if (event == "log.chain" && sealed_right) {
          Sealing next;
          next.mode = *chain::parse_mode(rec->detail_mode.value);
          next.kid = rec->detail_kid.value;
          allowed = next.mode == chain::Mode::None ? std::nullopt : std::optional<Sealing>(next);
        }
      }
      prev_seq = seq.value_or(0);
      last_checkpoint = event == "log.checkpoint";
    }
    last_ok = !reason.has_value();
    prev_broken = !last_ok;
    if (cut) {
      if (repair && last_ok) {
        out.repairs.push_back({cut->line, cut->bytes});
      } else {
        count_break(cut->line, "malformed");
      }
    }
    if (last_ok && rec->event.value == "log.dropped") {
      if (auto gap = gap_of(line, n)) out.gaps.push_back(std::move(*gap));
    }
    // A malformed line is counted once the next line has had its say.
    if (reason && !held) count_break(n, *reason);
  }
  if (held) count_break(held->line, "malformed");
  out.sealed = last_ok && last_checkpoint;
  return out;
}

types::ChainVerifyResult verify(const std::filesystem::path& dir, key::KeySource* keys,
                                std::optional<std::string_view> from, std::optional<std::string_view> to) {
  types::ChainVerifyResult result;
  for (const auto& f : dayfile::list(dir, from, to)) {
    std::string name = f.path.filename().string();
    auto text = lines::read(f.path);
    types::DayVerify d;
    if (!text) {
      d.day = f.day;
      d.file = name;
      d.broken = 1;
      d.first_broken = types::BrokenLine{name, f.day, 0, "unreadable", reason_text("unreadable", 0)};
    } else {
      d = verify_day(f.day, name, *text, keys);
    }
    result.lines += d.lines;
    result.broken += d.broken;
    result.unchained += d.unchained;
    for (const auto& g : d.gaps) result.lost += g.count;
    result.repaired += d.repairs.size();
    if (!result.first_broken && d.first_broken) result.first_broken = d.first_broken;
    result.days.push_back(std::move(d));
  }
  result.ok = result.broken == 0;
  return result;
}

}  // namespace orv_log::verify
