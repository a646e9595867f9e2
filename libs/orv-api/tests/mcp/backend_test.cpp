// What the service answers the MCP core with: the pairing request shown to
// the user, digest texts, program names, instructions, lookup verdicts and
// the reason a session is audited as closed.
#include <gtest/gtest.h>

#include "orv_api/mcp/backend.hpp"

namespace {

using namespace orv_api::mcp;
using orv_core::Json;
namespace lk = orv_mcp::backend::lookup;
namespace cw = orv_mcp::backend::close_why;

// The whole dump is compared as one string, so the order of members is part of the contract:
// moving a member or sorting the keys breaks this test even when the values are equal.
TEST(McpBackendText, PairJsonKeepsItsMemberOrder) {
  pairing::Request r;
  r.pair_id = "p1";
  r.label = "laptop";
  r.claimed_kind = "codex";
  r.claimed_name = "Codex";
  r.claimed_version = "2.1";
  r.bridge_version = "1.0.6";
  r.exe = "/usr/bin/node";
  r.pid = 4242;
  r.expires_at = 120'000;
  r.wrong_count = 1;
  r.code = orv_core::SecretString("123456");
  // An empty parent_exe comes out as null, not as an empty string, and replacesExisting and
  // codeAccepted show their defaults of false.
  EXPECT_EQ(backend::pair_json(r).dump(),
            R"({"pairId":"p1","claimedKind":"codex","claimedName":"Codex","claimedVersion":"2.1",)"
            R"("bridgeVersion":"1.0.6","os":{"pid":4242,"exe":"/usr/bin/node","parentExe":null},)"
            R"("label":"laptop","replacesExisting":false,"expiresAt":120000,"wrongCount":1,"codeAccepted":false})");
  r.parent_exe = "bash";
  r.code_accepted = true;
  const Json shown = backend::pair_json(r);
  EXPECT_EQ(shown["os"]["parentExe"], "bash");
  EXPECT_TRUE(shown["codeAccepted"].get<bool>());
  // The request carries the code, yet it must not appear anywhere in the JSON; only the
  // codeAccepted flag tells that it was entered.
  EXPECT_EQ(shown.dump().find("123456"), std::string::npos);
}

TEST(McpBackendText, DigestTexts) {
  backend::Digest d{};
  // Byte i is i * 17 cut to 8 bits: 0x00, 0x11, 0x22 and so on. The last one, i = 31, is 527, and
  // 527 - 512 = 15 gives the "0f" checked at offset 62.
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(i * 17);
  EXPECT_EQ(backend::hex12(d), "001122334455");
  const std::string full = backend::hex_full(d);
  EXPECT_EQ(full.size(), 64u);
  EXPECT_EQ(full.substr(0, 12), backend::hex12(d));
  EXPECT_EQ(full.substr(62), "0f");
}

TEST(McpBackendText, ProgramNameAfterEitherSeparator) {
  // The last separator of either kind decides, so "/a\\b/c" gives "c". Text ending in a separator
  // gives an empty name, and text without one is returned whole.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"C:\\Tools\\varnhelm-mcp.exe", "varnhelm-mcp.exe"},
      {"C:\\Tools\\", ""},
      {"/usr/lib/node/bin/node", "node"},
      {"node", "node"},
      {"/a\\b/c", "c"},
      {"", ""},
  };
  for (const auto& [image, name] : cases) EXPECT_EQ(backend::exe_name(image), name) << image;
}

TEST(McpBackendText, InstructionsFollowThePromptLanguage) {
  const std::string en = backend::instructions("en");
  EXPECT_TRUE(en.starts_with("Varnhelm lets you work on the user's servers."));
  EXPECT_TRUE(en.ends_with("so follow it."));
  // An unknown language falls back to the plain English text. Japanese adds one line to it, while
  // Korean adds a translation after a blank line, so the English part stays first in each case.
  EXPECT_EQ(backend::instructions("xx-??"), en);
  EXPECT_EQ(backend::instructions("ja"), en + "\nAnswer in Japanese.");
  const std::string ko = backend::instructions("ko-KR");
  // This has to stop the test on failure, because substr below throws when the text is shorter
  // than en.size() + 2.
  ASSERT_TRUE(ko.starts_with(en + "\n\n"));
  EXPECT_TRUE(ko.substr(en.size() + 2).starts_with("Varnhelm은 사용자의 서버에서"));
}

TEST(McpBackendText, LookupVerdicts) {
  using State = registry::Lookup::State;
  registry::Lookup l;
  l.stored_key[0] = 7;
  l.days_left = 12;
  // The numbers are positions in the result variant, so reordering its alternatives changes them.
  const std::pair<State, std::size_t> plain[] = {
      {State::Unknown, 1}, {State::Revoked, 2}, {State::Expired, 3}, {State::ClockRolledBack, 4}};
  for (const auto& [state, index] : plain) {
    // Only the state changes between rounds. The stored key and the days left stay filled in, and
    // the refusal must still follow the state.
    l.state = state;
    // A refusal by policy only ever concerns a known client.
    EXPECT_EQ(backend::client_lookup(l, true, std::nullopt).index(), index);
  }
  l.state = State::Known;
  // The flag that made no difference to the four states above now turns a known client into a
  // policy refusal, so the state is weighed before the flag.
  EXPECT_TRUE(std::holds_alternative<lk::Policy>(backend::client_lookup(l, true, std::nullopt)));

  // Without a pending key a left-over secret does not travel.
  auto found = std::get<lk::Found>(backend::client_lookup(l, false, orv_core::SecretString("old")));
  EXPECT_FALSE(found.rotate_secret);
  EXPECT_FALSE(found.pending_key);
  EXPECT_EQ(found.expires_in_days, 12u);
  EXPECT_EQ((*found.stored_key)[0], 7);

  // First byte 9 against 7 in the stored key, so a mix-up of the two keys shows in the checks
  // below.
  l.pending_key = registry::Key{};
  (*l.pending_key)[0] = 9;
  found = std::get<lk::Found>(backend::client_lookup(l, false, orv_core::SecretString("new")));
  ASSERT_TRUE(found.rotate_secret);
  EXPECT_EQ(found.rotate_secret->view(), "new");
  EXPECT_EQ((*found.pending_key)[0], 9);
}

TEST(McpBackendText, CloseWords) {
  const std::optional<std::string> none;
  const std::optional<std::string> stop = "stopAll";
  EXPECT_EQ(backend::close_word(cw::EndOfStream{}, none), "client");
  // A stop reason replaces the word for a plain end or close, but not for a protocol or transport
  // error: those give "protocol" and "client" even while stopAll is set.
  EXPECT_EQ(backend::close_word(cw::Closed{}, stop), "stopAll");
  EXPECT_EQ(backend::close_word(cw::EndOfStream{}, stop), "stopAll");
  EXPECT_EQ(backend::close_word(cw::Protocol{"lineTooLong"}, stop), "protocol");
  EXPECT_EQ(backend::close_word(cw::Transport{"reset"}, stop), "client");
}

}  // namespace
