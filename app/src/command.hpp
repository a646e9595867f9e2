// A command sent by a page, and the way its answer goes back. A command is a
// same-origin POST to "/__cmd/<name>": a JSON body or raw bytes, answered
// once with a status and a JSON text (2xx: the result; otherwise the
// rejection value), or with a byte stream the page reads chunk by chunk.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnhelm {

struct Command {
  std::string name;
  std::string window;  // label of the web view that sent it
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case

  bool json_body() const;
  std::optional<std::string_view> header(std::string_view lower_name) const;
};

// The write end of a streaming answer. Writes block while the page is behind
// and fail once the page has stopped reading.
class StreamWriter {
 public:
  virtual ~StreamWriter() = default;
  virtual bool write(std::string_view bytes) = 0;
  virtual void close() = 0;
};

// Answers one command, exactly once; any thread. Dropping it unanswered
// answers 500.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void reply(int status, std::string json_body) = 0;
  // The page's fetch resolves at the first write, so write at once.
  virtual std::unique_ptr<StreamWriter> stream(std::string content_type) = 0;
};

// Overwrites a buffer that held request data before it is released.
void wipe(std::string& bytes);

}  // namespace varnhelm
