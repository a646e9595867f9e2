/*
 * Drives the 1Password command-line tool and turns its JSON, exit codes and error text into
 * accounts, item summaries, secrets and typed errors. Operations that run the tool first set up a
 * common::Op with the caller's stop token, then check the version and, where needed, settle the
 * account id before the actual command. The provider keeps its own unlocked_ flag: a successful
 * sign-in sets it, while locking, a session error or a missing account clears it. Searching and
 * resolving refuse to start while it is down. The version text and a discovered account id are
 * remembered under cache_.
 */
#include "orv_extpm/onepassword.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "orv_core/ascii.hpp"
#include "orv_core/utf8.hpp"
#include "common.hpp"
#include "read.hpp"

namespace orv_extpm::onepassword {
namespace {

using namespace std::chrono_literals;
using Code = ExtPmError::Code;
using Kind = types::ProviderState::Kind;
using read::Form;
using read::Value;

// For quick questions: version, account list and sign-out. The longer limit covers sign-in, where
// the user may have to answer a prompt, as well as listing and reading items.
constexpr auto kShort = 20s;
constexpr auto kLong = 60s;
constexpr std::size_t kMaxHits = 200;

// The order is part of the contract: account_of stores value i in slot i, so the two lists must
// change together.
constexpr std::string_view kAccountKeys[] = {"account_uuid", "user_uuid", "shorthand"};
constexpr std::string_view kAccountShownKeys[] = {"email", "url"};
constexpr std::string_view kVaultKeys[] = {"id", "name"};
constexpr std::string_view kUrlKeys[] = {"href"};
constexpr std::string_view kItemKeys[] = {"id", "title", "vault", "additional_information", "urls"};

std::expected<OpAccount, DecodeError> account_of(const Value& v) {
  ORV_EXTPM_TRY(f, read::fields(v, "struct OpAccount", kAccountKeys, Form::ObjectOrArray));
  OpAccount a;
  std::optional<std::string>* slots[] = {&a.account_uuid, &a.user_uuid, &a.shorthand};
  for (std::size_t i = 0; i < 3; ++i) {
    ORV_EXTPM_TRY(t, read::opt_text((*f)[i]));
    *slots[i] = std::move(*t);
  }
  // Email and url are read only from the object form; from an array just the three ids are taken.
  if (v.is_object()) {
    ORV_EXTPM_TRY(shown, read::fields(v, "struct OpAccount", kAccountShownKeys, Form::ObjectOnly));
    ORV_EXTPM_TRY(email, read::opt_text((*shown)[0]));
    a.email = std::move(*email);
    ORV_EXTPM_TRY(url, read::opt_text((*shown)[1]));
    a.url = std::move(*url);
  }
  return a;
}

std::expected<OpUrl, DecodeError> url_of(const Value& v) {
  ORV_EXTPM_TRY(f, read::fields(v, "struct OpUrl", kUrlKeys, Form::ObjectOrArray));
  ORV_EXTPM_TRY(href, read::opt_text((*f)[0]));
  return OpUrl{std::move(*href)};
}

std::expected<OpItem, DecodeError> item_of(const Value& v) {
  ORV_EXTPM_TRY(f, read::fields(v, "struct OpItem", kItemKeys, Form::ObjectOrArray));
  OpItem item;
  // The id is the one field an item cannot do without; title, vault, additional information and
  // urls may be absent.
  if ((*f)[0] == nullptr) return std::unexpected(DecodeError{"missing field `id`"});
  ORV_EXTPM_TRY(id, read::opt_text((*f)[0]));
  item.id = std::move(**id);
  ORV_EXTPM_TRY(title, read::opt_text((*f)[1]));
  item.title = std::move(*title);
  if ((*f)[2] != nullptr) {
    ORV_EXTPM_TRY(vf, read::fields(*(*f)[2], "struct OpVault", kVaultKeys, Form::ObjectOrArray));
    OpVault vault;
    ORV_EXTPM_TRY(vid, read::opt_text((*vf)[0]));
    vault.id = std::move(*vid);
    ORV_EXTPM_TRY(vname, read::opt_text((*vf)[1]));
    vault.name = std::move(*vname);
    item.vault = std::move(vault);
  }
  ORV_EXTPM_TRY(info, read::opt_text((*f)[3]));
  item.additional_information = std::move(*info);
  if ((*f)[4] != nullptr) {
    ORV_EXTPM_TRY(urls, read::list<OpUrl>(*(*f)[4], url_of));
    item.urls = std::move(*urls);
  }
  return item;
}

// Accepts 1 to 128 bytes of ASCII letters, digits, "-" and "_"; account ids may also hold "." and
// "@". So "my.team" passes as an account but not as a reference part. An account must not begin
// with "-", since it is passed as a command argument and could be read as an option.
bool rule(std::string_view text, bool account) {
  if (text.empty() || text.size() > 128) return false;
  if (account && text.front() == '-') return false;
  return std::all_of(text.begin(), text.end(), [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || (account && (c == '.' || c == '@'));
  });
}

// The id a profile keeps for an account: the account's, else the user's, else
// its shorthand.
const std::optional<std::string>& id_of(const OpAccount& a) {
  // Returns a reference into the account, with no copy, so it is good only while that account
  // lives and its fields are not moved away.
  return a.account_uuid ? a.account_uuid : a.user_uuid ? a.user_uuid : a.shorthand;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return common::ascii_lower(x) == common::ascii_lower(y);
         });
}

// Full Unicode lower case.
std::string lower(std::string_view text) {
  std::string out;
  // The root locale keeps the result independent of the user's language; under Turkish rules, for
  // one, "I" would not become "i".
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// The query must already be in lower case, as only the text is converted here. An absent text
// never matches, not even an empty query.
bool contains(const std::optional<std::string>& text, const std::string& query) {
  return text && lower(*text).find(query) != std::string::npos;
}

}  // namespace

std::expected<std::vector<OpAccount>, DecodeError> read_accounts(std::string_view out) {
  ORV_EXTPM_TRY(doc, read::document(out));
  return read::list<OpAccount>(*doc, account_of);
}

std::expected<std::vector<OpItem>, DecodeError> read_items(std::string_view out) {
  ORV_EXTPM_TRY(doc, read::document(out));
  return read::list<OpItem>(*doc, item_of);
}

bool is_account_id(std::string_view text) { return rule(text, true); }

bool is_reference_part(std::string_view text) { return rule(text, false); }

// A missing login and a missing tool become states of their own; other errors keep their code name
// and exit code. The version is passed through, so it is still reported when a later step failed.
StatusAnswer fail_status(const ExtPmError& error, std::optional<std::string> version) {
  if (error.code() == Code::NeedLogin) return {types::ProviderState::of(Kind::LoggedOut), std::move(version)};
  if (error.code() == Code::NoCli) return {types::ProviderState::of(Kind::NotInstalled), std::move(version)};
  return {types::ProviderState::error(std::string(error.code_name()), error.exit()), std::move(version)};
}

OnePasswordProvider::OnePasswordProvider(std::shared_ptr<runner::CliSpec> cli,
                                         std::filesystem::path work_folder,
                                         std::optional<std::string> account)
    : cli_(std::move(cli)), work_folder_(std::move(work_folder)), account_(std::move(account)) {}

// A nonzero exit still comes back as an output, not as an error; callers check ok() or go through
// run_ok().
std::expected<RunOutput, ExtPmError> OnePasswordProvider::run(const Args& args, std::chrono::seconds limit) {
  return runner::run(*cli_, args, {}, limit, work_folder_, stop_);
}

ExtPmError OnePasswordProvider::classify(const RunOutput& out, bool clears_flag) {
  return classify_stderr(out, clears_flag).with_exit(out.exit());
}

// The first matching group wins, so the order matters. "authorization prompt dismissed" fits both
// of the first two groups and becomes Cancelled, which also leaves unlocked_ alone; tested the
// other way round it would count as a lost session.
ExtPmError OnePasswordProvider::classify_stderr(const RunOutput& out, bool clears_flag) {
  if (out.stderr_has({"dismissed", "cancelled", "canceled", "rejected", "user denied"}))
    return ExtPmError(Code::Cancelled);
  if (out.stderr_has({"not currently signed in", "not signed in", "no active session", "sign in", "signin",
                      "authorization", "session expired", "locked", "authenticate"})) {
    // Listing accounts passes false, so a session complaint from that command does not mark the
    // provider as locked.
    if (clears_flag) unlocked_.store(false);
    return ExtPmError(Code::Locked);
  }
  if (out.stderr_has({"isn't an item", "isn't a vault", "could not be found", "not found", "no item"}))
    return ExtPmError(Code::NotFound);
  if (out.stderr_has({"forbidden", "access denied", "don't have access", "permission"}))
    return ExtPmError(Code::Denied);
  // The desktop app it talks to is on this computer: no server is involved.
  if (out.stderr_has({"desktop app"})) return ExtPmError::failed("cli");
  if (out.stderr_has({"no such host", "dial tcp", "network", "connection", "timed out", "offline"}))
    return ExtPmError(Code::Network);
  return ExtPmError::failed("cli");
}

// For commands that need a session: a failure that speaks of a lost one also clears unlocked_, so
// the next search or resolve is refused without running the tool.
std::expected<RunOutput, ExtPmError> OnePasswordProvider::run_ok(const Args& args, std::chrono::seconds limit) {
  auto out = run(args, limit);
  if (out && !out->ok()) return std::unexpected(classify(*out, true));
  return out;
}

std::expected<std::vector<OpAccount>, ExtPmError> OnePasswordProvider::listed_accounts() {
  auto out = run({"account", "list", "--format", "json"}, kShort);
  if (!out) return std::unexpected(out.error());
  if (!out->ok()) {
    // Having no account is an answer, not a failure. The empty list lets account_id() report
    // NeedLogin and status() report LoggedOut.
    if (out->stderr_has({"no account", "not configured", "no accounts"})) return std::vector<OpAccount>{};
    return std::unexpected(classify(*out, false));
  }
  const std::string_view text = out->out.view();
  // Blank output would not parse as JSON, so it is taken as an empty list too.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return std::vector<OpAccount>{};
  auto list = read_accounts(text);
  if (!list) return std::unexpected(ExtPmError::failed("parse"));
  return std::move(*list);
}

// A configured account is used as it is, once its form is checked. Otherwise the tool must list
// exactly one account, whose id is then remembered. Failures are not remembered, so an account
// added later is found on the next call.
std::expected<std::string, ExtPmError> OnePasswordProvider::account_id() {
  if (account_) {
    if (!is_account_id(*account_)) return std::unexpected(ExtPmError::failed("badAccount"));
    return *account_;
  }
  {
    std::lock_guard lock(cache_);
    if (account_id_) return *account_id_;
  }
  auto list = listed_accounts();
  if (!list) return std::unexpected(list.error());
  if (list->empty()) return std::unexpected(ExtPmError(Code::NeedLogin));
  // With several accounts none is picked; the profile has to name one.
  if (list->size() > 1) return std::unexpected(ExtPmError::failed("accountRequired"));
  const auto& chosen = id_of(list->front());
  if (!chosen || !is_account_id(*chosen)) return std::unexpected(ExtPmError::failed("badAccount"));
  // Taken again just for the store, so the lock is not held while the tool runs.
  std::lock_guard lock(cache_);
  account_id_ = *chosen;
  return *chosen;
}

// Asks the tool once and keeps the text for the life of this provider. The manager builds a new
// provider when the tool's path or stamp changes, and that one asks afresh.
std::expected<OnePasswordProvider::Version, ExtPmError> OnePasswordProvider::check_version() {
  std::optional<std::string> cached;
  {
    std::lock_guard lock(cache_);
    cached = version_;
  }
  if (!cached) {
    auto out = run({"--version"}, kShort);
    if (!out) return std::unexpected(out.error());
    if (!out->ok()) return std::unexpected(ExtPmError::failed("version").with_exit(out->exit()));
    const std::string text(orv_core::ascii::trim(out->stdout_text().view()));
    // Output that does not start with a digit is not taken for a version and is not remembered.
    if (text.empty() || text.front() < '0' || text.front() > '9')
      return std::unexpected(ExtPmError::failed("version"));
    std::lock_guard lock(cache_);
    version_ = text;
    cached = text;
  }
  // The minimum is 2.20.0: 2.19.3 counts as too old, 2.20.0 itself does not.
  const bool old = !runner::version_at_least(*cached, 2, 20, 0);
  return Version{old, std::move(*cached)};
}

Result OnePasswordProvider::require_version() {
  auto v = check_version();
  if (!v) return std::unexpected(v.error());
  if (v->too_old) return std::unexpected(ExtPmError::failed("tooOld"));
  return {};
}

// Checks from the ground up: the tool's file, its version, the account, and last the unlocked
// flag. The first check that fails decides the answer.
StatusAnswer OnePasswordProvider::status(std::stop_token stop) {
  common::Op op(op_, stop_, std::move(stop));
  if (auto ok = cli_->verify(); !ok) return fail_status(ok.error(), std::nullopt);
  auto v = check_version();
  if (!v) return fail_status(v.error(), std::nullopt);
  if (v->too_old) return {types::ProviderState::too_old(v->text), v->text};
  auto list = listed_accounts();
  if (!list) return fail_status(list.error(), v->text);
  bool known = !list->empty();
  if (account_) {
    known = std::any_of(list->begin(), list->end(), [&](const OpAccount& a) {
      // The configured account may be written as any of its three ids and in any ASCII case.
      for (const auto* id : {&a.account_uuid, &a.user_uuid, &a.shorthand})
        if (*id && equal_ignoring_ascii_case(**id, *account_)) return true;
      return false;
    });
  }
  if (!known) {
    // Without its account an earlier sign-in is worth nothing, so the flag goes down as well.
    unlocked_.store(false);
    return {types::ProviderState::of(Kind::LoggedOut), v->text};
  }
  // Answers from the provider's own flag; the tool is not asked whether its session still holds. A
  // session that ended elsewhere shows up when a later command fails.
  return {types::ProviderState::of(unlocked_.load() ? Kind::Unlocked : Kind::Locked), v->text};
}

Result OnePasswordProvider::login(LoginRequest request, std::stop_token) {
  // The password is cleared even though this provider has no login of this kind and refuses the
  // request.
  request.password.bytes().clear();
  return std::unexpected(ExtPmError::failed("unsupported"));
}

Result OnePasswordProvider::unlock(std::optional<SecretString> password, std::stop_token stop) {
  // The tool asks for its own authentication; a typed password is not used.
  if (password) password->bytes().clear();
  common::Op op(op_, stop_, std::move(stop));
  if (auto v = require_version(); !v) return v;
  auto id = account_id();
  if (!id) return std::unexpected(id.error());
  auto out = run({"signin", "--account", *id}, kLong);
  if (!out) return std::unexpected(out.error());
  if (!out->ok()) {
    // A sign-in that failed is not "locked": that is what it was asked to
    // mend. Its words then tell the user more than a guessed cause would.
    ExtPmError error = classify(*out, true);
    if (error.code() == Code::Locked) error = ExtPmError::failed("cli").with_exit(out->exit());
    return std::unexpected(std::move(error));
  }
  // The one place that sets the flag, reached only after the tool exited with success.
  unlocked_.store(true);
  return {};
}

Result OnePasswordProvider::lock(std::stop_token stop) {
  common::Op op(op_, stop_, std::move(stop));
  // Takes the flag down before the tool is asked, so searches are refused even if the sign-out
  // then fails to run. A second call finds it down and returns at once, without starting the tool.
  if (!unlocked_.exchange(false)) return {};
  auto id = account_id();
  if (!id) return std::unexpected(id.error());
  auto out = run({"signout", "--account", *id}, kShort);
  if (!out) return std::unexpected(out.error());
  return {};
}

std::expected<std::vector<provider::Account>, ExtPmError> OnePasswordProvider::accounts(std::stop_token stop) {
  common::Op op(op_, stop_, std::move(stop));
  if (auto ok = cli_->verify(); !ok) return std::unexpected(ok.error());
  if (auto v = require_version(); !v) return std::unexpected(v.error());
  auto list = listed_accounts();
  if (!list) return std::unexpected(list.error());
  std::vector<provider::Account> out;
  for (auto& a : *list) {
    const auto& id = id_of(a);
    // Accounts without a usable id are left out, since a profile could not name them later.
    if (!id || !is_account_id(*id)) continue;
    // The id may refer to the shorthand itself. Values in braces are evaluated from left to right,
    // so it is copied before the shorthand is moved away.
    out.push_back({*id, std::move(a.shorthand), std::move(a.email), std::move(a.url)});
  }
  return out;
}

std::expected<std::vector<ItemSummary>, ExtPmError> OnePasswordProvider::search(std::string_view query,
                                                                                std::stop_token stop) {
  common::Op op(op_, stop_, std::move(stop));
  // Tested before the version and account steps, so a search on a locked provider runs no command
  // at all.
  if (!unlocked_.load()) return std::unexpected(ExtPmError(Code::Locked));
  if (auto v = require_version(); !v) return std::unexpected(v.error());
  auto id = account_id();
  if (!id) return std::unexpected(id.error());
  auto out = run_ok({"item", "list", "--categories", "Login,Password,Server", "--format", "json", "--account", *id},
                    kLong);
  if (!out) return std::unexpected(out.error());
  auto items = read_items(out->out.view());
  if (!items) return std::unexpected(ExtPmError::failed("parse"));
  // Trimmed and lowered once for the whole loop; a query of blanks becomes empty and keeps every
  // item up to the limit.
  const std::string q = lower(std::string(orv_core::ascii::trim(query)));
  std::vector<ItemSummary> hits;
  for (auto& item : *items) {
    // The limit counts kept items, not those looked at: a match far down the list is still found
    // as long as fewer than 200 came before it.
    if (hits.size() == kMaxHits) break;
    ItemSummary s;
    s.id = std::move(item.id);
    s.name = item.title.value_or("");
    if (item.additional_information && !item.additional_information->empty())
      s.username = std::move(item.additional_information);
    if (item.urls)
      for (auto& u : *item.urls)
        if (u.href) s.uris.push_back(std::move(*u.href));
    if (item.vault) {
      s.vault_id = std::move(item.vault->id);
      s.vault_name = std::move(item.vault->name);
    }
    // Looks at the name, the username and the addresses. The vault's name is carried along for
    // display but not searched.
    const bool keep = q.empty() || lower(s.name).find(q) != std::string::npos || contains(s.username, q) ||
                      std::any_of(s.uris.begin(), s.uris.end(),
                                  [&](const std::string& u) { return lower(u).find(q) != std::string::npos; });
    if (keep) hits.push_back(std::move(s));
  }
  return hits;
}

std::expected<Resolved, ExtPmError> OnePasswordProvider::resolve_with(const ExternalRef& ref, bool,
                                                                      const provider::Progress&,
                                                                      std::stop_token stop) {
  common::Op op(op_, stop_, std::move(stop));
  if (!unlocked_.load()) return std::unexpected(ExtPmError(Code::Locked));
  if (!ref.vault_id) return std::unexpected(ExtPmError::failed("noVault"));
  // A reference that names no field means the password.
  const std::string field = ref.field.value_or("password");
  // These parts are joined with "/" below, so a part holding a slash would point at something
  // else. One that breaks the rule cannot be looked up and is reported as NotFound, before any
  // command is run.
  if (!is_reference_part(*ref.vault_id) || !is_reference_part(ref.item_id) || !is_reference_part(field))
    return std::unexpected(ExtPmError(Code::NotFound));
  if (auto v = require_version(); !v) return std::unexpected(v.error());
  auto id = account_id();
  if (!id) return std::unexpected(id.error());
  const std::string reference = "op://" + *ref.vault_id + "/" + ref.item_id + "/" + field;
  auto out = run_ok({"read", reference, "--account", *id}, kLong);
  if (!out) return std::unexpected(out.error());
  std::string_view secret = out->out.view();
  // Takes off the one line end the tool adds, and no more: "abc" followed by two newlines keeps
  // one of them, as it may belong to the secret.
  if (secret.ends_with("\r\n")) {
    secret.remove_suffix(2);
  } else if (secret.ends_with("\n")) {
    secret.remove_suffix(1);
  }
  if (!orv_core::utf8::is_valid(secret)) return std::unexpected(ExtPmError::failed("utf8"));
  // Checked after the line end is gone, so output of a bare newline counts as NotFound and not as
  // an empty password.
  if (secret.empty()) return std::unexpected(ExtPmError(Code::NotFound));
  return Resolved{SecretString(secret), std::nullopt, false};
}

}  // namespace orv_extpm::onepassword
