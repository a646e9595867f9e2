/*
 * Connects the compare engine to the application's channels. Deps gives the engine its remote file
 * systems, server details and progress events, while CompareService turns a channel call into an
 * engine run or cancel.
 */
#include "orv_api/compare.hpp"

#include "orv_api/core.hpp"
#include "orv_api/sftp/service.hpp"

namespace orv_api::compare {

namespace {

using orv_core::Json;

constexpr std::string_view kRun = "compare:run";
constexpr std::string_view kCancel = "compare:cancel";

}  // namespace

Deps::Deps(std::shared_ptr<Core> core, std::shared_ptr<sftp::SftpService> sftp)
    : core_(std::move(core)), sftp_(std::move(sftp)) {}

// Null when the SFTP session is not ready. With an SSH connection at hand, the file system also
// gets a checksum source that runs over it.
std::shared_ptr<orv_sftp::compare::CompareFs> Deps::remote_fs(std::string_view sftp_id) {
  auto session = sftp_->get_if_ready(sftp_id);
  if (!session) return nullptr;
  // The checksum source refuses Windows hosts and drive roots by itself.
  if (auto ssh = sftp_->ssh_of(sftp_id)) {
    return orv_sftp::compare::sftp_fs_with_exec(std::move(session),
                                                std::make_shared<orv_sftp::compare::ExecSha256>(std::move(ssh)));
  }
  return orv_sftp::compare::sftp_fs(std::move(session));
}

std::optional<Json> Deps::server_of(std::string_view sftp_id) {
  auto entry = sftp_->server_of(sftp_id);
  if (!entry) return std::nullopt;
  Json out = Json::object();
  // Copies these keys and nothing else, so other fields of the server entry do not leave here. A
  // missing key becomes null, as do all of them if the entry is not an object.
  for (const char* key : {"id", "name", "host", "port"}) {
    const auto it = entry->is_object() ? entry->find(key) : entry->end();
    out[key] = entry->is_object() && it != entry->end() ? *it : Json(nullptr);
  }
  return out;
}

void Deps::on_progress(std::string_view run_id, std::uint64_t scanned) {
  core_->sink->emit(kProgressEvent, {Json(std::string(run_id)), Json(scanned)});
}

void Deps::on_hash_progress(std::string_view run_id, std::uint64_t done, std::uint64_t total) {
  core_->sink->emit(kHashProgressEvent, {Json(std::string(run_id)), Json(done), Json(total)});
}

// The core is copied into Deps, not moved, because core->audit is read in the same argument list
// and the order of evaluation there is not fixed.
CompareService::CompareService(std::shared_ptr<Core> core, std::shared_ptr<sftp::SftpService> sftp)
    : engine_(std::make_shared<orv_sftp::compare::CompareService>(std::make_shared<Deps>(core, std::move(sftp)),
                                                                  core->audit)) {}

// An empty optional means the channel belongs to someone else, and the dispatcher goes on asking.
std::optional<Reply> CompareService::call(std::string_view channel, const Args& args) {
  if (channel == kRun) {
    // Missing arguments read as null, which the engine refuses or, for the
    // options, reads as defaults.
    auto outcome = engine_->run(args.at(0), args.at(1), args.at(2), args.at(3));
    if (!outcome) return Reply(std::unexpected(ApiError::failed(std::move(outcome.error()))));
    return Reply(std::move(*outcome));
  }
  if (channel == kCancel) {
    // An id that is not a string cancels nothing, yet the reply is null all the same.
    if (const Json& id = args.at(0); id.is_string()) engine_->cancel(id.get_ref<const std::string&>());
    return Reply(Json(nullptr));
  }
  return std::nullopt;
}

void CompareService::cancel_all() { engine_->cancel_all(); }

}  // namespace orv_api::compare
