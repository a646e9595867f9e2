// The bridge's modules on their own, and against the server's functions
// where both programs must agree byte for byte.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>

#include <csignal>

#include <map>
#include <random>
#include <semaphore>
#include <thread>

#include "bridge.hpp"
#include "channel.hpp"
#include "conn.hpp"
#include "crypto.hpp"
#include "dlog.hpp"
#include "handshake.hpp"
#include "keyfile.hpp"
#include "orv_mcp/bridge_install.hpp"
#include "orv_mcp/listener.hpp"
#include "orv_mcp/server.hpp"
#include "orv_mcp/wire.hpp"
#include "relay.hpp"
#include "test_support/scratch.hpp"
#include "wire.hpp"

namespace {

using namespace vmcp;
namespace fs = std::filesystem;

// The lookup keeps its own copy of the table, so it may outlive the argument. A name that is not
// in the table reads as unset, while one mapped to "" reads as set but empty, and the tests use
// both.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// The same table behind the server's lookup type, so that both programs can be asked about
// identical variables.
orv_core::envvar::Lookup server_env_of(std::map<std::string, std::string> vars) {
  return [vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// A view, not a copy: the text must live as long as the span is used.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// In a case, `bytes` without a value means that decoding must fail. The standard form demands its
// padding and the URL form refuses it, so each byte string has one spelling per alphabet.
TEST(BridgeBase64, OnlyCanonicalTextDecodes) {
  struct Case {
    std::string text;
    bool url;
    std::optional<std::string> bytes;
  };
  // "Zg==" is 011001 100000: the byte 0x66 and four spare zero bits. "Zh==" ends in 100001, the
  // same byte with a spare bit set, and is refused as a second spelling of "f". "+/+/" is 62, 63,
  // 62, 63, which packs into FB FF BF.
  const std::vector<Case> cases = {
      {"", false, ""},         {"Zg==", false, "f"},   {"Zm8=", false, "fo"},  {"Zm9v", false, "foo"},
      {"Zg", false, {}},       {"Zg=", false, {}},     {"Zh==", false, {}},    {"Z===", false, {}},
      {"Zm=v", false, {}},     {"Zm9v\n", false, {}},  {"+/+/", false, "\xfb\xff\xbf"},
      {"-_-_", true, "\xfb\xff\xbf"}, {"+/+/", true, {}}, {"Zg", true, "f"}, {"Zg==", true, {}},
      {"Zh", true, {}},        {"Z", true, {}},
  };
  for (const auto& c : cases) {
    auto got = c.url ? unb64url(c.text) : unb64(c.text);
    // Stops the test when the two disagree, since the lines below read both values.
    ASSERT_EQ(got.has_value(), c.bytes.has_value()) << c.text << (c.url ? " url" : " std");
    if (got) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(got->bytes().data()), got->size()), *c.bytes) << c.text;
    }
  }
  EXPECT_EQ(b64(bytes_of("fo")), "Zm8=");
}

TEST(BridgeJson, StrictParseOrderedDump) {
  // Beside plain syntax errors the list has a raw control character, half of a surrogate pair,
  // broken UTF-8 inside a string and a byte order mark before the object.
  for (const char* bad : {"", "{", "[1,]", "{\"a\":1,}", "01", "1.", "\"\\x\"", "\"\x01\"", "nul", "1 2",
                          "\"\\ud800\"", "\"\xc3\x28\"", "\xEF\xBB\xBF{}"}) {
    EXPECT_FALSE(json::parse(bad)) << bad;
  }
  auto v = json::parse(R"( {"z":1,"a":[true,null,-5,18446744073709551615,1.5],"s":"\u00e9\ud83d\ude00\n"} )");
  ASSERT_TRUE(v);
  // Member order stays as written, with "z" before "a", and 2^64-1 comes back whole instead of
  // rounded through a double. The escaped é and emoji leave as UTF-8 bytes, while the line feed
  // stays escaped, so a dumped message fits on one line.
  EXPECT_EQ(json::dump(v->value), "{\"z\":1,\"a\":[true,null,-5,18446744073709551615,1.5],\"s\":\"\xc3\xa9\xf0\x9f\x98\x80\\n\"}");
  // Nesting is accepted to a depth of 128 and refused from 129, which bounds how deep a hostile or
  // broken message can drive the parser.
  EXPECT_TRUE(json::parse(std::string(128, '[') + std::string(128, ']')));
  EXPECT_FALSE(json::parse(std::string(129, '[') + std::string(129, ']')));
  EXPECT_TRUE(json::parse("1.0")->value.is_number_float());
  // A repeated key: the first counts, for members and the id alike.
  auto twice = json::parse(R"({"t":"a","id":1,"t":"b","id":2})");
  ASSERT_TRUE(twice);
  EXPECT_EQ(json::text(twice->value, "t"), "a");
  EXPECT_EQ(twice->id, "1");
  EXPECT_EQ(json::as_int(json::parse("9223372036854775807")->value), INT64_MAX);
  // One above the largest signed 64-bit value: the parser accepts the number, but as_int gives
  // nothing instead of wrapping to a negative one. A float is refused even when its value is
  // whole, as 1.0 is below.
  EXPECT_FALSE(json::as_int(json::parse("9223372036854775808")->value));
  EXPECT_FALSE(json::as_int(json::parse("1.0")->value));
  // In order: a surrogate encoded as UTF-8, a two-byte spelling of "/", a code point above
  // U+10FFFF, a sequence cut short and a continuation byte with no start.
  for (const char* bad : {"\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80", "\xe2\x82", "\x80"}) {
    EXPECT_FALSE(json::valid_utf8(bad)) << bad;
  }
  EXPECT_TRUE(json::valid_utf8("a\xc3\xa9\xf0\x9f\x98\x80"));
}

// The top-level id keeps its text: numbers no double can hold, a fraction
// of zero, a negative zero and escapes come back as written.
TEST(BridgeJson, TheTopLevelIdKeepsItsText) {
  // An id of null has the text "null", while no value at all is kept for messages without a
  // top-level id, such as one with an id just inside params or inside an array. An object or array
  // as id keeps even its inner spaces.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"({"id":12345678901234567890123,"method":"m"})", "12345678901234567890123"},
      {R"({"id":1.0,"method":"m"})", "1.0"},
      {R"({"id":-0})", "-0"},
      {R"({"id" :  1E+2 })", "1E+2"},
      {R"({"method":"m","id":"\u00e9\/x"})", R"("\u00e9\/x")"},
      {R"({"id":{"a":[1, 2]},"x":0})", R"({"a":[1, 2]})"},
      {R"({"id":[],"x":0})", "[]"},
      {R"({"id":null})", "null"},
      {R"({"id":true})", "true"},
      {R"({"params":{"id":3}})", std::nullopt},
      {R"([{"id":3}])", std::nullopt},
  };
  for (const auto& [text, id] : cases) {
    auto doc = json::parse(text);
    ASSERT_TRUE(doc) << text;
    EXPECT_EQ(doc->id, id) << text;
  }
  // The id text is pasted into the reply as it stands. Passing these 23 digits through a number
  // would round them, and the client could not match the answer to its request.
  EXPECT_EQ(relay::error_line(*json::parse(cases[0].first)->id, -32000, "m"),
            "{\"jsonrpc\":\"2.0\",\"id\":12345678901234567890123,\"error\":{\"code\":-32000,\"message\":\"m\"}}\n");
}

// The proof is made by the bridge's code and checked by the server's, so a change to the label,
// the field order or the length format on one side alone fails here.
TEST(BridgeWire, ProofIsAcceptedByTheServersCheck) {
  const std::vector<std::uint8_t> secret(32, 0x5a);
  const std::vector<std::uint8_t> server_nonce = {1, 2, 3};
  const std::vector<std::uint8_t> client_nonce(16, 7);
  const auto msg = wire::auth_msg("c-1", server_nonce, client_nonce);
  EXPECT_EQ(msg, orv_mcp::wire::auth_msg(1, "c-1", server_nonce, client_nonce));
  const Digest p = wire::proof(secret, msg);
  const auto stored = orv_mcp::wire::stored_key_of(orv_mcp::wire::client_key_of(secret));
  EXPECT_TRUE(orv_mcp::wire::verify_proof(stored, p, msg));
  // The message covers the client id, so a proof made for "c-1" does not pass for "c-2" even with
  // the same key and nonces.
  EXPECT_FALSE(orv_mcp::wire::verify_proof(stored, p, wire::auth_msg("c-2", server_nonce, client_nonce)));
  EXPECT_EQ(wire::kKeyLabel, orv_mcp::wire::kKeyLabel);
  EXPECT_EQ(wire::kKeyLabel.size(), 26u);

  // Empty nonce: a zero length and nothing; a 300-byte id: 00 00 01 2C.
  const auto empty = wire::auth_msg(std::string(300, 'i'), {}, client_nonce);
  // The first field takes 4 + 2 bytes and the version 4 + 4, so the length of the id starts at 14
  // and the id at 18. After its 300 bytes the length of the server nonce starts at 318.
  EXPECT_EQ(std::vector<std::uint8_t>(empty.begin() + 14, empty.begin() + 18),
            (std::vector<std::uint8_t>{0, 0, 1, 0x2c}));
  EXPECT_EQ(std::vector<std::uint8_t>(empty.begin() + 318, empty.begin() + 322),
            (std::vector<std::uint8_t>{0, 0, 0, 0}));

  // Goes through the server's own parser, which shows that the member names and types are the ones
  // it expects.
  const json::Value hello = wire::hello("lab", "c-1", secret, server_nonce, client_nonce, "9", wire::Claimed::unknown());
  auto parsed = orv_mcp::wire::parse_bridge(json::dump(hello));
  ASSERT_TRUE(parsed);
  const auto& h = std::get<orv_mcp::wire::bridge::Hello>(*parsed);
  EXPECT_EQ(h.client_id, "c-1");
  EXPECT_EQ(h.claimed.kind, "other");
  EXPECT_EQ(h.claimed.name, "unknown");
  // The first 44 characters pin the order of the members: t, proto, label, then the start of
  // clientId.
  EXPECT_EQ(json::dump(hello).substr(0, 44), R"({"t":"hello","proto":1,"label":"lab","client)");
  EXPECT_TRUE(orv_mcp::wire::parse_bridge(json::dump(wire::pair("lab", "9", wire::Claimed::unknown()))));
  EXPECT_EQ(json::dump(wire::pair_stored()), R"({"t":"pair-stored"})");
}

TEST(BridgeWire, NamesCodesAndKinds) {
  // The last value is 2^32-2, the highest usable uid, as 2^32-1 is the "no user" value. It would
  // show a uid printed as a signed number on one side.
  for (std::uint32_t uid : {0u, 1000u, 4294967294u}) {
    EXPECT_EQ(wire::socket_name(uid), orv_mcp::wire::socket_name(uid));
    EXPECT_EQ(wire::socket_name(uid).size(), 13u + 16u);
  }
  EXPECT_EQ(wire::format_code("123456"), "123-456");
  EXPECT_EQ(wire::format_code("12345"), "12345");
  EXPECT_EQ(wire::format_code("1234567"), "1234567");
  // The literal is split because a hex escape takes in all hex digits that follow: "\xa945" would
  // be read as one oversized character. The same holds for the "c" of "claude" in the table below.
  EXPECT_EQ(wire::format_code("12\xc3\xa9" "45"), "12\xc3\xa9" "45");
  EXPECT_EQ(wire::format_code("1\xc3\xa9" "456"), "1\xc3\xa9-456");
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {"Claude Code", "claude-code"}, {"CLAUDE", "claude-code"}, {"codex-mcp-client", "codex"},
      {"GeMiNi CLI", "gemini"},       {"codex gemini", "codex"}, {"", "other"},
      {"\xc4\xb0" "claude", "claude-code"}, {"cursor", "other"}};
  for (const auto& [name, kind] : kinds) EXPECT_EQ(wire::kind_of(name), kind) << name;
  EXPECT_EQ(wire::cut("\xc3\xa9\xc3\xa9\xc3\xa9", 2), "\xc3\xa9\xc3\xa9");
  // A "t" that is a number, or a message that is not an object, reads as an empty kind and not as
  // an error.
  EXPECT_EQ(wire::kind(json::parse("{\"t\":5}")->value), "");
  EXPECT_EQ(wire::kind(json::parse("[]")->value), "");
  EXPECT_EQ(json::dump(wire::Claimed::unknown().to_json()), R"({"kind":"other","name":"unknown","version":""})");
}

// If the two programs chose different folders, the bridge would look for a socket or a key where
// the server never put it, so each environment is given to both and the answers are compared.
TEST(BridgeWire, FoldersAgreeWithTheServer) {
  test_support::ScratchDir dir;
  const std::uint32_t uid = ::getuid();
  fs::create_directory(dir / "run");
  ::chmod((dir / "run").c_str(), 0700);
  fs::create_directory(dir / "open");
  ::chmod((dir / "open").c_str(), 0755);
  // Just the first folder is private and absolute. The open one, the relative path and the empty
  // value must each be passed over by both sides in the same way.
  for (const std::string& runtime : std::vector<std::string>{(dir / "run").string(), (dir / "open").string(), "rel", ""}) {
    const std::map<std::string, std::string> vars = {{"XDG_RUNTIME_DIR", runtime}, {"TMPDIR", dir.path().string()}};
    auto server = orv_mcp::listener::socket_path(uid, server_env_of(vars));
    auto ours = peer::default_endpoint(uid, env_of(vars));
    ASSERT_TRUE(server && ours) << runtime;
    EXPECT_EQ(*ours, *server) << runtime;
  }
  // With no variable set there may be no data folder at all. Both sides must agree on that too, so
  // the presence is compared before the paths.
  for (const auto& vars : std::vector<std::map<std::string, std::string>>{
           {{"XDG_DATA_HOME", "/d"}, {"HOME", "/h"}}, {{"XDG_DATA_HOME", "rel"}, {"HOME", "/h"}}, {{"HOME", "/h"}}, {}}) {
    auto server = orv_mcp::bridge_install::data_home(orv_core::Platform::Linux, server_env_of(vars));
    auto ours = keyfile::data_home(env_of(vars));
    ASSERT_EQ(server.has_value(), ours.has_value());
    if (ours) {
      EXPECT_EQ(keyfile::keys_dir(*ours), orv_mcp::bridge_install::keys_dir(*server));
    }
  }
}

TEST(BridgePairPrompt, FollowsTheLocaleAndChoosesTheParticle) {
  using Env = std::map<std::string, std::string>;
  const auto lookup = [](const Env& env) -> vmcp::EnvLookup {
    return [env](std::string_view name) -> std::optional<std::string> {
      auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
  };
  // LC_ALL and LC_MESSAGES each win over LANG, but an empty LC_ALL counts as unset. "kok_IN" is
  // Konkani: it begins with the same two letters as Korean, so the language part has to be
  // compared whole.
  const std::vector<std::pair<Env, bool>> locales = {
      {{}, false},
      {{{"LANG", "ko_KR.UTF-8"}}, true},
      {{{"LANG", "ko"}}, true},
      {{{"LANG", "en_US.UTF-8"}}, false},
      {{{"LANG", "C"}}, false},
      {{{"LANG", "kok_IN"}}, false},
      {{{"LANG", "ko_KR.UTF-8"}, {"LC_MESSAGES", "en_GB.UTF-8"}}, false},
      {{{"LANG", "en_US.UTF-8"}, {"LC_ALL", "ko_KR.UTF-8"}}, true},
      {{{"LANG", "ko_KR.UTF-8"}, {"LC_ALL", ""}}, true},
  };
  for (const auto& [env, korean] : locales) {
    EXPECT_EQ(vmcp::korean_locale(lookup(env)), korean) << (env.empty() ? "none" : env.begin()->second);
  }

  EXPECT_EQ(vmcp::pair_code_text("123-456", "120", false), "Enter code 123-456 in Varnhelm (120 s)\n");
  // The last digit is read by its Korean name: 6 (육) and 1 (일) end in a consonant, 2 (이) and 9 (구) do not.
  EXPECT_EQ(vmcp::pair_code_text("123-456", "120", true), "Varnhelm에서 코드 123-456을 입력하세요 (120초)\n");
  // A final consonant takes the particle 을 and a final vowel takes 를, so 451 and 452 need
  // different words after the code.
  EXPECT_EQ(vmcp::pair_code_text("123-451", "90", true), "Varnhelm에서 코드 123-451을 입력하세요 (90초)\n");
  EXPECT_EQ(vmcp::pair_code_text("123-452", "120", true), "Varnhelm에서 코드 123-452를 입력하세요 (120초)\n");
  EXPECT_EQ(vmcp::pair_code_text("123-459", "120", true), "Varnhelm에서 코드 123-459를 입력하세요 (120초)\n");
}

// An empty expected string stands for no id. The scanner differs from the parser above: it gives
// no id for null, and it takes 5.5 as 5 because the number ends at the first character that cannot
// continue an integer.
TEST(BridgeRelay, TopLevelIdScan) {
  // "12" with nothing behind it gives no id, since more digits could follow, whereas "-12 ," is
  // settled by the space although the object never ends. An "id" that is a value or lies deeper
  // than the top level is passed over. 256 bytes of string are accepted and 300 are not, and 2^63
  // is one too large for a signed 64-bit integer.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"id":7,"method":"x"})", "7"},
      {R"(  {"jsonrpc":"2.0", "id" : -12 ,)", "-12"},
      {R"({"id":"a\"b",)", R"("a\"b")"},
      {R"({"id":5.5})", "5"},
      {R"({"id":12)", ""},
      {R"({"id":-})", ""},
      {R"({"id":1-2})", ""},
      {R"({"id":null})", ""},
      {R"({"params":{"id":3},"x":1})", ""},
      {R"({"params":["id",{"id":3}],"id":4})", "4"},
      {R"({"method":"id","id":9})", "9"},
      {R"({"id":")" + std::string(300, 'x') + "\"}", ""},
      {R"({"id":")" + std::string(256, 'x') + "\"}", "\"" + std::string(256, 'x') + "\""},
      {R"({"id":9223372036854775808})", ""},
      {R"([{"id":1}])", ""},
      {R"({"a":"unterminated)", ""},
  };
  for (const auto& [prefix, want] : cases) {
    auto id = relay::scan_top_level_id(prefix);
    EXPECT_EQ(id.value_or(""), want) << prefix;
  }
  EXPECT_EQ(relay::error_line("7", -32600, "Message exceeds the 1 MiB limit"),
            "{\"jsonrpc\":\"2.0\",\"id\":7,\"error\":{\"code\":-32600,\"message\":\"Message exceeds the 1 MiB limit\"}}\n");
  EXPECT_EQ(relay::error_line("null", -32000, "m"), "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32000,\"message\":\"m\"}}\n");
}

// Gives its text in pieces of `step` bytes.
class TextSource final : public io::Source {
 public:
  TextSource(std::string text, std::size_t step) : text_(std::move(text)), step_(step) {}
  // Gives the smallest of the room in the buffer, the step and what is left. Once the text is used
  // up that is 0, which the reader takes as the end of input.
  std::expected<std::size_t, io::Error> read(char* buf, std::size_t size) override {
    const std::size_t n = std::min({size, step_, text_.size() - at_});
    std::memcpy(buf, text_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string text_;
  std::size_t step_;
  std::size_t at_ = 0;
};

// Turns what the reader gives into plain strings that are easy to compare: a line over the limit
// becomes "over:" and its id, or "over:none". The reader holds a reference to the source, so the
// source is declared first and outlives it.
std::vector<std::string> lines_of(const std::string& text, std::size_t limit, std::size_t step) {
  TextSource src(text, step);
  relay::LineReader reader(src, limit);
  std::vector<std::string> out;
  for (;;) {
    auto l = reader.next();
    if (!l) return out;
    if (l->kind == relay::Line::Kind::End) return out;
    if (l->kind == relay::Line::Kind::OverLimit) {
      out.push_back("over:" + l->id.value_or("none"));
    } else {
      out.push_back(l->bytes);
    }
  }
}

TEST(BridgeRelay, LineReaderLimitsAndLineEnds) {
  // One byte at a time separates each carriage return from its line feed, seven cuts lines at odd
  // places, and 65536 delivers these short texts in one read. The result must not depend on the
  // cuts.
  for (std::size_t step : {1u, 7u, 65536u}) {
    // Lines that are empty, or empty once their carriage return is dropped, are skipped, and the
    // last line counts without a line feed.
    EXPECT_EQ(lines_of("a\r\n\n\r\nb\nc", 10, step), (std::vector<std::string>{"a", "b", "c"}));
    // At the end of input, leftover carriage returns do come out as an empty line, unlike "\r\n"
    // in the middle.
    EXPECT_EQ(lines_of("a\n\r\r", 10, step), (std::vector<std::string>{"a", ""}));
    // Ten bytes just fit a limit of ten. The line after the long one is read normally, so an
    // over-limit line is consumed to its end.
    EXPECT_EQ(lines_of("0123456789\n{\"id\":3,\"x\":\"0123\"}\nz\n", 10, step),
              (std::vector<std::string>{"0123456789", "over:3", "z"}));
    EXPECT_EQ(lines_of("{\"x\":\"0123456789\"}", 10, step), (std::vector<std::string>{"over:none"}));
    // Nine digits and two carriage returns make eleven bytes: the limit applies before the
    // carriage returns are dropped.
    EXPECT_EQ(lines_of("012345678\r\r\n", 10, step), (std::vector<std::string>{"over:none"}));
  }
  // The id is found wherever it is, however long the line goes on before it.
  const std::string huge = "{\"a\":\"" + std::string(3 << 20, 'x') + "\",\"id\":1}\n";
  EXPECT_EQ(lines_of(huge, relay::kStdinLimit, 65536), (std::vector<std::string>{"over:1"}));
  // The long string closes with an escaped quote and a brace, which must end neither the string
  // nor the object, and the id 2 inside params must not be taken for the message's own. The step
  // of 7919 shifts the cuts against the reader's 65536-byte buffer.
  const std::string nested = "{\"params\":{\"id\":2,\"x\":\"" + std::string(2 << 20, 'x') + "\\\"}\"},\"id\":\"r-3\"}\n";
  EXPECT_EQ(lines_of(nested + "{\"id\":4}\n", relay::kStdinLimit, 7919), (std::vector<std::string>{"over:\"r-3\"", "{\"id\":4}"}));
  // The text around the filler is 13 bytes before and 2 after, 15 in all, so the line is exactly
  // as long as the limit allows.
  const std::string exact = "{\"id\":1,\"a\":\"" + std::string(relay::kStdinLimit - 15, 'x') + "\"}";
  ASSERT_EQ(exact.size(), relay::kStdinLimit);
  // One more byte puts the second line over the limit. It is also no longer valid JSON, but the id
  // was settled long before that byte.
  EXPECT_EQ(lines_of(exact + "\n" + exact + "x\n", relay::kStdinLimit, 65536),
            (std::vector<std::string>{exact, "over:1"}));
}

// The second line would bring the queue from 80 to 160 bytes, over its 100, so its sender has to
// block until the first is taken. This keeps a slow receiver from making the queue grow without
// bound.
TEST(BridgeChannel, TheReaderWaitsWhileTheQueueIsFull) {
  LineChannel ch(100);
  ch.send(relay::Line{relay::Line::Kind::Text, std::string(80, 'a'), std::nullopt});
  std::atomic<bool> sent{false};
  std::thread writer([&] {
    ch.send(relay::Line{relay::Line::Kind::Text, std::string(80, 'b'), std::nullopt});
    sent = true;
  });
  // Gives the thread time to pass send by mistake. If it has not even started by then, `sent` is
  // still false, so a slow machine cannot make the check below fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(sent.load());
  // The line whose sender is waiting is not counted yet.
  EXPECT_EQ(ch.queued(), 80u);
  ASSERT_TRUE(ch.receive(std::chrono::seconds(1)));
  writer.join();
  EXPECT_TRUE(sent.load());
  EXPECT_EQ(ch.receive(std::chrono::seconds(1))->bytes[0], 'b');
  // With the queue empty, receive gives nothing once its time is up.
  EXPECT_FALSE(ch.receive(std::chrono::milliseconds(1)));
}

TEST(BridgeArgs, CommandLineTable) {
  struct Case {
    std::vector<std::string> words;
    int code;  // -1: parsed
    std::string label;
  };
  // Labels of up to 24 characters pass, and a hyphen may end one but not begin it; capitals,
  // underscores and dots are refused. When an option is repeated the last one counts. A value must
  // be a word of its own, so "--client=a" is refused.
  const std::vector<Case> cases = {
      {{}, -1, "default"},
      {{"--client", "a"}, -1, "a"},
      {{"--client", std::string(24, 'a')}, -1, std::string(24, 'a')},
      {{"--client", "a-"}, -1, "a-"},
      {{"--client", "x", "--client", "y"}, -1, "y"},
      {{"--client", std::string(25, 'a')}, 64, ""},
      {{"--client", "-a"}, 64, ""},
      {{"--client", ""}, 64, ""},
      {{"--client", "A"}, 64, ""},
      {{"--client", "a_b"}, 64, ""},
      {{"--client", "a.b"}, 64, ""},
      {{"--client"}, 64, ""},
      {{"--socket"}, 64, ""},
      {{"--client=a"}, 64, ""},
      {{"extra"}, 64, ""},
      {{"extra", "--version"}, 64, ""},
      {{"--client", "BAD", "--version"}, 0, ""},
      {{"-V"}, 0, ""},
  };
  for (const auto& c : cases) {
    std::string out, err;
    auto r = parse_args(c.words, out, err);
    std::string joined;
    for (const auto& w : c.words) joined += w + " ";
    if (c.code < 0) {
      ASSERT_TRUE(std::holds_alternative<Args>(r)) << joined;
      EXPECT_EQ(std::get<Args>(r).label, c.label);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<int>(r)) << joined;
    EXPECT_EQ(std::get<int>(r), c.code) << joined;
    if (c.code == 0) {
      // The bridge's version is the one the program's server announces.
      EXPECT_EQ(out, "varnhelm-mcp " + std::string(orv_mcp::server::kVersion) + "\n");
    }
    // A refused command line must also say why.
    if (c.code == 64) {
      EXPECT_FALSE(err.empty());
    }
  }
  std::string out, err;
  auto r = parse_args(std::vector<std::string>{"--socket", "/s", "--repair", "--pair-only"}, out, err);
  EXPECT_EQ(std::get<Args>(r).endpoint, "/s");
  EXPECT_TRUE(std::get<Args>(r).repair && std::get<Args>(r).pair_only);

  EXPECT_EQ(log_data_dir(env_of({{"VARNHELM_USER_DATA", "/u"}, {"HOME", "/h"}})), fs::path("/u"));
  // A relative path is treated as if the variable were unset, so the next source is tried: here
  // HOME, and in the last case none is left.
  EXPECT_EQ(log_data_dir(env_of({{"VARNHELM_USER_DATA", "rel"}, {"HOME", "/h"}})), fs::path("/h/.config/Varnhelm"));
  EXPECT_EQ(log_data_dir(env_of({{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}})), fs::path("/c/Varnhelm"));
  EXPECT_EQ(log_data_dir(env_of({{"XDG_CONFIG_HOME", "rel"}})), std::nullopt);
}

TEST(BridgeKeyFile, PairValuesAndLabels) {
  // 43 characters of unpadded base64url carry 258 bits, that is 32 bytes and two spare bits. The
  // bad values below have one character fewer or more, or end in a character outside that
  // alphabet.
  const std::string good(43, 'A');
  EXPECT_TRUE(keyfile::parse_pair("c." + good));
  // The id may contain a colon and a space. A dot is what separates it from the secret, so a
  // second one makes the value invalid.
  EXPECT_EQ(keyfile::parse_pair("a:b c." + good)->client_id, "a:b c");
  for (const std::string& bad : std::vector<std::string>{"c", "c.", "." + good, "c." + std::string(42, 'A'), "c." + std::string(44, 'A'),
                                "c." + std::string(42, 'A') + "+", "c." + std::string(42, 'A') + "/",
                                "c." + std::string(42, 'A') + "=", "c.d." + good, "c." + good + ".x"}) {
    EXPECT_FALSE(keyfile::parse_pair(bad)) << bad;
  }
}

// Each test gets a fresh folder. `base` is built from `dir` and so must be declared after it, and
// it does not exist yet, which leaves its creation to write.
class BridgeKeys : public ::testing::Test {
 protected:
  test_support::ScratchDir dir;
  fs::path base = dir / "data";
  keyfile::Key key{"c-1", SecretText(std::string(43, 'A')), 42};
};

TEST_F(BridgeKeys, WrittenPrivatelyReadBack) {
  auto path = keyfile::write(base, "default", key);
  ASSERT_TRUE(path) << path.error().text;
  EXPECT_EQ(*path, base / "Varnhelm" / "mcp" / "client-default.key");
  // The exact bytes: member order, no spaces, and one line feed at the end.
  EXPECT_EQ(test_support::read_file(*path), "{\"clientId\":\"c-1\",\"secret\":\"" + std::string(43, 'A') + "\",\"expiresAt\":42}\n");
  EXPECT_EQ(test_support::file_mode(*path), 0600u);
  EXPECT_EQ(test_support::file_mode(keyfile::keys_dir(base)), 0700u);
  // The answer has two layers: an error when the file or its folder is refused, and an empty value
  // when there is simply no key. Both are checked before the key is used.
  auto back = keyfile::read(base, "default");
  ASSERT_TRUE(back && *back);
  EXPECT_EQ((*back)->client_id, "c-1");
  EXPECT_EQ((*back)->expires_at, 42);
  // The key file is the one entry in the folder, so the write left no temporary behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(keyfile::keys_dir(base)), fs::directory_iterator()), 1);
  // Missing file and missing folder: no key.
  EXPECT_FALSE(*keyfile::read(base, "other"));
  EXPECT_FALSE(*keyfile::read(dir / "none", "default"));
}

TEST_F(BridgeKeys, UnusableContentIsNoKeyAndExpiryDefaults) {
  ASSERT_TRUE(keyfile::write(base, "default", key));
  const fs::path path = keyfile::key_path(base, "default");
  // No value means that the content yields no key; a number is the expiry expected. One that is
  // missing, fractional, text or too large for 64 bits becomes 0, while a negative one is kept and
  // an unknown member is ignored. A secret of 70000 characters makes the file unusable.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"{}", {}}, {"[]", {}}, {"not json", {}}, {R"({"clientId":"c","secret":5})", {}},
      {R"({"clientId":"c","secret":"s"})", 0}, {R"({"clientId":"c","secret":"s","expiresAt":1.5})", 0},
      {R"({"clientId":"c","secret":"s","expiresAt":"9"})", 0}, {R"({"clientId":"c","secret":"s","expiresAt":-7,"x":1})", -7},
      {R"({"clientId":"c","secret":"s","expiresAt":9223372036854775808})", 0},
      {R"({"clientId":"c","secret":")" + std::string(70000, 's') + "\"}", {}},
  };
  for (const auto& [text, expiry] : cases) {
    test_support::write_file(path, text);
    ::chmod(path.c_str(), 0600);
    auto got = keyfile::read(base, "default");
    // Unusable content is not an error, so a bridge that finds it can go on as if it had no key.
    ASSERT_TRUE(got) << text;
    ASSERT_EQ(got->has_value(), expiry.has_value()) << text;
    if (expiry) {
      EXPECT_EQ((*got)->expires_at, *expiry) << text;
    }
  }
}

// Up to the ownership checks each step spoils one thing and puts it back, so that a refusal has a
// single cause.
TEST_F(BridgeKeys, RefusedFoldersAndFiles) {
  ASSERT_TRUE(keyfile::write(base, "default", key));
  const fs::path folder = keyfile::keys_dir(base);
  const fs::path path = keyfile::key_path(base, "default");
  ::chmod(path.c_str(), 0640);
  EXPECT_FALSE(keyfile::read(base, "default"));
  ::chmod(path.c_str(), 0600);
  ::chmod(folder.c_str(), 0750);
  EXPECT_FALSE(keyfile::read(base, "default"));
  EXPECT_FALSE(keyfile::write(base, "default", key));
  ::chmod(folder.c_str(), 0700);
  // The link leads to a good key file with the right owner and mode, and is refused for being a
  // link.
  fs::rename(path, folder / "real");
  fs::create_symlink(folder / "real", path);
  EXPECT_FALSE(keyfile::read(base, "default"));
  fs::remove(path);
  // Giving a file to another user needs root, so the ownership checks are skipped for an ordinary
  // user.
  if (::getuid() == 0) {
    fs::rename(folder / "real", path);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(keyfile::read(base, "default"));
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(keyfile::write(base, "default", key));
  }
  // Synchronised folders.
  for (const std::string& name : std::vector<std::string>{"OneDrive - Firm", "Dropbox (Me)", "Google Drive", "AppData/Roaming", "appdata/ROAMING"}) {
    // A folder name matches as a whole, with a suffix such as " - Firm" or " (Me)" allowed, so
    // "OneDriveBackup" does not count. Roaming counts just below AppData, whatever the case of the
    // letters.
    EXPECT_TRUE(keyfile::is_sync_folder(fs::path("/home/u") / name / "x")) << name;
    auto w = keyfile::write(dir / name, "default", key);
    ASSERT_FALSE(w);
    // rfind from position 0 is 0 exactly when the text starts with this message; the path follows
    // it.
    EXPECT_EQ(w.error().text.rfind("refusing to store the key in a synced or roaming folder: ", 0), 0u);
  }
  for (const std::string& name : std::vector<std::string>{"OneDriveBackup", "megasync", "roaming"}) {
    EXPECT_FALSE(keyfile::is_sync_folder(fs::path("/home/u") / name / "x")) << name;
  }
}

TEST_F(BridgeKeys, AFailedReplaceKeepsTheOldFileAndNoTemporary) {
  ASSERT_TRUE(keyfile::write(base, "default", key));
  const std::string old = test_support::read_file(keyfile::key_path(base, "default"));
  // A writer killed before its rename leaves a stray temporary: ignored.
  test_support::write_file(keyfile::keys_dir(base) / ".client-default.tmp-0123456789ab", "{\"clientId\":");
  ASSERT_TRUE(*keyfile::read(base, "default"));
  // A folder where the key file should be: reading and replacing fail.
  fs::create_directory(keyfile::key_path(base, "b"));
  // A rename cannot put a file over a folder, so the write fails at its last step, when the
  // temporary already exists.
  fs::create_directory(keyfile::key_path(base, "b") / "x");
  EXPECT_FALSE(keyfile::read(base, "b"));
  EXPECT_FALSE(keyfile::write(base, "b", key));
  // Counts what the failed write for "b" left. The stray file made above has another label in its
  // name and does not match.
  std::size_t temporaries = 0;
  for (const auto& e : fs::directory_iterator(keyfile::keys_dir(base))) {
    temporaries += e.path().filename().string().starts_with(".client-b.tmp-");
  }
  EXPECT_EQ(temporaries, 0u);
  EXPECT_EQ(test_support::read_file(keyfile::key_path(base, "default")), old);
}

TEST(BridgeLog, FilterStampAndRotation) {
  // The value runs to the next space, tab, comma or ampersand and is replaced even when it is
  // empty. The key word is found in any case and kept as written. A line feed becomes a space, so
  // a message cannot start a log line of its own.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a password=hunter2&b=1", "a password=[omitted]&b=1"},
      {"Authorization: Bearer abc.def rest", "Authorization: Bearer [omitted] rest"},
      {"TOKEN:xyz,next", "TOKEN:[omitted],next"},
      {"ends secret=", "ends secret=[omitted]"},
      {"two\nlines", "two lines"},
      {"passwd:x\tSecret:y", "passwd:[omitted]\tSecret:[omitted]"},
      {"nothing here", "nothing here"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(dlog::filter(in), out) << in;
  // 2026-03-07 09:05:03.042 UTC.
  EXPECT_EQ(dlog::stamp(1772874303042LL), "2026-03-07 09:05:03.042+00:00");

  test_support::ScratchDir dir;
  dlog::init(dir.path());  // no diag folder: no log
  dlog::info("nowhere");
  EXPECT_FALSE(fs::exists(dir / "diag"));

  fs::create_directory(dir / "diag");
  const fs::path log = dir / "diag" / "bridge.log";
  test_support::write_file(dir / "diag" / "bridge.1.log", "older");
  // Run again because the folder was missing the first time; with it in place the log is now
  // opened.
  dlog::init(dir.path());
  dlog::info("first token=abc");
  EXPECT_EQ(test_support::file_mode(log), 0600u);
  auto lines = test_support::read_lines(log);
  ASSERT_EQ(lines.size(), 1u);
  // The stamp is 29 characters long, 10 for the date, 12 for the time with milliseconds, 6 for the
  // offset and a space, and is cut off because it changes with each run.
  EXPECT_EQ(lines[0].substr(29), " INFO  [bridge] first token=[omitted]");
  // Stretches the file to its limit so that the next line has to rotate. The full file then takes
  // the place of the one that held "older", and the new log starts with that line alone.
  fs::resize_file(log, dlog::kMaxSize);
  dlog::warn("after");
  EXPECT_EQ(fs::file_size(dir / "diag" / "bridge.1.log"), dlog::kMaxSize);
  lines = test_support::read_lines(log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(29), " WARN  [bridge] after");
}

}  // namespace

namespace {

// Nobody reads from the other ends, so the first part of the data fills the buffer and then
// nothing moves.
TEST(BridgeIo, AWriteThatMovesNothingFailsAfterTheStallLimit) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  int s[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
  const std::string big(4 << 20, 'x');  // more than either buffer holds
  for (const auto& [fd, socket] : {std::pair{p[1], false}, std::pair{s[0], true}}) {
    const auto start = std::chrono::steady_clock::now();
    auto w = vmcp::io::write_all_fd(fd, big, socket, std::chrono::milliseconds(200));
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().kind, vmcp::io::ErrKind::TimedOut);
    // Far above the 200 ms limit on purpose: it catches a write that hangs, not a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
  // A closed reader is an error value, not a signal.
  ::close(s[1]);
  // By default SIGPIPE would end the whole test program on a write to a closed peer, before an
  // error could be returned.
  std::signal(SIGPIPE, SIG_IGN);
  EXPECT_FALSE(vmcp::io::write_all_fd(s[0], "x", true));
  for (int fd : {p[0], p[1], s[0]}) ::close(fd);
}

}  // namespace

namespace {

// Makes a bound socket and hands it to the caller, who closes it. With `listen` false the file
// exists but nothing listens, as after a server that has died, and a connect is refused.
int listening(const std::filesystem::path& path, int backlog, bool listen = true) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // One byte less than the array is copied, and the structure starts zeroed, so the path stays
  // terminated.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (listen) ::listen(fd, backlog);
  return fd;
}

TEST(BridgeConnect, FailureKindsAndTheTransport) {
  test_support::ScratchDir dir("bconn");
  auto none = vmcp::conn::connect((dir / "none").string());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, vmcp::conn::FailKind::NotRunning);
  // Error 2 is ENOENT: the socket file does not exist. This case and the refused connect below
  // both mean that the program is not running.
  EXPECT_NE(none.error().why.find("(os error 2)"), std::string::npos);
  const int stale = listening(dir / "stale", 0, false);
  auto refused = vmcp::conn::connect((dir / "stale").string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, vmcp::conn::FailKind::NotRunning);
  ::close(stale);

  // A server that never accepts: its queue fills and every try times out.
  const int full = listening(dir / "full", 0);
  // These sockets stay open until the check is over so that they keep their places in the queue.
  // They do not block, so the first one that finds no room fails at once and ends the loop.
  std::vector<int> waiting;
  for (int i = 0; i < 16; ++i) {
    const int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, (dir / "full").c_str(), sizeof addr.sun_path - 1);
    const bool in = ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    waiting.push_back(c);
    if (!in) break;
  }
  const auto start = std::chrono::steady_clock::now();
  auto busy = vmcp::conn::connect((dir / "full").string(), {3, std::chrono::milliseconds(100)});
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind, vmcp::conn::FailKind::Failed);
  EXPECT_EQ(busy.error().why, "the socket stayed busy");
  // Three tries of 100 ms should take about 300; the bound is a little lower to allow for inexact
  // timers.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  for (int c : waiting) ::close(c);
  ::close(full);

  // Timed reads, the end of stream, a double close.
  const int open = listening(dir / "open", 4);
  // The connection succeeds before accept is called, because the kernel completes it as soon as
  // there is room in the queue.
  auto t = vmcp::conn::connect((dir / "open").string());
  ASSERT_TRUE(t);
  const int server = ::accept(open, nullptr, nullptr);
  ASSERT_GE(server, 0);
  char buf[8];
  (*t)->set_time_limit(std::chrono::milliseconds(0));
  auto r = (*t)->read(buf, sizeof buf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, vmcp::io::ErrKind::TimedOut);
  ASSERT_EQ(::write(server, "ab", 2), 2);
  // The fallback differs from the value expected, here 0 against 2 and below 9 against 0, so a
  // failed read cannot pass for the right count.
  EXPECT_EQ((*t)->read(buf, sizeof buf).value_or(0), 2u);
  ::close(server);
  (*t)->set_time_limit(std::chrono::seconds(5));
  EXPECT_EQ((*t)->read(buf, sizeof buf).value_or(9), 0u);
  (*t)->close();
  (*t)->close();
  // After close, a write must give an error. The second close before it must do no harm, such as
  // closing a descriptor number that has since been reused.
  EXPECT_FALSE((*t)->write_all("x"));
  ::close(open);
}

}  // namespace

namespace {

// A writer killed at any moment leaves the old key or the new one, whole.
TEST(BridgeKeysDeathTest, AKilledWriterLeavesAWholeKey) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this test again from the start: it finds the parent's
  // folder in the environment.
  constexpr const char* kShared = "VARNHELM_MCP_TEST_KILL_DIR";
  // Stays empty in the child, which therefore makes no folder of its own and does not put "c-old"
  // back over the state it is to work on.
  std::optional<test_support::ScratchDir> own;
  fs::path base;
  if (const char* shared = std::getenv(kShared)) {
    base = shared;
  } else {
    own.emplace("bkill");
    base = own->path() / "data";
    ::setenv(kShared, base.c_str(), 1);
    ASSERT_TRUE(vmcp::keyfile::write(base, "default", {"c-old", vmcp::SecretText(std::string(43, 'A')), 1}));
  }
  // Set once a round finds a key other than the parent's first one.
  bool replaced = false;
  for (int round = 0; round < 6; ++round) {
    EXPECT_EXIT(
        {
          // The kill waits for one whole write, so a busy machine cannot
          // leave the old key in place, then lands anywhere in a later one.
          std::binary_semaphore written(0);
          std::thread([round, &written] {
            written.acquire();
            // The range doubles with each round, from up to 2 ms in the first to up to 64 ms in
            // the sixth, so that the kill falls at different points of a write on fast and slow
            // disks.
            std::uniform_int_distribution<int> delay(0, (2000 << round) - 1);
            std::random_device seed;
            std::this_thread::sleep_for(std::chrono::microseconds(delay(seed)));
            std::raise(SIGKILL);
          }).detach();
          for (int i = 0;; ++i) {
            (void)vmcp::keyfile::write(base, "default",
                                       {"c-" + std::to_string(i), vmcp::SecretText(std::string(43, 'B')), i});
            // Released once: the semaphore holds at most one, and the loop goes on writing until
            // the signal ends the process.
            if (i == 0) written.release();
          }
        },
        ::testing::KilledBySignal(SIGKILL), "");
    // Reads in the parent what the killed child left. An error or a missing key would mean that a
    // replacement can be seen half done.
    auto key = vmcp::keyfile::read(base, "default");
    ASSERT_TRUE(key && *key) << round;
    replaced = replaced || (*key)->client_id != "c-old";
    const std::string text = test_support::read_file(vmcp::keyfile::key_path(base, "default"));
    // A file cut short would lack the closing brace and line feed.
    EXPECT_TRUE(text.ends_with("}\n")) << text;
  }
  // Without this the test would also pass if no child ever replaced the key.
  EXPECT_TRUE(replaced);
  // Just the parent owns the folder and set the variable, so it alone removes it.
  if (own) ::unsetenv(kShared);
}

}  // namespace
