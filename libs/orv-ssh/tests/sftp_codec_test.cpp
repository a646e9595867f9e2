// The SFTP packet codec, and a seeded mutation loop of replies through a
// scripted server: whatever arrives, the client neither crashes nor hangs.
#include <gtest/gtest.h>

#include <future>
#include <random>

#include "sftp_codec.hpp"
#include "sftp_fake_server.hpp"

namespace orv_ssh::testing {
namespace {

using namespace std::chrono_literals;
using sftp::Attrs;
using sftp::Status;
namespace codec = sftp::codec;

// Taking each byte as unsigned char keeps the shift in 0..15; a negative char would index outside
// the table. The byte 0xc0 gives "c0".
std::string hex(std::string_view s) {
  static constexpr char d[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

TEST(SftpCodec, AttributesCarryOnlyWhatIsSet) {
  struct Case {
    const char* what;
    Attrs attrs;
    const char* wire;
  };
  Attrs perms;
  perms.permissions = 0700;
  Attrs times;
  times.times = Attrs::Times{1, 4294967295u};
  Attrs all;
  all.size = 0x0102030405060708ull;
  all.ids = Attrs::Ids{1000, 1001};
  all.permissions = 0100644;
  all.times = Attrs::Times{2, 3};
  all.extended = {{"a@x", "b"}};
  // The first eight digits are a flag word with one bit per field present: 1 size, 2 ids, 4
  // permissions, 8 times, 80000000 extended. All of them give 8000000f, and the fields then follow
  // in that bit order. Octal 0700 is 0x1c0, hence 000001c0. Extensions are a count, then
  // length-prefixed names and values.
  const std::vector<Case> cases = {
      {"nothing", Attrs{}, "00000000"},
      {"permissions", perms, "00000004000001c0"},
      {"times", times, "000000080000000" "1ffffffff"},
      {"everything", all,
       "8000000f0102030405060708000003e8000003e9000081a4000000020000000300000001"
       "00000003614078000000016" "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    wire::Writer w;
    codec::put_attrs(w, c.attrs);
    EXPECT_EQ(hex(w.data()), c.wire);
    wire::Reader r(std::string_view{w.data()});
    auto back = codec::get_attrs(r);
    ASSERT_TRUE(back);
    // Nothing may be left over, so a field that was written but not read back shows up here.
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(back->size, c.attrs.size);
    EXPECT_EQ(back->permissions, c.attrs.permissions);
    EXPECT_EQ(back->ids.has_value(), c.attrs.ids.has_value());
    EXPECT_EQ(back->times.has_value(), c.attrs.times.has_value());
    EXPECT_EQ(back->extended, c.attrs.extended);
  }
}

TEST(SftpCodec, RepliesAndExtensionData) {
  // A status of an older draft ends after its code.
  wire::Writer old;
  old.u8(codec::kStatus);
  old.u32(7);
  old.u32(4);
  auto s = codec::decode_reply(old.data());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->id, 7u);
  EXPECT_EQ(s->code, 4u);
  EXPECT_TRUE(s->text.empty());
  // With no text in the packet, the display falls back to the name of code 4.
  EXPECT_EQ(codec::status_error(*s).display(), "Failure");

  auto names = codec::decode_reply(FakeServer::name(3, {"a", "b"}));
  ASSERT_TRUE(names);
  ASSERT_EQ(names->names.size(), 2u);
  EXPECT_EQ(names->names[1].filename, "b");

  wire::Writer vfs;
  // Each value equals its position, so the checks below pin which slot every tested field comes
  // from: frsize the second, bavail the fifth, namemax the eleventh.
  for (std::uint64_t v = 1; v <= 11; ++v) vfs.u64(v);
  auto st = codec::decode_statvfs(vfs.data());
  ASSERT_TRUE(st);
  EXPECT_EQ(st->frsize, 2u);
  EXPECT_EQ(st->bavail, 5u);
  EXPECT_EQ(st->namemax, 11u);
  // Eleven 8-byte fields make 88 bytes. One field fewer (80) and one byte more (89) are both
  // refused, so the length must match exactly.
  EXPECT_FALSE(codec::decode_statvfs(vfs.data().substr(0, 80)));
  EXPECT_FALSE(codec::decode_statvfs(vfs.data() + "x"));
  EXPECT_FALSE(codec::decode_limits(vfs.data()));

  // The frame: incomplete, too small, at and above the cap.
  EXPECT_FALSE(codec::frame_size(std::string("\0\0\0", 3)).value());
  // Three bytes succeed with nothing inside, meaning more input is needed, while a complete length
  // of 4 is an error. The explicit counts matter, since a plain literal would end at its first
  // NUL.
  EXPECT_FALSE(codec::frame_size(std::string("\0\0\0\4", 4)));
  wire::Writer cap;
  cap.u32(static_cast<std::uint32_t>(sftp::kMaxPacket));
  // The returned size includes the four length bytes.
  EXPECT_EQ(codec::frame_size(cap.data()).value(), sftp::kMaxPacket + 4);
  wire::Writer over;
  over.u32(static_cast<std::uint32_t>(sftp::kMaxPacket + 1));
  EXPECT_FALSE(codec::frame_size(over.data()));

  EXPECT_EQ(sftp::status_name(8), "Operation unsupported");
  EXPECT_EQ(sftp::status_name(31), "Unknown status 31");
}

// A valid reply of some kind for request `id`.
std::string valid_reply(std::mt19937& rng, std::uint32_t id) {
  Attrs a;
  a.size = 12;
  a.permissions = 0100644;
  a.times = Attrs::Times{5, 6};
  switch (rng() % 6) {
    case 0:
      return FakeServer::status(id, static_cast<Status>(rng() % 9), "text");
    case 1:
      return FakeServer::handle(id, "handle-1");
    case 2:
      return FakeServer::data(id, std::string(rng() % 300, 'd'));
    case 3:
      return FakeServer::name(id, {"one", "two", "three"}, a);
    case 4:
      return FakeServer::attrs(id, a);
    default: {
      wire::Writer w;
      // This makes 88 bytes, the size decode_statvfs accepts.
      for (int i = 0; i < 11; ++i) w.u64(rng());
      return FakeServer::extended_reply(id, w.data());
    }
  }
}

// The prefix is added before the edits, so they can hit the length too. It is not recomputed
// afterwards, so a cut or an insertion can leave it disagreeing with the body.
std::string mutate(std::mt19937& rng, std::string packet) {
  wire::Writer w;
  w.u32(static_cast<std::uint32_t>(packet.size()));
  std::string framed = w.take() + packet;
  const int edits = 1 + static_cast<int>(rng() % 4);
  // A cut at offset 0 empties the frame, and the next modulo would then divide by zero.
  for (int e = 0; e < edits && !framed.empty(); ++e) {
    const std::size_t at = rng() % framed.size();
    switch (rng() % 5) {
      case 0:
        framed[at] = static_cast<char>(rng());
        break;
      case 1:
        framed[at] = static_cast<char>(framed[at] ^ (1 << (rng() % 8)));
        break;
      case 2:
        framed.resize(at);
        break;
      case 3:
        framed.insert(at, std::string(1 + rng() % 8, static_cast<char>(rng())));
        break;
      default:
        framed[at] = '\xff';
        break;
    }
  }
  return framed;
}

TEST(SftpCodec, MutatedRepliesNeverCrashOrHang) {
  // The fixed seed repeats the same draws on each run, but one generator serves all rounds, so a
  // late round depends on the draws before it.
  std::mt19937 rng(20261219);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    FakeServer server;
    // Opening runs on its own thread because this one plays the server's half of the handshake.
    auto opening = std::async(std::launch::async, [&] {
      return sftp::SftpClient::open(server.take_stream(), {.idle_limit = 5s});
    });
    ASSERT_TRUE(server.handshake({{"statvfs@openssh.com", "2"}}));
    auto client = opening.get();
    ASSERT_TRUE(client);
    // Requests of every reply shape wait while the mutated bytes arrive.
    auto h = sftp::Handle{"handle-1"};
    // Declared after the server, client and handle that the tasks use by reference. On an early
    // return these futures are destroyed first, and their destructors wait for the tasks.
    std::vector<std::future<bool>> waiting;
    waiting.push_back(std::async(std::launch::async, [&] { return client->list("/d").has_value(); }));
    waiting.push_back(std::async(std::launch::async, [&] { return client->stat("/f").has_value(); }));
    waiting.push_back(std::async(std::launch::async, [&] { return client->read(h, 0, 100).has_value(); }));
    waiting.push_back(std::async(std::launch::async, [&] { return client->statvfs("/").has_value(); }));
    // All four requests are collected before any reply goes out, so replies carry ids really in
    // use. Their order depends on thread scheduling.
    std::vector<std::uint32_t> ids;
    for (int i = 0; i < 4; ++i) {
      auto q = server.next(5s);
      ASSERT_TRUE(q);
      ids.push_back(q->id);
    }
    // Six replies over four ids mean at least one id is answered more than once.
    for (int i = 0; i < 6; ++i) {
      const std::uint32_t id = ids[rng() % ids.size()];
      std::string reply = valid_reply(rng, id);
      if (rng() % 3 == 0) {
        wire::Writer w;
        w.u32(static_cast<std::uint32_t>(reply.size()));
        server.send_raw(w.take() + reply);
      } else {
        server.send_raw(mutate(rng, reply));
      }
    }
    // Closing ends the stream for calls still waiting, such as when a mutated length promises
    // bytes that never come.
    server.close_stream();
    for (auto& w : waiting) {
      // Either outcome of a call is accepted; only finishing in time counts. The check precedes
      // get(), which would block without limit.
      ASSERT_EQ(w.wait_for(10s), std::future_status::ready);
      (void)w.get();
    }
  }
}

}  // namespace
}  // namespace orv_ssh::testing
