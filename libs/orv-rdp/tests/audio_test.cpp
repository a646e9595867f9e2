#include "orv_rdp/audio.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace orv_rdp::audio {
namespace {

AudioFormat pcm_format(std::uint32_t rate, std::uint16_t channels) {
  return AudioFormat{kWavePcm, channels, rate, rate * channels * 2u, static_cast<std::uint16_t>(channels * 2), 16, {}};
}

AudioFormat adpcm() { return AudioFormat{2, 2, 44100, 44359, 2048, 4, {0xF4, 0x07}}; }

std::uint32_t be32(const frame::Bytes& m, std::size_t at) {
  return (std::uint32_t{m[at]} << 24) | (std::uint32_t{m[at + 1]} << 16) | (std::uint32_t{m[at + 2]} << 8) | m[at + 3];
}
// Audio message: kind, seq u32, ts u32, rate u32, channels u8, length u32.
constexpr std::size_t kHead = 1 + 4 + 4 + 4 + 1 + 4;

TEST(RdpAudio, ChooseKeepsPassablePcmStereoFirst) {
  auto odd_rate = pcm_format(48000, 2);
  odd_rate.avg_bytes_per_sec = 1;  // kept as the server described it
  odd_rate.extra = {9};
  auto bad_align = pcm_format(44100, 2);
  bad_align.block_align = 2;
  auto eight_bit = pcm_format(44100, 1);
  eight_bit.bits = 8;
  struct Case {
    const char* name;
    std::vector<AudioFormat> server;
    std::vector<AudioFormat> chosen;
  };
  const std::vector<Case> cases{
      {"mono, stereo and ADPCM", {pcm_format(44100, 1), pcm_format(48000, 2), adpcm()},
       {pcm_format(48000, 2), pcm_format(44100, 1)}},
      {"only 16 kHz", {pcm_format(16000, 2)}, {}},
      {"three channels, bad alignment, 8 bits", {pcm_format(48000, 3), bad_align, eight_bit}, {}},
      {"rates ordered, server description kept", {pcm_format(22050, 2), odd_rate, pcm_format(44100, 2)},
       {odd_rate, pcm_format(44100, 2), pcm_format(22050, 2)}},
      {"equal keys keep server order", {pcm_format(22050, 1), odd_rate, pcm_format(48000, 2)},
       {odd_rate, pcm_format(48000, 2), pcm_format(22050, 1)}},
  };
  for (const auto& c : cases) EXPECT_EQ(choose(c.server), c.chosen) << c.name;
}

TEST(RdpAudio, EncodeChunksCutsWholeFrames) {
  struct Case {
    std::size_t bytes;
    std::uint16_t channels;
    std::vector<std::size_t> lengths;
  };
  const std::vector<Case> cases{
      {65537, 1, {65536}},
      {131074, 2, {65536, 65536}},
      {65540, 2, {65536, 4}},
      {3, 0, {2}},  // no channels counts as one
      {1, 1, {}},
      {0, 2, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> data(c.bytes);
    std::iota(data.begin(), data.end(), std::uint8_t{0});
    std::uint32_t seq = 0xFFFFFFFF;
    const auto out = encode_chunks(seq, 77, 44100, c.channels, data);
    ASSERT_EQ(out.size(), c.lengths.size()) << c.bytes;
    std::size_t at = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
      const auto& m = out[i];
      EXPECT_EQ(m[0], 7);
      EXPECT_EQ(be32(m, 1), static_cast<std::uint32_t>(0xFFFFFFFF + i)) << "sequence wraps";
      EXPECT_EQ(be32(m, 5), 77u);
      EXPECT_EQ(be32(m, 9), 44100u);
      EXPECT_EQ(m[13], c.channels);
      ASSERT_EQ(be32(m, 14), c.lengths[i]);
      ASSERT_EQ(m.size(), kHead + c.lengths[i]);
      EXPECT_TRUE(std::equal(m.begin() + kHead, m.end(), data.begin() + static_cast<std::ptrdiff_t>(at)));
      at += c.lengths[i];
    }
    EXPECT_EQ(seq, static_cast<std::uint32_t>(0xFFFFFFFF + out.size()));
  }
}

struct Recorder {
  std::vector<frame::Bytes> messages;
  std::vector<AudioNote> notes;
  Sink sink() {
    return std::make_shared<std::function<void(frame::Bytes)>>([this](frame::Bytes m) { messages.push_back(std::move(m)); });
  }
  Notify notify() {
    return std::make_shared<std::function<void(const AudioNote&)>>([this](const AudioNote& n) { notes.push_back(n); });
  }
};

TEST(RdpAudio, NoFormatIsReportedOnceAlsoWhenInstalledLater) {
  AudioLink link;
  const auto h = link.handler();
  const std::vector<AudioFormat> server{pcm_format(16000, 2)};
  EXPECT_TRUE(h.choose_formats(server).empty());
  Recorder r;
  link.install(r.sink(), r.notify());
  EXPECT_EQ(r.notes, std::vector<AudioNote>{NoFormat{}});
  EXPECT_TRUE(h.choose_formats(server).empty());
  link.install(r.sink(), r.notify());
  link.finish();
  EXPECT_EQ(r.notes.size(), 1u);

  AudioLink early;
  Recorder e;
  early.install(nullptr, e.notify());
  EXPECT_TRUE(early.handler().choose_formats(server).empty());
  EXPECT_TRUE(early.handler().choose_formats(server).empty());
  EXPECT_EQ(e.notes, std::vector<AudioNote>{NoFormat{}});
}

TEST(RdpAudio, WavesPlayOnlyWhenWantedButAlwaysCount) {
  AudioLink link;
  const auto h = link.handler();
  Recorder r;
  link.install(r.sink(), r.notify());
  const std::vector<std::uint8_t> data(1000, 1);
  const auto stereo = pcm_format(48000, 2);
  h.wave(stereo, 5, data);  // play is off
  EXPECT_TRUE(r.messages.empty());
  link.set_play(true);
  h.wave(stereo, 6, data);
  auto eight_bit = stereo;
  eight_bit.bits = 8;
  h.wave(eight_bit, 7, data);  // not passed on, not counted
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(be32(r.messages[0], 1), 0u);
  EXPECT_EQ(be32(r.messages[0], 5), 6u);
  link.finish();
  h.wave(stereo, 8, data);  // the sink is gone
  link.finish();
  ASSERT_EQ(r.messages.size(), 1u);
  ASSERT_EQ(r.notes.size(), 2u);
  EXPECT_EQ(r.notes[0], AudioNote(Started{"pcm48000x2"}));
  const auto* done = std::get_if<Finished>(&r.notes[1]);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->format, "pcm48000x2");
  EXPECT_EQ(done->bytes, 2000u);
}

TEST(RdpAudio, FinishWithoutWavesReportsNothing) {
  AudioLink link;
  Recorder r;
  link.install(r.sink(), r.notify());
  link.finish();
  link.finish();
  EXPECT_TRUE(r.notes.empty());
}

TEST(RdpAudio, CallbacksMayCallBackIntoTheLink) {
  AudioLink link;
  const auto h = link.handler();
  link.set_play(true);
  int started = 0;
  auto notify = std::make_shared<std::function<void(const AudioNote&)>>([&](const AudioNote& n) {
    if (std::holds_alternative<Started>(n)) ++started;
    link.set_play(false);  // would deadlock if called under the lock
    link.install(nullptr, nullptr);
  });
  link.install(std::make_shared<std::function<void(frame::Bytes)>>([&](frame::Bytes) { link.finish(); }), notify);
  h.wave(pcm_format(22050, 1), 0, std::vector<std::uint8_t>(4, 0));
  EXPECT_EQ(started, 1);
  EXPECT_FALSE(link.playing());
}

}  // namespace
}  // namespace orv_rdp::audio

namespace orv_rdp::audio {
namespace {

// A Formats PDU as the server sends it, little-endian.
std::vector<std::uint8_t> formats_pdu(const std::vector<AudioFormat>& formats) {
  std::vector<std::uint8_t> p;
  const auto le = [&](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) p.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  le(0x07, 1), le(0, 1), le(0, 2), le(0, 4), le(0, 4), le(0, 4), le(0, 2);
  le(static_cast<std::uint32_t>(formats.size()), 2);
  le(0, 1), le(6, 2), le(0, 1);
  for (const auto& f : formats) {
    le(f.tag, 2), le(f.channels, 2), le(f.rate, 4), le(f.avg_bytes_per_sec, 4), le(f.block_align, 2), le(f.bits, 2);
    le(static_cast<std::uint32_t>(f.extra.size()), 2);
    p.insert(p.end(), f.extra.begin(), f.extra.end());
  }
  return p;
}

TEST(RdpAudio, ServerFormatsPdu) {
  const std::vector<AudioFormat> list{pcm_format(44100, 1), adpcm(), pcm_format(48000, 2)};
  auto pdu = formats_pdu(list);
  EXPECT_EQ(server_formats(pdu), list);
  EXPECT_EQ(server_formats(formats_pdu({})), std::vector<AudioFormat>{});
  for (std::size_t cut : {pdu.size() - 1, pdu.size() - 20, std::size_t{5}, std::size_t{0}}) {
    EXPECT_EQ(server_formats(std::span(pdu).first(cut)), std::nullopt) << cut;
  }
  pdu[0] = 0x02;  // a Wave PDU
  EXPECT_EQ(server_formats(pdu), std::nullopt);
}

}  // namespace
}  // namespace orv_rdp::audio
