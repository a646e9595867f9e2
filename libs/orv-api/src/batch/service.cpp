/*
 * Serves the "batch:" channels: starting, previewing, cancelling, listing and exporting jobs, and
 * managing saved target sets. A run is parsed, checked against policy and guard, kept in memory
 * and audited, and only then do its runnable rows go to the engine, which calls connect_and_run
 * for each. Recent jobs live in jobs_ under mu_, and lookups fall back to the history store when a
 * job is not there. The index of a target is also the index of its row, and this must hold from
 * resolving the targets to the last ending.
 */
#include "orv_api/batch/service.hpp"

#include <algorithm>
#include <set>

#include "../core/uuid.hpp"
#include "../guard/audit.hpp"
#include "orv_api/batch/command.hpp"
#include "orv_api/batch/engine.hpp"
#include "orv_api/batch/groups.hpp"
#include "orv_api/batch/screen.hpp"
#include "orv_api/batch/server_run.hpp"
#include "orv_api/batch/targets.hpp"
#include "orv_api/core.hpp"
#include "orv_api/guard/service.hpp"
#include "orv_core/fsjson.hpp"
#include "orv_core/utf8.hpp"
#include "orv_guard/mask.hpp"
#include "orv_i18n/message.hpp"
#include "orv_ssh/audit_fields.hpp"

namespace orv_api::batch {

namespace {

using orv_core::Json;
using orv_policy::model::BatchPolicy;

ApiError refusal(std::string_view key) { return ApiError::failed(orv_i18n::Msg(key).render()); }

// ApiError::failed supplies the general shape; the guard's own code then replaces the default, so
// callers can tell guard refusals apart.
ApiError from_guard(const guard::GuardError& e) {
  ApiError out = ApiError::failed(e.message);
  out.code = e.code;
  return out;
}

std::vector<guard::batch::BatchItem> items_of(const GuardItems& g) {
  std::vector<guard::batch::BatchItem> items;
  for (const auto& [id, command] : g.items) items.push_back({id, command});
  return items;
}

// The server values are passed as empty text because only the list of missing names is used. This
// lets the check run before any target is resolved.
std::vector<std::string> missing_vars(const Request& r) {
  return substitute(r.command, builtin_values("", "", "", "", ""), r.vars).missing;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

// Uses the same condition as guard_items and the loop in run, so wave counts cover just the
// targets that may reach the engine. Change all three together.
std::size_t runnable(const std::vector<Target>& targets) {
  return static_cast<std::size_t>(
      std::count_if(targets.begin(), targets.end(), [](const Target& t) { return !t.skip && t.entry; }));
}

}  // namespace

// The history path is built from the member core_, since the parameter has been moved from by
// then. core_ must therefore stay declared ahead of history_.
BatchService::BatchService(std::shared_ptr<Core> core, std::shared_ptr<ssh::SshService> ssh,
                           std::shared_ptr<guard::GuardService> guard, std::shared_ptr<SetsStore> sets)
    : core_(std::move(core)),
      ssh_(std::move(ssh)),
      guard_(std::move(guard)),
      sets_(std::move(sets)),
      history_(std::make_shared<batch_history::HistoryStore>(core_->data_dir / "batch-history")) {}

// An empty optional means that the channel is not handled here, either for its prefix or for an
// unknown method. Errors of a known method come back inside the Reply instead.
std::optional<Reply> BatchService::call(std::string_view window, std::string_view channel, const Args& args) {
  if (!channel.starts_with("batch:")) return std::nullopt;
  const std::string_view method = channel.substr(6);
  // first is a reference and needs an object that outlives the choice, so a static null stands in
  // for a missing argument. "batch:run" without arguments then reaches the parser as null.
  static const Json kNull;
  const Json& first = args.size() > 0 ? args.at(0) : kNull;
  if (method == "run") return run(window, first);
  if (method == "preview") return preview(first);
  if (method == "cancel") return cancel(args);
  if (method == "get") {
    auto id = args.string(0);
    if (!id) return std::unexpected(id.error());
    const auto data = get_job(*id);
    return data ? data->to_json() : Json(nullptr);
  }
  if (method == "list") return list();
  if (method == "removeHistory") {
    auto id = args.string(0);
    if (!id) return std::unexpected(id.error());
    remove_history(*id);
    return Json(nullptr);
  }
  if (method == "sets") {
    auto sets = sets_->list();
    if (!sets) return std::unexpected(sets.error());
    return sets_json(*sets);
  }
  // Saving, like removing, replies with the complete list of sets that the store hands back, so
  // the caller needs no second request.
  if (method == "saveSet") {
    auto object = args.object(0);
    if (!object) return std::unexpected(object.error());
    const auto set = TargetSet::from_json(**object);
    if (!set) return std::unexpected(ApiError::bad_args(channel, orv_i18n::Msg("be.api.batch.badSetFormat").render()));
    auto sets = sets_->save(*set);
    if (!sets) return std::unexpected(sets.error());
    return sets_json(*sets);
  }
  if (method == "removeSet") {
    auto id = args.string(0);
    if (!id) return std::unexpected(id.error());
    auto sets = sets_->remove(std::string(*id));
    if (!sets) return std::unexpected(sets.error());
    return sets_json(*sets);
  }
  return std::nullopt;
}

// Checks that need no targets come first, then those that do, and the guard comes last. A request
// refused earlier therefore does not use up its guard check. No job exists until all of them have
// passed.
Reply BatchService::run(std::string_view window, const Json& value) {
  const BatchPolicy rules = core_->policy->batch_rules();
  auto parsed = parse_request("batch:run", value, concurrency_cap(rules));
  if (!parsed) return std::unexpected(parsed.error());
  Request request = std::move(*parsed);
  if (rules.allowed == false) return std::unexpected(refusal("be.api.batch.policyDenied"));
  if (request.server_ids.empty()) return std::unexpected(refusal("be.api.batch.pickTargets"));
  if (orv_core::utf8::trim_white_space(request.command).empty()) {
    return std::unexpected(refusal("be.api.batch.enterCommand"));
  }
  if (const auto missing = missing_vars(request); !missing.empty()) {
    return std::unexpected(ApiError::failed(orv_i18n::Msg("be.api.batch.missingVars").arg("names", joined(missing)).render()));
  }
  auto resolved = resolve_targets(*core_, request, true);
  if (!resolved) return std::unexpected(resolved.error());
  std::vector<Target> targets = std::move(*resolved);
  const std::size_t prod = prod_count(targets);
  // The size includes targets that will be skipped, so both the policy limit and the number to
  // confirm refer to the whole selection, not just to the servers that will run.
  if (auto refused = check_run_rules(rules, targets.size(), prod, request.confirm_count)) {
    return std::unexpected(ApiError::failed(std::move(*refused)));
  }
  std::optional<Json> guard_audit;
  const GuardItems g = guard_items(targets);
  if (!g.items.empty() && guard_ && guard_->is_enabled()) {
    const auto items = items_of(g);
    // Without a check id the guard decides now, and its decision goes into the audit record. With
    // an id, an earlier check is consumed against the items as they are now, and the record holds
    // only that id.
    if (!request.guard_check_id) {
      auto decision = guard_->check_batch_inline(items);
      if (!decision) return std::unexpected(from_guard(decision.error()));
      guard_audit = decision->audit_json();
    } else if (auto consumed = guard_->consume_batch(*request.guard_check_id, items); !consumed) {
      return std::unexpected(from_guard(consumed.error()));
    }
  }

  std::vector<Json> refs;
  std::vector<Row> rows;
  // refs and rows get one element per target in the same order, skipped ones included, because
  // finalize(i) and the engine address rows by target index. A target without an entry shows its
  // id as its name.
  for (const auto& t : targets) {
    if (t.entry) {
      refs.push_back(orv_ssh::audit_fields::server_ref(*t.entry));
      rows.push_back(waiting_row(t.id, t.entry->name(), t.entry->host()));
    } else {
      refs.push_back(Json{{"id", t.id}, {"name", ""}, {"host", ""}, {"port", 0}});
      rows.push_back(waiting_row(t.id, t.id, ""));
    }
  }
  Job::Parts parts;
  parts.id = detail::uuid_v4();
  parts.request = request;
  parts.rows = std::move(rows);
  parts.audit_refs = refs;
  parts.events = core_->sink;
  parts.audit = core_->audit;
  parts.runtime = core_->runtime;
  parts.history = history_;
  parts.history_mode = rules.history.value_or(orv_policy::model::BatchHistory::Full);
  if (request.rolling) parts.waves = wave_count(runnable(targets), request.rolling->batch_size);
  auto job = Job::create(std::move(parts));
  // The job is kept before the engine starts, so a get or cancel that arrives early can already
  // find it.
  keep(job);

  // The command goes into the record as the guard's own audit writes it:
  // hashed, and masked or left out by the guard policy.
  Json detail = Json::object();
  detail["jobId"] = job->id();
  Json command_fields = Json::object();
  guard::audit::command_fields(core_->policy->guard_rules(), request.command,
                               orv_guard::mask::command_sha256(request.command), command_fields);
  detail["commandSha256"] = command_fields["commandSha256"];
  if (command_fields.contains("command")) detail["command"] = command_fields["command"];
  detail["script"] = request.script;
  detail["targets"] = refs;
  detail["count"] = targets.size();
  detail["prodCount"] = prod;
  detail["parentJobId"] = request.parent_job_id ? Json(*request.parent_job_id) : Json(nullptr);
  detail["guard"] = guard_audit ? *guard_audit
                                : Json{{"checkId", request.guard_check_id ? Json(*request.guard_check_id) : Json(nullptr)}};
  // Only the names of the variables are listed in the options; their values are not copied there.
  Json var_names = Json::array();
  for (const auto& [k, v] : request.vars) var_names.push_back(k);
  detail["options"] = Json{{"rolling", request.rolling ? Json{{"batchSize", request.rolling->batch_size},
                                                              {"maxFailures", request.rolling->max_failures}}
                                                       : Json(nullptr)},
                           {"concurrency", request.concurrency},
                           {"timeoutSec", request.timeout_sec},
                           {"cwd", request.cwd},
                           {"pty", request.pty},
                           {"varNames", std::move(var_names)}};
  core_->audit->info("batch.start", orv_core::audit::detail(std::move(detail)));

  // The context and the works are shared with the engine's callback, which can outlive this call.
  // The map is filled completely before start_engine and only read afterwards, so it needs no
  // lock.
  auto ctx = std::make_shared<RunCtx>(RunCtx{std::string(window), core_, ssh_->state()});
  auto works = std::make_shared<std::map<std::size_t, ServerWork>>();
  std::vector<EngineWork> engine_works;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    Target& t = targets[i];
    // Rows that cannot run get their ending here and do not reach the engine. A target without a
    // reason of its own counts as not found.
    if (t.skip || !t.entry) {
      job->finalize(i, Ending::of(Status::Skipped, t.skip.value_or(SkipReason::NotFound)));
      continue;
    }
    // Relies on resolve_targets having set facts for each target that has an entry and no skip
    // reason.
    const Facts& f = *t.facts;
    const ServerValues values = builtin_values(f.host, f.name, f.user, std::to_string(f.port), f.group);
    // A built-in value that is refused fails only its own row; the loop goes on with the other
    // servers.
    if (const auto unsafe = unsafe_builtin(request.command, values)) {
      job->finalize(i, Ending::failed(orv_i18n::Msg("be.api.batch.unsafeValue").arg("name", *unsafe).render()));
      continue;
    }
    ExecParts exec = exec_parts(request.cwd, t.command, request.script);
    (*works)[i] = ServerWork{*t.entry, std::move(exec.command), std::move(exec.stdin_text), std::move(t.plan),
                             request.pty};
    // i is the target index, so gaps are normal: if target 1 of three is skipped, the works carry
    // 0 and 2, and works holds the same keys.
    engine_works.push_back(EngineWork{i, std::chrono::seconds(request.timeout_sec)});
  }
  // With no works left, each row already has its ending from the loop above, so the engine is not
  // started. The caller still gets a job id to look up.
  if (!engine_works.empty()) {
    EngineParts e;
    e.job = job;
    e.tasks = tasks_;
    e.runtime = core_->runtime;
    // The callback holds the job weakly, so it does not keep the job alive by itself. If the job
    // is gone, it reports no ending.
    e.run = [job_ref = std::weak_ptr<Job>(job), ctx, works](std::size_t index, std::stop_token stop) -> std::optional<Ending> {
      auto strong = job_ref.lock();
      if (!strong) return std::nullopt;
      return connect_and_run(*strong, index, *ctx, works->at(index), stop);
    };
    e.works = std::move(engine_works);
    e.concurrency = request.concurrency;
    e.rolling = request.rolling;
    start_engine(std::move(e));
  }
  return Json{{"jobId", job->id()}};
}

// Reports what a run would meet instead of refusing it: missing variables, screen programs and
// guard verdicts become fields of the reply. No job is created and no audit record is written
// here.
Reply BatchService::preview(const Json& value) {
  const BatchPolicy rules = core_->policy->batch_rules();
  auto parsed = parse_request("batch:preview", value, concurrency_cap(rules));
  if (!parsed) return std::unexpected(parsed.error());
  const Request& request = *parsed;
  auto resolved = resolve_targets(*core_, request, false);
  if (!resolved) return std::unexpected(resolved.error());
  const auto& targets = *resolved;
  Json outs = Json::array();
  for (const auto& t : targets) outs.push_back(t.out());
  std::optional<Json> summary;
  const GuardItems g = guard_items(targets);
  if (!g.items.empty() && guard_ && guard_->is_enabled()) {
    const auto decision = guard_->check_batch(items_of(g));
    // Verdicts follow the order of the guard items, not of the targets. With rows {0, 2}, verdict
    // 1 is stored in outs[2]. The second bound covers a decision with fewer verdicts than items.
    for (std::size_t k = 0; k < g.rows.size() && k < decision.verdicts.size(); ++k) {
      outs[g.rows[k]]["guard"] = decision.target_json(k);
    }
    summary = decision.summary_json();
  }
  const auto info = rules.info();
  Json out = Json::object();
  out["targets"] = std::move(outs);
  out["prodCount"] = prod_count(targets);
  out["missingVars"] = missing_vars(request);
  out["screenCommands"] = screen_commands(request.command);
  out["limits"] = Json{{"maxTargets", info.max_targets ? Json(*info.max_targets) : Json(nullptr)},
                       {"maxConcurrency", info.max_concurrency},
                       {"export", info.export_allowed},
                       {"history", orv_policy::model::as_str(info.history)}};
  if (request.rolling) out["waves"] = wave_count(runnable(targets), request.rolling->batch_size);
  if (summary) out["guard"] = std::move(*summary);
  return out;
}

// Without a server id the cancel applies to the whole job. An unknown job gives null and not an
// error, and the audit record is written only if something was actually cancelled.
Reply BatchService::cancel(const Args& args) {
  auto id = args.string(0);
  if (!id) return std::unexpected(id.error());
  auto server = args.opt_string(1);
  if (!server) return std::unexpected(server.error());
  const auto found = job(*id);
  if (!found) return Json(nullptr);
  const std::size_t count = found->cancel(*server);
  if (count > 0) {
    core_->audit->warn("batch.cancel",
                       orv_core::audit::detail(Json{{"jobId", std::string(*id)},
                                                    {"serverId", *server ? Json(std::string(**server)) : Json(nullptr)},
                                                    {"count", count}}));
  }
  return Json(nullptr);
}

// When the limit is exceeded, the oldest finished job goes first, and the oldest of all only if
// none is finished. New jobs are appended, so the front is the oldest.
void BatchService::keep(std::shared_ptr<Job> job) {
  std::lock_guard lock(mu_);
  jobs_.push_back(std::move(job));
  while (jobs_.size() > kKeptJobs) {
    const auto done = std::find_if(jobs_.begin(), jobs_.end(), [](const auto& j) { return j->is_done(); });
    jobs_.erase(done != jobs_.end() ? done : jobs_.begin());
  }
}

// The returned pointer shares ownership, so a job stays usable for the caller even if keep() or
// remove_history() drops it after the lock is released.
std::shared_ptr<Job> BatchService::job(std::string_view id) const {
  std::lock_guard lock(mu_);
  for (const auto& j : jobs_) {
    if (j->id() == id) return j;
  }
  return nullptr;
}

// Memory is asked first, so a job that is still running shows its current rows; the history is
// read only for ids not kept here.
std::optional<JobData> BatchService::get_job(std::string_view job_id) const {
  if (const auto j = job(job_id)) return j->data();
  return history_->get(job_id);
}

Json BatchService::list() const {
  std::vector<batch_history::ListEntry> entries;
  std::set<std::string> live;
  {
    std::lock_guard lock(mu_);
    for (const auto& j : jobs_) {
      entries.push_back(j->list_entry());
      live.insert(j->id());
    }
  }
  for (auto& e : history_->list()) {
    // A job can be both in memory and in the history. The live entry wins, so each such id is
    // listed once.
    if (!live.contains(e.job_id)) entries.push_back(std::move(e));
  }
  // Newest first. Being stable, the sort leaves jobs with equal start times in the order they were
  // gathered, with those in memory ahead of the history.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.started_at > b.started_at; });
  Json out = Json::array();
  for (const auto& e : entries) out.push_back(e.to_json());
  return out;
}

// The id "all" selects everything. Ids are gathered in a set, so a job found in both places counts
// once: history {a, b} and finished jobs {b, c} give a count of 3.
void BatchService::remove_history(std::string_view id) {
  const bool all = id == "all";
  std::set<std::string> removed;
  for (auto& r : history_->remove(all ? std::nullopt : std::optional<std::string_view>(id))) removed.insert(r);
  {
    std::lock_guard lock(mu_);
    std::erase_if(jobs_, [&](const std::shared_ptr<Job>& j) {
      // Unfinished jobs stay in memory even when all are removed, so they can still be found and
      // cancelled.
      if (!j->is_done() || (!all && j->id() != id)) return false;
      removed.insert(j->id());
      return true;
    });
  }
  if (removed.empty()) return;
  core_->audit->info("batch.history.remove",
                     orv_core::audit::detail(all ? Json{{"all", true}, {"count", removed.size()}}
                                                 : Json{{"jobId", std::string(id)}}));
}

std::expected<std::pair<batch_export::Format, JobData>, ApiError> BatchService::export_checks(
    const Json& job_id, const Json& format) const {
  if (core_->policy->batch_rules().export_allowed == false) return std::unexpected(refusal("be.api.batch.exportDenied"));
  const auto f = batch_export::read_format(format);
  if (!f) return std::unexpected(refusal("be.api.batch.unsupportedFormat"));
  // An id that is not a string is looked up as empty text, which avoids a type error from the JSON
  // accessor.
  auto data = get_job(job_id.is_string() ? job_id.get_ref<const std::string&>() : std::string());
  if (!data) return std::unexpected(refusal("be.api.batch.jobNotFound"));
  return std::pair{*f, std::move(*data)};
}

std::expected<ExportName, ApiError> BatchService::export_file_name(const Json& job_id, const Json& format) {
  auto checked = export_checks(job_id, format);
  if (!checked) return std::unexpected(checked.error());
  return ExportName{batch_export::file_name(checked->second, checked->first),
                    std::string(batch_export::name_of(checked->first))};
}

// Repeats the checks made for the file name, since the policy or the job may have changed between
// the two calls.
Reply BatchService::export_to(const Json& job_id, const Json& format, const Json* labels_arg,
                              const std::filesystem::path& path) {
  auto checked = export_checks(job_id, format);
  if (!checked) return std::unexpected(checked.error());
  const auto& [f, job] = *checked;
  const batch_export::Labels labels = batch_export::read_labels(labels_arg);
  // Group paths and endpoints both come from this one copy, so they describe the same state of the
  // catalogue. The JSON format uses neither of them.
  const CatalogueCopy catalogue = group_paths(core_->servers);
  const auto groups = server_group_paths(catalogue);
  const auto endpoints = server_endpoints(catalogue);
  std::expected<std::string, std::string> bytes;
  switch (f) {
    case batch_export::Format::Csv: bytes = batch_export::csv(job, labels, groups, endpoints); break;
    case batch_export::Format::Json: bytes = batch_export::json_file(job, labels); break;
    case batch_export::Format::Zip: bytes = batch_export::zip_archive(job, labels, groups, endpoints); break;
    case batch_export::Format::Xlsx: bytes = batch_export::xlsx(job, labels, groups, endpoints); break;
  }
  if (!bytes) return std::unexpected(ApiError::failed(bytes.error()));
  // The file is written before the audit record, so a failed write returns its error and leaves no
  // record of an export.
  if (auto w = orv_core::fsjson::write_bytes_atomic(path, *bytes, orv_core::fsjson::kPrivate); !w) {
    return std::unexpected(
        ApiError::failed(orv_i18n::Msg("be.api.batch.saveFileFailed").arg("error", w.error().display()).render()));
  }
  const std::string text = orv_i18n::param_text(path);
  core_->audit->info("batch.export",
                     orv_core::audit::detail(Json{{"jobId", job_id.is_string() ? job_id : Json("")},
                                                  {"format", batch_export::name_of(f)},
                                                  {"path", text}}));
  return Json(text);
}

// The list is copied under the lock and the jobs are cancelled after it is released, so mu_ is not
// held during the cancels or the join. Cancelling comes first, so that the join does not have to
// wait for commands to finish on their own.
void BatchService::shutdown() {
  std::vector<std::shared_ptr<Job>> jobs;
  {
    std::lock_guard lock(mu_);
    jobs.assign(jobs_.begin(), jobs_.end());
  }
  for (const auto& j : jobs) j->cancel(std::nullopt);
  tasks_->stop_and_join();
}

}  // namespace orv_api::batch
