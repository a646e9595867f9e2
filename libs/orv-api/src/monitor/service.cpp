/*
 * Runs one background collector per live connection and shares its samples among the session ids
 * that watch it. A subscription looks up the connection, joins or creates the entry keyed by the
 * connection's address, and starts a collector for a new entry; samples are kept in the entry and
 * emitted as events. When the last watcher leaves, a delayed check stops the collector unless
 * somebody came back. Locks are taken in the order table, then entry, and collector threads are
 * cancelled with neither held. The service must be owned by a shared_ptr, because its callbacks
 * and timers hold weak pointers to it.
 */
#include <set>
#include <utility>

#include "orv_api/core.hpp"
#include "orv_api/monitor/service.hpp"
#include "orv_api/sftp/service.hpp"
#include "orv_api/ssh/service.hpp"
#include "orv_i18n/message.hpp"
#include "orv_monitor/ssh.hpp"
#include "orv_monitor/types.hpp"
#include "orv_ssh/audit_fields.hpp"

namespace orv_api::monitor {

namespace {

using orv_monitor::collector::Callbacks;
using orv_monitor::collector::Collector;
using orv_monitor::collector::CollectorSettings;
using orv_monitor::collector::CollectorThread;
using orv_monitor::collector::StopReason;
using orv_monitor::collector::Wake;
using orv_monitor::types::ResourceSample;
using orv_store::servers::ServerEntry;

constexpr std::string_view kSampleEvent = "monitor:sample";

// Whom the audit records of one monitor name.
struct Ctx {
  std::string connection_id;
  Json server;
  Json user;
};

Ctx ctx_of(std::string connection_id, const ServerEntry& entry) {
  return Ctx{std::move(connection_id), orv_ssh::audit_fields::server_ref(entry),
             orv_ssh::audit_fields::user_ref(entry, nullptr)};
}

Json detail(std::string_view reason) {
  Json d = Json::object();
  d["purpose"] = "monitor";
  d["reason"] = std::string(reason);
  return d;
}

}  // namespace

// The mutex guards state; the identifying fields are filled in before other threads can reach the
// entry and are read without it afterwards. A stopped entry is not revived: the next subscription
// puts a new one in its place.
struct MonitorService::Entry {
  struct State {
    std::optional<ResourceSample> last;
    std::optional<orv_monitor::collector::SteadyTime> last_refresh;
    std::set<std::string, std::less<>> subscribers;
    std::unique_ptr<CollectorThread> task;
    // Tells a stale stop timer from the current one. Created at 1, an entry goes to 2 on
    // unsubscribe, 3 on a new subscribe and 4 on the next unsubscribe; the first timer still
    // carries 2 and does nothing, so the delay counts from the last departure.
    std::uint64_t generation = 0;
    bool stopped = false;
  };

  std::string id;
  std::string server_id;
  // Holding the connection keeps its address from being reused while the entry exists, which is
  // what makes the address usable as the table key.
  std::shared_ptr<void> connection;
  std::shared_ptr<orv_monitor::collector::Runner> runner;
  std::shared_ptr<Wake> wake = std::make_shared<Wake>();
  Ctx ctx;
  std::mutex mu;
  State state;
  std::atomic<bool> policy_blocked_audited{false};

  const void* key() const { return connection.get(); }
};

namespace {

void audit(Core& core, const Ctx& ctx, std::string_view event, Json detail) {
  orv_core::audit::AuditFields fields;
  fields.conn_id = ctx.connection_id;
  fields.server = ctx.server;
  fields.user = ctx.user;
  fields.detail = std::move(detail);
  core.audit->info(event, std::move(fields));
}

}  // namespace

Finder session_connections(std::shared_ptr<ssh::SshService> ssh, std::shared_ptr<sftp::SftpService> sftp) {
  return [ssh = std::move(ssh), sftp = std::move(sftp)](std::string_view id) -> std::optional<Target> {
    if (ssh) {
      // SSH sessions are searched before SFTP ones. The runner is built from the connection before
      // the connection is moved into the target, so both refer to the same one.
      if (auto opened = ssh->shared(id)) {
        auto runner = std::make_shared<orv_monitor::ssh::SshRunner>(opened->conn);
        return Target{std::move(opened->conn), std::move(runner), ServerEntry(std::move(opened->entry))};
      }
    }
    if (!sftp) return std::nullopt;
    auto conn = sftp->ssh_of(id);
    if (!conn) return std::nullopt;
    // An SFTP connection without a server entry yields no target, since the entry is needed for
    // the settings lookup and the audit context.
    auto entry = sftp->server_of(id);
    if (!entry) return std::nullopt;
    auto runner = std::make_shared<orv_monitor::ssh::SshRunner>(conn);
    return Target{std::move(conn), std::move(runner), ServerEntry(std::move(*entry))};
  };
}

MonitorService::MonitorService(std::shared_ptr<Core> core, Finder find, Options options)
    : core_(std::move(core)), find_(std::move(find)), options_(std::move(options)) {}

MonitorService::~MonitorService() {
  // Cancelling comes first so that the joins which follow wait for threads already told to end.
  // The weak pointers no longer lock at this point, so a late callback returns without touching
  // the service.
  cancel_all();
  join_all();
}

std::optional<Reply> MonitorService::call(std::string_view channel, const Args& args) {
  // An empty result means the channel is not handled here, while a bad argument is a handled call
  // whose reply is an error.
  if (channel != "monitor:subscribe" && channel != "monitor:unsubscribe" && channel != "monitor:refresh") {
    return std::nullopt;
  }
  auto id = args.string(0);
  if (!id) return Reply(std::unexpected(std::move(id.error())));
  if (channel == "monitor:subscribe") return Reply(subscribe(*id));
  if (channel == "monitor:unsubscribe") {
    unsubscribe(*id);
  } else {
    refresh(*id);
  }
  return Reply(Json(nullptr));
}

// ---- Channels ------------------------------------------------------------------

Json MonitorService::subscribe(std::string_view connection_id) {
  auto target = find_(connection_id);
  if (!target || target->runner->is_closed()) return Json(nullptr);
  const void* key = target->connection.get();

  std::shared_ptr<Entry> entry;
  bool created = false;
  std::optional<ResourceSample> last;
  {
    std::lock_guard table(table_mu_);
    // The same session id may now stand for another connection, for example after a reconnect. It
    // is taken off the old entry, which would otherwise count a watcher that has gone and keep its
    // collector running.
    if (auto moved = by_conn_.find(connection_id); moved != by_conn_.end() && moved->second != key) {
      if (auto old = by_key_.find(moved->second); old != by_key_.end()) {
        {
          std::lock_guard lock(old->second->mu);
          old->second->state.subscribers.erase(std::string(connection_id));
        }
        // This takes the old entry's mutex itself, so the block above has to release it first.
        schedule_stop(old->second);
      }
    }
    by_conn_.insert_or_assign(std::string(connection_id), key);

    if (auto found = by_key_.find(key); found != by_key_.end()) entry = found->second;
    // The watcher is added under the table lock, so an idle stop either sees
    // it or has already retired the entry, which is then replaced.
    std::unique_lock<std::mutex> lock;
    if (entry) {
      lock = std::unique_lock(entry->mu);
      if (entry->state.stopped) {
        lock.unlock();
        entry.reset();
      }
    }
    if (!entry) {
      entry = std::make_shared<Entry>();
      entry->id = "mon-" + std::to_string(next_id_.fetch_add(1));
      entry->server_id = target->entry.id();
      entry->connection = std::move(target->connection);
      entry->runner = std::move(target->runner);
      entry->ctx = ctx_of(std::string(connection_id), target->entry);
      by_key_.insert_or_assign(key, entry);
      created = true;
      lock = std::unique_lock(entry->mu);
    }
    entry->state.subscribers.emplace(connection_id);
    ++entry->state.generation;
    entry->state.stopped = false;
    last = entry->state.last;
  }
  // Started once both locks are released, because start_collector reads settings, writes an audit
  // record and takes the entry's mutex itself. Only the call that created the entry gets here, so
  // one entry is not started twice.
  if (created) start_collector(entry);

  Json out = Json::object();
  out["connectionId"] = entry->id;
  out["sample"] = last ? orv_monitor::types::to_json(*last) : Json(nullptr);
  return out;
}

void MonitorService::unsubscribe(std::string_view connection_id) {
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard table(table_mu_);
    auto found = by_conn_.find(connection_id);
    if (found == by_conn_.end()) return;
    if (auto e = by_key_.find(found->second); e != by_key_.end()) entry = e->second;
    by_conn_.erase(found);
  }
  if (!entry) return;
  {
    std::lock_guard lock(entry->mu);
    entry->state.subscribers.erase(std::string(connection_id));
  }
  schedule_stop(entry);
}

void MonitorService::refresh(std::string_view connection_id) {
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard table(table_mu_);
    auto found = by_conn_.find(connection_id);
    if (found == by_conn_.end()) return;
    if (auto e = by_key_.find(found->second); e != by_key_.end()) entry = e->second;
  }
  if (!entry) return;
  {
    std::lock_guard lock(entry->mu);
    const auto now = options_.clock->steady();
    auto& last = entry->state.last_refresh;
    // The cast drops fractions, so 1.9 seconds count as 1. A refused request leaves last_refresh
    // as it was; repeated requests therefore do not push the next permitted refresh further away.
    if (last && std::chrono::duration_cast<std::chrono::seconds>(now - *last) < kRefreshGap) return;
    last = now;
  }
  entry->wake->notify();
}

// ---- Collectors ------------------------------------------------------------------

void MonitorService::start_collector(const std::shared_ptr<Entry>& entry) {
  const CollectorSettings first = settings_of(entry->server_id);
  Json start = Json::object();
  start["purpose"] = "monitor";
  start["intervalSec"] = first.interval.count();
  start["diskIntervalSec"] = first.disk_interval.count();
  audit(*core_, entry->ctx, "monitor.start", std::move(start));

  // Strong pointers here would form a cycle, as the entry owns the task that owns these callbacks,
  // and neither the entry nor the service would be freed.
  std::weak_ptr<MonitorService> weak_self = weak_from_this();
  std::weak_ptr<Entry> weak_entry = entry;
  Callbacks callbacks;
  callbacks.settings = [weak_self, weak_entry] {
    auto self = weak_self.lock();
    auto e = weak_entry.lock();
    // Both outlive every collector that was not cancelled.
    return self && e ? self->provide_settings(*e) : CollectorSettings{};
  };
  callbacks.on_sample = [weak_self, weak_entry](ResourceSample sample) {
    auto self = weak_self.lock();
    auto e = weak_entry.lock();
    if (!self || !e) return;
    // Converted before the sample is moved into the entry, and emitted after the lock is released
    // so that the sink is not called with the mutex held.
    Json json = orv_monitor::types::to_json(sample);
    {
      std::lock_guard lock(e->mu);
      e->state.last = std::move(sample);
    }
    self->core_->sink->emit(kSampleEvent, {std::move(json)});
  };
  callbacks.on_os = [weak_self, weak_entry](const orv_monitor::types::OsSummary& os) {
    auto self = weak_self.lock();
    auto e = weak_entry.lock();
    if (!self || !e) return;
    Json d = Json::object();
    d["purpose"] = "monitor-probe";
    d["ok"] = true;
    d["os"] = os.kind;
    audit(*self->core_, e->ctx, "ssh.exec", std::move(d));
  };
  auto on_stop = [weak_self, weak_entry](StopReason reason) {
    auto self = weak_self.lock();
    auto e = weak_entry.lock();
    if (self && e) self->collector_ended(e, reason);
  };

  std::lock_guard lock(entry->mu);
  // An entry retired before its collector started (a very short stop delay)
  // gets none: nothing would ever cancel it.
  if (entry->state.stopped) return;
  auto collector = std::make_unique<Collector>(entry->id, entry->runner, std::move(callbacks), entry->wake,
                                               options_.clock);
  // Stored under the entry's lock: a collector that ends at once finds its
  // task in place when it reports.
  entry->state.task = std::make_unique<CollectorThread>(std::move(collector), entry->wake, std::move(on_stop));
}

CollectorSettings MonitorService::provide_settings(Entry& entry) {
  CollectorSettings settings = settings_of(entry.server_id);
  if (settings.off_message && is_policy_reason(*settings.off_message)) {
    // The exchange lets one record through per blocked period, however often the collector asks
    // for settings. A later answer without a policy reason resets the flag, so a new block is
    // recorded again.
    if (!entry.policy_blocked_audited.exchange(true)) {
      entry.wake->gate([&] { audit(*core_, entry.ctx, "monitor.blocked", detail("policy")); });
    }
  } else {
    entry.policy_blocked_audited.store(false);
  }
  return settings;
}

void MonitorService::collector_ended(const std::shared_ptr<Entry>& entry, StopReason reason) {
  if (reason == StopReason::Refused) audit(*core_, entry->ctx, "monitor.refused", detail("exec refused"));
  audit(*core_, entry->ctx, "monitor.stop", detail(orv_monitor::collector::reason_word(reason)));
  std::unique_ptr<CollectorThread> task;
  {
    std::lock_guard lock(entry->mu);
    // The task is handed to the retired list, not destroyed here: destroying it joins the thread,
    // and the thread may be the one making this report. If an idle stop has already taken the
    // task, the pointer is null and retire just clears finished ones.
    task = std::move(entry->state.task);
  }
  retire(std::move(task));
}

CollectorSettings MonitorService::settings_of(std::string_view server_id) const {
  std::optional<orv_store::settings::MonitorSettings> section;
  if (auto loaded = core_->settings.load()) section = loaded->monitor;
  ServerFacts facts;
  {
    // The server pointer belongs to the store, so what is needed is copied out under its lock. The
    // lock is released before the policy rules are asked. Everything is read afresh on each call,
    // which lets changed settings reach a running collector.
    auto store = core_->servers.lock();
    if (const ServerEntry* server = store->get_server(server_id)) {
      if (const Json* own = server->monitor()) facts.monitor = *own;
      if (const Json* env = server->get("environment"); env && env->is_string()) {
        facts.environment = env->get<std::string>();
      }
    }
  }
  const MonitorRules rules = options_.rules ? options_.rules() : MonitorRules{};
  return effective(section, facts, rules, orv_i18n::language());
}

// ---- Stopping --------------------------------------------------------------------

void MonitorService::schedule_stop(const std::shared_ptr<Entry>& entry) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(entry->mu);
    if (!entry->state.subscribers.empty()) return;
    generation = ++entry->state.generation;
  }
  std::weak_ptr<MonitorService> weak_self = weak_from_this();
  std::weak_ptr<Entry> weak_entry = entry;
  core_->runtime->after(options_.stop_delay, [weak_self, weak_entry, generation] {
    auto self = weak_self.lock();
    auto e = weak_entry.lock();
    if (self && e) self->stop_if_idle(e, generation);
  });
}

void MonitorService::stop_if_idle(const std::shared_ptr<Entry>& entry, std::uint64_t generation) {
  std::unique_ptr<CollectorThread> task;
  {
    std::lock_guard lock(entry->mu);
    auto& s = entry->state;
    // The timer acts on an entry that is still running, has no watchers and has seen no subscribe
    // or unsubscribe since the timer was set.
    if (s.stopped || !s.subscribers.empty() || s.generation != generation) return;
    s.stopped = true;
    // Setting stopped and taking the task in one locked step means a collector not yet started
    // will not start, and that one party alone gets to cancel and retire the thread.
    task = std::move(s.task);
  }
  if (task) {
    // Cancelled outside the entry's lock: cancel() waits for a callback that
    // may be taking it.
    task->cancel();
    retire(std::move(task));
    std::optional<ServerEntry> server;
    {
      auto store = core_->servers.lock();
      // Copied so that the store's lock is free again before the audit record is written.
      if (const ServerEntry* found = store->get_server(entry->server_id)) server = *found;
    }
    if (server && server->is_ssh()) audit(*core_, ctx_of(entry->id, *server), "monitor.stop", detail("idle"));
  }

  std::lock_guard table(table_mu_);
  auto found = by_key_.find(entry->key());
  // A newer entry for the same connection keeps the ids that watch it.
  if (found == by_key_.end() || found->second != entry) return;
  by_key_.erase(found);
  // Several session ids can share the connection; all of them go with the entry, or they would
  // keep pointing at an address that may be reused.
  std::erase_if(by_conn_, [key = entry->key()](const auto& item) { return item.second == key; });
}

// Keeps a thread that is still winding down until it can be joined without waiting. Each call
// sweeps out those finished by then and adds the new one, so a thread retired now is usually freed
// by a later call or by join_all. A null argument just sweeps.
void MonitorService::retire(std::unique_ptr<CollectorThread> thread) {
  std::vector<std::unique_ptr<CollectorThread>> done;
  {
    std::lock_guard lock(retired_mu_);
    std::erase_if(retired_, [&](auto& t) {
      if (!t->finished()) return false;
      done.push_back(std::move(t));
      return true;
    });
    if (thread) retired_.push_back(std::move(thread));
  }
  // Finished threads join at once; destroyed outside the lock all the same.
  done.clear();
}

void MonitorService::cancel_all() {
  std::vector<std::shared_ptr<Entry>> entries;
  {
    std::lock_guard table(table_mu_);
    // The entries are copied out and the tables emptied first, so the table lock is not held while
    // cancel() waits. Marking each entry stopped also keeps a start_collector call in progress
    // from storing a new task.
    for (auto& [key, entry] : by_key_) entries.push_back(entry);
    by_key_.clear();
    by_conn_.clear();
  }
  for (auto& entry : entries) {
    std::unique_ptr<CollectorThread> task;
    {
      std::lock_guard lock(entry->mu);
      entry->state.stopped = true;
      task = std::move(entry->state.task);
    }
    if (!task) continue;
    task->cancel();
    retire(std::move(task));
  }
}

void MonitorService::join_all() {
  std::vector<std::unique_ptr<CollectorThread>> threads;
  {
    std::lock_guard lock(retired_mu_);
    // Swapped out so that the joins happen without the lock, which a collector that is just ending
    // needs in retire.
    threads.swap(retired_);
  }
  threads.clear();
}

}  // namespace orv_api::monitor
