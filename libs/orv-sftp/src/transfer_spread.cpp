#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <mutex>
#include <thread>

#include "orv_i18n/message.hpp"

#include "orv_sftp/transfer_helpers.hpp"
#include "orv_sftp/transfer_run.hpp"

namespace orv_sftp::transfers {
namespace {

constexpr std::uint64_t kRangeAlign = 1ull << 20;

std::error_code write_at(int fd, std::string_view data, std::uint64_t offset) {
  while (!data.empty()) {
    const ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return {errno, std::system_category()};
    }
    data.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

std::error_code read_at(int fd, char* into, std::size_t length, std::uint64_t offset, std::size_t& got) {
  for (;;) {
    const ssize_t n = ::pread(fd, into, length, static_cast<off_t>(offset));
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return {};
    }
    if (errno != EINTR) return {errno, std::system_category()};
  }
}

// Waits at the gate while the job is paused; false when the lane must stop.
bool pass_gate(PauseGate& gate, const std::stop_token& token) {
  while (gate.paused()) {
    const auto woke = gate.wait_change(true, token);
    if (woke == PauseGate::Wait::cancelled) return false;
    if (woke == PauseGate::Wait::closed) break;
  }
  return !token.stop_requested();
}

// A range that ended early means the file was shorter than planned; bytes
// in a later range mean it changed while it was read.
bool uneven_ranges(const std::vector<fs::RemoteFs::Range>& ranges, const std::vector<std::uint64_t>& got) {
  for (std::size_t i = 0; i + 1 < ranges.size(); ++i) {
    if (got[i] == ranges[i].to - ranges[i].from) continue;
    for (std::size_t j = i + 1; j < ranges.size(); ++j)
      if (got[j] > 0) return true;
    return false;
  }
  return false;
}

using Fail = std::function<void(std::string)>;

// Runs `lane(i, token, fail)` for each of `count` ranges on a thread of its
// own and waits for all of them. A lane that calls `fail` stops the others
// through their token, as a stop of `stop` does; the first failure's text is
// the result.
std::optional<std::string> run_lanes(std::size_t count, std::stop_token stop,
                                     const std::function<void(std::size_t, std::stop_token, const Fail&)>& lane) {
  std::stop_source abort;
  const std::stop_callback link(stop, [&] { abort.request_stop(); });
  std::mutex failure_mutex;
  std::optional<std::string> failure;
  const Fail fail = [&](std::string text) {
    {
      std::lock_guard guard(failure_mutex);
      if (!failure) failure = std::move(text);
    }
    abort.request_stop();
  };
  {
    std::vector<std::jthread> lanes;
    for (std::size_t i = 0; i < count; ++i) lanes.emplace_back([&, i] { lane(i, abort.get_token(), fail); });
  }
  return failure;
}

// A file that could not be finished counts nothing as transferred.
void forget_transferred(Shared& shared, std::string_view job_id) {
  auto lock = shared.lock();
  if (auto* job = shared.state().find(job_id)) job->transferred = 0;
}

}  // namespace

std::vector<fs::RemoteFs::Range> spread_ranges(std::uint64_t size, std::size_t lanes) {
  std::vector<fs::RemoteFs::Range> out;
  if (lanes == 0) return out;
  const std::uint64_t share = (size / lanes + kRangeAlign - 1) / kRangeAlign * kRangeAlign;
  std::uint64_t from = 0;
  for (std::size_t i = 0; i + 1 < lanes && share > 0 && from + share < size; ++i, from += share)
    out.push_back({from, from + share});
  out.push_back({from, UINT64_MAX});
  return out;
}

CopyResult copy_ranges(Shared& shared, std::string_view job_id, std::vector<std::unique_ptr<fs::Reader>>& readers,
                       const std::vector<fs::RemoteFs::Range>& ranges, orv_core::UniqueFd fd, std::stop_token stop,
                       PauseGate& gate, bool& uneven) {
  uneven = false;
  std::vector<std::uint64_t> got(ranges.size(), 0);
  auto failure = run_lanes(ranges.size(), stop, [&](std::size_t i, std::stop_token token, const Fail& fail) {
    std::uint64_t offset = ranges[i].from;
    for (;;) {
      auto chunk = readers[i]->read();
      if (token.stop_requested()) return;
      if (!chunk) return fail(describe_fs(chunk.error()));
      if (chunk->empty()) return;
      if (!pass_gate(gate, token)) return;
      if (auto error = write_at(fd.get(), *chunk, offset)) return fail(describe_io(error));
      offset += chunk->size();
      got[i] += chunk->size();
      shared.add_transferred(job_id, chunk->size());
    }
  });
  if (stop.stop_requested()) return {CopyResult::Kind::cancelled, {}};
  if (failure) return {CopyResult::Kind::failed, std::move(*failure)};
  uneven = uneven_ranges(ranges, got);
  if (uneven) return {};
  if (auto error = fd.close()) {
    forget_transferred(shared, job_id);
    return {CopyResult::Kind::failed, describe_fs(fs::FsError::from(error))};
  }
  return {};
}

CopyResult upload_ranges(Shared& shared, std::string_view job_id, int fd, const std::vector<fs::Writer*>& writers,
                         const std::vector<fs::RemoteFs::Range>& ranges, std::stop_token stop, PauseGate& gate) {
  std::vector<std::uint64_t> got(ranges.size(), 0);
  auto failure = run_lanes(ranges.size(), stop, [&](std::size_t i, std::stop_token token, const Fail& fail) {
    // Whole requests a read: 256 KiB read for requests of 255 KiB would
    // send a 1 KiB request after each, twice the requests for the server
    // to take in and answer.
    const std::size_t unit = writers[i]->request_size();
    const std::size_t piece = unit > 0 && unit <= kCopyBuffer ? kCopyBuffer / unit * unit : kCopyBuffer;
    auto buffer = std::make_unique_for_overwrite<char[]>(piece);
    std::uint64_t offset = ranges[i].from;
    while (offset < ranges[i].to) {
      std::size_t n = 0;
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(piece, ranges[i].to - offset));
      if (auto error = read_at(fd, buffer.get(), want, offset, n)) return fail(describe_io(error));
      if (n == 0) break;
      if (!pass_gate(gate, token)) return;
      if (auto written = writers[i]->write(std::string_view(buffer.get(), n)); !written)
        return fail(describe_fs(written.error()));
      if (token.stop_requested()) return;
      offset += n;
      got[i] += n;
      shared.add_transferred(job_id, n);
    }
    // The first writer is its caller's to close, after every other range
    // has landed.
    if (i == 0) return;
    if (auto closed = writers[i]->close(); !closed) fail(describe_fs(closed.error()));
  });
  if (stop.stop_requested()) return {CopyResult::Kind::cancelled, {}};
  // Mostly the server's refusal of a write: its reads are of a local file.
  if (failure) return {CopyResult::Kind::failed, std::move(*failure), true};
  if (uneven_ranges(ranges, got))
    return {CopyResult::Kind::failed, orv_i18n::Msg("be.sftp.transfer.sourceChanged").render()};
  if (auto closed = writers[0]->close(); !closed) {
    forget_transferred(shared, job_id);
    return {CopyResult::Kind::failed, describe_fs(closed.error()), true};
  }
  return {};
}

}  // namespace orv_sftp::transfers
