// Refusal sentences and the secret-search test.
#include "orv_api/mcp/tools.hpp"

#include <array>
#include <utility>

namespace orv_api::mcp::tools {
namespace {

// Shared by outOfScope and unknownServer, so the sentence does not reveal that a server outside
// the scope exists.
constexpr std::string_view kNoServer = "There is no such server.";
// Also used for deniedWithNote; the sentence alone does not tell the client that there is a note.
constexpr std::string_view kNotApproved = "The user did not approve this command.";

// The keys include the words scope::word gives for refusals. Keep the array size equal to the
// number of rows: a spare row would be an empty pair, and an empty reason would then get an empty
// sentence.
constexpr std::array<std::pair<std::string_view, std::string_view>, 28> kSentences{{
    {"schema", "The arguments do not fit the tool. Check the tool description."},
    {"unknownTool", "There is no such tool."},
    {"outOfScope", kNoServer},
    {"unknownServer", kNoServer},
    {"serverPaused", "The user paused this server. Ask the user."},
    {"serverBlocked", "This server is not available to you."},
    {"serverDisabled", "This server is not available right now."},
    {"policy", "An administrator policy does not allow this."},
    {"sudo", "sudo that needs a password cannot be run. Use `sudo -n` only if the user allowed it."},
    {"interactive", "Interactive programs cannot be run here."},
    {"sensitivePath", "That path holds secrets and is not read for you. Ask the user."},
    {"rateLimited", "Too many requests. Wait a minute."},
    {"tooManyPending", "Too many requests are waiting for the user. Wait for them."},
    {"coolingDown", "Requests were refused or expired repeatedly. Pausing for a minute."},
    {"repeatRefused", "The user refused this command repeatedly. Do not ask again."},
    {"limit", "This connection reached its command limit. Reconnect to continue."},
    {"readTotalOver", "This connection already read a lot. The user must allow it to continue."},
    {"channelBusy", "The server did not open a command channel. Try again."},
    {"screenUnavailable", "Reading the terminal screen is not available."},
    {"guardBlock", "The guardrail blocked this command. Do not try to get around it."},
    {"denied", kNotApproved},
    {"deniedWithNote", kNotApproved},
    {"approvalExpired", "The user did not respond in time. You may ask again."},
    {"approvalMismatch", "The approval did not match the command. Nothing ran."},
    {"revoked", "This client was revoked by the user."},
    {"stopAll", "The user stopped all agents."},
    {"userStop", "The user stopped this request."},
    {"clientGone", "The connection to the agent ended before the request finished."},
}};

constexpr std::string_view kOther = "The request could not be completed.";

// Matched anywhere in the lowercased text, so entries must be lower case, and "tokenizer" is
// caught through "token". The size must match the list, because a spare empty entry would be found
// in every text.
constexpr std::array<std::string_view, 22> kSecretWords{
    "password",   "passwd",     "secret",      "token",         "api_key",       "apikey",
    "api-key",    "private key", "begin rsa",  "begin openssh", "begin ec",      "begin private",
    "authorization", "bearer ", "credential",  "aws_secret",    "access_key",    "client_secret",
    "ssh-rsa",    "id_rsa",     "pwd=",        "pass=",
};

// Prefixes that well-known credential formats start with; the last is how a
// base64-encoded JSON object (a signed web token) begins.
constexpr std::array<std::string_view, 8> kTokenPrefixes{
    "akia", "ghp_", "gho_", "xoxb-", "xoxp-", "sk-", "glpat-", "eyj",
};

// Shortest unbroken run of token characters that has_token_run treats as a possible key.
constexpr std::size_t kTokenRun = 24;

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool token_char(char c) {
  return ascii_alpha(c) || ascii_digit(c) || c == '+' || c == '/' || c == '=' || c == '_' || c == '-';
}

// Looks for one run of at least 24 token characters holding both a letter and a digit. Thirty
// letters alone do not match, but a digit right after them does. Since "/" belongs to a run, the
// path "/var/log/app/2024/service", 25 characters long, matches too.
bool has_token_run(std::string_view text) {
  std::size_t run = 0;
  bool digit = false;
  bool alpha = false;
  for (char c : text) {
    if (!token_char(c)) {
      run = 0;
      // Letters and digits count per run, so they are forgotten when a space or a dot ends it.
      digit = alpha = false;
      continue;
    }
    ++run;
    digit = digit || ascii_digit(c);
    alpha = alpha || ascii_alpha(c);
    if (run >= kTokenRun && digit && alpha) return true;
  }
  return false;
}

}  // namespace

std::string_view sentence(std::string_view reason) {
  for (const auto& [word, text] : kSentences) {
    if (word == reason) return text;
  }
  // Covers reasons with no row, including the empty word that scope::word gives for Allowed.
  return kOther;
}

// Puts the reason in a fixed prefix, as in "[rejected: userStop] The user stopped this request." A
// given text replaces the standard sentence, even if it is empty.
std::string rejected_text(std::string_view reason, std::optional<std::string_view> given) {
  std::string out = "[rejected: ";
  out += reason;
  out += "] ";
  out += given ? *given : sentence(reason);
  return out;
}

// Tells whether a search text looks like a hunt for secrets or is itself one. It errs towards
// true, as a harmless word containing a listed one also matches.
bool secret_search_shape(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    // Changes ASCII letters only, independent of the locale; bytes of other UTF-8 characters stay
    // as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view word : kSecretWords) {
    if (lower.find(word) != std::string::npos) return true;
  }
  for (std::string_view prefix : kTokenPrefixes) {
    // Prefixes count only at the very start: "sk-" anywhere would also hit "task-list".
    if (lower.starts_with(prefix)) return true;
  }
  return has_token_run(lower);
}

}  // namespace orv_api::mcp::tools
