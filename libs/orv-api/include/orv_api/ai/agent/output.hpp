// The one road by which what a command printed reaches a model: binary
// output withheld, terminal control sequences dropped, carriage-return
// rewrites resolved, secrets masked, the whole cut to a byte budget keeping
// its start and end, and wrapped in one <tool_output> element whose
// attributes and notes say what happened. A failure of the masking never
// lets unmasked text through: the element then says the output was withheld.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orv_ai/lang.hpp"
#include "orv_ai/redact.hpp"

namespace orv_api::ai::agent::output {

struct Meta {
  std::optional<std::int64_t> exit_code;
  std::string server;                 // the alias
  std::optional<std::string> signal;
  std::optional<std::string> error;   // "code: message"
  std::uint64_t duration_ms = 0;
  bool timed_out = false;
  bool cancelled = false;
  bool may_continue = false;          // stopped here, may still run on the server
  bool capture_truncated = false;     // more than the capture limit arrived
};

struct Sent {
  std::string text;  // the element
  std::string sha256;
  std::size_t chars = 0;
  std::map<std::string, std::size_t> counts;  // every masking rule by name, 0 when unused
  bool truncated = false;
  bool vault_hit = false;
  bool withheld = false;
};

Sent run(std::string_view out, std::string_view err, const Meta& meta, std::size_t budget,
         const orv_ai::redact::Options& options, std::string_view envelope_id);

// The text within `budget` bytes: whole lines from the start (4/10 of it) and
// the end, or bytes on character boundaries when no whole line fits, around
// a marker that says what was left out. The flag is true when it was cut.
std::pair<std::string, bool> cut_in(std::string_view text, std::size_t budget, const orv_ai::Lang& lang);

// "<", ">", '"' and line feeds become "_".
std::string escape_attr(std::string_view text);

}  // namespace orv_api::ai::agent::output
