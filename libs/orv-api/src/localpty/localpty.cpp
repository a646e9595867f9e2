// The local shell service: its state, the channels acting on running
// sessions, and the window lifecycle.
#include "orv_api/localpty.hpp"

#include <cmath>
#include <limits>
#include <system_error>
#include <thread>

#include "localpty/inner.hpp"
#include "orv_diag/log.hpp"
#include "orv_i18n/message.hpp"

namespace orv_api::localpty {

namespace {

// The negated test also catches NaN, which becomes 0 like negative values. The limit literal
// rounds to 2^64 as a double, so anything from there up is set to the maximum, because converting
// it would be undefined. Fractions are cut: 2.9 gives 2.
std::uint64_t to_u64(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// NaN would pass through std::clamp and make the conversion undefined, so it is replaced first.
// Clamping comes before the cut: 0.4 gives 1, 80.9 gives 80 and 5000 gives 1000.
std::uint16_t clamp_size(double v) {
  if (std::isnan(v)) v = 1;
  return static_cast<std::uint16_t>(std::trunc(std::clamp(v, 1.0, 1000.0)));
}

// The install-help page of an AI command-line tool.
std::optional<std::string> install_help(std::string_view kind) {
  if (kind == "claude-code") return "https://docs.anthropic.com/en/docs/claude-code/setup";
  if (kind == "codex") return "https://github.com/openai/codex";
  if (kind == "gemini") return "https://github.com/google-gemini/gemini-cli";
  return std::nullopt;
}

// Only malformed arguments give an error. A session that is gone, or whose input has ended, gives
// null, so late typing is dropped quietly.
Reply write(Inner& inner, const Args& args) {
  auto id = args.string(0);
  if (!id) return std::unexpected(std::move(id.error()));
  auto text = args.string(1);
  if (!text) return std::unexpected(std::move(text.error()));
  auto s = inner.session(*id);
  if (!s) return Json(nullptr);
  // Held through both submit and the tap, so that concurrent writes reach the recording in the
  // order they were queued for the terminal.
  std::lock_guard lock(s->input_mu);
  if (!s->input) return Json(nullptr);
  inner.pacer->typed(s->id);
  s->input->submit(*text, *s->pty);
  if (s->meta && s->meta->tap) s->meta->tap->input(*text);
  return Json(nullptr);
}

Reply resize(Inner& inner, const Args& args) {
  auto id = args.string(0);
  if (!id) return std::unexpected(std::move(id.error()));
  auto cols = args.number(1);
  if (!cols) return std::unexpected(std::move(cols.error()));
  auto rows = args.number(2);
  if (!rows) return std::unexpected(std::move(rows.error()));
  auto s = inner.session(*id);
  if (!s) return Json(nullptr);
  const std::uint16_t c = clamp_size(*cols), r = clamp_size(*rows);
  // The stored size changes only after the terminal has taken the new one, so attach does not
  // report a size that was refused.
  if (!s->pty->resize(c, r)) return Json(nullptr);
  {
    std::lock_guard lock(s->size_mu);
    s->cols = c;
    s->rows = r;
  }
  if (s->meta && s->meta->tap) s->meta->tap->resize(c, r);
  return Json(nullptr);
}

// Confirms output that a window has received, which lets the log and the pacer move on. Both get
// the same amount under one hold of out_mu.
Reply ack(Inner& inner, std::string_view window, const Args& args) {
  auto id = args.string(0);
  if (!id) return std::unexpected(std::move(id.error()));
  auto amount = args.number(1);
  if (!amount) return std::unexpected(std::move(amount.error()));
  std::optional<std::uint64_t> seq;
  // Anything but a non-negative number leaves seq empty rather than failing the call.
  if (const Json& v = args.at(2); v.is_number() && v.get<double>() >= 0) seq = to_u64(v.get<double>());
  auto s = inner.session(*id);
  if (!s) return Json(nullptr);
  std::lock_guard lock(s->out_mu);
  // After another window has attached, or the session was orphaned, a late acknowledgement from
  // the old window must not count against the new owner's output.
  if (s->out.owner != window) return Json(nullptr);
  s->out.log.ack(seq, to_u64(*amount), inner.now());
  inner.pacer->release(window, s->id, to_u64(*amount));
  return Json(nullptr);
}

// Makes the calling window the owner of the session and returns the output to replay. The start
// position is checked before the id: null means none was given, while a negative number or another
// type is an error. Unlike write or resize, a missing session is an error here.
Reply attach(Inner& inner, std::string_view window, const Args& args) {
  const Json& from_arg = args.at(1);
  std::optional<std::uint64_t> from;
  if (from_arg.is_number() && from_arg.get<double>() >= 0) {
    from = to_u64(from_arg.get<double>());
  } else if (!from_arg.is_null()) {
    return std::unexpected(args.bad(1, orv_i18n::Msg("be.api.args.nonNegNumberOrNull").render()));
  }
  auto id = args.string(0);
  if (!id) return std::unexpected(std::move(id.error()));
  auto s = inner.session(*id);
  if (!s) return std::unexpected(ApiError::failed(orv_i18n::Msg("be.api.common.sessionNotFound").render()));
  output_log::Replay replay;
  {
    // Taking the replay, changing the owner and resetting the pacer happen under one lock, so an
    // acknowledgement sees either the old state or the new one, never a mix.
    std::lock_guard lock(s->out_mu);
    replay = s->out.log.attach(from, inner.now());
    s->out.owner = std::string(window);
    inner.pacer->forget(s->id);
  }
  Json status;
  {
    // Status and size are each copied under their own lock after out_mu is released, so no two of
    // these locks are held together. The reply may therefore combine slightly different moments.
    std::lock_guard lock(s->status_mu);
    status = s->status;
  }
  std::uint16_t cols = 0, rows = 0;
  {
    std::lock_guard lock(s->size_mu);
    cols = s->cols;
    rows = s->rows;
  }
  Json rows_json = Json::array();
  for (auto& b : replay.batches) rows_json.push_back(Json{{"seq", b.seq}, {"text", std::move(b.text)}});
  return Json{{"sessionId", s->id},
              {"serverId", ""},
              {"state", status.value("state", "") == "running" ? "connected" : "closed"},
              {"cols", cols},
              {"rows", rows},
              {"replay", std::move(rows_json)},
              {"gap", replay.gap},
              {"recording", false}};
}

// Replies without waiting for the session to end. It takes the shared pointer, not a reference
// like its neighbours, because the detached thread may outlive the service and must keep the state
// alive. The id is copied for the same reason.
Reply close(const std::shared_ptr<Inner>& inner, const Args& args) {
  auto id = args.string(0);
  if (!id) return std::unexpected(std::move(id.error()));
  try {
    std::thread([inner, id = std::string(*id)] { inner->end(id); }).detach();
  } catch (const std::system_error&) {
    // When no thread can be started, the session is still ended, on the caller's thread, and the
    // reply waits for it.
    inner->end(*id);
  }
  return Json(nullptr);
}

Reply open_install_help(Inner& inner, const Args& args) {
  auto kind = args.string(0);
  if (!kind) return std::unexpected(std::move(kind.error()));
  auto address = install_help(*kind);
  if (!address) return Json(nullptr);
  // The opener is copied out and called without the lock, so a slow one does not hold up
  // set_opener.
  PageOpener opener;
  {
    std::lock_guard lock(inner.opener_mu);
    opener = inner.opener;
  }
  if (opener) {
    opener(*address);
  } else {
    orv_diag::warn("localpty", "the browser opener could not start",
                   {{"program", "none"}, {"kind", "Unsupported"}, {"error", "no page opener is installed"}});
  }
  return Json(nullptr);
}

}  // namespace

// The initialisers rely on the order in which the members are declared: pacer reads the options
// member and tabs_dir reads the core member, since both parameters have been moved from by then.
Inner::Inner(std::shared_ptr<Core> c, Options o)
    : core(std::move(c)),
      options(std::move(o)),
      pacer(options.pacer ? options.pacer : std::make_shared<OutputPacer>()),
      tabs_dir(core->data_dir / "mcp-tabs") {
  // Files of AI tool tabs that a crash left behind.
  mcp::cli::sweep(tabs_dir, {});
  search = options.search();
  // A placeholder stands in until set_link is called. As set_link ignores null, cli_link never
  // returns null, and cli_start uses the result without checking it.
  link = std::make_shared<mcp::cli::NoLink>();
}

std::shared_ptr<mcp::cli::CliLink> Inner::cli_link() {
  std::lock_guard lock(link_mu);
  return link;
}

// Without a policy nothing is refused. The policy is asked outside the lock, on a held copy of the
// pointer.
std::optional<PolicyRefusal> Inner::refusal(std::string_view shell_id) {
  std::shared_ptr<const ShellPolicy> p;
  {
    std::lock_guard lock(policy_mu);
    p = policy;
  }
  return p ? p->refusal(shell_id) : std::nullopt;
}

LocalPtyService::LocalPtyService(std::shared_ptr<Core> core, Options options)
    : inner_(std::make_shared<Inner>(std::move(core), std::move(options))) {}

LocalPtyService::~LocalPtyService() = default;

// An empty result means the channel does not belong to this service, so the caller can tell it
// from a handled call that failed, which comes back as a Reply holding an error.
std::optional<Reply> LocalPtyService::call(std::string_view window, std::string_view channel, const Args& args) {
  if (channel == "localpty:write") return write(*inner_, args);
  if (channel == "localpty:resize") return resize(*inner_, args);
  if (channel == "localpty:ack") return ack(*inner_, window, args);
  if (channel == "localpty:attach") return attach(*inner_, window, args);
  if (channel == "localpty:close") return close(inner_, args);
  if (channel == "localpty:shells") return Reply(shell_list_json());
  if (channel == "localpty:shellStart") {
    const Json& request = args.at(0);
    if (!request.is_object()) {
      return Reply(std::unexpected(args.bad(0, orv_i18n::Msg("be.api.args.object").render())));
    }
    return Reply(shell_start(window, request));
  }
  if (channel == "mcp:cliStart") {
    const Json& request = args.at(0);
    // Only a request that is not an object becomes an error reply. The refusals of cli_start
    // travel as ordinary results with "ok" set to false.
    if (!request.is_object()) {
      return Reply(std::unexpected(args.bad(0, orv_i18n::Msg("be.api.args.object").render())));
    }
    return Reply(cli_start(window, request));
  }
  if (channel == "mcp:cliOpenInstallHelp") return open_install_help(*inner_, args);
  return std::nullopt;
}

void LocalPtyService::set_recording(std::shared_ptr<Recording> recording) {
  std::lock_guard lock(inner_->recording_mu);
  inner_->recording = std::move(recording);
}

void LocalPtyService::set_policy(std::shared_ptr<const ShellPolicy> policy) {
  std::lock_guard lock(inner_->policy_mu);
  inner_->policy = std::move(policy);
}

void LocalPtyService::set_cli_policy(std::shared_ptr<const CliPolicy> policy) {
  std::lock_guard lock(inner_->policy_mu);
  inner_->cli_policy = std::move(policy);
}

void LocalPtyService::set_link(std::shared_ptr<mcp::cli::CliLink> link) {
  if (!link) return;
  std::lock_guard lock(inner_->link_mu);
  inner_->link = std::move(link);
}

void LocalPtyService::set_opener(PageOpener opener) {
  std::lock_guard lock(inner_->opener_mu);
  inner_->opener = std::move(opener);
}

// The ids are gathered first and the sessions ended afterwards, with neither lock held. Where both
// locks are needed, sessions_mu is taken before out_mu, here and in orphan_window_sessions; the
// reverse order elsewhere could deadlock.
std::size_t LocalPtyService::close_window_sessions(std::string_view window) {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(inner_->sessions_mu);
    for (const auto& [id, s] : inner_->sessions) {
      std::lock_guard out_lock(s->out_mu);
      if (s->out.owner == window) ids.push_back(id);
    }
  }
  for (const auto& id : ids) inner_->end(id);
  return ids.size();
}

// The sessions are left in place without an owner. No window's acknowledgement matches them until
// attach names a new one.
std::size_t LocalPtyService::orphan_window_sessions(std::string_view window) {
  std::size_t n = 0;
  std::lock_guard lock(inner_->sessions_mu);
  for (const auto& [id, s] : inner_->sessions) {
    std::lock_guard out_lock(s->out_mu);
    if (s->out.owner == window) {
      s->out.owner.reset();
      inner_->pacer->forget(s->id);
      ++n;
    }
  }
  return n;
}

// Covers orphaned sessions too, since the owner is not looked at. The ids are copied because end
// runs without sessions_mu.
void LocalPtyService::close_all() {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(inner_->sessions_mu);
    for (const auto& [id, s] : inner_->sessions) ids.push_back(id);
  }
  for (const auto& id : ids) inner_->end(id);
}

bool LocalPtyService::is_shell_session(std::string_view id) const {
  auto s = inner_->session(id);
  return s && s->meta;
}

// The two levels differ: an empty outer value means no such shell session, while an empty inner
// one means a shell whose server data has no id or an empty one.
std::optional<std::optional<std::string>> LocalPtyService::shell_server_id(std::string_view id) const {
  auto s = inner_->session(id);
  if (!s || !s->meta) return std::nullopt;
  const std::string sid = s->meta->server.value("id", "");
  if (sid.empty()) return std::optional<std::string>();
  return std::optional<std::string>(sid);
}

std::shared_ptr<Session> LocalPtyService::session(std::string_view id) const { return inner_->session(id); }

}  // namespace orv_api::localpty
