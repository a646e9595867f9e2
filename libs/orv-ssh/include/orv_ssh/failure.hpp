// Connection failures: the one error value carried from wherever a connection
// fails to the end of the connection entry, its classification from library
// and system errors, reason texts for audit and diagnostics, messages for the
// user, failure codes and stages, the record of a failed negotiation, and the
// small helpers of a login (step list, key paths, password questions,
// protocol option values).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_diag/conn.hpp"
#include "orv_i18n/message.hpp"
#include "orv_ssh/config.hpp"
#include "orv_ssh/plan.hpp"
#include "orv_ssh/records.hpp"
#include "orv_store/servers.hpp"
#include "orv_vault/types.hpp"

namespace orv_ssh::failure {

enum class Kind : std::uint8_t {
  Cancelled = 0,
  AuthFailed = 1,
  Timeout = 2,
  Refused = 3,
  NotFound = 4,
  Unreachable = 5,
  HostKey = 6,
  ClosedByServer = 7,
  ExternalRejected = 8,
  Negotiation = 9,  // carries the library's text
  Raw = 10,         // carries a ready interface text
  Other = 11,       // carries a library or system text
};

class ConnectError {
 public:
  explicit ConnectError(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}

  static ConnectError negotiation(std::string text) { return ConnectError(Kind::Negotiation, std::move(text)); }
  static ConnectError raw(std::string text) { return ConnectError(Kind::Raw, std::move(text)); }
  static ConnectError other(std::string text) { return ConnectError(Kind::Other, std::move(text)); }
  // A kind read from a system error, which stays with it: a reset and a
  // clean close are both ClosedByServer, but only one is a loss.
  static ConnectError from_io(Kind kind, std::error_code io) {
    ConnectError e(kind);
    e.io_ = io;
    return e;
  }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }  // Negotiation, Raw, Other
  std::error_code io() const { return io_; }            // from classify_io, else empty

  // The text kept in audit details and diagnostics: the same in every
  // interface language (catalogue texts re-rendered in Korean).
  std::string reason() const;

  bool operator==(const ConnectError&) const = default;

 private:
  Kind kind_;
  std::string text_;
  std::error_code io_;
};

// The catalogue message of the kind; none for Raw and Other.
std::optional<orv_i18n::Msg> error_msg(const ConnectError& error);

// The text for the user in the interface language; with a suffix,
// "{text} ({suffix})".
std::string describe_error(const ConnectError& error,
                           std::optional<std::string_view> suffix = std::nullopt);

// The text of be.ssh.connect.externalRejected in the interface language.
std::string external_rejected();

// ---- Classification --------------------------------------------------------

enum class AlgorithmKind : std::uint8_t { Kex, HostKey, Cipher, Mac, Compression };

// A negotiation that found no algorithm both sides support.
struct NoCommonAlgorithm {
  AlgorithmKind kind = AlgorithmKind::Kex;
  std::vector<std::string> client;  // ours
  std::vector<std::string> server;  // theirs

  bool operator==(const NoCommonAlgorithm&) const = default;
};

// A failure of the SSH protocol library, as the transport reads it.
struct LibError {
  enum class Kind : std::uint8_t {
    KexStart,           // key exchange could not start
    NoCommonAlgorithm,  // `no_common` says which kind
    KexFailed,
    UnknownServerKey,   // the server key was refused ("Unknown server key")
    Disconnected,       // "Disconnected", "Connection closed by the remote side", end of stream
    ConnectTimeout,
    KeepaliveTimeout,
    InactivityTimeout,
    Io,                 // `io` holds the system error
    Other,
  };
  Kind kind = Kind::Other;
  std::string text;  // the library's display text
  std::error_code io;
  std::optional<NoCommonAlgorithm> no_common;
};

ConnectError classify(const LibError& error);

// Refused, reset/aborted/broken pipe (ClosedByServer), host or network
// unreachable, timed out; anything else is Other with the system's text.
ConnectError classify_io(std::error_code error);

// A failure of the signer of certificate logins with a local key.
struct SignerError {
  enum class Kind : std::uint8_t { SessionGone, Text, Library };
  Kind kind = Kind::Text;
  std::string text;  // Text
  LibError library;  // Library
};

ConnectError signer_error(const SignerError& error);

// ---- The end of a live connection -------------------------------------------

// A connection that was up and ends with a cause was lost: a server that
// closes in order says goodbye and leaves no cause.

// What the user is told when a live connection ends with the cause: that it
// was lost, and why when known (reset, closed by the server without a word,
// no answer in time, network). In the interface language.
std::string describe_loss(const ConnectError& cause);

// The same text in Korean, for audit details (a jump host's loss keeps its
// own reason).
std::string loss_reason(const ConnectError& cause);

// ---- Results of the connection entry ----------------------------------------

class OpenError {
 public:
  static OpenError cancelled() { return OpenError(true, {}); }
  static OpenError failed(std::string message) { return OpenError(false, std::move(message)); }

  bool is_cancelled() const { return cancelled_; }
  // Failed: its message; Cancelled: be.ssh.connect.cancelled in the interface
  // language (kept for the life of the process, one text per language).
  std::string_view message() const;

 private:
  OpenError(bool cancelled, std::string message) : cancelled_(cancelled), message_(std::move(message)) {}
  bool cancelled_;
  std::string message_;
};

// The detail of "ssh.connect.fail" and "ssh.connect.cancel": "purpose",
// "method", "reason", then "level" or "code" when the kind has one, then
// "durationMs" since `start`.
orv_core::Json fail_detail(records::Purpose purpose, std::string_view method,
                           const ConnectError& error,
                           std::chrono::steady_clock::time_point start);

// The stage a failure message belongs to: "auth", "hostkey", "connect" or
// "other" (recognised in every catalogue language, suffixes allowed).
std::string_view failure_reason(std::string_view message);

// ---- Failure codes and stages ------------------------------------------------

// The snake_case failure code of an error; none for Cancelled. With a proxy
// command, ClosedByServer, Raw and Other give "proxy_failed". Negotiation
// takes `detail_code` (the attempt's record) when set.
std::optional<std::string> failure_code(const ConnectError& error, bool proxy_command,
                                        const std::optional<std::string>& detail_code);

// The diagnostics record's stage: "auth", "hostkey", "dns", "tcp", "jump",
// "proxy", "kex" or "other".
std::string_view diag_stage(const ConnectError& error, bool proxy_command,
                            std::uint32_t chain_total);

// Maps a failure code to a public error code; installed once by the API core.
using CodeResolver = std::function<std::optional<std::string>(std::string_view code)>;

// Only the first call has an effect.
void set_code_resolver(CodeResolver resolver);

// Resolves `code` and, when that gives a non-empty public code, keeps it as
// the one code of `conn_id` (at most 64 connections, the newest kept).
void record_failure_code(std::string_view conn_id, std::string_view code);

// Removes and returns the public code kept for the connection.
std::optional<std::string> take_failure_code(std::string_view conn_id);

// ---- Negotiation record ------------------------------------------------------

// What one connection call learnt about algorithm offers; the caller keeps it
// under a mutex shared by the failing attempt and the entry.
struct AttemptDetail {
  orv_diag::conn::Algorithms algorithms;
  std::optional<std::string> code;
};

// Records the profile's lists as the client's offers and, for a no-common-
// algorithm failure, its code and the failing kind's two lists.
void note_handshake_failure(AttemptDetail& detail, config::AlgorithmProfile profile,
                            const LibError& error);

// ---- Login helpers -------------------------------------------------------------

// The prompt (lower-cased) mentions "password", "비밀번호" or "암호".
bool is_password_prompt(std::string_view prompt);

// "keyboard-interactive" is among the methods.
bool wants_keyboard(const std::vector<std::string>& methods);

// A leading "~" (and the separators after it) replaced by HOME, else
// USERPROFILE; unchanged when neither is set or the one found is empty.
std::string expand_key_path(std::string_view path);

// The server's plan; without the server's own step names, an account gives one
// step by its kind (publickey for a key account, password otherwise).
plan::Plan login_steps(const orv_store::servers::ServerEntry& entry,
                       const orv_vault::types::CredentialSecret* account);

// The client configuration options of a connection (window 2 MiB, packets
// 32 KiB, no keep-alive for 0 seconds, a count of at least 1).
config::ClientConfigOptions ssh_config_options(std::uint32_t keepalive_secs,
                                               std::uint32_t keepalive_count,
                                               config::AlgorithmProfile profile);

}  // namespace orv_ssh::failure
