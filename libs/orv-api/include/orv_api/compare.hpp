// The folder compare channels: "compare:run" drives one comparison on the
// request's own worker until it ends, "compare:cancel" stops one by its run
// id. Progress goes to every window as "compare:progress" and
// "compare:hashProgress"; each window keeps the events of the runs it started.
//
// Comparisons belong to no window: only cancel_all (the application's exit,
// the close-everything step and shutdown) stops them all.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "orv_api/args.hpp"
#include "orv_core/json.hpp"
#include "orv_sftp/compare/service.hpp"

namespace orv_api {
class Core;
}
namespace orv_api::sftp {
class SftpService;
}

namespace orv_api::compare {

inline constexpr std::string_view kProgressEvent = "compare:progress";
inline constexpr std::string_view kHashProgressEvent = "compare:hashProgress";

// The engine's host: remote sides from the SFTP service's ready connections
// (with sha256sum over the SSH connection behind it, when there is one), and
// progress out through the core's event sink.
class Deps final : public orv_sftp::compare::CompareDeps {
 public:
  Deps(std::shared_ptr<Core> core, std::shared_ptr<sftp::SftpService> sftp);

  std::shared_ptr<orv_sftp::compare::CompareFs> remote_fs(std::string_view sftp_id) override;
  // {"id", "name", "host", "port"} of the connection's catalogue entry, each
  // null when the entry lacks it.
  std::optional<orv_core::Json> server_of(std::string_view sftp_id) override;
  void on_progress(std::string_view run_id, std::uint64_t scanned) override;
  void on_hash_progress(std::string_view run_id, std::uint64_t done, std::uint64_t total) override;

 private:
  std::shared_ptr<Core> core_;
  std::shared_ptr<sftp::SftpService> sftp_;
};

class CompareService {
 public:
  CompareService(std::shared_ptr<Core> core, std::shared_ptr<sftp::SftpService> sftp);

  // Nothing for a channel this service does not claim.
  std::optional<Reply> call(std::string_view channel, const Args& args);

  // Cancels every running comparison; each ends with the cancelled text.
  void cancel_all();

 private:
  std::shared_ptr<orv_sftp::compare::CompareService> engine_;
};

}  // namespace orv_api::compare
