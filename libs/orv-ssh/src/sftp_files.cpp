// Read-ahead and write-behind over one open handle.
#include <algorithm>

#include "orv_ssh/sftp.hpp"
#include "sftp_codec.hpp"
#include "sftp_core.hpp"

namespace orv_ssh::sftp {
namespace {

std::string handle_body(const Handle& h) {
  wire::Writer w;
  w.string(h.bytes);
  return w.take();
}

Result<void> status_ok(Result<codec::Reply> reply) {
  if (!reply) return std::unexpected(reply.error());
  if (reply->type != codec::kStatus) {
    return std::unexpected(ClientError{ClientError::Kind::UnexpectedPacket, 0, {}, {}});
  }
  if (reply->code != static_cast<std::uint32_t>(Status::Ok)) {
    return std::unexpected(codec::status_error(*reply));
  }
  return {};
}

}  // namespace

// ---- FileReader ----

struct FileReader::Pending {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  detail::ReplyFuture reply;
};

FileReader::FileReader(std::shared_ptr<detail::Core> core, Handle handle)
    : core_(std::move(core)), handle_(std::move(handle)) {
  chunk_ = SftpClient(core_).read_chunk();
}

FileReader::FileReader(FileReader&&) noexcept = default;
FileReader& FileReader::operator=(FileReader&& other) noexcept {
  if (this != &other) {
    drop();
    core_ = std::move(other.core_);
    handle_ = std::move(other.handle_);
    chunk_ = other.chunk_;
    next_offset_ = other.next_offset_;
    end_ = other.end_;
    soft_end_ = other.soft_end_;
    eof_ = other.eof_;
    failed_ = std::move(other.failed_);
    pending_ = std::move(other.pending_);
  }
  return *this;
}

FileReader::~FileReader() { drop(); }

void FileReader::drop() {
  if (!core_) return;
  // Replies still coming are matched and dropped by the session.
  pending_.clear();
  (void)core_->send(codec::kClose, handle_body(handle_));
  core_.reset();
}

void FileReader::fill() {
  if (soft_end_ && !eof_ && pending_.empty() && next_offset_ >= end_) {
    soft_end_ = false;
    end_ = UINT64_MAX;
  }
  std::vector<std::string> bodies;
  std::vector<std::unique_ptr<Pending>> asked;
  while (!eof_ && pending_.size() + asked.size() < kPipeline && next_offset_ < end_) {
    std::uint64_t left = end_ - next_offset_;
    // The byte past an expected end goes alone: for a file of the size
    // expected its end answers in the same round trip as the data.
    if (soft_end_ && left > 1) --left;
    const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(chunk_, left));
    wire::Writer w;
    w.string(handle_.bytes);
    w.u64(next_offset_);
    w.u32(length);
    bodies.push_back(w.take());
    auto p = std::make_unique<Pending>();
    p->offset = next_offset_;
    p->length = length;
    asked.push_back(std::move(p));
    next_offset_ += length;
  }
  if (asked.empty()) return;
  std::vector<detail::Core::Request> requests;
  requests.reserve(bodies.size());
  for (const auto& body : bodies) requests.push_back({codec::kReadReq, body, {}});
  auto replies = core_->send_all(requests);
  for (std::size_t i = 0; i < asked.size(); ++i) {
    asked[i]->reply = std::move(replies[i]);
    pending_.push_back(std::move(asked[i]));
  }
}

Result<std::string> FileReader::read() {
  if (failed_) return std::unexpected(*failed_);
  if (!core_) return std::string{};
  fill();
  if (pending_.empty()) return std::string{};
  std::unique_ptr<Pending> front = std::move(pending_.front());
  pending_.pop_front();
  auto fail = [&](ClientError e) -> Result<std::string> {
    eof_ = true;
    pending_.clear();
    failed_ = e;
    return std::unexpected(std::move(e));
  };
  Result<codec::Reply> reply = front->reply.get();
  if (!reply) return fail(reply.error());
  if (reply->type == codec::kStatus) {
    if (reply->code != static_cast<std::uint32_t>(Status::Eof)) return fail(codec::status_error(*reply));
    eof_ = true;
    pending_.clear();
    return std::string{};
  }
  if (reply->type != codec::kData) return fail(ClientError{ClientError::Kind::UnexpectedPacket, 0, {}, {}});
  std::string data = std::move(reply->bytes);
  if (data.size() > front->length) {
    core_->end(detail::bad_message());
    return fail(detail::bad_message());
  }
  if (data.empty()) {
    // No progress would follow from asking again.
    eof_ = true;
    pending_.clear();
    return data;
  }
  if (data.size() < front->length) {
    // A short read: the rest of this range comes before the reads already
    // in flight for the ranges after it.
    const std::uint64_t offset = front->offset + data.size();
    const auto length = static_cast<std::uint32_t>(front->length - data.size());
    wire::Writer w;
    w.string(handle_.bytes);
    w.u64(offset);
    w.u32(length);
    auto p = std::make_unique<Pending>();
    p->offset = offset;
    p->length = length;
    p->reply = core_->send(codec::kReadReq, w.data());
    pending_.push_front(std::move(p));
  }
  fill();
  return data;
}

Result<void> FileReader::close() {
  if (!core_) return {};
  pending_.clear();
  auto result = status_ok(core_->call(codec::kClose, handle_body(handle_)));
  core_.reset();
  return result;
}

// ---- FileWriter ----

struct FileWriter::Pending {
  detail::ReplyFuture reply;
  bool advisory = false;  // its failure is not the file's
};

struct FileWriter::Batch {
  struct Item {
    std::uint8_t type = 0;
    std::string body;
    std::string_view tail;
    bool tracked = true;  // its answer joins pending_
    bool advisory = false;
  };
  std::vector<Item> items;
  std::vector<detail::ReplyFuture> untracked;  // answers of the other items, in order
};

namespace {

std::string write_body(const Handle& h, std::uint64_t offset, std::size_t length) {
  wire::Writer w;
  w.string(h.bytes);
  w.u64(offset);
  w.u32(static_cast<std::uint32_t>(length));
  return w.take();
}

}  // namespace

FileWriter::FileWriter(std::shared_ptr<detail::Core> core, Handle handle)
    : core_(std::move(core)), handle_(std::move(handle)) {
  chunk_ = SftpClient(core_).write_chunk();
}

FileWriter::FileWriter(FileWriter&&) noexcept = default;
FileWriter& FileWriter::operator=(FileWriter&& other) noexcept {
  if (this != &other) {
    drop();
    core_ = std::move(other.core_);
    handle_ = std::move(other.handle_);
    chunk_ = other.chunk_;
    offset_ = other.offset_;
    failed_ = std::move(other.failed_);
    pending_ = std::move(other.pending_);
    held_ = std::move(other.held_);
    held_at_ = other.held_at_;
    held_attrs_ = std::move(other.held_attrs_);
  }
  return *this;
}

FileWriter::~FileWriter() { drop(); }

void FileWriter::drop() {
  if (!core_) return;
  Batch batch;
  batch.items.push_back({codec::kClose, handle_body(handle_), {}, false, false});
  send(batch);
  (void)settle(0);
  core_.reset();
}

void FileWriter::send(Batch& batch) {
  std::vector<Batch::Item> items;
  if (!held_.empty()) items.push_back({codec::kWriteReq, write_body(handle_, held_at_, held_.size()), held_});
  if (held_attrs_) {
    wire::Writer w;
    w.string(handle_.bytes);
    codec::put_attrs(w, *held_attrs_);
    items.push_back({codec::kFsetstat, w.take(), {}, true, true});
  }
  for (auto& item : batch.items) items.push_back(std::move(item));
  batch.items.clear();
  if (items.empty()) return;
  const auto tracked = static_cast<std::size_t>(std::ranges::count(items, true, &Batch::Item::tracked));
  (void)settle(kPipeline > tracked ? kPipeline - tracked : 0);
  std::vector<detail::Core::Request> requests;
  requests.reserve(items.size());
  for (const auto& item : items) requests.push_back({item.type, item.body, item.tail});
  auto replies = core_->send_all(requests);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].tracked) {
      batch.untracked.push_back(std::move(replies[i]));
      continue;
    }
    auto p = std::make_unique<Pending>();
    p->reply = std::move(replies[i]);
    p->advisory = items[i].advisory;
    pending_.push_back(std::move(p));
  }
  held_.clear();
  held_attrs_.reset();
}

Result<void> FileWriter::settle(std::size_t keep) {
  // Answers that are already in are taken without waiting, so a failure
  // shows at the next call.
  while (!pending_.empty() &&
         (pending_.size() > keep ||
          pending_.front()->reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready)) {
    auto done = status_ok(pending_.front()->reply.get());
    const bool advisory = pending_.front()->advisory;
    pending_.pop_front();
    if (!done && !failed_ && !advisory) failed_ = done.error();
  }
  if (failed_) return std::unexpected(*failed_);
  return {};
}

Result<void> FileWriter::write(std::string_view data) {
  if (!core_) return std::unexpected(ClientError{ClientError::Kind::Io, 0, "file closed", {}});
  if (auto ok = settle(kPipeline); !ok) return ok;
  // Data shorter than a chunk waits for what follows it (a small file's
  // close); longer data goes out at once, a chunk per request.
  if (!held_attrs_ && held_.size() + data.size() < chunk_) {
    if (held_.empty()) held_at_ = offset_;
    held_.append(data);
    offset_ += data.size();
    return {};
  }
  while (!data.empty()) {
    const std::string_view piece = data.substr(0, chunk_);
    Batch batch;
    batch.items.push_back({codec::kWriteReq, write_body(handle_, offset_, piece.size()), piece});
    send(batch);
    offset_ += piece.size();
    data.remove_prefix(piece.size());
    if (auto ok = settle(kPipeline - 1); !ok) return ok;
  }
  return {};
}

void FileWriter::send_attrs(const Attrs& attrs) {
  if (!core_) return;
  if (held_attrs_) {
    Batch earlier;
    send(earlier);
  }
  held_attrs_ = attrs;
}

Result<void> FileWriter::fsync() {
  if (!core_) return std::unexpected(ClientError{ClientError::Kind::Io, 0, "file closed", {}});
  Batch batch;
  send(batch);
  if (auto ok = settle(0); !ok) return ok;
  return SftpClient(core_).fsync(handle_);
}

Result<void> FileWriter::close() {
  if (!core_) return {};
  // Behind the writes at once: the server takes a handle's requests in
  // order, so one round trip answers them all.
  Batch batch;
  batch.items.push_back({codec::kClose, handle_body(handle_), {}, false, false});
  send(batch);
  auto written = settle(0);
  auto closed = status_ok(batch.untracked.front().get());
  core_.reset();
  if (!written) return written;
  return closed;
}

}  // namespace orv_ssh::sftp
