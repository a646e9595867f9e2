/*
 * Narrows the server's sound formats to 16-bit PCM and turns played waves into Audio messages for
 * the viewer. AudioLink and the handlers it gives out work on one AudioShared: handlers feed it
 * with formats and waves, the link installs the sink, switches playing and closes the account.
 * Sink and notifier are copied under the mutex but called after it is released, so a callback may
 * use the link again without a deadlock. A lack of usable formats can show before install(), so it
 * is remembered and reported then.
 */
#include "orv_rdp/audio.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>

namespace orv_rdp::audio {

namespace {

using Clock = std::chrono::steady_clock;

// The order is the preference: rate_rank gives 48000 rank 0 and 22050 rank 2, and choose() sorts
// by that rank.
constexpr std::array<std::uint32_t, 3> kRates{48000, 44100, 22050};

std::optional<std::size_t> rate_rank(std::uint32_t rate) {
  const auto it = std::find(kRates.begin(), kRates.end(), rate);
  if (it == kRates.end()) return std::nullopt;
  return static_cast<std::size_t>(it - kRates.begin());
}

// A block has to be one 16-bit sample per channel, 4 bytes for stereo, the same frame size that
// encode_chunks cuts by. Refusing unlisted rates here is what lets choose() dereference the rank
// unchecked.
bool passable(const AudioFormat& f) {
  return f.tag == kWavePcm && f.bits == 16 && (f.channels == 1 || f.channels == 2) &&
         f.block_align == f.channels * 2 && rate_rank(f.rate).has_value();
}

std::string label_of(const AudioFormat& f) {
  return "pcm" + std::to_string(f.rate) + "x" + std::to_string(f.channels);
}

}  // namespace

// `play` is atomic and read without the lock; mu guards the other fields. The first wave sets
// start and format, which then stay, while last and total move on with later waves.
struct AudioShared {
  std::atomic<bool> play{false};
  std::mutex mu;
  std::optional<std::string> format;
  std::optional<Clock::time_point> start;
  std::optional<Clock::time_point> last;
  std::uint64_t total = 0;
  Sink sink;
  Notify notify;
  std::uint32_t sequence = 0;
  bool finished = false;
  bool no_format = false;
  bool no_format_reported = false;
};

std::vector<AudioFormat> choose(std::span<const AudioFormat> server) {
  std::vector<AudioFormat> kept;
  for (const auto& f : server) {
    if (passable(f)) kept.push_back(f);
  }
  // Stereo sorts before mono, as false is less than true, and the rate decides after that: 22050
  // stereo comes ahead of 48000 mono. The sort is stable, so equals keep the server's order.
  std::stable_sort(kept.begin(), kept.end(), [](const AudioFormat& a, const AudioFormat& b) {
    const auto key = [](const AudioFormat& f) { return std::pair{f.channels == 1, *rate_rank(f.rate)}; };
    return key(a) < key(b);
  });
  return kept;
}

// Reads a Formats PDU. Nothing is returned for another PDU type or for one that ends early, even
// when some formats in it were whole.
std::optional<std::vector<AudioFormat>> server_formats(std::span<const std::uint8_t> pdu) {
  std::size_t at = 0;
  bool short_read = false;
  // Little-endian read of n bytes. Past the end it sets short_read, jumps to the end and yields 0,
  // so the header fields need no check of their own; `at` stays within the size and the
  // subtraction cannot wrap.
  const auto le = [&](std::size_t n) -> std::uint32_t {
    if (pdu.size() - at < n) {
      short_read = true;
      at = pdu.size();
      return 0;
    }
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= std::uint32_t{pdu[at + i]} << (8 * i);
    at += n;
    return v;
  };
  constexpr std::uint32_t kFormatsPdu = 0x07;
  if (le(1) != kFormatsPdu) return std::nullopt;
  // Pad, body size, flags, volume, pitch, datagram port.
  for (std::size_t n : {1, 2, 4, 4, 4, 2}) le(n);
  const auto count = le(2);
  // Last block confirmed, version, pad.
  for (std::size_t n : {1, 2, 1}) le(n);
  std::vector<AudioFormat> out;
  // The count is the server's word, so nothing is reserved from it; the loop ends at the first
  // format that does not fit.
  for (std::uint32_t i = 0; i < count && !short_read; ++i) {
    AudioFormat f;
    f.tag = static_cast<std::uint16_t>(le(2));
    f.channels = static_cast<std::uint16_t>(le(2));
    f.rate = le(4);
    f.avg_bytes_per_sec = le(4);
    f.block_align = static_cast<std::uint16_t>(le(2));
    f.bits = static_cast<std::uint16_t>(le(2));
    const std::size_t extra = le(2);
    if (pdu.size() - at < extra) short_read = true;
    if (short_read) break;
    f.extra.assign(pdu.begin() + static_cast<std::ptrdiff_t>(at), pdu.begin() + static_cast<std::ptrdiff_t>(at + extra));
    at += extra;
    out.push_back(std::move(f));
  }
  if (short_read) return std::nullopt;
  return out;
}

// Cuts between whole frames: in stereo a frame is 4 bytes, so 10 bytes of data give 8 usable ones
// and the last 2 are dropped. Chunks of one wave share its timestamp, while the caller's sequence
// number runs on across waves.
std::vector<frame::Bytes> encode_chunks(std::uint32_t& sequence, std::uint32_t timestamp, std::uint32_t rate,
                                        std::uint16_t channels, std::span<const std::uint8_t> data) {
  const std::size_t frame = std::size_t{std::max<std::uint16_t>(channels, 1)} * 2;
  const std::size_t usable = data.size() - data.size() % frame;
  const std::size_t chunk = std::max(frame, kMaxChunk - kMaxChunk % frame);
  std::vector<frame::Bytes> out;
  for (std::size_t at = 0; at < usable; at += chunk) {
    const std::size_t n = std::min(chunk, usable - at);
    out.push_back(frame::encode_audio(sequence++, timestamp, rate, static_cast<std::uint8_t>(channels),
                                      data.subspan(at, n)));
  }
  return out;
}

std::vector<AudioFormat> AudioHandler::choose_formats(std::span<const AudioFormat> server) const {
  auto chosen = choose(server);
  if (!chosen.empty()) return chosen;
  Notify notify;
  {
    std::lock_guard lock(shared_->mu);
    shared_->no_format = true;
    if (shared_->notify && !shared_->no_format_reported) {
      shared_->no_format_reported = true;
      notify = shared_->notify;
    }
  }
  if (notify) (*notify)(NoFormat{});
  return chosen;
}

void AudioHandler::wave(const AudioFormat& format, std::uint32_t timestamp, std::span<const std::uint8_t> data) const {
  if (format.tag != kWavePcm || format.bits != 16) return;
  const bool play = shared_->play.load();
  const auto now = Clock::now();
  std::optional<std::string> started;
  Notify notify;
  Sink sink;
  std::vector<frame::Bytes> messages;
  {
    // Bytes and times are counted with playing off too; sequence numbers are used up just when
    // messages are made.
    std::lock_guard lock(shared_->mu);
    auto& s = *shared_;
    s.total += data.size();
    s.last = now;
    if (!s.start) {
      s.start = now;
      s.format = label_of(format);
      started = s.format;
    }
    notify = s.notify;
    if (play && s.sink) {
      sink = s.sink;
      messages = encode_chunks(s.sequence, timestamp, format.rate, format.channels, data);
    }
  }
  if (started && notify) (*notify)(Started{*started});
  for (auto& m : messages) (*sink)(std::move(m));
}

AudioLink::AudioLink() : shared_(std::make_shared<AudioShared>()) {}

AudioHandler AudioLink::handler() const { return AudioHandler(shared_); }

void AudioLink::install(Sink sink, Notify notify) const {
  bool report = false;
  {
    std::lock_guard lock(shared_->mu);
    shared_->sink = std::move(sink);
    shared_->notify = notify;
    // Catches up on a NoFormat that choose_formats met while no notifier was set;
    // no_format_reported keeps it to one report between the two.
    if (shared_->no_format && !shared_->no_format_reported && notify) {
      shared_->no_format_reported = true;
      report = true;
    }
  }
  if (report) (*notify)(NoFormat{});
}

void AudioLink::set_play(bool on) const { shared_->play.store(on); }

bool AudioLink::playing() const { return shared_->play.load(); }

// Drops the sink in any case, but reports just once and only if a wave came. The time runs from
// the first wave's arrival to the last one's, so a single wave counts as 0 ms.
void AudioLink::finish() const {
  std::optional<Finished> note;
  Notify notify;
  {
    std::lock_guard lock(shared_->mu);
    auto& s = *shared_;
    s.sink.reset();
    if (s.start && !s.finished) {
      s.finished = true;
      const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(*s.last - *s.start).count();
      const auto millis = span < 0 ? 0 : static_cast<std::uint64_t>(span);
      note = Finished{s.format.value_or(""), s.total, millis};
      notify = s.notify;
    }
  }
  if (note && notify) (*notify)(*note);
}

}  // namespace orv_rdp::audio
