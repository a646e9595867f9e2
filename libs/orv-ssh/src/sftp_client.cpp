#include <algorithm>
#include <chrono>
#include <deque>
#include <future>

#include "orv_ssh/sftp.hpp"
#include "sftp_codec.hpp"
#include "sftp_core.hpp"

namespace orv_ssh::sftp {
namespace {

using codec::Reply;
using detail::Core;

constexpr std::uint32_t kDefaultChunk = 32 * 1024;
constexpr std::uint32_t kMaxChunk = 255 * 1024;

ClientError unexpected_packet() { return ClientError{ClientError::Kind::UnexpectedPacket, 0, {}, {}}; }

ClientError unsupported() {
  return ClientError{ClientError::Kind::Status, static_cast<std::uint32_t>(Status::OpUnsupported), {}, {}};
}

std::uint32_t chunk_of(const std::optional<Limits>& limits, std::uint64_t Limits::*field) {
  if (!limits || (*limits).*field == 0) return kDefaultChunk;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>((*limits).*field, kMaxChunk));
}

std::string path_body(std::string_view path) {
  wire::Writer w;
  w.string(path);
  return w.take();
}

std::string two_paths(std::string_view a, std::string_view b) {
  wire::Writer w;
  w.string(a);
  w.string(b);
  return w.take();
}

std::string extended_body(std::string_view name, std::string_view rest) {
  wire::Writer w;
  w.string(name);
  w.bytes(rest);
  return w.take();
}

Result<void> expect_ok(Result<Reply> reply) {
  if (!reply) return std::unexpected(reply.error());
  if (reply->type != codec::kStatus) return std::unexpected(unexpected_packet());
  if (reply->code != static_cast<std::uint32_t>(Status::Ok)) {
    return std::unexpected(codec::status_error(*reply));
  }
  return {};
}

// A reply of `type`, or the status error the server sent in its place.
Result<Reply> expect(Result<Reply> reply, std::uint8_t type) {
  if (!reply) return std::unexpected(reply.error());
  if (reply->type == type) return std::move(*reply);
  if (reply->type == codec::kStatus) return std::unexpected(codec::status_error(*reply));
  return std::unexpected(unexpected_packet());
}

Result<std::string> single_name(Result<Reply> reply) {
  auto r = expect(std::move(reply), codec::kName);
  if (!r) return std::unexpected(r.error());
  if (r->names.size() != 1) return std::unexpected(unexpected_packet());
  return std::move(r->names.front().filename);
}

Result<Attrs> attrs_of(Result<Reply> reply) {
  auto r = expect(std::move(reply), codec::kAttrs);
  if (!r) return std::unexpected(r.error());
  return std::move(r->attrs);
}

}  // namespace

std::string status_name(std::uint32_t code) {
  static constexpr const char* kNames[] = {"Ok",          "Eof",          "No such file",
                                           "Permission denied", "Failure", "Bad message",
                                           "No connection", "Connection lost",
                                           "Operation unsupported"};
  if (code < std::size(kNames)) return kNames[code];
  return "Unknown status " + std::to_string(code);
}

std::string ClientError::display() const {
  switch (kind) {
    case Kind::Status:
      return message.empty() ? status_name(code) : message;
    case Kind::Io:
      return "I/O: " + message;
    case Kind::Timeout:
      return "Timeout";
    case Kind::UnexpectedPacket:
      return "Unexpected packet";
    case Kind::Protocol:
      return message;
    case Kind::ListingTooLong:
      return "Listing too long";
  }
  return message;
}

Result<SftpClient> SftpClient::open(session::Stream stream, Options options) {
  auto core = std::make_shared<Core>(stream.release(), options.idle_limit);
  core->max_list_names = options.max_list_names;
  core->max_list_bytes = options.max_list_bytes;
  if (auto started = core->start(options.setup_limit.value_or(options.idle_limit)); !started) {
    return std::unexpected(started.error());
  }
  SftpClient client(core);
  if (client.has_extension("limits@openssh.com")) {
    auto reply = core->call(codec::kExtended, extended_body("limits@openssh.com", {}));
    if (!reply) return std::unexpected(reply.error());
    // A server that declines its own extension keeps the defaults.
    if (reply->type == codec::kExtendedReply) {
      auto limits = codec::decode_limits(reply->bytes);
      if (!limits) {
        core->end(detail::bad_message());
        return std::unexpected(detail::bad_message());
      }
      core->limits = *limits;
    } else if (reply->type != codec::kStatus) {
      return std::unexpected(unexpected_packet());
    }
  }
  return client;
}

const std::vector<std::pair<std::string, std::string>>& SftpClient::extensions() const {
  return core_->extensions;
}

bool SftpClient::has_extension(std::string_view name) const {
  return std::any_of(core_->extensions.begin(), core_->extensions.end(),
                     [&](const auto& e) { return e.first == name; });
}

std::optional<Limits> SftpClient::limits() const { return core_->limits; }
std::uint32_t SftpClient::read_chunk() const { return chunk_of(core_->limits, &Limits::max_read); }
std::uint32_t SftpClient::write_chunk() const { return chunk_of(core_->limits, &Limits::max_write); }

Result<std::string> SftpClient::realpath(std::string_view path) {
  return single_name(core_->call(codec::kRealpath, path_body(path)));
}

Result<Attrs> SftpClient::stat(std::string_view path) {
  return attrs_of(core_->call(codec::kStat, path_body(path)));
}

std::vector<Result<Attrs>> SftpClient::stat_each(std::span<const std::string> paths) {
  std::vector<Result<Attrs>> out;
  out.reserve(paths.size());
  std::vector<std::string> bodies;
  std::vector<Core::Request> requests;
  for (std::size_t from = 0; from < paths.size(); from += kPipeline) {
    const std::size_t to = std::min(paths.size(), from + kPipeline);
    bodies.clear();
    requests.clear();
    for (std::size_t i = from; i < to; ++i) bodies.push_back(path_body(paths[i]));
    for (const auto& body : bodies) requests.push_back({codec::kStat, body, {}});
    for (auto& reply : core_->send_all(requests)) out.push_back(attrs_of(reply.get()));
  }
  return out;
}

Result<Attrs> SftpClient::lstat(std::string_view path) {
  return attrs_of(core_->call(codec::kLstat, path_body(path)));
}

Result<Attrs> SftpClient::fstat(const Handle& handle) {
  return attrs_of(core_->call(codec::kFstat, path_body(handle.bytes)));
}

Result<void> SftpClient::setstat(std::string_view path, const Attrs& attrs) {
  wire::Writer w;
  w.string(path);
  codec::put_attrs(w, attrs);
  return expect_ok(core_->call(codec::kSetstat, w.data()));
}

Result<void> SftpClient::fsetstat(const Handle& handle, const Attrs& attrs) {
  wire::Writer w;
  w.string(handle.bytes);
  codec::put_attrs(w, attrs);
  return expect_ok(core_->call(codec::kFsetstat, w.data()));
}

Result<Handle> SftpClient::opendir(std::string_view path) {
  auto r = expect(core_->call(codec::kOpendir, path_body(path)), codec::kHandle);
  if (!r) return std::unexpected(r.error());
  return Handle{std::move(r->bytes)};
}

namespace {

// Reads of a long folder kept in flight at once, so its batches do not each
// wait out a round trip.
constexpr std::size_t kReaddirsInFlight = 8;

// A READDIR's names; none at the end of the folder.
Result<std::vector<Name>> names_of(Result<Reply> r) {
  if (r && r->type == codec::kStatus && r->code == static_cast<std::uint32_t>(Status::Eof)) {
    return std::vector<Name>{};
  }
  auto names = expect(std::move(r), codec::kName);
  if (!names) return std::unexpected(names.error());
  return std::move(names->names);
}

}  // namespace

Result<std::vector<Name>> SftpClient::readdir(const Handle& handle) {
  return names_of(core_->call(codec::kReaddir, path_body(handle.bytes)));
}

Result<std::vector<Name>> SftpClient::list(std::string_view path) {
  auto handle = opendir(path);
  if (!handle) return std::unexpected(handle.error());
  // Replies are taken in the order of their requests, and a server answers
  // reads of one handle in that order, so the names keep the server's order.
  // Reads start three at a time, so a folder of up to two batches (a
  // server sends about a hundred names in one) takes a single round trip,
  // and widen while batches keep coming. More are asked only when the next
  // answer is not in hand yet: answers already here may end the folder, and
  // reads sent past its end would cost a round trip of their own.
  const std::string body = path_body(handle->bytes);
  std::deque<detail::ReplyFuture> reads;
  std::size_t window = 3;
  bool ended = false;
  std::optional<ClientError> failed;
  std::vector<Name> all;
  std::size_t bytes = 0;
  while (!ended || !reads.empty()) {
    const bool waiting =
        reads.empty() || reads.front().wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    while (!ended && waiting && reads.size() < window) reads.push_back(core_->send(codec::kReaddir, body));
    auto batch = names_of(reads.front().get());
    reads.pop_front();
    if (!batch) {
      // A read past the end may fail on some servers; that is no failure.
      if (!ended) failed = batch.error();
      ended = true;
      continue;
    }
    // An empty batch ends the listing also when the server never says Eof.
    if (batch->empty()) {
      ended = true;
      continue;
    }
    if (failed) continue;
    for (const auto& n : *batch) bytes += n.filename.size() + n.longname_size;
    if (all.size() + batch->size() > core_->max_list_names || bytes > core_->max_list_bytes) {
      // The reads still in flight are answered and dropped by the session.
      failed = ClientError{ClientError::Kind::ListingTooLong, 0, {}, {}};
      all = {};
      ended = true;
      reads.clear();
      continue;
    }
    std::move(batch->begin(), batch->end(), std::back_inserter(all));
    window = std::min(2 * window, kReaddirsInFlight);
  }
  // The names are complete: the close's answer is not waited for, so the
  // caller's next request queues behind it instead of after a round trip.
  (void)core_->send(codec::kClose, body);
  if (failed) return std::unexpected(std::move(*failed));
  return all;
}

std::vector<Result<std::vector<Name>>> SftpClient::list_each(std::span<const std::string> paths) {
  struct Folder {
    std::string body;  // the handle as a request body; empty when OPENDIR failed
    std::vector<Name> all;
    std::size_t bytes = 0;
    std::size_t window = 3;
    bool ended = false;
    std::optional<ClientError> failed;
  };
  std::vector<Result<std::vector<Name>>> out(paths.size());
  std::vector<Folder> folders(paths.size());
  std::vector<std::string> bodies;
  bodies.reserve(paths.size());
  for (const auto& path : paths) bodies.push_back(path_body(path));
  std::vector<Core::Request> requests;
  for (const auto& body : bodies) requests.push_back({codec::kOpendir, body, {}});
  auto opened = core_->send_all(requests);
  // A session answers in the order asked: once the last answer is here, so
  // are the others, and this thread wakes once for all of them.
  if (!opened.empty()) opened.back().wait();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto handle = expect(opened[i].get(), codec::kHandle);
    if (!handle) {
      folders[i].failed = std::move(handle.error());
      folders[i].ended = true;
    } else {
      folders[i].body = path_body(handle->bytes);
    }
  }
  // Each round asks every folder still going for its window of reads, and
  // closes those the last round finished with the same write.
  std::vector<std::size_t> owners;
  std::vector<std::size_t> closing;
  for (;;) {
    requests.clear();
    owners.clear();
    for (std::size_t i = 0; i < folders.size(); ++i) {
      if (folders[i].ended) continue;
      for (std::size_t k = 0; k < folders[i].window; ++k) {
        requests.push_back({codec::kReaddir, folders[i].body, {}});
        owners.push_back(i);
      }
    }
    if (owners.empty()) break;
    for (const std::size_t i : closing) requests.push_back({codec::kClose, folders[i].body, {}});
    closing.clear();
    auto reads = core_->send_all(requests);
    reads.resize(owners.size());  // the closes' answers are not waited for
    reads.back().wait();
    for (std::size_t j = 0; j < reads.size(); ++j) {
      Folder& f = folders[owners[j]];
      if (f.ended) continue;  // a read past the end, or after a failure
      auto batch = names_of(reads[j].get());
      // A read past the end may fail on some servers; that is no failure,
      // and an empty batch ends the listing also when the server never
      // says Eof.
      if (!batch || batch->empty()) {
        if (!batch) f.failed = std::move(batch.error());
        f.ended = true;
        continue;
      }
      for (const auto& n : *batch) f.bytes += n.filename.size() + n.longname_size;
      if (f.all.size() + batch->size() > core_->max_list_names || f.bytes > core_->max_list_bytes) {
        f.failed = ClientError{ClientError::Kind::ListingTooLong, 0, {}, {}};
        f.all = {};
        f.ended = true;
        continue;
      }
      // Most folders come in one batch, which then is the listing itself.
      if (f.all.empty()) f.all = std::move(*batch);
      else std::move(batch->begin(), batch->end(), std::back_inserter(f.all));
    }
    for (std::size_t j = 0; j < owners.size(); ++j) {
      if (j + 1 < owners.size() && owners[j + 1] == owners[j]) continue;  // each folder once
      Folder& f = folders[owners[j]];
      if (f.ended) closing.push_back(owners[j]);
      else f.window = std::min(2 * f.window, kReaddirsInFlight);
    }
  }
  requests.clear();
  for (const std::size_t i : closing) requests.push_back({codec::kClose, folders[i].body, {}});
  if (!requests.empty()) (void)core_->send_all(requests);
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (folders[i].failed) out[i] = std::unexpected(std::move(*folders[i].failed));
    else out[i] = std::move(folders[i].all);
  }
  return out;
}

Result<void> SftpClient::mkdir(std::string_view path, const Attrs& attrs) {
  wire::Writer w;
  w.string(path);
  codec::put_attrs(w, attrs);
  return expect_ok(core_->call(codec::kMkdir, w.data()));
}

Result<void> SftpClient::rmdir(std::string_view path) {
  return expect_ok(core_->call(codec::kRmdir, path_body(path)));
}

Result<void> SftpClient::remove(std::string_view path) {
  return expect_ok(core_->call(codec::kRemove, path_body(path)));
}

Result<void> SftpClient::rename(std::string_view from, std::string_view to) {
  return expect_ok(core_->call(codec::kRename, two_paths(from, to)));
}

Result<void> SftpClient::symlink(std::string_view link_path, std::string_view target) {
  // OpenSSH's server reads the two paths in the reverse of the draft's
  // order (its PROTOCOL notes say so); every deployed server follows it.
  return expect_ok(core_->call(codec::kSymlink, two_paths(target, link_path)));
}

Result<std::string> SftpClient::readlink(std::string_view path) {
  return single_name(core_->call(codec::kReadlink, path_body(path)));
}

Result<void> SftpClient::posix_rename(std::string_view from, std::string_view to) {
  if (!has_extension("posix-rename@openssh.com")) return std::unexpected(unsupported());
  return expect_ok(
      core_->call(codec::kExtended, extended_body("posix-rename@openssh.com", two_paths(from, to))));
}

Result<StatVfs> SftpClient::statvfs(std::string_view path) {
  if (!has_extension("statvfs@openssh.com")) return std::unexpected(unsupported());
  auto r = expect(
      core_->call(codec::kExtended, extended_body("statvfs@openssh.com", path_body(path))),
      codec::kExtendedReply);
  if (!r) return std::unexpected(r.error());
  auto decoded = codec::decode_statvfs(r->bytes);
  if (!decoded) {
    core_->end(detail::bad_message());
    return std::unexpected(detail::bad_message());
  }
  return *decoded;
}

Result<void> SftpClient::fsync(const Handle& handle) {
  if (!has_extension("fsync@openssh.com")) return std::unexpected(unsupported());
  return expect_ok(
      core_->call(codec::kExtended, extended_body("fsync@openssh.com", path_body(handle.bytes))));
}

Result<void> SftpClient::hardlink(std::string_view existing, std::string_view new_path) {
  if (!has_extension("hardlink@openssh.com")) return std::unexpected(unsupported());
  return expect_ok(core_->call(codec::kExtended,
                               extended_body("hardlink@openssh.com", two_paths(existing, new_path))));
}

Result<Handle> SftpClient::open_file(std::string_view path, std::uint32_t flags, const Attrs& attrs) {
  wire::Writer w;
  w.string(path);
  w.u32(flags);
  codec::put_attrs(w, attrs);
  auto r = expect(core_->call(codec::kOpen, w.data()), codec::kHandle);
  if (!r) return std::unexpected(r.error());
  return Handle{std::move(r->bytes)};
}

Result<std::string> SftpClient::read(const Handle& handle, std::uint64_t offset, std::uint32_t length) {
  wire::Writer w;
  w.string(handle.bytes);
  w.u64(offset);
  w.u32(length);
  auto r = expect(core_->call(codec::kReadReq, w.data()), codec::kData);
  if (!r) return std::unexpected(r.error());
  if (r->bytes.size() > length) {
    core_->end(detail::bad_message());
    return std::unexpected(detail::bad_message());
  }
  return std::move(r->bytes);
}

Result<void> SftpClient::write(const Handle& handle, std::uint64_t offset, std::string_view data) {
  wire::Writer w;
  w.string(handle.bytes);
  w.u64(offset);
  w.u32(static_cast<std::uint32_t>(data.size()));
  return expect_ok(core_->send(codec::kWriteReq, w.data(), data).get());
}

Result<void> SftpClient::close(const Handle& handle) {
  return expect_ok(core_->call(codec::kClose, path_body(handle.bytes)));
}

Result<FileReader> SftpClient::open_read(std::string_view path) {
  auto handle = open_file(path, kRead);
  if (!handle) return std::unexpected(handle.error());
  FileReader reader(core_, std::move(*handle));
  reader.fill();
  return reader;
}

Result<FileReader> SftpClient::open_read(std::string_view path, std::uint64_t from, std::uint64_t to) {
  auto handle = open_file(path, kRead);
  if (!handle) return std::unexpected(handle.error());
  FileReader reader(core_, std::move(*handle));
  reader.next_offset_ = from;
  reader.end_ = std::max(from, to);
  reader.fill();
  return reader;
}

Result<FileReader> SftpClient::open_read_expecting(std::string_view path, std::uint64_t size) {
  auto handle = open_file(path, kRead);
  if (!handle) return std::unexpected(handle.error());
  FileReader reader(core_, std::move(*handle));
  reader.end_ = size == UINT64_MAX ? size : size + 1;
  reader.soft_end_ = true;
  reader.fill();
  return reader;
}

Result<FileWriter> SftpClient::create_write(std::string_view path, std::uint32_t flags,
                                            const Attrs& attrs) {
  auto handle = open_file(path, flags | kWrite, attrs);
  if (!handle) return std::unexpected(handle.error());
  return FileWriter(core_, std::move(*handle));
}

Result<FileWriter> SftpClient::create_write(std::string_view path, std::uint32_t flags, const Attrs& attrs,
                                            std::uint64_t offset) {
  auto writer = create_write(path, flags, attrs);
  if (writer) writer->offset_ = offset;
  return writer;
}

StatOrCreated SftpClient::stat_or_create_new(std::string_view path, const Attrs& attrs) {
  const std::string stat_body = path_body(path);
  wire::Writer open_body;
  open_body.string(path);
  open_body.u32(kWrite | kCreat | kExcl);
  codec::put_attrs(open_body, attrs);
  const Core::Request requests[] = {{codec::kStat, stat_body, {}}, {codec::kOpen, open_body.data(), {}}};
  auto replies = core_->send_all(requests);
  StatOrCreated out{attrs_of(replies[0].get()), std::nullopt};
  auto opened = expect(replies[1].get(), codec::kHandle);
  if (!opened) return out;
  Handle handle{std::move(opened->bytes)};
  if (out.stat) {
    // Created exclusively, so the file is ours and empty.
    (void)close(handle);
    (void)remove(path);
    return out;
  }
  out.created.emplace(FileWriter(core_, std::move(handle)));
  return out;
}

bool SftpClient::ended() const { return core_->ended(); }

std::optional<ClientError> SftpClient::end_cause() const { return core_->end_cause(); }

void SftpClient::close_session() { core_->close(); }

}  // namespace orv_ssh::sftp
