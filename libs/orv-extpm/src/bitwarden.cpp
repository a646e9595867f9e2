/*
 * Drives Bitwarden's command-line tool, one process per step, to report status, log in, unlock,
 * search, read a login's password and change it. Each operation that runs the tool first sets up a
 * common::Op with its stop token, and the runs it starts are handed stop_. The token printed by
 * unlock or login is kept in session_ and goes to later runs as BW_SESSION; a run whose error text
 * says it is no longer good can drop it again. The mutex state_ guards session, sync time,
 * version, revisions and timings, and is never held while the tool runs. Searches and reads work
 * on the tool's local copy, synced when stale or on demand, while a write syncs first and compares
 * revisions before it edits.
 */
#include "orv_extpm/bitwarden.hpp"

#include <algorithm>
#include <limits>

#include "orv_core/ascii.hpp"
#include "orv_core/utf8.hpp"
#include "orv_core/wiped_json.hpp"

#include "common.hpp"

namespace orv_extpm::bitwarden {
namespace {

using namespace std::chrono_literals;
using Code = ExtPmError::Code;
using SteadyClock = std::chrono::steady_clock;
using runner::Env;
using runner::SecretBytes;

// Limit for a run started through run() or run_stdin(); run_write() is given its own.
constexpr auto kCallLimit = 20s;
// A sync younger than this is not repeated unless the caller forces it.
constexpr auto kFresh = 60s;
constexpr std::size_t kMaxHits = 200;
constexpr std::uint32_t kMinVersion[3] = {2024, 6, 0};

std::string ascii_lower(std::string s) {
  for (auto& c : s) c = common::ascii_lower(c);
  return s;
}

// The address compared for "same server": trimmed, without trailing "/",
// ASCII lower case; none stands for the vendor's server.
std::string normalised_server(const std::optional<std::string>& url) {
  // Only an absent address falls back to the default; a blank one stays an empty string. For
  // example " Host.Example// " is trimmed, loses both slashes and ends as "host.example".
  std::string s(orv_core::ascii::trim(url.value_or(std::string(kDefaultServer))));
  while (!s.empty() && s.back() == '/') s.pop_back();
  return ascii_lower(std::move(s));
}

StatusAnswer fail_status(const ExtPmError& e, std::optional<std::string> version) {
  // A missing program is a state of its own; any other error keeps its code name and the way the
  // run ended.
  if (e.code() == Code::NoCli) return {ProviderState::of(ProviderState::Kind::NotInstalled), std::move(version)};
  return {ProviderState::error(std::string(e.code_name()), e.exit()), std::move(version)};
}

// The first matching group wins, so the order decides when a text fits several: one holding both
// "not found" and "network" gives NotFound. Needles must be lower case, because only the tool's
// text is lower-cased.
ExtPmError classify_stderr(const RunOutput& out) {
  // The method list is fixed; it is not read from the tool's text.
  if (out.stderr_has({"two-step", "two step", "two-factor", "two factor", "code is required",
                      "verification code", "new device", "device verification"}))
    return ExtPmError::two_factor({0, 1});
  if (out.stderr_has({"invalid master password", "password is incorrect", "invalid password",
                      "decryption operation failed", "username or password"}))
    return ExtPmError(Code::BadPassword);
  if (out.stderr_has({"not logged in"})) return ExtPmError(Code::NeedLogin);
  if (out.stderr_has({"vault is locked", "session key is invalid", "invalid session"}))
    return ExtPmError(Code::Locked);
  if (out.stderr_has({"not found"})) return ExtPmError(Code::NotFound);
  if (out.stderr_has({"enotfound", "econnrefused", "econnreset", "etimedout", "getaddrinfo",
                      "fetch failed", "network", "unable to connect", "failed to fetch"}))
    return ExtPmError(Code::Network);
  if (out.stderr_has({"already logged in"})) return ExtPmError::failed("alreadyLoggedIn");
  // Also the answer for empty error text. run_stdin() relies on the code being Failed here to put
  // its own label in place of "cli".
  return ExtPmError::failed("cli");
}

}  // namespace

ExtPmError classify(const RunOutput& out) { return classify_stderr(out).with_exit(out.exit()); }

// An empty clock falls back to the steady clock. The clock only judges the age of a sync; run
// timings read the steady clock directly.
BitwardenProvider::BitwardenProvider(std::shared_ptr<runner::CliSpec> cli,
                                     std::filesystem::path app_folder,
                                     std::filesystem::path work_folder,
                                     std::optional<std::string> server_url, Clock clock)
    : cli_(std::move(cli)),
      app_folder_(std::move(app_folder)),
      work_folder_(std::move(work_folder)),
      server_url_(std::move(server_url)),
      clock_(clock ? std::move(clock) : Clock(&SteadyClock::now)) {}

BitwardenProvider::~BitwardenProvider() = default;

// ---- Calls ------------------------------------------------------------------------

std::expected<Env, ExtPmError> BitwardenProvider::base_env(bool with_session) {
  // Done before every run, so a folder that cannot be made private stops the operation before a
  // child starts.
  if (auto dir = runner::ensure_private_dir(app_folder_); !dir) return std::unexpected(dir.error());
  Env env;
  // Makes the tool keep its login state and local copy in this folder instead of the user's
  // default one.
  env.push_back({"BITWARDENCLI_APPDATA_DIR",
                 SecretString(orv_core::utf8::lossy(app_folder_.native()))});
  if (with_session) {
    // Having no token is not an error: the variable is left out, which lets raw_status() ask while
    // locked.
    if (auto token = session_value()) env.push_back({"BW_SESSION", std::move(*token)});
  }
  return env;
}

// A non-zero exit is still a value here; callers look at ok() themselves or use run_ok(). The time
// is recorded for failed runs too.
std::expected<RunOutput, ExtPmError> BitwardenProvider::run(const Args& args, Env extra,
                                                            bool with_session) {
  auto env = base_env(with_session);
  if (!env) return std::unexpected(env.error());
  for (auto& pair : extra) env->push_back(std::move(pair));
  const auto started = SteadyClock::now();
  auto out = runner::run(*cli_, args, std::move(*env), kCallLimit, work_folder_, stop_);
  record_timing(args.empty() ? std::string_view() : std::string_view(args.front()),
                SteadyClock::now() - started);
  return out;
}

// Unlike classify(), this also acts on the answer: Locked or NeedLogin means the token is of no
// more use, so it is dropped and is_unlocked() turns false for the operations that follow.
ExtPmError BitwardenProvider::judged(const RunOutput& out) {
  ExtPmError e = classify(out);
  if (e.code() == Code::Locked || e.code() == Code::NeedLogin) set_session(std::nullopt);
  return e;
}

// Errors from starting or waiting for the tool pass through unchanged; only a non-zero exit is
// judged.
std::expected<RunOutput, ExtPmError> BitwardenProvider::run_ok(const Args& args, Env extra,
                                                               bool with_session) {
  auto out = run(args, std::move(extra), with_session);
  if (out && !out->ok()) return std::unexpected(judged(*out));
  return out;
}

std::expected<RunOutput, ExtPmError> BitwardenProvider::run_stdin(const Args& args,
                                                                  std::string_view label,
                                                                  const SecretBytes& input) {
  auto env = base_env(true);
  if (!env) return std::unexpected(env.error());
  auto out = runner::run_with_stdin(*cli_, args, std::move(*env), kCallLimit, work_folder_, input, stop_);
  if (!out || out->ok()) return out;
  // Tested before judged(), so a conflict text that also holds a phrase such as "not found" is
  // still reported as a conflict.
  if (out->stderr_has({"out of date", "resolve this conflict", "conflict"}))
    return std::unexpected(ExtPmError(Code::Conflict));
  ExtPmError e = judged(*out);
  // Only the unspecific Failed takes the label; codes such as Locked or Network say more and stay.
  // The exit is attached again because this is a new error object.
  if (e.code() == Code::Failed) e = ExtPmError::failed(label).with_exit(out->exit());
  return std::unexpected(std::move(e));
}

// Like run_ok() with the session, but with a limit chosen per call and without recording a timing,
// so the syncs and reads of a write do not count in take_timings().
std::expected<RunOutput, ExtPmError> BitwardenProvider::run_write(const Args& args,
                                                                  std::chrono::seconds limit) {
  auto env = base_env(true);
  if (!env) return std::unexpected(env.error());
  auto out = runner::run(*cli_, args, std::move(*env), limit, work_folder_, stop_);
  if (out && !out->ok()) return std::unexpected(judged(*out));
  return out;
}

void BitwardenProvider::record_timing(std::string_view first_arg, SteadyClock::duration took) {
  // A negative span becomes 0 before the cast to unsigned, which would otherwise make it huge.
  // Milliseconds are cut, not rounded: 1,999,999 ns counts as 1.
  const auto ns = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(took).count());
  const auto ms = static_cast<std::uint64_t>(ns / 1'000'000);
  std::uint64_t* slot = nullptr;
  std::lock_guard lock(state_);
  if (first_arg == "--version") slot = &timings_.version_ms;
  if (first_arg == "unlock") slot = &timings_.unlock_ms;
  if (first_arg == "get") slot = &timings_.get_ms;
  if (first_arg == "sync") slot = &timings_.sync_ms;
  // Other commands, such as "list" or "login", have no counter.
  if (slot == nullptr) return;
  // The sum stops at the maximum instead of wrapping: with 3 left below it, a run of 10 ms adds 3.
  const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - *slot;
  *slot += std::min(ms, room);
}

// ---- Session state ------------------------------------------------------------------

void BitwardenProvider::set_session(std::optional<SecretString> token) {
  std::lock_guard lock(state_);
  // Moving the new token in releases the old one, which wipes it.
  session_ = std::move(token);
  // Whether a token was set or cleared, the earlier sync no longer counts, so the next
  // sync_if_stale() runs the tool.
  last_sync_.reset();
}

// Hands out a copy, so the lock is released before the tool is started with it.
std::optional<SecretString> BitwardenProvider::session_value() const {
  std::lock_guard lock(state_);
  return session_;
}

void BitwardenProvider::note_sync() {
  // Read before locking, so a clock supplied by the caller never runs while state_ is held.
  const auto now = clock_();
  std::lock_guard lock(state_);
  last_sync_ = now;
}

// Tells only that a token is held, not that the tool still accepts it; that shows at the next run.
bool BitwardenProvider::is_unlocked() const {
  std::lock_guard lock(state_);
  return session_.has_value();
}

StepTimings BitwardenProvider::take_timings() {
  std::lock_guard lock(state_);
  // Read and reset under one lock, so time recorded by another thread falls either in this answer
  // or in the next.
  return std::exchange(timings_, StepTimings{});
}

// None until get_item() or write_password() has recorded a revision for this item.
std::optional<std::string> BitwardenProvider::item_revision(const ExternalRef& ref) const {
  std::lock_guard lock(state_);
  auto it = revisions_.find(ref.item_id);
  if (it == revisions_.end()) return std::nullopt;
  return it->second;
}

// ---- Version, status and sync ---------------------------------------------------------

std::expected<BitwardenProvider::Version, ExtPmError> BitwardenProvider::check_version() {
  // The text is kept after the first good answer, so later calls start no process. A failure is
  // not kept, and the next call asks again.
  std::optional<std::string> cached;
  {
    std::lock_guard lock(state_);
    cached = version_;
  }
  if (!cached) {
    auto out = run({"--version"}, {}, false);
    if (!out) return std::unexpected(out.error());
    if (!out->ok()) return std::unexpected(ExtPmError::failed("version").with_exit(out->exit()));
    const std::string text(orv_core::ascii::trim(out->stdout_text().view()));
    // Output that does not start with a digit, blank output included, is refused before it can be
    // cached as a version.
    if (text.empty() || text.front() < '0' || text.front() > '9')
      return std::unexpected(ExtPmError::failed("version"));
    std::lock_guard lock(state_);
    version_ = text;
    cached = text;
  }
  // Computed before the next line moves the text out of cached.
  const bool old = !runner::version_at_least(*cached, kMinVersion[0], kMinVersion[1], kMinVersion[2]);
  return Version{old, std::move(*cached)};
}

Result BitwardenProvider::require_version() {
  auto v = check_version();
  if (!v) return std::unexpected(v.error());
  if (v->too_old) return std::unexpected(ExtPmError::failed("tooOld"));
  return {};
}

// With force the tool is always run and every failure is returned; without it a recent sync is
// enough and an unreachable network is tolerated.
Result BitwardenProvider::sync_if_stale(bool force) {
  if (!force) {
    std::optional<SteadyClock::time_point> last;
    {
      std::lock_guard lock(state_);
      last = last_sync_;
    }
    const auto now = clock_();
    // With a sync noted at 100 s, a call at 159 s returns here and one at 160 s syncs. A clock
    // reading before the noted time counts as fresh, and no noted sync always leads to a run.
    if (last && (now < *last || now - *last < kFresh)) return {};
  }
  auto out = run_ok({"sync"}, {}, true);
  if (out) {
    note_sync();
    return {};
  }
  // Offline, the caller goes on with the tool's local copy. The sync time is not noted, so the
  // next call tries again.
  if (out.error().code() == Code::Network && !force) return {};
  return std::unexpected(out.error());
}

// Run with the token, because the tool reports "unlocked" only when it is given a valid session
// key.
std::expected<BwStatus, ExtPmError> BitwardenProvider::raw_status() {
  auto out = run({"status"}, {}, true);
  if (!out) return std::unexpected(out.error());
  if (!out->ok()) return std::unexpected(classify(*out));
  auto s = read_status(out->out.view());
  if (!s) return std::unexpected(ExtPmError::failed("parse"));
  return std::move(*s);
}

StatusAnswer BitwardenProvider::status(std::stop_token stop) {
  common::Op op(op_, stop_, std::move(stop));
  // Checked here because with a cached version check_version() answers without touching the
  // program file.
  if (auto ok = cli_->verify(); !ok) return fail_status(ok.error(), std::nullopt);
  auto v = check_version();
  if (!v) return fail_status(v.error(), std::nullopt);
  if (v->too_old) return {ProviderState::too_old(v->text), v->text};
  auto s = raw_status();
  if (!s) return fail_status(s.error(), v->text);
  if (s->status == "unlocked") return {ProviderState::of(ProviderState::Kind::Unlocked), v->text};
  // The tool answered that it is not unlocked, so a token still held is useless. Any status but
  // "unauthenticated", an absent one included, is then shown as Locked.
  set_session(std::nullopt);
  if (s->status == "unauthenticated") return {ProviderState::of(ProviderState::Kind::LoggedOut), v->text};
  return {ProviderState::of(ProviderState::Kind::Locked), v->text};
}

// ---- Login, unlock, lock ----------------------------------------------------------------

Result BitwardenProvider::take_token(const RunOutput& out) {
  SecretString token = out.stdout_text();
  // An exit code of 0 is not enough: without a token on standard output there is no session to
  // keep. stdout_text() has already cut the trailing line break.
  if (token.empty()) return std::unexpected(ExtPmError::failed("noSession"));
  set_session(std::move(token));
  return {};
}

Result BitwardenProvider::unlock_inner(const SecretString& password) {
  Env env;
  // The command line carries only the variable's name; the password itself travels in the
  // environment.
  env.push_back({"VARNHELM_BW_PW", password});
  auto out = run({"unlock", "--raw", "--passwordenv", "VARNHELM_BW_PW"}, std::move(env), false);
  if (!out) return std::unexpected(out.error());
  if (!out->ok()) return std::unexpected(classify(*out));
  return take_token(*out);
}

// Compares the tool's present login with the request first. The same account on the same server
// needs only an unlock; any other login is logged out, the server set if it differs, and then the
// login is made with an API key or with the password.
Result BitwardenProvider::login(LoginRequest request, std::stop_token stop) {
  common::Op op(op_, stop_, std::move(stop));
  if (auto v = require_version(); !v) return v;
  auto s = raw_status();
  if (!s) return std::unexpected(s.error());
  const bool logged_in = s->status && *s->status != "unauthenticated";
  const bool same_server = normalised_server(server_url_) == normalised_server(s->server_url);
  const std::string email(orv_core::ascii::trim(request.email));
  // Both sides are trimmed and lower-cased; a status without an e-mail never matches.
  const bool same_account = s->user_email && ascii_lower(std::string(orv_core::ascii::trim(*s->user_email))) == ascii_lower(email);
  if (logged_in) {
    if (same_account && same_server) return unlock_inner(request.password);
    (void)run_ok({"logout"}, {}, false);
    // Dropped whatever logout answered, since the token belongs to the login being left.
    set_session(std::nullopt);
  }
  // Comes after the logout, because the tool refuses to change its server while logged in.
  if (!same_server) {
    auto set = run_ok({"config", "server", server_url_.value_or(std::string(kDefaultServer))}, {}, false);
    if (!set) return std::unexpected(set.error());
  }
  if (request.api_key) {
    Env env;
    env.push_back({"BW_CLIENTID", SecretString(request.api_key->client_id)});
    env.push_back({"BW_CLIENTSECRET", std::move(request.api_key->client_secret)});
    auto in = run_ok({"login", "--apikey"}, std::move(env), false);
    if (!in) return std::unexpected(in.error());
    // A login by API key gives no session token, so the vault still has to be unlocked with the
    // master password.
    return unlock_inner(request.password);
  }
  // The user's words go where the tool cannot read them as its options (an
  // e-mail or a code "-v" would print the version, taken for a token): the
  // code joined to its option, the e-mail last, after "--".
  Args args = {"login", "--passwordenv", "VARNHELM_BW_PW", "--raw"};
  // An index rather than a pointer, because adding the last arguments may move the vector's
  // strings. Four words stand first and the method adds two, so the code sits at index 6.
  std::optional<std::size_t> code_at;
  // Both are needed; a method without a code, or a code without a method, adds nothing.
  if (request.method && request.code) {
    args.insert(args.end(), {"--method", std::to_string(*request.method)});
    code_at = args.size();
    args.push_back("--code=" + std::string(request.code->view()));
  }
  args.insert(args.end(), {"--", email});
  Env env;
  env.push_back({"VARNHELM_BW_PW", std::move(request.password)});
  auto out = run(args, std::move(env), false);
  // The code went on the command line: the tool takes it no other way.
  if (code_at) orv_core::wiped::wipe(args[*code_at].data(), args[*code_at].size());
  if (!out) return std::unexpected(out.error());
  if (!out->ok()) return std::unexpected(classify(*out));
  return take_token(*out);
}

// With a password the tool is always asked, even when a token is held. Without one this only tells
// whether a token is held.
Result BitwardenProvider::unlock(std::optional<SecretString> password, std::stop_token stop) {
  common::Op op(op_, stop_, std::move(stop));
  if (auto v = require_version(); !v) return v;
  if (password) return unlock_inner(*password);
  if (is_unlocked()) return {};
  return std::unexpected(ExtPmError(Code::Locked));
}

Result BitwardenProvider::lock(std::stop_token stop) {
  common::Op op(op_, stop_, std::move(stop));
  // Without a token no lock run is made. The token is dropped in every case: a non-zero exit is
  // ignored, and a run that could not be completed is reported after the drop.
  if (is_unlocked()) {
    auto out = run({"lock"}, {}, true);
    if (!out) {
      set_session(std::nullopt);
      return std::unexpected(out.error());
    }
  }
  set_session(std::nullopt);
  return {};
}

void BitwardenProvider::logout(std::stop_token stop) {
  common::Op op(op_, stop_, std::move(stop));
  (void)run({"logout"}, {}, false);
  // Logout reports nothing to its caller, and the token goes even when the run failed.
  set_session(std::nullopt);
}

// Fills the cached version ahead of time so the next operation saves that run. Failures are
// ignored here and show up in the operation that needs the version.
void BitwardenProvider::warm(std::stop_token stop) {
  common::Op op(op_, stop_, std::move(stop));
  if (cli_->verify()) (void)check_version();
}

// ---- Items ------------------------------------------------------------------------------

std::expected<std::vector<ItemSummary>, ExtPmError> BitwardenProvider::search(std::string_view query,
                                                                              std::stop_token stop) {
  common::Op op(op_, stop_, std::move(stop));
  // Arguments of a batch script pass through the command interpreter, which gives some characters
  // a meaning of their own, so such a query is refused before any run.
  if (cli_->is_cmd_script() && !runner::query_allowed_for_cmd(query))
    return std::unexpected(ExtPmError::failed("badQuery"));
  if (!is_unlocked()) return std::unexpected(ExtPmError(Code::Locked));
  if (auto v = require_version(); !v) return std::unexpected(v.error());
  if (auto synced = sync_if_stale(false); !synced) return std::unexpected(synced.error());
  // Joined to its option: as a word of its own, a query such as "--version"
  // or "--quiet" is taken by the tool as one of its options.
  auto out = run_ok({"list", "items", "--search=" + std::string(query)}, {}, true);
  if (!out) return std::unexpected(out.error());
  auto items = read_items(out->out.view());
  if (!items) return std::unexpected(ExtPmError::failed("parse"));
  std::vector<ItemSummary> hits;
  for (auto& item : *items) {
    // Counts the hits kept, not the items looked at, so skipped items do not use up the limit.
    if (hits.size() == kMaxHits) break;
    // An item without a type is kept.
    if (item.type && *item.type != 1) continue;
    ItemSummary s;
    s.id = std::move(item.id);
    s.name = item.name.value_or("");
    if (item.login) {
      s.username = std::move(item.login->username);
      if (item.login->uris)
        for (auto& u : *item.login->uris)
          if (u.uri) s.uris.push_back(std::move(*u.uri));
    }
    // The organization's id takes the place of the vault id; vault_name stays absent.
    s.vault_id = std::move(item.organization_id);
    hits.push_back(std::move(s));
  }
  return hits;
}

std::expected<Resolved, ExtPmError> BitwardenProvider::get_item(const ExternalRef& ref) {
  auto out = run_ok({"get", "item", ref.item_id}, {}, true);
  if (!out) return std::unexpected(out.error());
  auto item = read_secret_item(out->out.view());
  if (!item) return std::unexpected(ExtPmError::failed("parse"));
  // Recorded before the password is checked, so an item without a password still has a revision,
  // and write_password() can add the missing member.
  if (item->revision_date) {
    std::lock_guard lock(state_);
    revisions_[ref.item_id] = *item->revision_date;
  }
  // An absent login, an absent password and an empty one all give NotFound, which makes a resolve
  // that is not fresh go on to a sync and a second read.
  if (!item->login || !item->login->password || item->login->password->empty())
    return std::unexpected(ExtPmError(Code::NotFound));
  return Resolved{std::move(*item->login->password), std::move(item->login->username), false};
}

std::expected<Resolved, ExtPmError> BitwardenProvider::resolve_with(const ExternalRef& ref, bool fresh,
                                                                    const provider::Progress& progress,
                                                                    std::stop_token stop) {
  common::Op op(op_, stop_, std::move(stop));
  if (!runner::is_safe_id(ref.item_id)) return std::unexpected(ExtPmError(Code::NotFound));
  if (ref.field && *ref.field != "password") return std::unexpected(ExtPmError::failed("unsupportedField"));
  if (!is_unlocked()) return std::unexpected(ExtPmError(Code::Locked));
  if (auto v = require_version(); !v) return std::unexpected(v.error());
  // A fresh read must reflect the server, so the sync is forced and its failure, even a network
  // one, ends the call.
  if (fresh) {
    progress();
    if (auto synced = sync_if_stale(true); !synced) return std::unexpected(synced.error());
    return get_item(ref);
  }
  // The local copy is tried first, which saves a sync in the usual case. Only NotFound leads
  // further; a password or any other error is the answer.
  auto first = get_item(ref);
  if (first || first.error().code() != Code::NotFound) return first;
  progress();
  // Not forced: after a sync less than 60 s old, or with the network down, the item is simply read
  // once more.
  if (auto synced = sync_if_stale(false); !synced) return std::unexpected(synced.error());
  return get_item(ref);
}

// Replaces the password only while the item's revision still equals baseline. The order is sync,
// read, compare, change in memory, encode, edit, sync; every check that can refuse comes before
// the edit, the first step that changes the stored item.
Result BitwardenProvider::write_password(const ExternalRef& ref, SecretString new_password,
                                         std::optional<std::string> baseline, std::stop_token stop) {
  common::Op op(op_, stop_, std::move(stop));
  if (!runner::is_safe_id(ref.item_id)) return std::unexpected(ExtPmError(Code::NotFound));
  if (!is_unlocked()) return std::unexpected(ExtPmError(Code::Locked));
  if (auto v = require_version(); !v) return v;
  if (new_password.empty()) return std::unexpected(ExtPmError::failed("emptyPassword"));
  if (!baseline) return std::unexpected(ExtPmError(Code::NoBaseline));

  // Brings in changes made elsewhere, so the comparison below sees the current revision. Unlike a
  // search, a write does not go on without the network.
  if (auto synced = run_write({"sync"}, 20s); !synced) return std::unexpected(synced.error());
  note_sync();
  auto got = run_write({"get", "item", ref.item_id}, 20s);
  if (!got) {
    if (got.error().code() == Code::Failed) return std::unexpected(ExtPmError::failed("writeGet"));
    return std::unexpected(got.error());
  }
  // Parsed as a whole document rather than into a record of known members, because the edit sends
  // the complete item back and unknown members must survive.
  auto parsed = orv_core::wiped::parse(got->out.view());
  if (!parsed) return std::unexpected(ExtPmError::failed("parse"));
  orv_core::wiped::Value& item = *parsed;
  // The text values go with the item's memory, which is zeroed on release.
  struct WipeOnExit {
    // Declared after parsed, so its destructor runs first, while the value it refers to still
    // exists. It covers every return below.
    orv_core::wiped::Value& v;
    ~WipeOnExit() { orv_core::wiped::wipe_strings(v); }
  } wipe_item{item};

  // An item that is not an object leaves rev null and ends as Conflict, so the lookups after this
  // check work on an object.
  const orv_core::wiped::Value* rev = item.is_object() ? item.find("revisionDate") : nullptr;
  if (rev == nullptr || !rev->is_string() || std::string_view(rev->text()) != *baseline)
    return std::unexpected(ExtPmError(Code::Conflict));
  orv_core::wiped::Value* login = item.find("login");
  if (login == nullptr || !login->is_object()) return std::unexpected(ExtPmError::failed("noLogin"));
  orv_core::wiped::Value* current = login->find("password");
  // The wanted password is already there: success without an edit, so the item's revision does not
  // move.
  if (current != nullptr && current->is_string() &&
      orv_vault::equal(std::span(reinterpret_cast<const std::uint8_t*>(current->text().data()),
                                 current->text().size()),
                       new_password.span()))
    return {};
  // A login may lack the member altogether. The pointer into the member list stays valid because
  // nothing is added to it afterwards.
  if (current == nullptr) {
    auto& m = login->members().emplace_back();
    m.key = "password";
    current = &m.value;
  }
  // Wiped before the assignment, after which the old text could no longer be reached.
  orv_core::wiped::wipe_strings(*current);
  *current = orv_core::wiped::Value::string(new_password.view());
  // Cleared only now: the comparison and the copy into the item above both needed it.
  new_password.bytes().clear();

  orv_core::wiped::Text json;
  // Keeps the text from being moved while it grows, for items up to 65,536 bytes; a longer one
  // still fits by growing.
  json.reserve(65536);
  orv_core::wiped::write(item, json);
  SecretBytes json_bytes(std::string_view(json.data(), json.size()));
  orv_core::wiped::wipe(json);
  auto encoded_out = run_stdin({"encode"}, "writeEncode", json_bytes);
  // Stands before the error check so that success and failure both clear the plain item.
  json_bytes.clear();
  if (!encoded_out) return std::unexpected(encoded_out.error());
  SecretString encoded = encoded_out->stdout_text();
  if (encoded.empty()) return std::unexpected(ExtPmError::failed("writeEncode"));
  // The edit command takes the item in the encoded form and reads it from standard input, which
  // keeps it off the command line.
  auto edited = run_stdin({"edit", "item", ref.item_id}, "writeEdit", encoded.bytes());
  if (!edited) return std::unexpected(edited.error());
  // The edit is already done, so an answer that cannot be read is no error; it only leaves the
  // recorded revision as it was.
  if (auto e = read_edited(edited->out.view()); e && e->revision_date) {
    std::lock_guard lock(state_);
    revisions_[ref.item_id] = *e->revision_date;
  }
  // Half the limit of the first sync, and a failure is not reported, because the password has
  // already been changed.
  if (run_write({"sync"}, 10s)) note_sync();
  return {};
}

}  // namespace orv_extpm::bitwarden
