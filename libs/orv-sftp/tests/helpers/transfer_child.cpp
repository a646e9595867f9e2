// Downloads one file through the real transfer engine from an sftp-server of
// its own, writing every history entry to a history file at once, as the
// program's host does, and holds its source still once so many bytes have
// been read: a process that a test kills in the middle of a transfer.
//
//   orv-sftp-transfer-child <history file> <remote source> <local target> <stall after bytes>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "orv_i18n/message.hpp"
#include "orv_sftp/history.hpp"
#include "orv_sftp/transfer_queue.hpp"
#include "sftp_peer.hpp"
#include "transfer_fakes.hpp"

namespace {

namespace fs = orv_sftp::fs;
using orv_sftp::transfers::testing::FakeClock;
using orv_sftp::transfers::testing::FakeHost;
using orv_sftp::transfers::testing::ManualScheduler;

// Hands chunks through until `left` bytes have gone, then never answers.
class StallingReader final : public fs::Reader {
 public:
  StallingReader(std::unique_ptr<fs::Reader> inner, std::uint64_t left) : inner_(std::move(inner)), left_(left) {}
  fs::FsResult<std::string> read() override {
    if (left_ == 0) {
      for (;;) ::pause();  // until the test kills the process
    }
    auto chunk = inner_->read();
    if (chunk) left_ -= std::min<std::uint64_t>(left_, chunk->size());
    return chunk;
  }
  fs::FsResult<void> close() override { return inner_->close(); }

 private:
  std::unique_ptr<fs::Reader> inner_;
  std::uint64_t left_;
};

// The session's file system with its reads held still past a byte count.
class StallingFs final : public fs::RemoteFs {
 public:
  StallingFs(std::shared_ptr<fs::RemoteFs> inner, std::uint64_t after) : inner_(std::move(inner)), after_(after) {}

  fs::FsResult<fs::RStat> stat(std::string_view p) override { return inner_->stat(p); }
  fs::FsResult<std::vector<fs::RDirent>> readdir(std::string_view p) override { return inner_->readdir(p); }
  fs::FsResult<void> mkdir(std::string_view p, std::uint32_t m) override { return inner_->mkdir(p, m); }
  fs::FsResult<void> unlink(std::string_view p) override { return inner_->unlink(p); }
  fs::FsResult<void> rename(std::string_view a, std::string_view b) override { return inner_->rename(a, b); }
  fs::FsResult<void> replace(std::string_view a, std::string_view b) override { return inner_->replace(a, b); }
  fs::FsResult<void> utimes(std::string_view p, std::uint64_t a, std::uint64_t m) override {
    return inner_->utimes(p, a, m);
  }
  fs::FsResult<void> chmod(std::string_view p, std::uint32_t m) override { return inner_->chmod(p, m); }
  fs::FsResult<std::unique_ptr<fs::Reader>> open_read(std::string_view p) override { return stalled(inner_->open_read(p)); }
  fs::FsResult<std::unique_ptr<fs::Reader>> open_read_expecting(std::string_view p, std::uint64_t size) override {
    return stalled(inner_->open_read_expecting(p, size));
  }
  fs::FsResult<std::unique_ptr<fs::Writer>> create_write(std::string_view p, std::uint32_t m) override {
    return inner_->create_write(p, m);
  }
  fs::FsResult<std::unique_ptr<fs::Writer>> create_new(std::string_view p, std::uint32_t m) override {
    return inner_->create_new(p, m);
  }
  bool ended() const override { return inner_->ended(); }

 private:
  fs::FsResult<std::unique_ptr<fs::Reader>> stalled(fs::FsResult<std::unique_ptr<fs::Reader>> r) {
    if (!r) return r;
    return std::make_unique<StallingReader>(std::move(*r), after_);
  }
  std::shared_ptr<fs::RemoteFs> inner_;
  std::uint64_t after_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <history> <remote source> <local target> <stall after bytes>\n", argv[0]);
    return 2;
  }
  const std::string source = argv[2];
  const std::string target = argv[3];
  const std::uint64_t after = std::stoull(argv[4]);
  orv_i18n::set_language("en");

  auto history = orv_sftp::history::TransferHistory::open(argv[1]);
  std::mutex history_lock;
  auto host = std::make_shared<FakeHost>();
  host->on_history([&](const orv_sftp::history::HistoryEntry& entry) {
    std::lock_guard guard(history_lock);
    history.add(entry);
    history.flush();
  });
  orv_sftp::testing::SftpServer server;
  auto session = server.open();
  if (!session) {
    std::fprintf(stderr, "no session: %s\n", session.error().display().c_str());
    return 1;
  }
  host->connect("s1", std::make_shared<StallingFs>(fs::over_session(*session), after));
  auto clock = std::make_shared<FakeClock>();
  auto scheduler = std::make_shared<ManualScheduler>(clock);
  orv_sftp::transfers::TransferQueue queue(host, 3, std::chrono::milliseconds(100), scheduler, clock);
  const orv_core::Json request{{"sftpId", "s1"},
                               {"direction", "download"},
                               {"conflict", "overwrite"},
                               {"items", orv_core::Json::array({{{"source", source}, {"target", target}}})}};
  if (auto batch = queue.enqueue(request); !batch) {
    std::fprintf(stderr, "refused: %s\n", batch.error().c_str());
    return 1;
  }
  scheduler->join_all();  // never returns: the source stalls
  return 0;
}
