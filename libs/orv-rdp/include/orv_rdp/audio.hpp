// Server sound for the viewer: the formats offered to and accepted from the
// server, and the shared state through which each played wave becomes Audio
// messages. The handler runs inside the protocol library; the link is what
// the rest of the system holds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "orv_rdp/frame.hpp"

namespace orv_rdp::audio {

inline constexpr std::uint16_t kWavePcm = 1;
// The playback latency the device reports; volume changes are ignored.
inline constexpr std::uint32_t kLatencyMs = 150;
// The largest piece of one wave in one Audio message.
inline constexpr std::size_t kMaxChunk = 65536;

struct AudioFormat {
  std::uint16_t tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;  // samples per second
  std::uint32_t avg_bytes_per_sec = 0;
  std::uint16_t block_align = 0;
  std::uint16_t bits = 0;
  std::vector<std::uint8_t> extra;
  friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

// The server formats that can be passed on unconverted (16-bit PCM, mono or
// stereo, at 48000, 44100 or 22050 Hz), stereo first, then by
// rate as offered; equal ones keep the server's order and its description.
std::vector<AudioFormat> choose(std::span<const AudioFormat> server);
// The formats of the server's Formats PDU (little-endian, header included);
// nothing for another PDU or one cut short.
std::optional<std::vector<AudioFormat>> server_formats(std::span<const std::uint8_t> pdu);
// Audio messages for one wave, numbered from `sequence` (advanced, wrapping):
// whole frames only, at most kMaxChunk bytes each; a trailing partial frame
// is dropped.
std::vector<frame::Bytes> encode_chunks(std::uint32_t& sequence, std::uint32_t timestamp, std::uint32_t rate,
                                        std::uint16_t channels, std::span<const std::uint8_t> data);

struct Started {
  std::string format;  // for example "pcm48000x2"
  friend bool operator==(const Started&, const Started&) = default;
};
struct Finished {
  std::string format;  // empty when no wave arrived
  std::uint64_t bytes = 0;
  std::uint64_t millis = 0;  // first to last wave
  friend bool operator==(const Finished&, const Finished&) = default;
};
struct NoFormat {
  friend bool operator==(const NoFormat&, const NoFormat&) = default;
};
using AudioNote = std::variant<Started, Finished, NoFormat>;

// Both may be called from the protocol library's threads, never under the
// link's lock, so they may call back into the link.
using Sink = std::shared_ptr<std::function<void(frame::Bytes)>>;
using Notify = std::shared_ptr<std::function<void(const AudioNote&)>>;

struct AudioShared;

class AudioHandler {
 public:
  // The choice among the server's formats; an empty one is reported once as
  // NoFormat (now, or when a callback is installed).
  std::vector<AudioFormat> choose_formats(std::span<const AudioFormat> server) const;
  // One wave the server plays. The protocol library of this engine hands no
  // server time stamp to a sound device, so callers pass a stand-in.
  void wave(const AudioFormat& format, std::uint32_t timestamp, std::span<const std::uint8_t> data) const;

 private:
  friend class AudioLink;
  explicit AudioHandler(std::shared_ptr<AudioShared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<AudioShared> shared_;
};

// Copies share one state.
class AudioLink {
 public:
  AudioLink();
  AudioHandler handler() const;
  // Replaces both callbacks; either may be empty.
  void install(Sink sink, Notify notify) const;
  void set_play(bool on) const;
  bool playing() const;
  // Drops the sink and reports Finished once, when any wave arrived.
  void finish() const;

 private:
  std::shared_ptr<AudioShared> shared_;
};

}  // namespace orv_rdp::audio
