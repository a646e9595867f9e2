// An SFTP version 3 client over a byte stream (normally a subsystem channel
// from SshConnection::open_subsystem), with OpenSSH's extensions.
//
// One I/O thread reads the stream and matches every reply to its request by
// id; callers block on their own request from their own threads, and any
// number of requests may be in flight. Every reply is untrusted: a packet
// that does not decode, exceeds the size caps or answers no request ends the
// session as "Bad message", and the end of the session (that, the stream's
// end, or a silence of the idle limit while requests wait) fails every
// outstanding and later request at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv_ssh/session.hpp"

namespace orv_ssh::sftp {

// The status codes of version 3.
enum class Status : std::uint32_t {
  Ok = 0,
  Eof = 1,
  NoSuchFile = 2,
  PermissionDenied = 3,
  Failure = 4,
  BadMessage = 5,
  NoConnection = 6,
  ConnectionLost = 7,
  OpUnsupported = 8,
};

// "Ok", "Eof", "No such file", ... ; "Unknown status N" past the table.
std::string status_name(std::uint32_t code);

// The error of a client request.
struct ClientError {
  enum class Kind : std::uint8_t {
    Status,            // the server answered with a status; `code`, `message`, `language`
    Io,                // the stream failed or ended; `message` says how
    Timeout,           // nothing arrived within the idle limit while requests waited
    UnexpectedPacket,  // a well-formed reply of the wrong type for its request
    Protocol,          // the session ended on a reply that broke the protocol; `message`
    ListingTooLong,    // a listing went past the session's caps and was given up; the session goes on
  };
  Kind kind = Kind::Status;
  std::uint32_t code = 0;
  std::string message;
  std::string language;

  bool is(Status s) const { return kind == Kind::Status && code == static_cast<std::uint32_t>(s); }
  // Status: the server's message, or the code's name when it sent none;
  // Io: "I/O: " and the detail; "Timeout"; "Unexpected packet"; Protocol: the text;
  // "Listing too long".
  std::string display() const;
};

template <class T>
using Result = std::expected<T, ClientError>;

// File attributes: only the fields that are set are sent or were received.
struct Attrs {
  struct Ids {
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
  };
  struct Times {
    std::uint32_t atime = 0;
    std::uint32_t mtime = 0;
  };
  std::optional<std::uint64_t> size;
  std::optional<Ids> ids;
  std::optional<std::uint32_t> permissions;
  std::optional<Times> times;
  std::vector<std::pair<std::string, std::string>> extended;
};

// One entry of a listing.
struct Name {
  std::string filename;
  // The length of the server's long text line, which counts against a
  // listing's size limits as received; the text itself is not kept, as
  // nothing reads it and a large folder would hold it for every name.
  std::size_t longname_size = 0;
  Attrs attrs;
};

// The reply of statvfs@openssh.com.
struct StatVfs {
  std::uint64_t bsize = 0, frsize = 0, blocks = 0, bfree = 0, bavail = 0, files = 0, ffree = 0,
                favail = 0, fsid = 0, flag = 0, namemax = 0;
};

// The reply of limits@openssh.com (0: no limit).
struct Limits {
  std::uint64_t max_packet = 0, max_read = 0, max_write = 0, max_open_handles = 0;
};

// A server's file or folder handle.
struct Handle {
  std::string bytes;
};

// Open flags.
inline constexpr std::uint32_t kRead = 0x01;
inline constexpr std::uint32_t kWrite = 0x02;
inline constexpr std::uint32_t kAppend = 0x04;
inline constexpr std::uint32_t kCreat = 0x08;
inline constexpr std::uint32_t kTrunc = 0x10;
inline constexpr std::uint32_t kExcl = 0x20;

// Largest reply packet taken: 256 KiB of payload plus its header.
inline constexpr std::size_t kMaxPacket = 256 * 1024 + 64;
// Requests kept in flight by a reader or a writer.
inline constexpr std::size_t kPipeline = 64;

namespace detail {
class Core;
}

class FileReader;
class FileWriter;
struct StatOrCreated;

// A handle on one session; copies share it. The session ends when the last
// copy, reader and writer are gone (or at close()).
class SftpClient {
 public:
  struct Options {
    // Silence that fails the waiting requests (and the session) with Timeout.
    std::chrono::milliseconds idle_limit = std::chrono::seconds(120);
    // The wait for VERSION alone; the idle limit when none.
    std::optional<std::chrono::milliseconds> setup_limit{};
    // A listing that never ends is given up past either: a server that
    // never says Eof must not fill the memory.
    std::size_t max_list_names = 1'000'000;
    std::size_t max_list_bytes = std::size_t{256} << 20;  // of names and long names
  };

  // Sends INIT, expects VERSION 3 within the idle limit, records the
  // extensions and reads limits@openssh.com when it is offered.
  static Result<SftpClient> open(session::Stream stream, Options options);
  static Result<SftpClient> open(session::Stream stream) { return open(std::move(stream), {}); }

  // The extensions the server announced, in its order (name, data).
  const std::vector<std::pair<std::string, std::string>>& extensions() const;
  bool has_extension(std::string_view name) const;
  std::optional<Limits> limits() const;
  // Payload sizes of one READ and one WRITE: the server's limits when it
  // gave them (at most 255 KiB), else 32 KiB.
  std::uint32_t read_chunk() const;
  std::uint32_t write_chunk() const;

  Result<std::string> realpath(std::string_view path);
  Result<Attrs> stat(std::string_view path);
  Result<Attrs> lstat(std::string_view path);
  Result<Attrs> fstat(const Handle& handle);
  // STAT of every path, up to kPipeline in flight: the results in the
  // paths' order, as many round trips as windows rather than paths.
  std::vector<Result<Attrs>> stat_each(std::span<const std::string> paths);
  Result<void> setstat(std::string_view path, const Attrs& attrs);
  Result<void> fsetstat(const Handle& handle, const Attrs& attrs);

  Result<Handle> opendir(std::string_view path);
  // The next names; an empty list at the end of the folder.
  Result<std::vector<Name>> readdir(const Handle& handle);
  // opendir, readdir to the end, close (its answer not awaited): every name
  // in the server's order; ListingTooLong past the session's caps.
  Result<std::vector<Name>> list(std::string_view path);
  // list of every path, the folders read together: their OPENDIRs leave in
  // one write, then their READDIRs in one write a round, so a batch of small
  // folders costs two round trips and a few wake-ups rather than two each.
  // The results in the paths' order, each as list() gives it.
  std::vector<Result<std::vector<Name>>> list_each(std::span<const std::string> paths);

  Result<void> mkdir(std::string_view path, const Attrs& attrs = {});
  Result<void> rmdir(std::string_view path);
  Result<void> remove(std::string_view path);
  // Plain RENAME: whether an existing target is replaced is the server's choice.
  Result<void> rename(std::string_view from, std::string_view to);
  Result<void> symlink(std::string_view link_path, std::string_view target);
  Result<std::string> readlink(std::string_view path);

  // OpenSSH's extensions; a status OpUnsupported, with nothing sent, when the
  // server did not announce them.
  Result<void> posix_rename(std::string_view from, std::string_view to);
  Result<StatVfs> statvfs(std::string_view path);
  Result<void> fsync(const Handle& handle);
  Result<void> hardlink(std::string_view existing, std::string_view new_path);

  Result<Handle> open_file(std::string_view path, std::uint32_t flags, const Attrs& attrs = {});
  // Up to `length` bytes at `offset`; a status Eof at the end of the file.
  Result<std::string> read(const Handle& handle, std::uint64_t offset, std::uint32_t length);
  Result<void> write(const Handle& handle, std::uint64_t offset, std::string_view data);
  Result<void> close(const Handle& handle);

  // A file opened for reading, read ahead in order.
  Result<FileReader> open_read(std::string_view path);
  // The bytes [from, to) of a file (to its end when the file is shorter),
  // read ahead in order.
  Result<FileReader> open_read(std::string_view path, std::uint64_t from, std::uint64_t to);
  // A file expected to hold `size` bytes: reads go no further than one byte
  // past them until the file proves longer, so a small file costs a few
  // requests rather than a whole window.
  Result<FileReader> open_read_expecting(std::string_view path, std::uint64_t size);
  // A file opened with `flags` (WRITE is added) and `attrs`, written behind.
  Result<FileWriter> create_write(std::string_view path, std::uint32_t flags, const Attrs& attrs);
  // The same, its writes starting at `offset`: one of several writers that
  // fill ranges of one file at once.
  Result<FileWriter> create_write(std::string_view path, std::uint32_t flags, const Attrs& attrs,
                                  std::uint64_t offset);
  // STAT of `path` and an exclusive create of it with `attrs` in one write,
  // for a caller that makes the file only where nothing is: the create is
  // answered after the stat in the same round trip.
  StatOrCreated stat_or_create_new(std::string_view path, const Attrs& attrs);

  // Ends the session for every copy: outstanding and later requests fail.
  void close_session();
  // The session has ended (its stream closed, or close_session): every
  // request fails from now on.
  bool ended() const;
  // The error that ended the session (a stream that failed or closed, a
  // reply that broke the protocol, no answer in time); none while it lives
  // or when close_session ended it.
  std::optional<ClientError> end_cause() const;

 private:
  friend class FileReader;
  friend class FileWriter;
  explicit SftpClient(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::Core> core_;
};

// Reads a remote file in order with up to kPipeline reads in flight.
class FileReader {
 public:
  FileReader(FileReader&&) noexcept;
  FileReader& operator=(FileReader&&) noexcept;
  ~FileReader();  // closes the handle without waiting

  // The next bytes (at most one chunk); empty at the end of the file. A
  // failure is given again by every later call.
  Result<std::string> read();
  // Waits for the reads in flight and closes the handle.
  Result<void> close();

 private:
  friend class SftpClient;
  struct Pending;
  FileReader(std::shared_ptr<detail::Core> core, Handle handle);
  void fill();
  void drop();

  std::shared_ptr<detail::Core> core_;
  Handle handle_;
  std::uint32_t chunk_ = 0;
  std::uint64_t next_offset_ = 0;
  std::uint64_t end_ = UINT64_MAX;
  bool soft_end_ = false;  // end_ is a guess, lifted when the file goes on
  bool eof_ = false;
  std::optional<ClientError> failed_;
  std::deque<std::unique_ptr<Pending>> pending_;
};

// Writes a remote file at increasing offsets with up to kPipeline writes in
// flight; a failed write surfaces at the next write() or at close().
class FileWriter {
 public:
  FileWriter(FileWriter&&) noexcept;
  FileWriter& operator=(FileWriter&&) noexcept;
  ~FileWriter();  // waits for the writes in flight and closes the handle

  Result<void> write(std::string_view data);
  // FSETSTAT behind the writes before it, without waiting: a refusal is
  // not a failure of the file's data, so close() does not report it.
  void send_attrs(const Attrs& attrs);
  // fsync@openssh.com of the written data (the writes in flight first).
  Result<void> fsync();
  // Waits for every write, then closes the handle: the first failure.
  Result<void> close();
  std::uint64_t offset() const { return offset_; }
  // The data one WRITE request carries at most.
  std::uint32_t chunk() const { return chunk_; }

 private:
  friend class SftpClient;
  struct Pending;
  // Requests that leave in one write behind what is held back.
  struct Batch;
  FileWriter(std::shared_ptr<detail::Core> core, Handle handle);
  Result<void> settle(std::size_t keep);
  void send(Batch& batch);
  void drop();

  std::shared_ptr<detail::Core> core_;
  Handle handle_;
  std::uint32_t chunk_ = 0;
  std::uint64_t offset_ = 0;
  std::optional<ClientError> failed_;
  std::deque<std::unique_ptr<Pending>> pending_;
  // A short tail of the data and attributes not sent yet: they leave with
  // whatever follows, so a small file's write, times and close are one
  // packet to the server and one to answer.
  std::string held_;
  std::uint64_t held_at_ = 0;
  std::optional<Attrs> held_attrs_;
};

// SftpClient::stat_or_create_new: `created` is set only when the stat failed
// and the create succeeded; a file created although the stat found one (it
// went meanwhile) is closed and removed again.
struct StatOrCreated {
  Result<Attrs> stat;
  std::optional<FileWriter> created;
};

}  // namespace orv_ssh::sftp
