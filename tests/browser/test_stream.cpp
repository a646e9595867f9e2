/*
 * Streams reproducible pseudo-random bytes to the page and keeps a state that can be polled
 * meanwhile. A stream command resets the state, takes a new run number and starts a pool task; the
 * task writes piece by piece and publishes its progress through update. The mutex guards the state
 * and the run number, while each run keeps its own totals for the final report line.
 */
#include "test_stream.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace harness {

namespace {

using nlohmann::json;

constexpr std::uint64_t kMaxBytes = std::uint64_t{1} << 32;
constexpr std::uint32_t kMaxPiece = 200'000;

class XorShift {
 public:
  // Shifts and xors can never leave zero, so a zero seed is replaced by a fixed nonzero one.
  explicit XorShift(std::uint32_t seed) : x_(seed == 0 ? 0x9e3779b9u : seed) {}
  std::uint32_t next() {
    x_ ^= x_ << 13;
    x_ ^= x_ >> 17;
    x_ ^= x_ << 5;
    return x_;
  }

 private:
  std::uint32_t x_;
};

}  // namespace

std::uint32_t fnv1a(std::string_view bytes, std::uint32_t hash) {
  for (const char c : bytes) {
    // The cast stops a negative char from sign-extending into the upper bits of the hash.
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 0x01000193u;
  }
  return hash;
}

bool TestStreams::handle(std::string_view command, std::string_view json_body,
                         const std::shared_ptr<varnhelm::Responder>& responder) {
  if (command == "harness_stream_state") {
    std::lock_guard lock(mu_);
    json answer = json::object();
    answer["written"] = state_.written;
    answer["writing"] = state_.writing;
    answer["result"] = state_.result ? json(*state_.result) : json(nullptr);
    responder->reply(200, answer.dump());
    return true;
  }
  if (command != "harness_stream") return false;
  const json payload = json::parse(json_body, nullptr, false);
  const bool valid = payload.is_object() && payload.contains("bytes") && payload["bytes"].is_number_unsigned() &&
                     payload["bytes"].get<std::uint64_t>() <= kMaxBytes && payload.contains("seed") &&
                     payload["seed"].is_number_unsigned() && payload["seed"].get<std::uint64_t>() <= UINT32_MAX;
  if (!valid) {
    responder->reply(400, "\"harness_stream takes {bytes, seed}\"");
    return true;
  }
  const auto bytes = payload["bytes"].get<std::uint64_t>();
  const auto seed = payload["seed"].get<std::uint32_t>();
  std::uint64_t run_number = 0;
  {
    std::lock_guard lock(mu_);
    state_ = State{};
    // From here on, updates of any earlier run carry an older number and are ignored.
    run_number = ++latest_;
  }
  if (!pool_.spawn([this, run_number, bytes, seed, responder] { run(run_number, bytes, seed, responder); })) {
    responder->reply(503, "\"the harness is stopping\"");
  }
  return true;
}

void TestStreams::update(std::uint64_t number, const std::function<void(State&)>& change) {
  std::lock_guard lock(mu_);
  if (number == latest_) change(state_);
}

void TestStreams::run(std::uint64_t number, std::uint64_t bytes, std::uint32_t seed, std::shared_ptr<varnhelm::Responder> responder) {
  auto writer = responder->stream("application/octet-stream");
  responder.reset();
  XorShift random(seed);
  std::uint32_t checksum = fnv1a({});
  std::uint64_t written = 0;
  bool refused = writer == nullptr;
  std::string piece;
  while (!refused && written < bytes) {
    // A piece has 1 to 200000 bytes, cut to what is left: with 500 bytes to go, a draw of 1200
    // gives 500.
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(1 + random.next() % kMaxPiece, bytes - written));
    piece.resize(size);
    for (auto& c : piece) c = static_cast<char>(random.next() >> 24);
    // Set before the write, which may block, so a poll can see that the writer is being held back.
    update(number, [](State& s) { s.writing = true; });
    refused = !writer->write(piece);
    // A refused piece counts in neither total, so checksum and written cover the same bytes.
    if (!refused) {
      checksum = fnv1a(piece, checksum);
      written += size;
    }
    update(number, [&](State& s) {
      s.writing = false;
      s.written = written;
    });
  }
  if (writer) writer->close();
  const std::string result = refused ? "refused" : "done";
  update(number, [&](State& s) { s.result = result; });
  json line = json::object();
  line["op"] = "testStream";
  line["written"] = written;
  line["checksum"] = fmt::format("{:08x}", checksum);
  line["result"] = result;
  report_(line.dump());
}

}  // namespace harness
