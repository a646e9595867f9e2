#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http.hpp"
#include "server.hpp"
#include "websocket.hpp"

namespace {

namespace fs = std::filesystem;
using harness::ws::Decoder;
using harness::ws::Opcode;

// A client frame: masked, as browsers send them.
std::string client_frame(std::uint8_t first_byte, std::string_view payload) {
  const std::uint8_t mask[4] = {0x37, 0xfa, 0x21, 0x3d};
  std::string out;
  out.push_back(static_cast<char>(first_byte));
  if (payload.size() < 126) {
    out.push_back(static_cast<char>(0x80 | payload.size()));
  } else {
    out.push_back(static_cast<char>(0x80 | 126));
    out.push_back(static_cast<char>(payload.size() >> 8));
    out.push_back(static_cast<char>(payload.size() & 0xFF));
  }
  for (auto b : mask) out.push_back(static_cast<char>(b));
  for (std::size_t i = 0; i < payload.size(); ++i) {
    out.push_back(static_cast<char>(static_cast<std::uint8_t>(payload[i]) ^ mask[i % 4]));
  }
  return out;
}

TEST(HarnessWebSocket, AcceptKeyOfTheStandardsExample) {
  EXPECT_EQ(harness::ws::accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(HarnessWebSocket, DecodesTheStandardsMaskedHelloOneByteAtATime) {
  const unsigned char wire[] = {0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58};
  Decoder decoder(1024);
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
    Decoder decoder(150);
    decoder.push(c.bytes);
    EXPECT_FALSE(decoder.next()) << c.what;
    EXPECT_EQ(decoder.failed(), c.code) << c.what;
    decoder.push(client_frame(0x81, "later"));
    EXPECT_FALSE(decoder.next()) << c.what << ": nothing after a fault";
  }
}

TEST(HarnessWebSocket, ServerFramesUseTheShortestLength) {
  EXPECT_EQ(harness::ws::frame(Opcode::Text, "hi"), std::string("\x81\x02hi", 4));
  const auto medium = harness::ws::frame(Opcode::Text, std::string(65535, 'x'));
  EXPECT_EQ(medium.substr(0, 4), std::string("\x81\x7e\xff\xff", 4));
  const auto large = harness::ws::frame(Opcode::Binary, std::string(65536, 'x'));
  EXPECT_EQ(large.substr(0, 10), std::string("\x82\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10));
  EXPECT_EQ(harness::ws::close_frame(1000), std::string("\x88\x02\x03\xe8", 4));
}

class HarnessFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("harness-test-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "site" / "assets");
    write(root_ / "site" / "index.html", "<!doctype html><title>page</title>");
    write(root_ / "site" / "assets" / "app.js", "console.log(1)");
    write(root_ / "secret.txt", "secret");
    fs::create_symlink(root_ / "secret.txt", root_ / "site" / "leak.txt");
  }
  void TearDown() override { fs::remove_all(root_); }

  static void write(const fs::path& file, std::string_view text) { std::ofstream(file) << text; }
  fs::path site() const { return root_ / "site"; }

  fs::path root_;
};

TEST_F(HarnessFiles, ResolvesOnlyFilesInsideTheFolder) {
  const auto base = fs::canonical(site());
  EXPECT_EQ(harness::http::resolve_file(site(), "/"), base / "index.html");
  EXPECT_EQ(harness::http::resolve_file(site(), "/index.html"), base / "index.html");
  EXPECT_EQ(harness::http::resolve_file(site(), "/assets/app%2Ejs"), base / "assets" / "app.js");
  for (const char* path : {"/../secret.txt", "/%2e%2e/secret.txt", "/assets/..%2F..%2Fsecret.txt", "/assets/./app.js",
                           "/leak.txt", "/assets", "/missing.js", "/assets%5capp.js", "/index.html%00", "/%zz",
                           "/%2", "relative"}) {
    EXPECT_FALSE(harness::http::resolve_file(site(), path)) << path;
  }
}

TEST(HarnessHttp, ReadsTheHeadAndFindsTheToken) {
  const auto request = harness::http::parse_head(
      "GET /index.html?harness=4000&token=abc%2Bdef HTTP/1.1\r\nHost: 127.0.0.1:4000\r\n"
      "Cookie: other=1; vh_harness=zzz\r\nConnection: keep-alive, Upgrade\r\nUpgrade: WebSocket");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method, "GET");
  EXPECT_EQ(request->path, "/index.html");
  EXPECT_EQ(harness::http::query_param(request->query, "token"), "abc+def");
  EXPECT_EQ(harness::http::cookie(*request, "vh_harness"), "zzz");
  EXPECT_TRUE(harness::http::carries_token(*request, "abc+def"));
  EXPECT_TRUE(harness::http::carries_token(*request, "zzz"));
  EXPECT_FALSE(harness::http::carries_token(*request, "abc+de"));
  EXPECT_FALSE(harness::http::carries_token(*request, ""));
  EXPECT_TRUE(harness::http::is_websocket_upgrade(*request));
  EXPECT_TRUE(harness::http::loopback_host(*request, 4000));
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
    timeval limit{2, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~Client() { ::close(fd_); }

  bool connected() const { return connected_; }
  void send(std::string_view bytes) { ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }

  // Until the server closes (or 2 s pass).
  std::string read_all() {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    return out;
  }
  // Until the text holds `end`.
  std::string read_until(std::string_view end) {
    char buffer[4096];
    while (pending_.find(end) == std::string::npos) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
    const auto at = pending_.find(end);
    if (at == std::string::npos) return std::exchange(pending_, {});
    std::string out = pending_.substr(0, at + end.size());
    pending_.erase(0, at + end.size());
    return out;
  }
  // One unfragmented server frame with a length below 65536.
  std::pair<std::uint8_t, std::string> read_frame() {
    while (true) {
      if (pending_.size() >= 2) {
        std::size_t length = static_cast<std::uint8_t>(pending_[1]) & 0x7F;
        std::size_t at = 2;
        if (length == 126 && pending_.size() >= 4) {
          length = (static_cast<std::size_t>(static_cast<std::uint8_t>(pending_[2])) << 8) |
                   static_cast<std::uint8_t>(pending_[3]);
          at = 4;
        }
        if (length != 126 && pending_.size() >= at + length) {
          const auto first = static_cast<std::uint8_t>(pending_[0]);
          std::string payload = pending_.substr(at, length);
          pending_.erase(0, at + length);
          return {first, payload};
        }
      }
      char buffer[4096];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return {0, {}};
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  bool connected_ = false;
  std::string pending_;
};

class HarnessServer : public HarnessFiles {
 protected:
  void SetUp() override {
    HarnessFiles::SetUp();
    server_ = std::make_unique<harness::Server>(harness::ServerOptions{
        .root = site(),
        .token = "t0ken",
        .on_command = [this](std::string command, std::string body, harness::ReplyFn reply) {
          ++commands_;
          reply(200, nlohmann::json{{"command", command}, {"payload", nlohmann::json::parse(body)}}.dump());
        },
        .on_page_load = [this] { ++page_loads_; },
    });
    port_ = server_->start();
    ASSERT_NE(port_, 0);
  }
  void TearDown() override {
    server_->stop();
    HarnessFiles::TearDown();
  }

  std::string get(std::string_view target, std::string_view extra_headers = "") {
    Client client(port_);
    EXPECT_TRUE(client.connected());
    client.send(fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}\r\n", target, port_, extra_headers));
    return client.read_all();
  }
  std::string upgrade_request(std::string_view query) const {
    return fmt::format("GET /__ipc{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
                       query, port_);
  }

  std::unique_ptr<harness::Server> server_;
  unsigned short port_ = 0;
  std::atomic<int> commands_{0};
  std::atomic<int> page_loads_{0};
};

TEST_F(HarnessServer, ServesThePageOnlyWithTheToken) {
  EXPECT_TRUE(get("/index.html").starts_with("HTTP/1.1 403"));
  EXPECT_TRUE(get("/index.html?token=wrong").starts_with("HTTP/1.1 403"));
  EXPECT_EQ(page_loads_, 0);

  const auto page = get("/index.html?harness=1&token=t0ken");
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200")) << page;
  EXPECT_NE(page.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(page.find("Set-Cookie: vh_harness=t0ken; Path=/; HttpOnly; SameSite=Strict\r\n"), std::string::npos);
  EXPECT_TRUE(page.ends_with("<!doctype html><title>page</title>"));
  EXPECT_EQ(page_loads_, 1);

  // The page's own assets come with the cookie alone.
  const auto script = get("/assets/app.js", "Cookie: vh_harness=t0ken\r\n");
  EXPECT_TRUE(script.starts_with("HTTP/1.1 200")) << script;
  EXPECT_NE(script.find("text/javascript"), std::string::npos);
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
  EXPECT_EQ(nlohmann::json::parse(answer["body"].get<std::string>()),
            (nlohmann::json{{"command", "ipc"}, {"payload", {{"channel", "x:y"}, {"args", {1}}}}}));

  server_->broadcast(R"({"event":"servers:changed","args":[],"target":null})");
  std::tie(first, text) = client.read_frame();
  EXPECT_EQ(text, R"({"event":"servers:changed","args":[],"target":null})");

  client.send(client_frame(0x89, "beat"));
  std::tie(first, text) = client.read_frame();
  EXPECT_EQ(first, 0x8A);
  EXPECT_EQ(text, "beat");

  // A message that is not a command ends the socket with "unsupported data".
  client.send(client_frame(0x81, "not json"));
  std::tie(first, text) = client.read_frame();
  EXPECT_EQ(first, 0x88);
  EXPECT_EQ(text, std::string("\x03\xeb", 2));
  EXPECT_EQ(commands_, 1);
}

}  // namespace
