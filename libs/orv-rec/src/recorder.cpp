/*
 * Decides whether a session is recorded, starts its recording and keeps track of it until its
 * writer thread has ended. start combines the settings with the server's entry, builds the
 * configuration and spawns a SessionRecording, which is registered in `active` under its session
 * id. When that recording closes, its callback moves it to `closed`, where flush waits for its
 * thread and then drops it. Settings, `active` and `closed` each have their own mutex, and no two
 * of them are held at once here.
 */
#include "orv_rec/recorder.hpp"

#include "inner.hpp"
#include "orv_i18n/message.hpp"
#include "orv_rec/cast.hpp"
#include "orv_rec/names.hpp"

namespace orv_rec::recorder {

using orv_core::Json;

namespace {

std::string str_member(const Json& obj, const char* key) {
  const auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Unlike str_member this keeps a missing or non-string value apart from an empty string, which
// lets start fall back to other sources.
std::optional<std::string> opt_str_member(const Json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it != obj.end() && it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

// Reads a number as a whole, non-negative value; a missing member, another type or a negative
// number gives `fallback`.
std::uint64_t whole_or(const Json& obj, const char* key, std::uint64_t fallback) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return fallback;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) {
    const auto v = it->get<std::int64_t>();
    return v >= 0 ? static_cast<std::uint64_t>(v) : fallback;
  }
  // A float counts only without a fraction: 2.0 gives 2, while 1.5 gives the fallback.
  const double d = it->get<double>();
  if (d >= 0 && d == static_cast<double>(static_cast<std::uint64_t>(d)) && d < 1.8e19) {
    return static_cast<std::uint64_t>(d);
  }
  return fallback;
}

}  // namespace

// Writes line settings in the usual short form: baud 115200 with even parity and nothing else set
// gives "115200 8E1". Anything but an object reads as an empty one and gives "9600 8N1"; an
// unknown parity also shows as N.
std::string serial_summary(const Json& serial) {
  static const Json empty = Json::object();
  const Json& s = serial.is_object() ? serial : empty;
  const std::string parity = str_member(s, "parity");
  char letter = 'N';
  if (parity == "odd") letter = 'O';
  else if (parity == "even") letter = 'E';
  else if (parity == "mark") letter = 'M';
  else if (parity == "space") letter = 'S';
  return std::to_string(whole_or(s, "baud", 9600)) + " " + std::to_string(whole_or(s, "dataBits", 8)) +
         letter + std::to_string(whole_or(s, "stopBits", 1));
}

// Tolerates malformed entries: a member of the wrong type reads as absent, and an entry that is no
// object gives a default view.
ServerView ServerView::of(const Json& entry) {
  ServerView v;
  if (!entry.is_object()) return v;
  v.id = str_member(entry, "id");
  v.name = str_member(entry, "name");
  v.host = str_member(entry, "host");
  if (const auto it = entry.find("port"); it != entry.end()) v.port = *it;
  v.username = opt_str_member(entry, "username");
  v.recording = opt_str_member(entry, "recording");
  v.recording_input = opt_str_member(entry, "recordingInput");
  const auto proto = entry.find("protocol");
  const auto serial = entry.find("serial");
  // Both the protocol and the serial object are needed; with only one of them the server is
  // treated as a network host, and start goes by `serial` alone.
  if (proto != entry.end() && proto->is_string() && proto->get<std::string>() == "serial" &&
      serial != entry.end() && serial->is_object()) {
    v.serial = SerialView{str_member(*serial, "port"), serial_summary(*serial)};
  }
  return v;
}

RecordingManager::RecordingManager(RecorderOptions options) : inner_(std::make_shared<Inner>()) {
  inner_->opts = std::move(options);
}

void RecordingManager::configure(RecSettings settings) {
  std::lock_guard lock(inner_->settings_mu);
  inner_->settings = std::move(settings);
}

RecSettings RecordingManager::settings() const {
  std::lock_guard lock(inner_->settings_mu);
  // Returns a copy, so callers work on a snapshot without holding the lock.
  return inner_->settings;
}

// The configured folder comes first, then the default callback; without either the path is empty.
std::filesystem::path RecordingManager::dir() const {
  std::string configured = settings().dir;
  if (!configured.empty()) return configured;
  return inner_->opts.default_dir ? inner_->opts.default_dir() : std::filesystem::path();
}

// Turns a file name from a caller into a path. The accepted pattern has no place for a slash, so
// the result is a direct child of the recordings folder. Whether the file exists is not checked.
std::expected<std::filesystem::path, std::string> RecordingManager::resolve(
    std::string_view file) const {
  if (!names::is_cast_file_name(file)) {
    return std::unexpected(orv_i18n::Msg("be.rec.badFileName").render());
  }
  return dir() / std::string(file);
}

// Returns null both when recording is off for this server and when the writer thread could not be
// started, so callers must be ready to go on without a recording.
std::shared_ptr<SessionRecording> RecordingManager::start(std::string_view session_id,
                                                          const Json& server_entry,
                                                          const std::optional<UserRef>& user,
                                                          std::uint32_t cols, std::uint32_t rows) {
  const RecSettings set = settings();
  const ServerView sv = ServerView::of(server_entry);
  // The server's own "on" or "off" wins; a missing or different value takes the general default.
  const bool record = sv.recording == "on" ? true : sv.recording == "off" ? false : set.default_on;
  if (!record) return nullptr;

  const std::int64_t started = inner_->now();
  const std::filesystem::path folder = dir();
  // The first of name, serial port and host that applies labels both the file and the title.
  const std::string label = !sv.name.empty() ? sv.name : sv.serial ? sv.serial->port : sv.host;
  const std::string file = names::cast_file_name(started, label, names::random_hex8());

  bool include_input = set.include_input;
  // A locked input setting makes the server's own choice count for nothing; otherwise "on" and
  // "off" override it and other values leave it alone.
  if (sv.recording_input && !set.input_locked) {
    if (*sv.recording_input == "off") include_input = false;
    if (*sv.recording_input == "on") include_input = true;
  }
  // The user passed in takes precedence over the one in the entry, and a serial line has none at
  // all.
  std::string username = user ? user->username : sv.username.value_or("");
  if (sv.serial) username.clear();

  std::optional<cast::SerialFacts> serial;
  if (sv.serial) serial = cast::SerialFacts{sv.serial->port, sv.serial->summary};

  cast::HeaderFacts facts;
  facts.cols = cols;
  facts.rows = rows;
  facts.started_ms = started;
  facts.title = cast::title(label, username, sv.host, sv.port, serial);
  facts.server_id = sv.id;
  facts.server_name = sv.name;
  facts.serial = serial;
  facts.host = sv.host;
  facts.port = sv.port;
  facts.username = username;
  if (user) facts.credential = user->credential;
  facts.os_user = inner_->opts.os_user;
  facts.hostname = inner_->opts.host_name;
  facts.conn_id = std::string(session_id);
  facts.includes_input = include_input;
  facts.app_version = inner_->opts.app_version;

  orv_core::audit::AuditFields fields;
  Json server = Json::object();
  server["id"] = sv.id;
  server["name"] = sv.name;
  if (sv.serial) {
    server["kind"] = "serial";
    server["port"] = sv.serial->port;
  } else {
    server["host"] = sv.host;
    server["port"] = sv.port;
  }
  fields.server = std::move(server);
  Json user_ref = Json::object();
  user_ref["username"] = username;
  if (user) user_ref["credential"] = user->credential;
  fields.user = std::move(user_ref);
  fields.conn_id = std::string(session_id);

  RecordingConfig cfg;
  cfg.file = file;
  cfg.dir = folder;
  cfg.path = folder / file;
  cfg.header = cast::header_line(facts);
  cfg.fields = fields;
  cfg.flush_every = inner_->opts.flush_every;
  cfg.clock = inner_->opts.clock;
  cfg.started_ms = started;
  cfg.max_bytes = inner_->opts.max_bytes;
  cfg.audit = inner_->opts.audit;
  cfg.on_write_error = inner_->opts.on_write_error;
  cfg.include_input = include_input;
  cfg.cols = cols;
  cfg.rows = rows;
  cfg.write = inner_->opts.write;

  // The manager's state holds the recordings and each recording holds this callback, so a strong
  // pointer here would form a cycle that is never freed. Once the manager's state is gone the
  // callback does nothing.
  std::weak_ptr<Inner> weak = inner_;
  auto on_close = [weak, id = std::string(session_id)](const std::shared_ptr<SessionRecording>& rec) {
    const auto inner = weak.lock();
    if (!inner) return;
    std::shared_ptr<SessionRecording> removed;
    {
      std::lock_guard lock(inner->active_mu);
      const auto it = inner->active.find(id);
      // A second start with the same session id replaces the entry. The older recording's close
      // must then leave the newer one registered, hence the comparison of pointers as well as ids.
      if (it != inner->active.end() && it->second == rec) {
        removed = std::move(it->second);
        inner->active.erase(it);
      }
    }
    // A replaced recording is no longer registered but its thread still
    // needs waiting for at exit.
    std::lock_guard lock(inner->closed_mu);
    inner->closed.push_back(removed ? std::move(removed) : rec);
  };

  auto spawned = SessionRecording::spawn(std::move(cfg), std::move(on_close));
  if (!spawned) {
    // Only a thread that could not start is reported here. Failure to create the folder or file
    // shows up later on the writer thread, which reports it through the same callback.
    if (inner_->opts.on_write_error) inner_->opts.on_write_error(folder, spawned.error(), false);
    return nullptr;
  }
  {
    std::lock_guard lock(inner_->active_mu);
    // Registered before the pointer is handed out, so the caller cannot close the recording before
    // on_close is able to find it.
    inner_->active[std::string(session_id)] = *spawned;
  }
  if (inner_->opts.audit) {
    auto ev = fields.clone();
    Json detail = Json::object();
    detail["file"] = file;
    detail["includesInput"] = include_input;
    ev.detail = std::move(detail);
    inner_->opts.audit->info("session.record.start", std::move(ev));
  }
  return *spawned;
}

// A failed recording stays registered until it is closed, so being in `active` is not enough. The
// pointer is copied out first, which keeps the recording's own lock from being taken under
// active_mu.
bool RecordingManager::is_recording(std::string_view session_id) const {
  std::shared_ptr<SessionRecording> rec;
  {
    std::lock_guard lock(inner_->active_mu);
    const auto it = inner_->active.find(std::string(session_id));
    if (it == inner_->active.end()) return false;
    rec = it->second;
  }
  return !rec->closed() && !rec->failed();
}

std::vector<std::string> RecordingManager::active_files() const {
  std::vector<std::string> files;
  std::lock_guard lock(inner_->active_mu);
  for (const auto& [id, rec] : inner_->active) files.push_back(rec->file());
  return files;
}

void RecordingManager::close_all(std::string_view reason) {
  std::vector<std::shared_ptr<SessionRecording>> recs;
  {
    std::lock_guard lock(inner_->active_mu);
    // Copied out because close runs on_close, which locks active_mu itself; closing inside this
    // scope would deadlock.
    for (const auto& [id, rec] : inner_->active) recs.push_back(rec);
  }
  for (const auto& rec : recs) rec->close(reason);
}

// Asks active recordings to write what they hold and waits for the threads of closed ones. All of
// them share one deadline, so a slow recording leaves less time for the rest. False means at least
// one did not finish in time.
bool RecordingManager::flush(std::chrono::milliseconds budget) {
  const auto deadline = std::chrono::steady_clock::now() + budget;
  std::vector<std::shared_ptr<SessionRecording>> recs;
  {
    std::lock_guard lock(inner_->active_mu);
    for (const auto& [id, rec] : inner_->active) recs.push_back(rec);
  }
  bool all = true;
  // The call stands before `&&` so that each recording is asked even after an earlier one ran out
  // of time.
  for (const auto& rec : recs) all = rec->flush(deadline) && all;
  std::vector<std::shared_ptr<SessionRecording>> closed;
  {
    std::lock_guard lock(inner_->closed_mu);
    // Taken out under the lock, so recordings that close during the waits below can still add
    // themselves to the list.
    closed.swap(inner_->closed);
  }
  std::vector<std::shared_ptr<SessionRecording>> unfinished;
  for (auto& rec : closed) {
    // For a closed recording, true means its thread has been joined, so dropping it at the end of
    // this function does not block.
    if (!rec->flush(deadline)) {
      all = false;
      unfinished.push_back(std::move(rec));
    }
  }
  // Dropping a recording joins its thread: keep the slow ones for later.
  if (!unfinished.empty()) {
    std::lock_guard lock(inner_->closed_mu);
    for (auto& rec : unfinished) inner_->closed.push_back(std::move(rec));
  }
  return all;
}

}  // namespace orv_rec::recorder
