/*
 * Checks the framing, HTTP, credit and checksum helpers directly, then drives a live server
 * through raw loopback sockets. The server fixture builds on the file fixture, which lays out the
 * folder to serve, and plugs in callbacks that echo a command, park it or leave it unanswered. A
 * parked command's responder passes through a queue guarded by a mutex to the test, which then
 * streams through it. Clients write hand-built masked frames and cut the replies out of one byte
 * buffer, so the handshake reply must be read before the first frame. Writes that may wait for
 * credit run on a thread of their own while the test reads.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "credit_gate.hpp"
#include "http.hpp"
#include "server.hpp"
#include "test_stream.hpp"
#include "websocket.hpp"
#include "test_support/scratch.hpp"

namespace {

namespace fs = std::filesystem;
using harness::ws::Decoder;
using harness::ws::Opcode;
using namespace std::chrono_literals;

// Long enough for a machine that is several times slower than usual.
constexpr auto kLimit = 30s;

// A client frame: masked, as browsers send them.
std::string client_frame(std::uint8_t first_byte, std::string_view payload) {
  // The key of the standard's masked "Hello", so client_frame(0x81, "Hello") yields the very bytes
  // spelled out in the one-byte-at-a-time test: 'H' 0x48 ^ 0x37 = 0x7f.
  const std::uint8_t mask[4] = {0x37, 0xfa, 0x21, 0x3d};
  std::string out;
  out.push_back(static_cast<char>(first_byte));
  // Bit 0x80 of the second byte says that a mask follows. The other seven bits hold a length up to
  // 125, or 126 or 127 to announce a big-endian length of two or eight bytes: 300 bytes become
  // 0xFE 0x01 0x2C.
  if (payload.size() < 126) {
    out.push_back(static_cast<char>(0x80 | payload.size()));
  } else if (payload.size() <= 0xFFFF) {
    out.push_back(static_cast<char>(0x80 | 126));
    out.push_back(static_cast<char>(payload.size() >> 8));
    out.push_back(static_cast<char>(payload.size() & 0xFF));
  } else {
    out.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((payload.size() >> shift) & 0xFF));
  }
  for (auto b : mask) out.push_back(static_cast<char>(b));
  // The mask index counts from the start of this payload, so it begins at 0 again in each frame,
  // fragments included.
  for (std::size_t i = 0; i < payload.size(); ++i) {
    out.push_back(static_cast<char>(static_cast<std::uint8_t>(payload[i]) ^ mask[i % 4]));
  }
  return out;
}

TEST(HarnessWebSocket, AcceptKeyOfTheStandardsExample) {
  // The key is the one upgrade_request() sends, so the socket test can expect the same accept
  // value from a live handshake.
  EXPECT_EQ(harness::ws::accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(HarnessWebSocket, DecodesTheStandardsMaskedHelloOneByteAtATime) {
  const unsigned char wire[] = {0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58};
  Decoder decoder(1024);
  // Stops one byte short of the end. Each shorter prefix must yield nothing, whether the cut falls
  // in the length, the mask or the payload.
  for (std::size_t i = 0; i + 1 < sizeof wire; ++i) {
    decoder.push(std::string_view(reinterpret_cast<const char*>(wire + i), 1));
    EXPECT_FALSE(decoder.next()) << "complete after " << i + 1 << " bytes";
  }
  decoder.push(std::string_view(reinterpret_cast<const char*>(wire + sizeof wire - 1), 1));
  const auto message = decoder.next();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->opcode, Opcode::Text);
  EXPECT_EQ(message->payload, "Hello");
}

TEST(HarnessWebSocket, JoinsFragmentsAndLetsAControlFrameThrough) {
  Decoder decoder(1024);
  // The ping is pushed second but must come out first: the text is complete only with the third
  // frame, while a control frame is a whole message by itself.
  decoder.push(client_frame(0x01, "Hel"));   // text, not final
  decoder.push(client_frame(0x89, "ping"));  // ping between the fragments
  decoder.push(client_frame(0x80, "lo"));    // final continuation
  const auto ping = decoder.next();
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->opcode, Opcode::Ping);
  EXPECT_EQ(ping->payload, "ping");
  const auto text = decoder.next();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->opcode, Opcode::Text);
  EXPECT_EQ(text->payload, "Hello");
  EXPECT_FALSE(decoder.failed());
}

TEST(HarnessWebSocket, ReadsA16BitLength) {
  // 300 lies above 125, so client_frame() takes the two-byte length, and below the decoder's limit
  // of 1024.
  const std::string payload(300, 'x');
  Decoder decoder(1024);
  decoder.push(client_frame(0x81, payload));
  const auto message = decoder.next();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->payload, payload);
}

TEST(HarnessWebSocket, RefusesWhatTheProtocolForbids) {
  struct Case {
    const char* what;
    std::string bytes;
    std::uint16_t code;
  };
  // The first byte makes most of these faults: 0xC1 sets a reserved bit on a final text, 0x83
  // carries opcode 3, 0x09 is a ping without the final bit, and 0x80 continues a message that was
  // never begun.
  const Case cases[] = {
      {"unmasked frame", std::string("\x81\x02hi", 4), harness::ws::kProtocolError},
      {"reserved bit", client_frame(0xC1, "hi"), harness::ws::kProtocolError},
      {"unknown opcode", client_frame(0x83, "hi"), harness::ws::kProtocolError},
      {"fragmented ping", client_frame(0x09, "hi"), harness::ws::kProtocolError},
      {"continuation first", client_frame(0x80, "hi"), harness::ws::kProtocolError},
      {"text inside a fragmented text", client_frame(0x01, "a") + client_frame(0x81, "b"),
       harness::ws::kProtocolError},
      {"message over the limit", client_frame(0x81, std::string(200, 'x')), harness::ws::kTooBig},
      {"fragments over the limit", client_frame(0x01, std::string(100, 'x')) + client_frame(0x80, std::string(100, 'x')),
       harness::ws::kTooBig},
  };
  for (const auto& c : cases) {
    // With a limit of 150 the single frame of 200 bytes is too big, while the fragments of 100
    // each fit and only their sum of 200 does not. The limit thus has to hold for the joined
    // message.
    Decoder decoder(150);
    decoder.push(c.bytes);
    EXPECT_FALSE(decoder.next()) << c.what;
    EXPECT_EQ(decoder.failed(), c.code) << c.what;
    // A fault is final: even a well-formed frame pushed afterwards must not come out.
    decoder.push(client_frame(0x81, "later"));
    EXPECT_FALSE(decoder.next()) << c.what << ": nothing after a fault";
  }
}

TEST(HarnessWebSocket, ServerFramesUseTheShortestLength) {
  EXPECT_EQ(harness::ws::frame(Opcode::Text, "hi"), std::string("\x81\x02hi", 4));
  // 65535 is the last size that fits the two-byte length (0x7e is 126) and 65536 the first that
  // needs eight bytes (0x7f is 127).
  const auto medium = harness::ws::frame(Opcode::Text, std::string(65535, 'x'));
  EXPECT_EQ(medium.substr(0, 4), std::string("\x81\x7e\xff\xff", 4));
  const auto large = harness::ws::frame(Opcode::Binary, std::string(65536, 'x'));
  // The explicit count of 10 keeps the zero bytes; without it the expected string would end at the
  // first one.
  EXPECT_EQ(large.substr(0, 10), std::string("\x82\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10));
  // The close code travels as two big-endian bytes: 1000 is 0x03e8.
  EXPECT_EQ(harness::ws::close_frame(1000), std::string("\x88\x02\x03\xe8", 4));
}

// Lays out a folder to serve with a file beside it that must stay out of reach, so a test can tell
// a path that was refused from one that merely does not exist.
class HarnessFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path();
    fs::create_directories(root_ / "site" / "assets");
    write(root_ / "site" / "index.html", "<!doctype html><title>page</title>");
    write(root_ / "site" / "assets" / "app.js", "console.log(1)");
    write(root_ / "secret.txt", "secret");
    // By its path the link lies inside the served folder, and only following it shows that it ends
    // outside. Checks on the text of a path alone would let it through.
    fs::create_symlink(root_ / "secret.txt", root_ / "site" / "leak.txt");
  }

  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // next step runs.
  static void write(const fs::path& file, std::string_view text) { std::ofstream(file) << text; }
  fs::path site() const { return root_ / "site"; }

  test_support::ScratchDir dir_;
  fs::path root_;
};

TEST_F(HarnessFiles, ResolvesOnlyFilesInsideTheFolder) {
  // resolve_file() returns canonical paths, so the expected ones need a canonical base too, in
  // case the scratch folder is itself reached through a link.
  const auto base = fs::canonical(site());
  EXPECT_EQ(harness::http::resolve_file(site(), "/"), base / "index.html");
  EXPECT_EQ(harness::http::resolve_file(site(), "/index.html"), base / "index.html");
  EXPECT_EQ(harness::http::resolve_file(site(), "/assets/app%2Ejs"), base / "assets" / "app.js");
  // Covers dot segments in plain and escaped form, a slash that appears only after decoding, a
  // link that leads out, a folder, a missing file, a backslash, a zero byte, broken escapes and a
  // path without its leading slash. "/assets/./app.js" is refused although it would name a real
  // file.
  for (const char* path : {"/../secret.txt", "/%2e%2e/secret.txt", "/assets/..%2F..%2Fsecret.txt", "/assets/./app.js",
                           "/leak.txt", "/assets", "/missing.js", "/assets%5capp.js", "/index.html%00", "/%zz",
                           "/%2", "relative"}) {
    EXPECT_FALSE(harness::http::resolve_file(site(), path)) << path;
  }
}

TEST(HarnessHttp, ReadsTheHeadAndFindsTheToken) {
  // The text stops after the last header's value, without the blank line that ends a head on the
  // wire.
  const auto request = harness::http::parse_head(
      "GET /index.html?harness=4000&token=abc%2Bdef HTTP/1.1\r\nHost: 127.0.0.1:4000\r\n"
      "Cookie: other=1; vh_harness=zzz\r\nConnection: keep-alive, Upgrade\r\nUpgrade: WebSocket");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method, "GET");
  EXPECT_EQ(request->path, "/index.html");
  // The token holds a plus sign and therefore travels as %2B; a bare '+' in a query would decode
  // to a space.
  EXPECT_EQ(harness::http::query_param(request->query, "token"), "abc+def");
  EXPECT_EQ(harness::http::cookie(*request, "vh_harness"), "zzz");
  // Query and cookie carry different tokens here, and either one is enough. A shorter prefix of
  // the token is not, and an empty expected token matches nothing.
  EXPECT_TRUE(harness::http::carries_token(*request, "abc+def"));
  EXPECT_TRUE(harness::http::carries_token(*request, "zzz"));
  EXPECT_FALSE(harness::http::carries_token(*request, "abc+de"));
  EXPECT_FALSE(harness::http::carries_token(*request, ""));
  EXPECT_TRUE(harness::http::is_websocket_upgrade(*request));
  EXPECT_TRUE(harness::http::loopback_host(*request, 4000));
  // The port is part of the comparison, so the right address with another port is refused.
  EXPECT_FALSE(harness::http::loopback_host(*request, 4001));
  for (const char* bad : {"GET index.html HTTP/1.1", "GET / HTTP/2", "GET /\r\nNoColon", "GARBAGE"}) {
    EXPECT_FALSE(harness::http::parse_head(bad)) << bad;
  }
}

// A blocking loopback client, enough to talk to the server byte by byte.
class Client {
 public:
  explicit Client(unsigned short port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // Bounds each read on its own, so a silent server ends in a failed expectation instead of a
    // hanging test. The limit does not cover a whole exchange of several reads.
    timeval limit{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~Client() { ::close(fd_); }

  bool connected() const { return connected_; }
  // ASSERT_EQ can stand only in a function that returns void, and a failure leaves just this
  // function; the calling test runs on.
  void send(std::string_view bytes) { ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }

  // Until the server closes (or 30 s pass).
  std::string read_all() {
    // Reads past pending_, so bytes left there by read_until() or read_frame() would be missing
    // from the result. Meant for a fresh client whose request ends with the server closing.
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    return out;
  }
  // Until the text holds `end`.
  std::string read_until(std::string_view end) {
    char buffer[4096];
    // Searches the whole buffer after each read, so an end mark split between two reads is still
    // found.
    while (pending_.find(end) == std::string::npos) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
    const auto at = pending_.find(end);
    // On a close or timeout the caller gets what did arrive, which makes its failed expectation
    // readable, and the buffer is left empty.
    if (at == std::string::npos) return std::exchange(pending_, {});
    std::string out = pending_.substr(0, at + end.size());
    // What follows the mark stays buffered. A frame that came in the same read as the handshake
    // reply is thus there for read_frame().
    pending_.erase(0, at + end.size());
    return out;
  }
  // One unfragmented server frame; {0, ""} once the server closed.
  std::pair<std::uint8_t, std::string> read_frame() {
    // Tries to cut one whole frame from the buffer and reads more only when that fails, so several
    // frames that arrive together are handed out one per call.
    while (true) {
      if (pending_.size() >= 2) {
        // Assumes an unmasked frame: the mask bit is dropped and no key is skipped before the
        // payload.
        std::size_t length = static_cast<std::uint8_t>(pending_[1]) & 0x7F;
        std::size_t at = 2;
        const std::size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
        // Until the extra bytes are here, length still holds the marker 126 or 127 and must not be
        // taken for a size.
        const bool have_length = pending_.size() >= at + extra;
        if (extra && have_length) {
          length = 0;
          // Big-endian: 0x7e 0xff 0xff gives 65535, with the payload starting at offset 4.
          for (std::size_t i = 0; i < extra; ++i) length = (length << 8) | static_cast<std::uint8_t>(pending_[at + i]);
          at += extra;
        }
        if (have_length && pending_.size() >= at + length) {
          const auto first = static_cast<std::uint8_t>(pending_[0]);
          std::string payload = pending_.substr(at, length);
          pending_.erase(0, at + length);
          return {first, payload};
        }
      }
      char buffer[4096];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      // A close and a timeout look alike to the caller. A first byte of 0 cannot be mistaken for
      // an unfragmented frame, as that has the final bit 0x80 set.
      if (n <= 0) return {0, {}};
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  bool connected_ = false;
  // Bytes received but not yet handed out, shared by read_until() and read_frame().
  std::string pending_;
};

// Runs a server on the folder of the base fixture, with callbacks standing in for an application.
// They share the counter, the page loads and the held responders with the test thread, hence the
// atomic and the mutex.
class HarnessServer : public HarnessFiles {
 protected:
  void SetUp() override {
    // Has to come first: site() is built from root_, which the base sets.
    HarnessFiles::SetUp();
    server_ = std::make_unique<harness::Server>(harness::ServerOptions{
        .root = site(),
        .token = "t0ken",
        .on_command = [this](std::string window, std::string command, std::string body,
                             std::shared_ptr<varnhelm::Responder> responder) {
          // Counts what reaches a callback, so a test can show that refused input ran nothing.
          ++commands_;
          if (command == "hold") {
            {
              std::lock_guard lock(held_mu_);
              // Storing the responder keeps it alive after the callback returns, which leaves the
              // command open until a test answers it through take_held().
              held_.push_back(std::move(responder));
            }
            held_cv_.notify_all();
            return;
          }
          // Returning lets go of this callback's responder without a reply, the case for which a
          // test expects status 500.
          if (command == "drop") return;
          if (command == "whoami") {
            // Dumped as a JSON string, so the body is "main" with its quotes and the reader has to
            // parse it once more.
            responder->reply(200, nlohmann::json(window).dump());
            return;
          }
          responder->reply(200, nlohmann::json{{"command", command}, {"payload", nlohmann::json::parse(body)}}.dump());
        },
        .on_bytes =
            [this](std::string, std::string command, std::vector<std::pair<std::string, std::string>> headers,
                   std::string body, std::shared_ptr<varnhelm::Responder> responder) {
              ++commands_;
              nlohmann::json named = nlohmann::json::object();
              for (const auto& [name, value] : headers) named[name] = value;
              nlohmann::json bytes = nlohmann::json::array();
              // Bytes go back as numbers, since a raw 0xff would not be valid text in JSON. The
              // unsigned loop variable keeps it at 255 rather than -1.
              for (unsigned char c : body) bytes.push_back(c);
              responder->reply(200, nlohmann::json{{"command", command}, {"headers", named}, {"body", bytes}}.dump());
            },
        .on_page_load =
            [this](std::string window) {
              std::lock_guard lock(held_mu_);
              page_loads_.push_back(std::move(window));
            },
    });
    // The port is known only now, and the requests need it both to connect and for their Host
    // header.
    port_ = server_->start();
    ASSERT_NE(port_, 0);
  }
  void TearDown() override {
    // The callbacks use members declared after server_, which are destroyed before it, so the
    // server has to be stopped while the fixture is still whole. One test stops it earlier itself,
    // so this can be the second call.
    server_->stop();
    HarnessFiles::TearDown();
  }

  std::string get(std::string_view target, std::string_view extra_headers = "") {
    Client client(port_);
    EXPECT_TRUE(client.connected());
    // Each extra header must bring its own line end, because the blank line that closes the head
    // follows at once.
    client.send(fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}\r\n", target, port_, extra_headers));
    return client.read_all();
  }
  // The query is pasted in as given and must bring its own question mark.
  std::string upgrade_request(std::string_view query) const {
    return fmt::format("GET /__ipc{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
                       query, port_);
  }

  // The responder of the next "hold" command.
  std::shared_ptr<varnhelm::Responder> take_held() {
    std::unique_lock lock(held_mu_);
    // The condition is tested before waiting, so a command that was parked before this call is
    // found too. After kLimit without one the result is null.
    if (!held_cv_.wait_for(lock, kLimit, [this] { return !held_.empty(); })) return nullptr;
    auto responder = std::move(held_.front());
    held_.pop_front();
    return responder;
  }

  // A client whose socket is open.
  std::unique_ptr<Client> open_socket() {
    auto client = std::make_unique<Client>(port_);
    client->send(upgrade_request("?token=t0ken"));
    // Consumes the whole reply head, so the caller's first read_frame() starts at a frame
    // boundary. Without a window in the query the socket belongs to "main".
    EXPECT_TRUE(client->read_until("\r\n\r\n").starts_with("HTTP/1.1 101"));
    return client;
  }

  std::unique_ptr<harness::Server> server_;
  unsigned short port_ = 0;
  std::atomic<int> commands_{0};
  std::vector<std::string> page_loads() {
    // Returns a copy taken under the lock, so a test can compare it while the server goes on
    // adding.
    std::lock_guard lock(held_mu_);
    return page_loads_;
  }
  std::vector<std::string> page_loads_;  // the windows, under held_mu_
  std::mutex held_mu_;
  std::condition_variable held_cv_;
  std::deque<std::shared_ptr<varnhelm::Responder>> held_;
};

TEST_F(HarnessServer, ServesThePageOnlyWithTheToken) {
  EXPECT_TRUE(get("/index.html").starts_with("HTTP/1.1 403"));
  EXPECT_TRUE(get("/index.html?token=wrong").starts_with("HTTP/1.1 403"));
  // A refused page must not be reported as loaded.
  EXPECT_TRUE(page_loads().empty());

  const auto page = get("/index.html?harness=1&token=t0ken");
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200")) << page;
  EXPECT_NE(page.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(page.find("Set-Cookie: vh_harness=t0ken; Path=/; HttpOnly; SameSite=Strict\r\n"), std::string::npos);
  EXPECT_TRUE(page.ends_with("<!doctype html><title>page</title>"));
  // An address that names no window counts as "main".
  EXPECT_EQ(page_loads(), std::vector<std::string>{"main"});

  // The page's own assets come with the cookie alone.
  const auto script = get("/assets/app.js", "Cookie: vh_harness=t0ken\r\n");
  EXPECT_TRUE(script.starts_with("HTTP/1.1 200")) << script;
  EXPECT_NE(script.find("text/javascript"), std::string::npos);
  // The token is right here, so the 404 comes from the path alone.
  EXPECT_TRUE(get("/../secret.txt?token=t0ken").starts_with("HTTP/1.1 404"));

  // Another host name (a rebinding page) is refused even with the token.
  Client client(port_);
  client.send("GET /index.html?token=t0ken HTTP/1.1\r\nHost: attacker.example:80\r\n\r\n");
  EXPECT_TRUE(client.read_all().starts_with("HTTP/1.1 403"));
}

TEST_F(HarnessServer, RefusesASocketWithoutTheToken) {
  Client client(port_);
  client.send(upgrade_request("?token=nope"));
  EXPECT_TRUE(client.read_all().starts_with("HTTP/1.1 403"));
  // The refusal must come before any command could run.
  EXPECT_EQ(commands_, 0);
}

TEST_F(HarnessServer, CarriesCommandsAndEventsOverTheSocket) {
  Client client(port_);
  client.send(upgrade_request("?token=t0ken"));
  const auto head = client.read_until("\r\n\r\n");
  EXPECT_TRUE(head.starts_with("HTTP/1.1 101")) << head;
  EXPECT_NE(head.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos);

  client.send(client_frame(0x81, R"({"id":7,"command":"ipc","payload":{"channel":"x:y","args":[1]}})"));
  auto [first, text] = client.read_frame();
  EXPECT_EQ(first, 0x81);
  const auto answer = nlohmann::json::parse(text);
  EXPECT_EQ(answer["id"], 7);
  EXPECT_EQ(answer["status"], 200);
  // The answer's body is a string that itself holds JSON, hence the second parse.
  EXPECT_EQ(nlohmann::json::parse(answer["body"].get<std::string>()),
            (nlohmann::json{{"command", "ipc"}, {"payload", {{"channel", "x:y"}, {"args", {1}}}}}));

  server_->broadcast(R"({"event":"servers:changed","args":[],"target":null})");
  std::tie(first, text) = client.read_frame();
  EXPECT_EQ(text, R"({"event":"servers:changed","args":[],"target":null})");

  client.send(client_frame(0x89, "beat"));
  std::tie(first, text) = client.read_frame();
  // 0x8A is a final pong, and it must return the ping's own payload.
  EXPECT_EQ(first, 0x8A);
  EXPECT_EQ(text, "beat");

  // A message that is not a command ends the socket with "unsupported data".
  client.send(client_frame(0x81, "not json"));
  std::tie(first, text) = client.read_frame();
  EXPECT_EQ(first, 0x88);
  // 0x03eb is close code 1003.
  EXPECT_EQ(text, std::string("\x03\xeb", 2));
  // Only the first message reached a callback; the ping and the broken text did not.
  EXPECT_EQ(commands_, 1);
}

TEST_F(HarnessServer, APageIsTheWindowItsAddressNames) {
  EXPECT_TRUE(get("/index.html?token=t0ken&window=w-0a1b2c3d").starts_with("HTTP/1.1 200"));
  // The escape decodes to "a b", which is no acceptable window name. An empty name is refused as
  // well, unlike a missing one, which means "main".
  EXPECT_TRUE(get("/index.html?token=t0ken&window=a%20b").starts_with("HTTP/1.1 400"));
  EXPECT_TRUE(get("/index.html?token=t0ken&window=").starts_with("HTTP/1.1 400"));
  // The two refused addresses left no page load behind.
  EXPECT_EQ(page_loads(), std::vector<std::string>{"w-0a1b2c3d"});

  auto main_page = open_socket();
  auto other = std::make_unique<Client>(port_);
  other->send(upgrade_request("?token=t0ken&window=w-0a1b2c3d"));
  ASSERT_TRUE(other->read_until("\r\n\r\n").starts_with("HTTP/1.1 101"));
  const auto whoami = [](Client& client) {
    client.send(client_frame(0x81, R"({"id":1,"command":"whoami"})"));
    // Parses twice: first the answer, then the JSON string in its body.
    return nlohmann::json::parse(nlohmann::json::parse(client.read_frame().second)["body"].get<std::string>());
  };
  EXPECT_EQ(whoami(*main_page), "main");
  EXPECT_EQ(whoami(*other), "w-0a1b2c3d");

  // An event to one window reaches its pages only; one to all reaches both,
  // so the main page's next frame is the second event.
  server_->send_to("w-0a1b2c3d", "to-other");
  server_->broadcast("to-all");
  EXPECT_EQ(other->read_frame().second, "to-other");
  EXPECT_EQ(other->read_frame().second, "to-all");
  EXPECT_EQ(main_page->read_frame().second, "to-all");
}

// A binary command message: id, head length, head, body.
std::string bytes_command(std::uint32_t id, std::string_view head, std::string_view body) {
  std::string out;
  // Both numbers are four bytes, big-endian. Id 9 is 00 00 00 09, followed by the head's size in
  // the same form, so the head starts at offset 8.
  for (std::uint32_t v : {id, static_cast<std::uint32_t>(head.size())}) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
  }
  return out.append(head).append(body);
}

TEST_F(HarnessServer, CarriesARawByteCommandAsABinaryMessage) {
  auto client = open_socket();
  // The count of 3 is needed because the body starts with a zero byte.
  const std::string body("\x00\xff\x07", 3);
  client->send(client_frame(0x82, bytes_command(9, R"({"command":"remote_send","headers":{"X-Remote-Session":"s1"}})", body)));
  const auto [first, text] = client->read_frame();
  EXPECT_EQ(first, 0x81);
  const auto answer = nlohmann::json::parse(text);
  EXPECT_EQ(answer["id"], 9);
  EXPECT_EQ(answer["status"], 200);
  // The header name comes back in lower case although it was sent as X-Remote-Session, and the
  // body returns byte for byte. The answer is a text frame even though the command was binary.
  EXPECT_EQ(nlohmann::json::parse(answer["body"].get<std::string>()),
            (nlohmann::json{{"command", "remote_send"}, {"headers", {{"x-remote-session", "s1"}}}, {"body", {0, 255, 7}}}));
}

TEST_F(HarnessServer, AMalformedBinaryCommandEndsTheSocket) {
  // In turn: six bytes, too short for the two numbers; a head that is no object; a header value
  // that is no string; and a head cut off, where 15 bytes are announced but 12 - 8 = 4 follow.
  // Each needs a new socket, as each ends its own.
  for (const std::string& bad : {std::string("\x00\x00\x00\x01\x00\x00", 6), bytes_command(1, "[1]", "x"),
                                 bytes_command(1, R"({"command":"a","headers":{"h":1}})", ""),
                                 bytes_command(1, R"({"command":"a"})", "").substr(0, 12)}) {
    auto client = open_socket();
    client->send(client_frame(0x82, bad));
    const auto [first, text] = client->read_frame();
    EXPECT_EQ(first, 0x88);
    EXPECT_EQ(text, std::string("\x03\xeb", 2));
  }
  EXPECT_EQ(commands_, 0);
}

// A writer that is held at the window has sent at least this much: its next
// frame did not fit.
constexpr std::size_t kHeldAt = harness::kStreamWindow - 64 * 1024 + 1;

// Reads binary frames of `stream` until `n` bytes came, failing on anything else.
void read_stream_bytes(Client& client, std::uint32_t stream, std::size_t n, std::string& into) {
  // Appends whole frames, so the result may run past n. Callers go on from into.size(), and asking
  // for one byte more than they hold reads exactly one further frame that carries data.
  while (into.size() < n) {
    const auto [first, payload] = client.read_frame();
    ASSERT_EQ(first, 0x82) << "after " << into.size() << " bytes: " << payload.substr(0, 80);
    ASSERT_GE(payload.size(), 4u);
    // Each byte is made unsigned before widening; a plain char from 0x80 up could turn negative
    // and spill ones into the higher bits.
    const std::uint32_t number = (std::uint32_t{static_cast<std::uint8_t>(payload[0])} << 24) |
                                 (std::uint32_t{static_cast<std::uint8_t>(payload[1])} << 16) |
                                 (std::uint32_t{static_cast<std::uint8_t>(payload[2])} << 8) |
                                 static_cast<std::uint8_t>(payload[3]);
    ASSERT_EQ(number, stream);
    // The four bytes of the stream number do not count towards the frame's 64 KiB of data.
    ASSERT_LE(payload.size() - 4, 64u * 1024) << "frames stay small";
    into.append(payload, 4);
  }
}

nlohmann::json read_json(Client& client) {
  const auto [first, text] = client.read_frame();
  EXPECT_EQ(first, 0x81) << text.substr(0, 80);
  // With exceptions off, bad text gives a discarded value instead of throwing out of the test.
  return nlohmann::json::parse(text, nullptr, false);
}

std::string pattern(std::size_t n) {
  std::string out(n, '\0');
  // The second term breaks the period of 256 that i * 7 alone would have. Bytes 64 KiB apart
  // differ by 5 or 6, so swapped or repeated frames show up in the comparison.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return out;
}

TEST(HarnessCreditGate, HoldsAWriterAtTheWindowUntilCreditOrCancel) {
  harness::CreditGate gate(100);
  EXPECT_TRUE(gate.acquire(60));
  // Filling the window exactly is allowed: 60 + 40 = 100.
  EXPECT_TRUE(gate.acquire(40));
  EXPECT_EQ(gate.outstanding(), 100u);
  auto blocked = std::async(std::launch::async, [&] { return gate.acquire(30); });
  // Leaves 80 out, and 80 + 30 = 110 is over 100. The next grant makes it 70, and 70 + 30 = 100
  // fits.
  gate.grant(20);  // not yet room for 30
  EXPECT_EQ(blocked.wait_for(0s), std::future_status::timeout);
  gate.grant(10);
  ASSERT_EQ(blocked.wait_for(kLimit), std::future_status::ready);
  EXPECT_TRUE(blocked.get());
  EXPECT_EQ(gate.outstanding(), 100u);
  // Excess credit must stop at zero; an unsigned count that went below it would wrap to a huge one
  // and block each later writer.
  gate.grant(1000);  // more than is out
  EXPECT_EQ(gate.outstanding(), 0u);

  EXPECT_TRUE(gate.acquire(100));
  auto cancelled = std::async(std::launch::async, [&] { return gate.acquire(1); });
  // The writer may be waiting already or may call acquire() only after this; it has to fail either
  // way.
  gate.cancel();
  ASSERT_EQ(cancelled.wait_for(kLimit), std::future_status::ready);
  EXPECT_FALSE(cancelled.get());
  EXPECT_FALSE(gate.acquire(0)) << "a cancelled gate stays shut";
}

TEST(HarnessTestStream, ChecksumIsFnv1a) {
  EXPECT_EQ(harness::fnv1a(""), 0x811c9dc5u);
  EXPECT_EQ(harness::fnv1a("a"), 0xe40c292cu);
  EXPECT_EQ(harness::fnv1a("foobar"), 0xbf9cf968u);
  // Passing the checksum so far as the second argument continues it, so data can be summed piece
  // by piece.
  EXPECT_EQ(harness::fnv1a("bar", harness::fnv1a("foo")), harness::fnv1a("foobar"));
}

TEST_F(HarnessServer, StreamsBytesInOrderWithinTheWindowAndEndsAfterThem) {
  auto client = open_socket();
  client->send(client_frame(0x81, R"({"id":4,"command":"hold","payload":null})"));
  auto responder = take_held();
  ASSERT_TRUE(responder);
  // More than three windows of data, so the transfer cannot finish unless credit is given again
  // and again.
  const std::string data = pattern(3 * harness::kStreamWindow + 12345);
  // write() blocks when the window is full, so it needs a thread of its own while this one reads
  // and grants credit.
  auto writer = std::async(std::launch::async, [&] {
    auto stream = responder->stream("application/octet-stream");
    // Sizes around the frame size, and one write larger than the window.
    for (std::size_t at = 0, i = 0; at < data.size(); ++i) {
      const std::size_t sizes[] = {1, 65535, 65536, 65537, 2 * harness::kStreamWindow, 4};
      const std::size_t n = std::min(sizes[i % std::size(sizes)], data.size() - at);
      if (!stream->write(std::string_view(data).substr(at, n))) return false;
      at += n;
    }
    stream->close();
    return true;
  });

  // The announcement comes before any data and gives the number that marks the stream's frames and
  // its credit messages.
  const auto announcement = read_json(*client);
  EXPECT_EQ(announcement["id"], 4);
  EXPECT_EQ(announcement["status"], 200);
  EXPECT_EQ(announcement["type"], "application/octet-stream");
  EXPECT_EQ(announcement["window"], harness::kStreamWindow);
  const auto number = announcement["stream"].get<std::uint32_t>();

  // Without credit the writer stops at the window: the pong that answers a
  // later ping comes before any further stream byte.
  std::string got;
  // A held writer has a next frame of at most 64 KiB that no longer fits, so at least the window
  // minus 64 KiB plus one byte must arrive without any credit.
  read_stream_bytes(*client, number, kHeldAt, got);
  client->send(client_frame(0x89, "after"));
  auto [first, text] = client->read_frame();
  EXPECT_EQ(first, 0x8A) << "the writer ran past the window";
  EXPECT_LE(got.size(), harness::kStreamWindow);
  EXPECT_EQ(writer.wait_for(0s), std::future_status::timeout);

  // Crediting what arrived lets the rest go.
  std::size_t credited = 0;
  while (got.size() < data.size()) {
    // Credit is the amount received since the last grant, not a running total.
    client->send(client_frame(0x81, fmt::format(R"({{"stream":{},"credit":{}}})", number, got.size() - credited)));
    credited = got.size();
    // Asks for one byte more than is here, so credit is returned frame by frame.
    read_stream_bytes(*client, number, got.size() + 1, got);
  }
  ASSERT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data) << "the bytes arrive in order";
  // The end message must follow the last data byte; an earlier one would have failed the frame
  // check in read_stream_bytes().
  const auto end = read_json(*client);
  EXPECT_EQ(end, (nlohmann::json{{"stream", number}, {"end", true}}));
  ASSERT_EQ(writer.wait_for(kLimit), std::future_status::ready);
  EXPECT_TRUE(writer.get());
}

TEST_F(HarnessServer, AStreamWriterFailsOnceThePageCancelsClosesOrTheServerStops) {
  enum class End { Cancel, SocketClose, ServerStop };
  // Stopping the server has to be the last round, since the others still open sockets on it.
  for (const End how : {End::Cancel, End::SocketClose, End::ServerStop}) {
    SCOPED_TRACE(static_cast<int>(how));
    auto client = open_socket();
    client->send(client_frame(0x81, R"({"id":1,"command":"hold","payload":null})"));
    auto responder = take_held();
    ASSERT_TRUE(responder);
    auto stream = responder->stream("application/octet-stream");
    ASSERT_TRUE(stream);
    // The command is already answered by the first stream, so a second request yields nothing.
    EXPECT_FALSE(responder->stream("application/octet-stream")) << "one answer only";
    const auto number = read_json(*client)["stream"].get<std::uint32_t>();
    // Two windows of data cannot leave without credit, so this write is still unfinished when the
    // stream is ended below.
    auto writer = std::async(std::launch::async, [&] { return stream->write(pattern(2 * harness::kStreamWindow)); });
    std::string got;
    read_stream_bytes(*client, number, kHeldAt, got);
    switch (how) {
      case End::Cancel:
        client->send(client_frame(0x81, fmt::format(R"({{"stream":{},"cancel":true}})", number)));
        break;
      // Destroying the client closes its socket, with no close frame sent first.
      case End::SocketClose: client.reset(); break;
      case End::ServerStop: server_->stop(); break;
    }
    ASSERT_EQ(writer.wait_for(kLimit), std::future_status::ready);
    EXPECT_FALSE(writer.get());
    EXPECT_FALSE(stream->write("x")) << "and stays failed";
    // Closing after a failure must not send an end message. In the cancel round that would show up
    // as a text frame ahead of the answer with id 2.
    stream->close();
    if (how == End::Cancel) {
      // No end for a cancelled stream; a later command is still answered.
      // Frames sent before the cancel may still be on the way.
      client->send(client_frame(0x81, R"({"id":2,"command":"echo","payload":1})"));
      auto [first, text] = client->read_frame();
      while (first == 0x82) std::tie(first, text) = client->read_frame();
      EXPECT_EQ(first, 0x81);
      EXPECT_EQ(nlohmann::json::parse(text, nullptr, false)["id"], 2);
    }
  }
}

TEST_F(HarnessServer, AnUnansweredCommandAnswers500AndBadStreamControlEndsTheSocket) {
  auto client = open_socket();
  client->send(client_frame(0x81, R"({"id":9,"command":"drop","payload":null})"));
  const auto answer = read_json(*client);
  EXPECT_EQ(answer["id"], 9);
  EXPECT_EQ(answer["status"], 500);
  // Credit for a stream that is gone is no fault; a malformed control is.
  client->send(client_frame(0x81, R"({"stream":77,"credit":5})"));
  client->send(client_frame(0x89, "still"));
  // The pong being the very next frame shows that the stray credit brought neither a close nor a
  // reply.
  auto [first, text] = client->read_frame();
  EXPECT_EQ(first, 0x8A);
  // In turn: credit and cancel together, a cancel that is no boolean, a negative number,
  // 4294967296, which is one more than 32 bits hold, and a message with neither action.
  for (const char* bad : {R"({"stream":77,"credit":5,"cancel":true})", R"({"stream":77,"cancel":"yes"})",
                          R"({"stream":-1,"credit":5})", R"({"stream":4294967296,"cancel":true})", R"({"stream":1})"}) {
    SCOPED_TRACE(bad);
    auto other = open_socket();
    other->send(client_frame(0x81, bad));
    std::tie(first, text) = other->read_frame();
    EXPECT_EQ(first, 0x88);
    EXPECT_EQ(text, std::string("\x03\xeb", 2));
  }
}

}  // namespace
