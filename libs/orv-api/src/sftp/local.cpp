// The "local:" channels of the local pane. Every change is audited with the
// arguments as the front end sent them and its outcome; reading is not.
#include <exception>
#include <utility>

#include "orv_api/core.hpp"
#include "orv_api/sftp/service.hpp"
#include "orv_sftp/entry.hpp"
#include "orv_sftp/localfs.hpp"

namespace orv_api::sftp {

namespace {

namespace localfs = orv_sftp::localfs;

}  // namespace

// The operation has already run when this is called; its outcome is turned into one audit record
// and then into the reply. ok and error are written after the caller's fields, so a field with
// either name would be overwritten.
Reply Inner::audited_local(std::string_view event, std::vector<std::pair<std::string, Json>> fields,
                           std::expected<void, orv_sftp::names::OpError> outcome) {
  Json record = Json::object();
  for (auto& [name, value] : fields) record[name] = std::move(value);
  record["ok"] = outcome.has_value();
  if (!outcome) record["error"] = outcome.error().message;
  const auto level = outcome ? orv_core::audit::Level::Info : orv_core::audit::Level::Error;
  core->audit->log(level, event, orv_core::audit::detail(std::move(record)));
  if (outcome) return Json(nullptr);
  ApiError failure = ApiError::failed(outcome.error().message);
  if (outcome.error().code) failure.detail = orv_sftp::names::kPermissionDenied;
  return std::unexpected(std::move(failure));
}

Reply Inner::local_home(const Args&) { return Json(localfs::home()); }

Reply Inner::local_roots(const Args&) {
  Json out = Json::array();
  for (auto& root : localfs::roots()) out.push_back(std::move(root));
  return out;
}

Reply Inner::local_list(const Args& args) {
  auto listing = localfs::list(text_arg(args, 0));
  if (!listing) {
    ApiError failure = ApiError::failed(listing.error().message);
    if (listing.error().code) failure.detail = orv_sftp::names::kPermissionDenied;
    return std::unexpected(std::move(failure));
  }
  // A listing that cannot be turned into JSON becomes a failed reply instead of an exception
  // leaving the channel.
  try {
    return orv_sftp::to_json(*listing);
  } catch (const std::exception& e) {
    return std::unexpected(ApiError::failed(e.what()));
  }
}

// The record keeps the raw argument while the operation gets the decoded text: a path sent as the
// number 5 is audited as 5, but mkdir receives an empty string.
Reply Inner::local_mkdir(const Args& args) {
  return audited_local("local.mkdir", {{"path", args.at(0)}}, localfs::mkdir(text_arg(args, 0)));
}

Reply Inner::local_rename(const Args& args) {
  // The flag only chooses the event name in the audit; both cases run the same localfs::rename.
  const bool move = flag_arg(args, 2);
  return audited_local(move ? "local.move" : "local.rename", {{"from", args.at(0)}, {"to", args.at(1)}},
                       localfs::rename(text_arg(args, 0), text_arg(args, 1)));
}

Reply Inner::local_remove(const Args& args) {
  auto paths = strs(args.at(0));
  // A malformed list is audited as a failed removal too, with the argument as it was sent, and
  // nothing is removed.
  if (!paths) {
    return audited_local("local.remove", {{"paths", args.at(0)}},
                         std::unexpected(orv_sftp::names::OpError::make(paths.error().message)));
  }
  return audited_local("local.remove", {{"paths", args.at(0)}}, localfs::remove(*paths));
}

}  // namespace orv_api::sftp
