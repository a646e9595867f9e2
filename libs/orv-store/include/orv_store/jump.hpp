// Port-forward rules, proxy commands and jump-chain resolution: parts of a
// server record that the tunnel, terminal, batch and import services use.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/servers/records.hpp"

namespace orv_store::jump {

using orv_core::Json;

inline constexpr std::size_t kMaxForwards = 50;
inline constexpr unsigned kMaxHops = 4;

enum class ForwardKind { Local, Remote, Dynamic };

// "local", "remote" or "dynamic".
std::string_view kind_text(ForwardKind kind);

struct ForwardOpen {
  std::string scheme;
  std::optional<std::string> path;
};

struct ForwardRule {
  std::string id;
  std::optional<std::string> name;
  ForwardKind kind = ForwardKind::Local;
  std::optional<std::string> bind_host;
  std::uint16_t bind_port = 0;
  std::optional<std::string> target_host;
  std::optional<std::uint16_t> target_port;
  bool auto_start = false;
  std::optional<ForwardOpen> open;

  // From the object form or the nine-element array form; nothing when the
  // value does not read as a rule.
  static std::optional<ForwardRule> read(const Json& value);

  // The object form in fixed member order; optional members only when present,
  // "autoStart" only when true.
  Json to_json() const;

  // The bind host, or "localhost" for remote and "127.0.0.1" for local and
  // dynamic rules.
  std::string bind_host_or_default() const;

  // Nothing when the rule is usable, else the first failure's message rendered
  // in the current language.
  std::optional<std::string> check() const;
};

// A stored "forwards" list cleaned: object elements that read and pass the
// check after trimming, unique ids (first wins), at most 50, written by
// to_json.
std::vector<Json> sanitize_forwards(const Json* value);

// {"command": trimmed, "reviewed": true when exactly true}, or nothing.
std::optional<Json> sanitize_proxy_command(const Json* value);

struct ChainError {
  enum class Kind { Missing, NotSsh, Cycle, TooDeep };
  Kind kind;
  std::string id;    // Missing, NotSsh, Cycle
  unsigned max = 0;  // TooDeep

  orv_i18n::Msg msg() const;
  std::string message() const;  // rendered in the current language
};

// The jump hosts of server `id` in connection order (the directly reached host
// first, the server's own jump host last).
std::expected<std::vector<servers::ServerEntry>, ChainError> resolve_chain(
    const std::vector<servers::ServerEntry>& servers, std::string_view id, unsigned max);

}  // namespace orv_store::jump
