// The "sftp:" channels of the remote pane. Each operation blocks the request
// thread until the server has answered; the operations audit themselves.
#include <exception>
#include <utility>

#include "orv_api/sftp/service.hpp"
#include "orv_sftp/entry.hpp"

namespace orv_api::sftp {

namespace {

// Turns an operation's error into the reply's error. The detail is filled in only when the error
// carries a code, so the front end can tell that case from a plain message.
ApiError op_failure(const orv_sftp::names::OpError& error) {
  ApiError out = ApiError::failed(error.message);
  if (error.code) out.detail = orv_sftp::names::kPermissionDenied;
  return out;
}

Reply null_or(const orv_sftp::remote::OpResult<void>& result) {
  if (!result) return std::unexpected(op_failure(result.error()));
  return Json(nullptr);
}

// For operations that return a value the channel does not pass on: success is null here as well,
// and the value is dropped.
template <class T>
Reply null_or(const orv_sftp::remote::OpResult<T>& result) {
  if (!result) return std::unexpected(op_failure(result.error()));
  return Json(nullptr);
}

// Failures of single paths travel inside the array, one element per result in the same order, so
// the reply itself succeeds. It fails only if an element cannot be turned into JSON.
Reply results_json(const std::vector<orv_sftp::remote::PathResult>& results) {
  try {
    Json out = Json::array();
    for (const auto& result : results) out.push_back(orv_sftp::remote::to_json(result));
    return out;
  } catch (const std::exception& e) {
    return std::unexpected(ApiError::failed(e.what()));
  }
}

}  // namespace

Reply Inner::sftp_home(const Args& args) {
  const std::string id = text_arg(args, 0);
  auto sftp = client(id);
  if (!sftp) return std::unexpected(std::move(sftp.error()));
  auto home = sftp->home();
  if (!home) return std::unexpected(op_failure(home.error()));
  // The home request blocks, and the connection can be removed in the meantime, so it is looked up
  // again. If it is gone, the home is still returned and just not noted.
  if (auto conn = conns->get(id)) {
    // The record's lock lasts only for this statement. Copying the shared pointer keeps the SSH
    // connection alive for the call below, which then runs without the lock.
    std::shared_ptr<SshConnection> ssh_conn = conn->inner.lock()->ssh;
    if (ssh_conn) ssh_conn->note_sftp_home(*home);
  }
  return Json(std::move(*home));
}

Reply Inner::sftp_list(const Args& args) {
  auto sftp = client(text_arg(args, 0));
  if (!sftp) return std::unexpected(std::move(sftp.error()));
  auto listing = sftp->list(text_arg(args, 1));
  if (!listing) return std::unexpected(op_failure(listing.error()));
  try {
    return orv_sftp::to_json(*listing);
  } catch (const std::exception& e) {
    return std::unexpected(ApiError::failed(e.what()));
  }
}

Reply Inner::sftp_free_space(const Args& args) {
  auto sftp = client(text_arg(args, 0));
  // Unlike the other channels, a missing client is answered with null and not with an error.
  if (!sftp) return Json(nullptr);
  return orv_sftp::ser_opt_num(sftp->free_space(text_arg(args, 1)));
}

Reply Inner::sftp_mkdir(const Args& args) {
  auto sftp = client(text_arg(args, 0));
  if (!sftp) return std::unexpected(std::move(sftp.error()));
  return null_or(sftp->mkdir(text_arg(args, 1)));
}

Reply Inner::sftp_rename(const Args& args) {
  auto sftp = client(text_arg(args, 0));
  if (!sftp) return std::unexpected(std::move(sftp.error()));
  const std::string from = text_arg(args, 1);
  const std::string to = text_arg(args, 2);
  // Anything but a JSON true in the fourth argument means a plain rename.
  return null_or(flag_arg(args, 3) ? sftp->move_to(from, to) : sftp->rename(from, to));
}

Reply Inner::sftp_remove(const Args& args) {
  // The list is decoded before the client is looked up, and one entry that is not a string rejects
  // all of it. No path is removed on the strength of a half-valid request.
  auto paths = strs(args.at(1));
  if (!paths) return std::unexpected(std::move(paths.error()));
  auto sftp = client(text_arg(args, 0));
  if (!sftp) return std::unexpected(std::move(sftp.error()));
  return null_or(sftp->remove(*paths));
}

Reply Inner::sftp_chmod(const Args& args) {
  auto paths = strs(args.at(1));
  if (!paths) return std::unexpected(std::move(paths.error()));
  auto sftp = client(text_arg(args, 0));
  if (!sftp) return std::unexpected(std::move(sftp.error()));
  // The mode goes on as a double, and is NaN when the argument is not a number; judging it is left
  // to the client's chmod.
  return null_or(sftp->chmod(*paths, num_arg(args, 2), flag_arg(args, 3)));
}

Reply Inner::sftp_chown(const Args& args) {
  auto paths = strs(args.at(1));
  if (!paths) return std::unexpected(std::move(paths.error()));
  auto sftp = client(text_arg(args, 0));
  if (!sftp) return std::unexpected(std::move(sftp.error()));
  // A null argument becomes nullopt, which is distinct from 0. With null and "100" as the third
  // and fourth arguments, chown receives nullopt and 100.0.
  return null_or(sftp->chown(*paths, js_num_or_keep(args.at(2)), js_num_or_keep(args.at(3)), flag_arg(args, 4)));
}

Reply Inner::sftp_chmod_each(const Args& args) {
  auto paths = strs(args.at(1));
  if (!paths) return std::unexpected(std::move(paths.error()));
  auto sftp = client(text_arg(args, 0));
  if (!sftp) return std::unexpected(std::move(sftp.error()));
  // Parsed after the client lookup, so a request with both a bad connection and a bad
  // specification reports the connection. Nothing has been changed on the server by then.
  auto change = parse_chmod_spec(args.at(2));
  if (!change) return std::unexpected(std::move(change.error()));
  return results_json(sftp->chmod_each(*paths, *change));
}

Reply Inner::sftp_chown_each(const Args& args) {
  auto paths = strs(args.at(1));
  if (!paths) return std::unexpected(std::move(paths.error()));
  auto sftp = client(text_arg(args, 0));
  if (!sftp) return std::unexpected(std::move(sftp.error()));
  // The same argument rules as sftp_chown, but the outcome is reported path by path instead of as
  // one success or failure.
  return results_json(
      sftp->chown_each(*paths, js_num_or_keep(args.at(2)), js_num_or_keep(args.at(3)), flag_arg(args, 4)));
}

Reply Inner::sftp_id_names(const Args& args) {
  auto sftp = client(text_arg(args, 0));
  if (!sftp) return std::unexpected(std::move(sftp.error()));
  return sftp->id_names();
}

}  // namespace orv_api::sftp
