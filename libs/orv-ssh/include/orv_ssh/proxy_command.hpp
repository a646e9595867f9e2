// Reaching a server through a local connection command ("proxy command"): the
// template is split into words without a shell, its tokens expanded, and the
// program started with its standard input and output on one end of a socket
// pair; the other end is the connection's byte stream. The tail of the
// program's error output is kept for failure messages. The command text never
// reaches the audit log or the diagnostic log: only the program's file name
// and a hash of the template.
//
// Values expanded into the command (host, user, name) stay one argument each
// and are refused when they begin with "-" or hold control characters, so a
// catalogue value cannot turn into an option of the program.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "orv_ssh/audit_fields.hpp"
#include "orv_ssh/records.hpp"

namespace orv_ssh::proxy_command {

// What the tokens stand for.
struct ProxyTarget {
  std::string host;  // %h, as written in the catalogue
  std::string user;  // %r, the login user
  std::string name;  // %n, the server's catalogue name
  std::uint16_t port = 22;  // %p
};

// Why a command was not started.
struct SpawnError {
  enum class Kind : std::uint8_t { Empty, Syntax, UnsafeValue, Io };
  Kind kind = Kind::Empty;
  std::string key;       // Syntax: the fault's message key; UnsafeValue: "host", "user" or "name"
  std::error_code error;  // Io

  // The error in the interface language.
  std::string message() const;
};

// The words of a template (shell-like quoting, nothing else interpreted), or
// the message key of a quoting fault (be.ssh.proxy.singleQuoteOpen or
// be.ssh.proxy.doubleQuoteOpen).
std::expected<std::vector<std::string>, std::string> split_words(std::string_view text);

// %h host, %p port, %r user, %n name, %% a percent sign; anything else as written.
std::string expand(std::string_view word, const ProxyTarget& target);

struct AuditSummary {
  std::string program;       // the first word's file name; "" for a faulty or empty template
  std::string command_hash;  // first 8 bytes of SHA-256 of the template, in hex
};

AuditSummary audit_summary(std::string_view command);

// The cleaned tail for messages: UTF-8 with replacements, tabs and line feeds
// as spaces, other controls dropped, trimmed, at most the last 400 characters.
std::string tail_text(std::string_view bytes);

// The most recent bytes (at most 4096) of a command's error output.
class StderrTail {
 public:
  static constexpr std::size_t kMaxBytes = 4096;

  void append(std::span<const char> chunk);
  std::string bytes() const;
  std::string text() const { return tail_text(bytes()); }

 private:
  mutable std::mutex mu_;
  std::string buf_;
};

// One started command. Releasing it stops the program (its whole process
// group) and waits until it is reaped; the exit is audited either way.
class ProxyStream {
 public:
  ProxyStream(ProxyStream&& other) noexcept;
  ProxyStream& operator=(ProxyStream&& other) noexcept;
  ProxyStream(const ProxyStream&) = delete;
  ProxyStream& operator=(const ProxyStream&) = delete;
  ~ProxyStream();

  // Our end of the socket pair (-1 once taken); the program reads and writes
  // the other end.
  int socket() const { return socket_; }
  // Hands the socket over (for example to the SSH library, which closes it);
  // the stream keeps only the program.
  int take_socket();
  const std::shared_ptr<StderrTail>& tail() const { return tail_; }
  pid_t pid() const { return pid_; }

 private:
  friend std::expected<ProxyStream, SpawnError> spawn(std::string_view, const ProxyTarget&,
                                                      records::AuditSource,
                                                      audit_fields::AuditBase);
  ProxyStream() = default;
  void stop() noexcept;

  int socket_ = -1;
  pid_t pid_ = -1;
  std::shared_ptr<StderrTail> tail_;
  int stop_fd_ = -1;     // written to ask the watcher to stop the program
  std::thread watcher_;  // reads the error output, reaps the program, audits its exit
};

// Starts the command: audits "ssh.proxyCommand.start" through `audit` and,
// when the program ends or is stopped, "ssh.proxyCommand.exit".
std::expected<ProxyStream, SpawnError> spawn(std::string_view command, const ProxyTarget& target,
                                             records::AuditSource audit,
                                             audit_fields::AuditBase base);

}  // namespace orv_ssh::proxy_command
