/*
 * Checks the wire format in both directions: fixed byte strings pin down what Reader accepts, and
 * a Writer's output is read back through a Reader. Reader calls must follow the order of the
 * fields, since each success moves past its bytes, while a failure returns a WireError and leaves
 * the position alone. Writer appends to one buffer that data() exposes, and take() or wipe()
 * empties it for further use.
 */
#include "wire.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orv_ssh::wire {
namespace {

using namespace std::string_literals;

TEST(Wire, ReadsIntegersAndStringsInOrder) {
  // The s suffix keeps the embedded zero bytes, which a plain C string would end at. "abc" is a
  // separate literal because a and b would otherwise be taken as more digits of \x03.
  const std::string bytes =
      "\x01\x00\x12\x34\x56\x78\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00\x03"
      "abc\x00\x00\x00\x00"s;
  Reader r(bytes);
  EXPECT_EQ(r.boolean().value(), true);
  EXPECT_EQ(r.u8().value(), 0);
  EXPECT_EQ(r.u32().value(), 0x12345678u);
  EXPECT_EQ(r.u64().value(), 0x0000000100000002ull);
  EXPECT_EQ(r.string().value(), "abc");
  EXPECT_EQ(r.string().value(), "");
  EXPECT_TRUE(r.empty());
  EXPECT_EQ(r.u8().error(), WireError::Truncated);
}

TEST(Wire, ShortOrOversizedFieldsFailWithoutConsuming) {
  struct Case {
    std::string bytes;
    std::size_t max;
    WireError error;
  };
  // The third row is both over the cap and short of data, and expects TooLarge, so the cap has to
  // be tested before the bytes left.
  const Case cases[] = {
      {"\x00\x00\x00"s, kMaxString, WireError::Truncated},            // length cut
      {"\x00\x00\x00\x05" "abcd"s, kMaxString, WireError::Truncated},  // body cut
      {"\xff\xff\xff\xff" "abcd"s, kMaxString, WireError::TooLarge},   // hostile length
      {"\x00\x00\x00\x04" "abcd"s, 3, WireError::TooLarge},            // above the caller's cap
  };
  for (const Case& c : cases) {
    Reader r(c.bytes);
    auto s = r.string(c.max);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error(), c.error) << c.bytes.size();
    // The four length bytes must be given back too, even when they were read whole and only the
    // body failed.
    EXPECT_EQ(r.remaining(), c.bytes.size());
  }
  const std::string three = "\x00\x00\x00"s;  // the reader views it, so it must outlive the reader
  Reader r(three);
  EXPECT_EQ(r.u32().error(), WireError::Truncated);
  EXPECT_EQ(r.u64().error(), WireError::Truncated);
  EXPECT_EQ(r.bytes(4).error(), WireError::Truncated);
  EXPECT_EQ(r.remaining(), 3u);
  EXPECT_EQ(r.bytes(3).value(), "\x00\x00\x00"s);
}

TEST(Wire, MpintMagnitudeSignAndCap) {
  struct Case {
    std::string bytes;
    std::size_t max;
    std::optional<std::string> magnitude;
    WireError error = WireError::Malformed;
  };
  // A leading zero only marks the number as positive, so 00 80 gives 80, while a bare 80 has its
  // top bit set and is refused as negative. In the last row the cap of 2 applies to the magnitude
  // 80 00, not just to the three bytes sent.
  const Case cases[] = {
      {"\x00\x00\x00\x00"s, 10, ""s},
      {"\x00\x00\x00\x02\x00\x80"s, 10, "\x80"s},
      {"\x00\x00\x00\x01\x7f"s, 10, "\x7f"s},
      {"\x00\x00\x00\x03\x00\x00\x01"s, 10, "\x01"s},  // padded beyond need, still read
      {"\x00\x00\x00\x01\x80"s, 10, std::nullopt, WireError::Malformed},
      {"\x00\x00\x00\x03\x00\x80\x00"s, 2, std::nullopt, WireError::TooLarge},
  };
  for (const Case& c : cases) {
    Reader r(c.bytes);
    auto m = r.mpint(c.max);
    if (c.magnitude) {
      ASSERT_TRUE(m.has_value()) << c.bytes.size();
      EXPECT_EQ(std::string(*m), *c.magnitude);
      EXPECT_TRUE(r.empty());
    } else {
      ASSERT_FALSE(m.has_value());
      EXPECT_EQ(m.error(), c.error);
      EXPECT_EQ(r.remaining(), c.bytes.size());
    }
  }
}

TEST(Wire, WriterRoundTripsThroughReader) {
  Writer w;
  w.u8(7);
  w.boolean(false);
  w.u32(0xdeadbeef);
  w.u64(0x0102030405060708ull);
  w.string("key");
  w.mpint("\x00\x00\x90\x01"s);
  w.mpint("\x12"s);
  w.mpint(""s);
  w.bytes("tail");
  EXPECT_EQ(w.data().substr(w.data().size() - 4), "tail");

  Reader r(w.data());
  EXPECT_EQ(r.u8().value(), 7);
  EXPECT_EQ(r.boolean().value(), false);
  EXPECT_EQ(r.u32().value(), 0xdeadbeefu);
  EXPECT_EQ(r.u64().value(), 0x0102030405060708ull);
  EXPECT_EQ(r.string().value(), "key");
  // The first mpint starts at 1 + 1 + 4 + 8 + (4 + 3) = 21, so changing any write before it moves
  // this offset.
  const std::string mpint_length = std::string(w.data().substr(21, 4));
  EXPECT_EQ(mpint_length, "\x00\x00\x00\x03"s);  // one sign byte before 0x90 0x01
  EXPECT_EQ(std::string(r.mpint().value()), "\x90\x01"s);
  EXPECT_EQ(std::string(r.mpint().value()), "\x12"s);
  EXPECT_EQ(std::string(r.mpint().value()), "");
  EXPECT_EQ(r.bytes(4).value(), "tail");
  EXPECT_TRUE(r.empty());
}

TEST(Wire, TakeAndWipeLeaveTheWriterEmpty) {
  Writer w;
  std::string big(5000, 's');
  for (int i = 0; i < 4; ++i) w.string(big);  // several growths
  // Each string costs a four-byte length plus its body: 4 * 5004 = 20016 bytes.
  EXPECT_EQ(w.data().size(), 4 * (4 + big.size()));
  std::string taken = w.take();
  EXPECT_EQ(taken.size(), 4 * (4 + big.size()));
  EXPECT_TRUE(w.data().empty());
  w.string("short");
  w.wipe();
  EXPECT_TRUE(w.data().empty());
  w.u8(1);
  EXPECT_EQ(w.data(), "\x01"s);
}

}  // namespace
}  // namespace orv_ssh::wire
