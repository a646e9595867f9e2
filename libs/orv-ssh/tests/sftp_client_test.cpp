// The SFTP client against a scripted server: reply matching, pipelining and
// every way a session can end.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>

#include "orv_ssh/sftp.hpp"
#include "sftp_fake_server.hpp"

namespace orv_ssh::testing {
namespace {

using namespace std::chrono_literals;
using sftp::ClientError;
using sftp::SftpClient;
using sftp::Status;
namespace codec = sftp::codec;

std::string limits_reply(std::uint64_t packet, std::uint64_t read, std::uint64_t write) {
  wire::Writer w;
  w.u64(packet);
  w.u64(read);
  w.u64(write);
  w.u64(0);
  return w.take();
}

// A client on a fake server that has answered the handshake.
struct Opened {
  // Declared before the client and so destroyed after it: the client always has its server while
  // it shuts down.
  FakeServer server;
  std::optional<SftpClient> client;

  // open() blocks until the server has answered, so it runs on another thread while this one plays
  // the server. A failure leaves `client` empty, and tests assert on it before going on.
  explicit Opened(std::chrono::milliseconds idle = 20s,
                  std::vector<std::pair<std::string, std::string>> extensions = {}) {
    auto opening = std::async(std::launch::async, [&] {
      return SftpClient::open(server.take_stream(), {.idle_limit = idle});
    });
    EXPECT_TRUE(server.handshake(extensions));
    for (const auto& [name, _] : extensions) {
      if (name != "limits@openssh.com") continue;
      auto q = server.next();
      EXPECT_TRUE(q && q->type == codec::kExtended && q->first_string() == name);
      if (q) server.send_packet(FakeServer::extended_reply(q->id, limits_reply(262144, 261120, 65536)));
    }
    auto c = opening.get();
    EXPECT_TRUE(c) << (c ? "" : c.error().display());
    if (c) client = std::move(*c);
  }
};

TEST(SftpClient, HandshakeRecordsExtensionsAndLimits) {
  Opened o(20s, {{"posix-rename@openssh.com", "1"}, {"limits@openssh.com", "1"}, {"statvfs@openssh.com", "2"}});
  ASSERT_TRUE(o.client);
  ASSERT_EQ(o.client->extensions().size(), 3u);
  EXPECT_EQ(o.client->extensions()[2].first, "statvfs@openssh.com");
  EXPECT_EQ(o.client->extensions()[2].second, "2");
  ASSERT_TRUE(o.client->limits());
  // The chunk sizes follow the server's read and write limits separately, here 261120 and 65536,
  // in place of the 32 KiB used when no limits are known.
  EXPECT_EQ(o.client->read_chunk(), 255u * 1024);  // 261120
  EXPECT_EQ(o.client->write_chunk(), 65536u);
  EXPECT_FALSE(o.client->has_extension("fsync@openssh.com"));
}

TEST(SftpClient, WithoutExtensionsDefaultsAndRefusesLocally) {
  Opened o;
  ASSERT_TRUE(o.client);
  EXPECT_FALSE(o.client->limits());
  EXPECT_EQ(o.client->read_chunk(), 32u * 1024);
  EXPECT_EQ(o.client->write_chunk(), 32u * 1024);
  // Unannounced extensions fail at once with nothing on the wire: the next
  // request the server sees is the realpath.
  EXPECT_TRUE(o.client->statvfs("/").error().is(Status::OpUnsupported));
  EXPECT_TRUE(o.client->posix_rename("/a", "/b").error().is(Status::OpUnsupported));
  EXPECT_TRUE(o.client->fsync(sftp::Handle{"h"}).error().is(Status::OpUnsupported));
  EXPECT_TRUE(o.client->hardlink("/a", "/b").error().is(Status::OpUnsupported));
  // The call blocks for its reply, so it runs on its own thread while this one reads the request
  // and answers it. The other tests with std::async follow the same pattern.
  auto home = std::async(std::launch::async, [&] { return o.client->realpath("."); });
  auto q = o.server.next();
  ASSERT_TRUE(q);
  EXPECT_EQ(q->type, codec::kRealpath);
  o.server.send_packet(FakeServer::name(q->id, {"/home/u"}));
  EXPECT_EQ(home.get().value(), "/home/u");
}

TEST(SftpClient, OpenFailsOnAWrongVersionOrASilentServer) {
  {
    FakeServer server;
    auto opening = std::async(std::launch::async, [&] { return SftpClient::open(server.take_stream()); });
    // Takes the client's opening packet before answering, as a server would. Version 6 is then
    // well formed but not one the client speaks, which makes it a protocol error.
    ASSERT_TRUE(server.next());
    server.send_packet(FakeServer::version({}, 6));
    auto c = opening.get();
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind, ClientError::Kind::Protocol);
    EXPECT_EQ(c.error().display(), "Unsupported SFTP version 6");
  }
  {
    FakeServer server;
    // No thread plays the server here: the client's greeting goes unanswered and the idle limit
    // ends the attempt.
    auto c = SftpClient::open(server.take_stream(), {.idle_limit = 200ms});
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind, ClientError::Kind::Timeout);
    EXPECT_EQ(c.error().display(), "Timeout");
  }
  {
    // A set-up limit shorter than the idle limit ends a silent version exchange.
    FakeServer server;
    auto c = SftpClient::open(server.take_stream(), {.idle_limit = std::chrono::hours(1), .setup_limit = 200ms});
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind, ClientError::Kind::Timeout);
  }
}

TEST(SftpClient, APacketAfterTheVersionEndsTheSession) {
  FakeServer server;
  auto opening = std::async(std::launch::async, [&] { return SftpClient::open(server.take_stream()); });
  ASSERT_TRUE(server.next());
  wire::Writer w;
  // Both packets go out in a single send, so the stray status can already be in the client's input
  // when it reads the version. No request with id 999 was made.
  for (const std::string& p : {FakeServer::version({}), FakeServer::status(999, Status::Ok)}) {
    w.u32(static_cast<std::uint32_t>(p.size()));
    w.bytes(p);
  }
  server.send_raw(w.data());
  auto c = opening.get();
  // Opening still succeeds because the version itself was valid. The stray packet ends the
  // session, and the first request afterwards reports it.
  ASSERT_TRUE(c);
  EXPECT_EQ(c->stat("/").error().display(), "Bad message");
}

TEST(SftpClient, RepliesOutOfOrderReachTheirRequests) {
  Opened o;
  ASSERT_TRUE(o.client);
  std::vector<std::future<sftp::Result<sftp::Attrs>>> stats;
  for (int i = 0; i < 3; ++i) {
    // The index is captured by value because the loop moves on while the threads run. They may
    // send in any order, so each answer below is worked out from the path in the request and not
    // from its arrival.
    stats.push_back(std::async(std::launch::async,
                               [&, i] { return o.client->stat("/f" + std::to_string(i)); }));
  }
  std::vector<FakeRequest> seen;
  for (int i = 0; i < 3; ++i) seen.push_back(o.server.next().value());
  // Answers in the reverse of arrival. A client that matched replies by order would hand the wrong
  // sizes to at least two callers.
  for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
    sftp::Attrs a;
    // For "/f2" the text after the first two characters is "2", so the size sent is 102, and the
    // caller with index 2 expects exactly that.
    a.size = std::stoull(it->first_string().substr(2)) + 100;  // "/fN" -> N + 100
    o.server.send_packet(FakeServer::attrs(it->id, a));
  }
  for (int i = 0; i < 3; ++i) {
    auto a = stats[i].get();
    ASSERT_TRUE(a) << a.error().display();
    EXPECT_EQ(a->size, std::uint64_t(i + 100));
  }
  // A status in place of the expected reply carries the server's text.
  auto failing = std::async(std::launch::async, [&] { return o.client->opendir("/x"); });
  auto q = o.server.next().value();
  o.server.send_packet(FakeServer::status(q.id, Status::NoSuchFile, "no such dir"));
  auto e = failing.get();
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().is(Status::NoSuchFile));
  EXPECT_EQ(e.error().display(), "no such dir");
  // A well-formed reply of the wrong type fails only its request.
  auto wrong = std::async(std::launch::async, [&] { return o.client->realpath("."); });
  q = o.server.next().value();
  o.server.send_packet(FakeServer::handle(q.id, "h"));
  // Only this call fails, because the reply could be read and its id matched; compare the
  // malformed replies further down, which end the session.
  EXPECT_EQ(wrong.get().error().kind, ClientError::Kind::UnexpectedPacket);
}

// Bytes that must end the session as "Bad message"; `id` is a waiting request's.
struct BadReply {
  const char* what;
  // A function and not a fixed string, because the id of the waiting request is known only once
  // the client has sent it.
  std::function<std::string(std::uint32_t id)> bytes;  // whole packets, prefix included
};

// Puts the 32-bit big-endian length in front of a payload: five bytes become 00 00 00 05 and then
// the five. send_raw adds no prefix of its own, which is what lets a case send a false one.
std::string framed(std::string_view payload) {
  wire::Writer w;
  w.u32(static_cast<std::uint32_t>(payload.size()));
  w.bytes(payload);
  return w.take();
}

TEST(SftpClient, MalformedRepliesEndTheSessionAsBadMessage) {
  const std::vector<BadReply> cases = {
      {"an id never sent", [](std::uint32_t id) { return framed(FakeServer::status(id + 1000, Status::Ok)); }},
      {"an answered id again",
       [](std::uint32_t id) {
         // The first status is a proper answer to the request; the second finds no request waiting
         // under that id.
         return framed(FakeServer::status(id, Status::Ok)) + framed(FakeServer::status(id, Status::Ok));
       }},
      {"an unknown type", [](std::uint32_t id) {
         wire::Writer w;
         w.u8(99);
         w.u32(id);
         return framed(w.data());
       }},
      {"a length below a header", [](std::uint32_t) { return std::string("\0\0\0\2\x65\0", 6); }},
      {"a length above the cap",
       [](std::uint32_t) {
         wire::Writer w;
         // Only the prefix is sent. The client has to refuse on the length alone, since waiting
         // for the announced bytes would never end.
         w.u32(static_cast<std::uint32_t>(sftp::kMaxPacket + 1));
         return w.take();
       }},
      {"a string past the packet",
       [](std::uint32_t id) {
         wire::Writer w;
         w.u8(codec::kHandle);
         w.u32(id);
         // The string claims 50 bytes and the packet holds five, although the packet's own length
         // is correct.
         w.u32(50);
         w.bytes("short");
         return framed(w.data());
       }},
      {"a name count past the packet",
       [](std::uint32_t id) {
         wire::Writer w;
         w.u8(codec::kName);
         w.u32(id);
         // A million names are announced and none follows, so the count must be checked against
         // the bytes present and not taken as a size to reserve.
         w.u32(1000000);
         return framed(w.data());
       }},
      {"unknown attribute flags",
       [](std::uint32_t id) {
         wire::Writer w;
         w.u8(codec::kAttrs);
         w.u32(id);
         // Version 3 of the protocol gives this bit no meaning, so the client cannot know how many
         // bytes of attributes would follow.
         w.u32(0x40);
         return framed(w.data());
       }},
      {"bytes after the fields",
       [](std::uint32_t id) { return framed(FakeServer::handle(id, "h") + "x"); }},
      {"a handle above its cap",
       [](std::uint32_t id) { return framed(FakeServer::handle(id, std::string(257, 'h'))); }},
  };
  // Each case needs a new session, because the bad bytes end the one they are sent to.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Opened o;
    ASSERT_TRUE(o.client);
    auto first = std::async(std::launch::async, [&] { return o.client->opendir("/a"); });
    // Read before the second request is started, so q1 is certainly the one for "/a" and the bad
    // reply can be aimed at it.
    auto q1 = o.server.next().value();
    auto second = std::async(std::launch::async, [&] { return o.client->opendir("/b"); });
    auto q2 = o.server.next().value();
    (void)q2;
    o.server.send_raw(c.bytes(q1.id));
    // The duplicate case answers the first request before it goes bad.
    auto r1 = first.get();
    ASSERT_FALSE(r1);
    // Only the repeated id gives the first request a proper answer. That answer is a bare Ok where
    // opendir needs a handle, so the result is still an error, but one of kind Status.
    if (r1.error().kind != ClientError::Kind::Status) {
      EXPECT_EQ(r1.error().display(), "Bad message");
    }
    // The second request got no reply at all, yet it fails with the same cause: the damage belongs
    // to the session and not to one request.
    auto r2 = second.get();
    ASSERT_FALSE(r2);
    EXPECT_EQ(r2.error().kind, ClientError::Kind::Protocol);
    EXPECT_EQ(r2.error().display(), "Bad message");
    // A request made after the end gets the recorded cause as well and does not wait for a server
    // that will not be read again.
    auto later = o.client->stat("/");
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().display(), "Bad message");
    ASSERT_TRUE(o.client->end_cause());
    EXPECT_EQ(o.client->end_cause()->display(), "Bad message");
  }
}

TEST(SftpClient, SilenceWhileRequestsWaitFailsThemWithTimeout) {
  Opened o(300ms);
  ASSERT_TRUE(o.client);
  // An idle session with nothing waiting does not time out.
  std::this_thread::sleep_for(450ms);
  auto a = std::async(std::launch::async, [&] { return o.client->stat("/a"); });
  auto b = std::async(std::launch::async, [&] { return o.client->stat("/b"); });
  // Both requests are taken and neither is answered, so the server is silent while the client has
  // something to wait for.
  ASSERT_TRUE(o.server.next());
  ASSERT_TRUE(o.server.next());
  EXPECT_EQ(a.get().error().kind, ClientError::Kind::Timeout);
  EXPECT_EQ(b.get().error().kind, ClientError::Kind::Timeout);
  // The timeout ended the whole session, so a new request fails with the same kind.
  EXPECT_EQ(o.client->stat("/c").error().kind, ClientError::Kind::Timeout);
  ASSERT_TRUE(o.client->end_cause());
  EXPECT_EQ(o.client->end_cause()->kind, ClientError::Kind::Timeout);
}

TEST(SftpClient, TheStreamsEndFailsEveryWaitingRequestAtOnce) {
  Opened o;
  ASSERT_TRUE(o.client);
  std::vector<std::future<sftp::Result<std::string>>> waiting;
  for (int i = 0; i < 5; ++i) {
    waiting.push_back(std::async(std::launch::async, [&] { return o.client->realpath("."); }));
  }
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(o.server.next());
  // Half a packet, then the end.
  o.server.send_raw(std::string("\0\0\0\x20\x65", 5));
  // The prefix sent just before promises 32 bytes and only one came. The end of the stream decides
  // the error: an I/O failure and not a bad message.
  o.server.close_stream();
  // The idle limit here is 20 s and the error is Io, so the waiting requests were failed by the
  // end of the stream and not by the timer.
  for (auto& w : waiting) {
    auto r = w.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ClientError::Kind::Io);
    EXPECT_EQ(r.error().display(), "I/O: connection closed");
  }
  EXPECT_EQ(o.client->remove("/x").error().kind, ClientError::Kind::Io);
  ASSERT_TRUE(o.client->end_cause());
  EXPECT_EQ(o.client->end_cause()->display(), "I/O: connection closed");
}

TEST(SftpClient, AnOwnersCloseEndsTheSessionWithNoCause) {
  Opened o;
  ASSERT_TRUE(o.client);
  EXPECT_FALSE(o.client->end_cause());  // it lives
  // A deliberate close marks the session as ended but records no cause, so a null end_cause()
  // alone does not mean that the session lives; ended() tells the two apart.
  o.client->close_session();
  EXPECT_TRUE(o.client->ended());
  EXPECT_FALSE(o.client->end_cause());
  // A failure after the close is no cause either: the session had ended.
  o.server.close_stream();
  EXPECT_FALSE(o.client->stat("/").has_value());
  EXPECT_FALSE(o.client->end_cause());
}

// Folders listed together each end as they would alone: a failed open, a
// listing that never ends (given up at the cap, the session going on), a
// read that fails midway, reads past the end that fail; every handle opened
// is closed once.
TEST(SftpClient, FoldersListedTogetherEndEachOnItsOwn) {
  // Declared first: the server's thread uses them until it is gone.
  std::mutex mu;
  std::condition_variable cv;
  // Counts the reads for each handle, so that the server can answer the first, second and later
  // reads of one folder differently.
  std::map<std::string, int> reads;
  // A multiset, because a handle closed twice has to show up as two entries.
  std::multiset<std::string> closed;
  FakeServer server;
  auto opening = std::async(std::launch::async, [&] {
    // The endless folder gives 100 names per read, so the third reply brings it to 300 and over
    // the cap of 250.
    return SftpClient::open(server.take_stream(), {.idle_limit = 20s, .max_list_names = 250});
  });
  ASSERT_TRUE(server.handshake({}));
  auto client = opening.get();
  ASSERT_TRUE(client) << client.error().display();
  // The handler runs on the server's thread while the test thread is inside list_each, hence the
  // mutex around the shared counters.
  server.serve([&](const FakeRequest& q) -> std::vector<std::string> {
    const std::string first = q.first_string();
    std::lock_guard lock(mu);
    if (q.type == codec::kOpendir) {
      if (first == "/none") return {FakeServer::status(q.id, Status::NoSuchFile)};
      // The handle is the folder's name without its slash. Reads and closes carry the handle as
      // their first string, so that string tells which folder they belong to.
      return {FakeServer::handle(q.id, first.substr(1))};
    }
    if (q.type == codec::kClose) {
      closed.insert(first);
      cv.notify_all();
      return {FakeServer::status(q.id, Status::Ok)};
    }
    // n is the number of earlier reads on this handle, 0 for the first.
    const int n = reads[first]++;
    if (first == "endless") {
      std::vector<std::string> names;
      // Names do not repeat between replies: the third read, with n at 2, gives e200 to e299.
      for (int i = 0; i < 100; ++i) names.push_back("e" + std::to_string(n * 100 + i));
      return {FakeServer::name(q.id, names)};
    }
    if (first == "a") {
      if (n == 0) return {FakeServer::name(q.id, {"a1", "a2"})};
      if (n == 1) return {FakeServer::status(q.id, Status::Eof)};
      // Reads may have been sent before the end was known. Their failure arrives after Eof and
      // must not spoil a listing that is already complete.
      return {FakeServer::status(q.id, Status::Failure, "past the end")};
    }
    if (n == 0) return {FakeServer::name(q.id, {"b1"})};
    // The folder has given one name by now, but a listing that breaks off is reported as an error
    // and not as a shorter folder.
    return {FakeServer::status(q.id, Status::Failure, "broken")};
  });

  const std::vector<std::string> paths{"/a", "/none", "/endless", "/bad"};
  auto listed = client->list_each(paths);
  ASSERT_EQ(listed.size(), 4u);
  ASSERT_TRUE(listed[0]) << listed[0].error().display();
  ASSERT_EQ(listed[0]->size(), 2u);
  EXPECT_EQ((*listed[0])[0].filename, "a1");
  EXPECT_EQ((*listed[0])[1].filename, "a2");
  ASSERT_FALSE(listed[1]);
  EXPECT_TRUE(listed[1].error().is(Status::NoSuchFile));
  ASSERT_FALSE(listed[2]);
  // Going over the cap is the client's own decision, so it has a kind of its own and is not a
  // server status.
  EXPECT_EQ(listed[2].error().kind, ClientError::Kind::ListingTooLong);
  ASSERT_FALSE(listed[3]);
  EXPECT_EQ(listed[3].error().display(), "broken");

  std::unique_lock lock(mu);
  // list_each may return before the server has handled the closes, so the test waits for them.
  // Three are due, as "/none" never got a handle.
  ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return closed.size() >= 3; }));
  EXPECT_EQ(closed, (std::multiset<std::string>{"a", "bad", "endless"}));
  // The handler takes the same mutex, so the next listing could not be answered while the test
  // held it.
  lock.unlock();
  // The session goes on after all of it.
  auto again = client->list_each(std::vector<std::string>{"/none"});
  EXPECT_TRUE(again[0].error().is(Status::NoSuchFile));
  EXPECT_FALSE(client->ended());
}

TEST(SftpClient, ReaderKeepsTheWindowFullAndRefillsShortReads) {
  Opened o;
  ASSERT_TRUE(o.client);
  // 307207 bytes, which is not a multiple of the chunk size, so the last read with data is a
  // partial one.
  std::string content(300 * 1024 + 7, '\0');
  // The pattern repeats every 251 bytes. Neither 32768 nor 10000 is a multiple of 251, so a chunk
  // put in the wrong place changes the content.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7919 % 251);

  auto opened = std::async(std::launch::async, [&] { return o.client->open_read("/f"); });
  auto open = o.server.next().value();
  ASSERT_EQ(open.type, codec::kOpen);
  o.server.send_packet(FakeServer::handle(open.id, "H"));
  auto reader = opened.get();
  ASSERT_TRUE(reader);
  // The whole window is asked for before anything is answered.
  std::vector<FakeRequest> reads;
  // The reader sends these by itself once the file is open; read() has not been called yet.
  for (std::size_t i = 0; i < sftp::kPipeline; ++i) {
    auto q = o.server.next(5s);
    ASSERT_TRUE(q) << "read " << i;
    ASSERT_EQ(q->type, codec::kReadReq);
    reads.push_back(*q);
  }
  // With a full window and no answers, nothing more may be sent.
  EXPECT_FALSE(o.server.next(100ms));

  // The first window's requests, answered in reverse and short.
  for (auto it = reads.rbegin(); it != reads.rend(); ++it) {
    // The body of a read request is the handle, a 64-bit offset and a 32-bit length. The handle
    // has to be read first to get to the offset.
    wire::Reader r(std::string_view{it->body});
    (void)r.string();
    const std::uint64_t off = *r.u64();
    if (off >= content.size()) {
      // Most of the window lies past the end: with 32 KiB chunks only the first ten offsets, 0 to
      // 294912, have data.
      o.server.send_packet(FakeServer::status(it->id, Status::Eof));
    } else {
      // 10000 bytes answer a request for 32768, and a short read is not the end of a file. The
      // reader has to ask for the remaining 22768 before it can go on to the next chunk.
      o.server.send_packet(FakeServer::data(it->id, content.substr(off, 10000)));
    }
  }
  // From here a handler answers at most 10000 bytes per read.
  o.server.serve([&](const FakeRequest& q) -> std::vector<std::string> {
    if (q.type == codec::kClose) return {FakeServer::status(q.id, Status::Ok)};
    wire::Reader r(std::string_view{q.body});
    (void)r.string();
    const std::uint64_t off = *r.u64();
    const std::uint32_t len = *r.u32();
    if (off >= content.size()) return {FakeServer::status(q.id, Status::Eof, "EOF")};
    return {FakeServer::data(q.id, content.substr(off, std::min<std::uint32_t>(len, 10000)))};
  });
  std::string got;
  for (;;) {
    auto chunk = reader->read();
    ASSERT_TRUE(chunk) << chunk.error().display();
    // An empty chunk is how the reader reports the end of the file.
    if (chunk->empty()) break;
    got += *chunk;
  }
  EXPECT_EQ(got.size(), content.size());
  // Compared as a bool, so that a failure does not print both 300 KiB strings.
  EXPECT_TRUE(got == content);
  EXPECT_TRUE(reader->close());
}

TEST(SftpClient, AReaderFailureStays) {
  Opened o;
  ASSERT_TRUE(o.client);
  auto opened = std::async(std::launch::async, [&] { return o.client->open_read("/f"); });
  auto open = o.server.next().value();
  o.server.send_packet(FakeServer::handle(open.id, "H"));
  auto reader = opened.get();
  ASSERT_TRUE(reader);
  // The first read of the window is the one refused. The others stay unanswered, and the error
  // must still come out.
  auto first = o.server.next().value();
  o.server.send_packet(FakeServer::status(first.id, Status::PermissionDenied, "denied"));
  EXPECT_EQ(reader->read().error().display(), "denied");
  // The failure is kept: the second call repeats it and does not skip ahead to later offsets.
  EXPECT_EQ(reader->read().error().display(), "denied");
}

TEST(SftpClient, WriterPipelinesAndReportsAFailureAtTheNextCall) {
  Opened o;
  ASSERT_TRUE(o.client);
  auto opened = std::async(std::launch::async, [&] {
    sftp::Attrs a;
    // Only the mode is set, and the check on the open request below makes sure that no other field
    // goes out with it.
    a.permissions = 0600;
    return o.client->create_write("/f", sftp::kCreat | sftp::kTrunc, a);
  });
  auto open = o.server.next().value();
  ASSERT_EQ(open.type, codec::kOpen);
  {
    wire::Reader r(std::string_view{open.body});
    (void)r.string();
    // The caller passed only create and truncate; create_write adds the write flag.
    EXPECT_EQ(*r.u32(), sftp::kWrite | sftp::kCreat | sftp::kTrunc);
    EXPECT_EQ(*r.u32(), 0x4u);  // only the permissions
    EXPECT_EQ(*r.u32(), 0600u);
    EXPECT_TRUE(r.empty());
  }
  o.server.send_packet(FakeServer::handle(open.id, "H"));
  auto writer = opened.get();
  ASSERT_TRUE(writer);

  // A full window of 32 KiB chunks and 100 bytes over, so one write() call needs one request more
  // than may be in flight.
  const std::string block(sftp::kPipeline * 32 * 1024 + 100, 'w');
  // write() blocks once the window is full, so it needs its own thread while this one holds the
  // answers back.
  auto writing = std::async(std::launch::async, [&] { return writer->write(block); });
  std::vector<FakeRequest> writes;
  for (std::size_t i = 0; i < sftp::kPipeline; ++i) {
    auto q = o.server.next(5s);
    ASSERT_TRUE(q);
    ASSERT_EQ(q->type, codec::kWriteReq);
    writes.push_back(*q);
  }
  // The 65th waits for room, and the failure that makes room stops it.
  EXPECT_FALSE(o.server.next(100ms));
  o.server.send_packet(FakeServer::status(writes[0].id, Status::Failure, "disk full"));
  auto first_write = writing.get();
  ASSERT_FALSE(first_write);
  EXPECT_EQ(first_write.error().display(), "disk full");
  // A write after the failure gets the same error at once, and the next check shows that nothing
  // was sent for it.
  EXPECT_EQ(writer->write("more").error().display(), "disk full");
  EXPECT_FALSE(o.server.next(100ms));
  // Starts at 1 because the first request has its answer already. close() needs the others settled
  // before it can finish.
  for (std::size_t i = 1; i < writes.size(); ++i) {
    o.server.send_packet(FakeServer::status(writes[i].id, Status::Ok));
  }
  auto closing = std::async(std::launch::async, [&] { return writer->close(); });
  auto close = o.server.next().value();
  EXPECT_EQ(close.type, codec::kClose);
  o.server.send_packet(FakeServer::status(close.id, Status::Ok));
  // The server accepted the CLOSE, but the result is the earlier write error. A caller that looks
  // only at close() still learns that the file is incomplete.
  EXPECT_EQ(closing.get().error().display(), "disk full");
}

TEST(SftpClient, CloseFollowsTheWritesAtOnceAndARefusedTimeIsNoFailure) {
  Opened o;
  ASSERT_TRUE(o.client);
  auto opened = std::async(std::launch::async, [&] { return o.client->create_write("/f", sftp::kCreat, {}); });
  auto open = o.server.next().value();
  o.server.send_packet(FakeServer::handle(open.id, "H"));
  auto writer = opened.get();
  ASSERT_TRUE(writer);
  // Three bytes are far below a chunk, so they are held back at first; the attributes that follow
  // push them out.
  ASSERT_TRUE(writer->write("abc"));
  sftp::Attrs times;
  times.times = sftp::Attrs::Times{1, 2};
  // Returns no result to check: the answer is taken in by close(), which treats a refusal as
  // harmless.
  writer->send_attrs(times);
  auto closing = std::async(std::launch::async, [&] { return writer->close(); });
  // Write, FSETSTAT and CLOSE all arrive before anything is answered.
  std::vector<FakeRequest> asked;
  for (int i = 0; i < 3; ++i) {
    auto q = o.server.next(5s);
    ASSERT_TRUE(q) << i;
    asked.push_back(*q);
  }
  EXPECT_EQ(asked[0].type, codec::kWriteReq);
  EXPECT_EQ(asked[1].type, codec::kFsetstat);
  EXPECT_EQ(asked[2].type, codec::kClose);
  o.server.send_packet(FakeServer::status(asked[0].id, Status::Ok));
  // Only the times are refused. The data was stored and the handle closed, so close() reports
  // success.
  o.server.send_packet(FakeServer::status(asked[1].id, Status::PermissionDenied));
  o.server.send_packet(FakeServer::status(asked[2].id, Status::Ok));
  EXPECT_TRUE(closing.get());
}

TEST(SftpClient, ShortWritesWaitAndLeaveInOrderAtTheirOffsets) {
  Opened o;  // chunks of 32 KiB
  ASSERT_TRUE(o.client);
  auto opened = std::async(std::launch::async, [&] { return o.client->create_write("/f", sftp::kCreat, {}); });
  auto open = o.server.next().value();
  o.server.send_packet(FakeServer::handle(open.id, "H"));
  auto writer = opened.get();
  ASSERT_TRUE(writer);
  // Gives the offset and the data of a write request, whose body is the handle, a 64-bit offset
  // and the data as a string.
  const auto written = [](const FakeRequest& q) {
    wire::Reader r(std::string_view{q.body});
    (void)r.string();
    const std::uint64_t off = *r.u64();
    return std::pair{off, std::string(*r.string())};
  };
  // Two short writes become one; a long one sends them first, then itself.
  ASSERT_TRUE(writer->write("ab"));
  ASSERT_TRUE(writer->write("cd"));
  // The four bytes stay with the writer, as nothing has forced them out yet.
  EXPECT_FALSE(o.server.next(100ms));
  const std::string chunk(32 * 1024, 'x');
  auto writing = std::async(std::launch::async, [&] { return writer->write(chunk); });
  auto first = o.server.next(5s).value();
  auto second = o.server.next(5s).value();
  ASSERT_TRUE(writing.get());
  EXPECT_EQ(written(first), (std::pair<std::uint64_t, std::string>{0, "abcd"}));
  // The long write starts at 4, behind the merged "abcd", and is not cut up to fill the earlier
  // request.
  EXPECT_EQ(written(second), (std::pair<std::uint64_t, std::string>{4, chunk}));
  // A short write after the times is not merged ahead of them.
  ASSERT_TRUE(writer->write("e"));
  sftp::Attrs times;
  times.times = sftp::Attrs::Times{1, 2};
  writer->send_attrs(times);
  ASSERT_TRUE(writer->write("f"));
  auto closing = std::async(std::launch::async, [&] { return writer->close(); });
  std::vector<FakeRequest> asked;
  for (int i = 0; i < 4; ++i) asked.push_back(o.server.next(5s).value());
  // The file position is now 4 + 32768 = 32772, so "e" goes there and "f" at 32773. The attribute
  // request between them takes up no bytes of the file.
  EXPECT_EQ(written(asked[0]), (std::pair<std::uint64_t, std::string>{4 + chunk.size(), "e"}));
  EXPECT_EQ(asked[1].type, codec::kFsetstat);
  EXPECT_EQ(written(asked[2]), (std::pair<std::uint64_t, std::string>{5 + chunk.size(), "f"}));
  EXPECT_EQ(asked[3].type, codec::kClose);
  // All six answers arrive only now, which shows that neither the writes nor the attributes waited
  // for an earlier reply.
  for (const auto& q : {first, second}) o.server.send_packet(FakeServer::status(q.id, Status::Ok));
  for (const auto& q : asked) o.server.send_packet(FakeServer::status(q.id, Status::Ok));
  EXPECT_TRUE(closing.get());
}

TEST(SftpClient, ReadsExpectingASizeAskNoFurtherUntilTheFileGoesOn) {
  Opened o;
  ASSERT_TRUE(o.client);
  // The 4 is only an expectation, perhaps from an earlier stat. It limits what is asked for at
  // first and not what can be read.
  auto opened = std::async(std::launch::async, [&] { return o.client->open_read_expecting("/f", 4); });
  auto open = o.server.next().value();
  o.server.send_packet(FakeServer::handle(open.id, "H"));
  auto reader = opened.get();
  ASSERT_TRUE(reader);
  // Gives the offset and the length that a read request asks for.
  const auto range = [](const FakeRequest& q) {
    wire::Reader r(std::string_view{q.body});
    (void)r.string();
    const std::uint64_t off = *r.u64();
    return std::pair{off, *r.u32()};
  };
  // One read of the expected bytes and one of the byte after them, alone,
  // so a file of that size ends in the same round trip; nothing past them.
  auto first = o.server.next(5s).value();
  auto probe = o.server.next(5s).value();
  EXPECT_EQ(range(first), (std::pair<std::uint64_t, std::uint32_t>{0, 4}));
  EXPECT_EQ(range(probe), (std::pair<std::uint64_t, std::uint32_t>{4, 1}));
  EXPECT_FALSE(o.server.next(100ms));
  // The file holds more than expected: the reader goes on with a full window.
  o.server.send_packet(FakeServer::data(first.id, "abcd"));
  o.server.send_packet(FakeServer::data(probe.id, "e"));
  EXPECT_EQ(*reader->read(), "abcd");
  EXPECT_EQ(*reader->read(), "e");
  std::vector<FakeRequest> more;
  for (std::size_t i = 0; i < sftp::kPipeline; ++i) {
    auto q = o.server.next(5s);
    ASSERT_TRUE(q) << i;
    more.push_back(*q);
  }
  // The probe's byte at offset 4 showed that the file goes on, so the full window starts right
  // behind it at 5.
  EXPECT_EQ(range(more[0]).first, 5u);
  o.server.send_packet(FakeServer::data(more[0].id, "f"));
  EXPECT_EQ(*reader->read(), "f");
  // From here the file has ended: each read gets Eof, and a close gets Ok whenever the reader
  // sends one.
  o.server.serve([&](const FakeRequest& q) -> std::vector<std::string> {
    return {FakeServer::status(q.id, q.type == codec::kClose ? Status::Ok : Status::Eof)};
  });
  EXPECT_EQ(*reader->read(), "");
}

TEST(SftpClient, AFileOfTheExpectedSizeEndsWithoutAnotherRequest) {
  Opened o;
  ASSERT_TRUE(o.client);
  auto opened = std::async(std::launch::async, [&] { return o.client->open_read_expecting("/f", 3); });
  auto open = o.server.next().value();
  o.server.send_packet(FakeServer::handle(open.id, "H"));
  auto reader = opened.get();
  ASSERT_TRUE(reader);
  auto data = o.server.next(5s).value();
  auto probe = o.server.next(5s).value();
  o.server.send_packet(FakeServer::data(data.id, "abc"));
  o.server.send_packet(FakeServer::status(probe.id, Status::Eof));
  EXPECT_EQ(*reader->read(), "abc");
  // The probe's Eof has already settled where the file ends, so the end is reported with no
  // further round trip.
  EXPECT_EQ(*reader->read(), "");
  EXPECT_FALSE(o.server.next(100ms));
}


TEST(SftpClient, StatEachFillsAWindowAndKeepsThePathsOrder) {
  Opened o;
  ASSERT_TRUE(o.client);
  std::vector<std::string> paths;
  // Six paths more than a window holds, so the work takes two rounds.
  for (std::size_t i = 0; i < sftp::kPipeline + 6; ++i) paths.push_back("/f" + std::to_string(i));
  auto stats = std::async(std::launch::async, [&] { return o.client->stat_each(paths); });
  // Answered last to first, window by window; the next window waits for its
  // predecessor's answers.
  const auto answer = [&](std::size_t count) {
    std::vector<FakeRequest> seen;
    for (std::size_t i = 0; i < count; ++i) seen.push_back(o.server.next().value());
    // Nothing may follow until the round is answered. In the second round the same check shows
    // that no path is asked for twice.
    EXPECT_FALSE(o.server.next(200ms));
    for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
      EXPECT_EQ(it->type, codec::kStat);
      const std::uint64_t n = std::stoull(it->first_string().substr(2));
      // Paths 0, 5, 10 and so on fail, so errors are mixed in with successes in both rounds and
      // must keep their places.
      if (n % 5 == 0) {
        o.server.send_packet(FakeServer::status(it->id, Status::NoSuchFile));
      } else {
        sftp::Attrs a;
        a.size = n;
        o.server.send_packet(FakeServer::attrs(it->id, a));
      }
    }
  };
  answer(sftp::kPipeline);
  answer(6);
  const auto got = stats.get();
  ASSERT_EQ(got.size(), paths.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    // The results follow the order of the paths although the answers came back reversed: entry 7
    // holds size 7 and entry 10 an error.
    if (i % 5 == 0) {
      EXPECT_TRUE(!got[i] && got[i].error().is(Status::NoSuchFile)) << i;
    } else {
      ASSERT_TRUE(got[i]) << i;
      EXPECT_EQ(got[i]->size, i);
    }
  }
  // With no paths there is nothing to ask. Nobody is playing the server at this point, so a
  // request would be left waiting.
  EXPECT_TRUE(o.client->stat_each({}).empty());
}

TEST(SftpClient, StatWithExclusiveCreateInOneRoundTrip) {
  Opened o;
  ASSERT_TRUE(o.client);
  sftp::Attrs mode;
  mode.permissions = 0640;
  // Both requests leave before either is answered; a free path gives the file.
  auto free = std::async(std::launch::async, [&] { return o.client->stat_or_create_new("/new", mode); });
  // Both requests are read before either is answered. If the client waited for the stat before
  // creating, the second next() would not get an open request.
  auto stat = o.server.next().value();
  auto open = o.server.next().value();
  EXPECT_EQ(stat.type, codec::kStat);
  EXPECT_EQ(stat.first_string(), "/new");
  ASSERT_EQ(open.type, codec::kOpen);
  EXPECT_EQ(open.first_string(), "/new");
  {
    wire::Reader r(std::string_view{open.body});
    (void)r.string();
    // The exclusive flag makes the server refuse a path that exists, so a handle proves that this
    // call made the file.
    EXPECT_EQ(r.u32().value_or(0), sftp::kWrite | sftp::kCreat | sftp::kExcl);
    auto attrs = codec::get_attrs(r);
    ASSERT_TRUE(attrs);
    EXPECT_EQ(attrs->permissions, std::optional<std::uint32_t>(0640));
  }
  o.server.send_packet(FakeServer::status(stat.id, Status::NoSuchFile));
  o.server.send_packet(FakeServer::handle(open.id, "H1"));
  auto made = free.get();
  // A missing file is the expected answer for a free path, so the stat error is handed over next
  // to the new file and does not fail the call.
  EXPECT_TRUE(!made.stat && made.stat.error().is(Status::NoSuchFile));
  ASSERT_TRUE(made.created);
  // The new file belongs to the caller, who closes it like any other writer.
  auto closing = std::async(std::launch::async, [&] { return made.created->close(); });
  auto close = o.server.next().value();
  EXPECT_EQ(close.type, codec::kClose);
  EXPECT_EQ(close.first_string(), "H1");
  o.server.send_packet(FakeServer::status(close.id, Status::Ok));
  EXPECT_TRUE(closing.get());

  // The stat finds a file and the create is refused: nothing more is asked.
  auto taken = std::async(std::launch::async, [&] { return o.client->stat_or_create_new("/old", mode); });
  stat = o.server.next().value();
  open = o.server.next().value();
  sftp::Attrs found;
  found.size = 3;
  o.server.send_packet(FakeServer::attrs(stat.id, found));
  o.server.send_packet(FakeServer::status(open.id, Status::Failure));
  auto seen = taken.get();
  ASSERT_TRUE(seen.stat);
  EXPECT_EQ(seen.stat->size, std::optional<std::uint64_t>(3));
  // The refusal of the create is not reported by itself; the stat result already says that the
  // path is taken.
  EXPECT_FALSE(seen.created);
  EXPECT_FALSE(o.server.next(100ms));

  // The file went between the two: the one just made is closed and removed.
  auto raced = std::async(std::launch::async, [&] { return o.client->stat_or_create_new("/gone", mode); });
  stat = o.server.next().value();
  open = o.server.next().value();
  o.server.send_packet(FakeServer::attrs(stat.id, found));
  o.server.send_packet(FakeServer::handle(open.id, "H2"));
  // The handle is closed before the file is removed, and each step is answered here before the
  // next is read.
  close = o.server.next().value();
  EXPECT_EQ(close.type, codec::kClose);
  EXPECT_EQ(close.first_string(), "H2");
  o.server.send_packet(FakeServer::status(close.id, Status::Ok));
  auto remove = o.server.next().value();
  // Removing the file is right only because the exclusive create proved it to be this call's own;
  // a file that was there before would have made the create fail.
  EXPECT_EQ(remove.type, codec::kRemove);
  EXPECT_EQ(remove.first_string(), "/gone");
  o.server.send_packet(FakeServer::status(remove.id, Status::Ok));
  // The caller sees the same result as for a path that is taken, a stat and no new file, so it
  // needs no separate handling of the race.
  auto undone = raced.get();
  EXPECT_TRUE(undone.stat);
  EXPECT_FALSE(undone.created);
}
}  // namespace
}  // namespace orv_ssh::testing
