// The "transfers:" channels of the queue and the history. Queue commands
// answer null whatever the queue reports; only the lists are checked.
#include <exception>
#include <utility>
#include <vector>

#include "orv_api/sftp/service.hpp"
#include "orv_sftp/history.hpp"

namespace orv_api::sftp {
namespace {

using orv_sftp::history::TransferHistory;

}  // namespace

// The first argument goes to the queue as it came, so the queue alone decides whether it is a
// valid batch. A refusal becomes a failed reply with the queue's own text.
Reply Inner::transfers_enqueue(const Args& args) {
  auto batch = queue.enqueue(args.at(0));
  if (!batch) return std::unexpected(ApiError::failed(std::move(batch.error())));
  return Json(std::move(*batch));
}

Reply Inner::transfers_list(const Args&) {
  try {
    return queue.list_json();
  } catch (const std::exception& e) {
    // The text is copied into a new string because what() points into the exception, which is gone
    // once the handler ends.
    return std::unexpected(failed(std::string(e.what())));
  }
}

Reply Inner::transfers_cancel(const Args& args) {
  queue.cancel(text_arg(args, 0));
  return Json(nullptr);
}

Reply Inner::transfers_cancel_batch(const Args& args) {
  queue.cancel_batch(text_arg(args, 0));
  return Json(nullptr);
}

Reply Inner::transfers_cancel_many(const Args& args) {
  // Checked before the queue is touched, so a malformed list cancels nothing.
  auto ids = strs(args.at(0));
  if (!ids) return std::unexpected(std::move(ids.error()));
  queue.cancel_many(*ids);
  return Json(nullptr);
}

Reply Inner::transfers_remove(const Args& args) {
  auto ids = strs(args.at(0));
  if (!ids) return std::unexpected(std::move(ids.error()));
  queue.remove_finished(*ids);
  std::vector<orv_sftp::history::HistoryEntry> removed;
  // Entries with a partial file are collected before remove_ids drops them, since their paths are
  // needed afterwards for discard_partials. An id the history does not know is skipped here.
  history->with([&](TransferHistory& h) {
    for (const auto& id : *ids)
      if (auto entry = h.get(id); entry && entry->partial_path) removed.push_back(std::move(*entry));
    h.remove_ids(*ids);
  });
  discard_partials(removed);
  history->schedule();
  return Json(nullptr);
}

Reply Inner::transfers_clear(const Args&) {
  queue.clear_finished();
  return Json(nullptr);
}

Reply Inner::transfers_retry(const Args& args) {
  queue.retry(text_arg(args, 0));
  return Json(nullptr);
}

Reply Inner::transfers_pause(const Args& args) {
  queue.pause(text_arg(args, 0));
  return Json(nullptr);
}

Reply Inner::transfers_resume(const Args& args) {
  queue.resume(text_arg(args, 0));
  return Json(nullptr);
}

Reply Inner::transfers_history(const Args& args) {
  const auto server = opt_text_arg(args, 0);
  auto entries = history->with([&](TransferHistory& h) {
    // Without a server argument the list is not narrowed to one server.
    return server ? h.list(std::string_view(*server)) : h.list();
  });
  try {
    Json out = Json::array();
    for (const auto& entry : entries) out.push_back(orv_sftp::history::to_json(entry));
    return out;
  } catch (const std::exception& e) {
    return std::unexpected(failed(std::string(e.what())));
  }
}

Reply Inner::transfers_history_clear(const Args& args) {
  const auto server = opt_text_arg(args, 0);
  const bool done_only = flag_arg(args, 1);
  // This view borrows from `server`, which therefore has to outlive the history callback below.
  const std::optional<std::string_view> name = server ? std::optional<std::string_view>(*server) : std::nullopt;
  std::vector<orv_sftp::history::HistoryEntry> with_partials;
  const std::size_t removed = history->with([&](TransferHistory& h) {
    // Clearing everything also discards the partial files of the cleared entries; with done_only
    // set, no partial file is touched. Listing and clearing use the same `name`, so the files
    // belong to the entries being removed.
    if (!done_only) {
      for (auto& entry : h.list(name))
        if (entry.partial_path) with_partials.push_back(std::move(entry));
    }
    return h.clear_filtered(name, done_only);
  });
  history->schedule();
  discard_partials(with_partials);
  // The answer counts removed history entries, not discarded files.
  return Json(removed);
}

}  // namespace orv_api::sftp
