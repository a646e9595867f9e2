// The log keys that seal the audit chain in "hmac" mode. The current key and
// a pending rotation live in "log-key.bin", former keys (kept so that older
// day files still verify) in "log-keys.bin", both in the data folder and both
// sealed with the operating system's secret store. A key is made on first
// use; a rotation is taken up by the audit writer, which announces it in the
// chain before it seals with the new key.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_log/secret.hpp"
#include "orv_log/types.hpp"

namespace orv_log::key {

inline constexpr std::size_t kKeyBytes = 32;

struct LogKey {
  std::string id;       // 16 hex digits
  secret::WipedBytes key;
  std::string created;  // RFC 3339
};

// Where the audit writer gets its keys. Errors are display texts.
class KeySource {
 public:
  virtual ~KeySource() = default;

  // The key new lines are sealed with; made and stored on first use.
  virtual std::expected<LogKey, std::string> current() = 0;
  // A rotation that was asked for and not yet taken up.
  virtual std::optional<LogKey> pending() = 0;
  // Makes the pending key with this id current and retires the former one.
  virtual std::expected<void, std::string> promote(std::string_view id) = 0;
  // Any known key (current, pending or retired) by its id.
  virtual std::optional<LogKey> find(std::string_view id) = 0;
};

struct LogKeyOptions {
  std::string current_file = "log-key.bin";
  std::string retired_file = "log-keys.bin";
};

class LogKeyStore final : public KeySource {
 public:
  // Reads nothing until a key is asked for.
  LogKeyStore(std::filesystem::path data_dir, std::shared_ptr<const secret::Sealer> sealer,
              LogKeyOptions options = {});

  std::expected<LogKey, std::string> current() override;
  std::optional<LogKey> pending() override;
  std::expected<void, std::string> promote(std::string_view id) override;
  std::optional<LogKey> find(std::string_view id) override;

  // Asks for a new key; returns its id. A rotation already pending is kept.
  std::expected<std::string, std::string> rotate();

  // What exists now; makes no key.
  types::LogKeyInfo info();

  // "varnhelm-log-key-<id>.json" for the current key; nothing while no key
  // exists.
  std::optional<std::string> export_file_name();

  // Writes every key (current, pending and retired) as indented JSON to
  // `path`, readable by the owner only. Fails when no key exists (with
  // `no_key` set) or when the file can't be written.
  struct ExportError {
    bool no_key = false;
    std::string message;
  };
  std::expected<void, ExportError> export_to(const std::filesystem::path& path);

 private:
  struct State {
    std::optional<LogKey> current;
    std::optional<LogKey> pending;
    std::vector<LogKey> retired;
  };

  std::expected<void, std::string> load_locked();
  std::expected<void, std::string> save_locked(const State& state);

  std::filesystem::path current_path_;
  std::filesystem::path retired_path_;
  std::shared_ptr<const secret::Sealer> sealer_;
  std::mutex mutex_;
  bool loaded_ = false;
  State state_;
};

}  // namespace orv_log::key
