/*
 * Pins down which server records validation accepts, what it rewrites in them and which message
 * key it refuses them with. The validation tests parse JSON text, run it through the validator and
 * mostly compare compact text, so member order counts as much as the values. The cleaner and
 * desktop tests call the section cleaners directly, several through a small helper that writes an
 * empty result as "none". The interface language is shared state: one test switches it and leaves
 * it changed, so texts are checked only after setting it, while the other tests compare message
 * keys or data.
 */
#include <gtest/gtest.h>

#include "orv_i18n/message.hpp"
#include "orv_store/ai.hpp"
#include "orv_store/servers.hpp"
#include "support.hpp"

namespace {

using namespace orv_store::servers;
using store_test::compact;
using store_test::J;

// Folds both outcomes into one string, the compact record or "error " and the message key, so a
// table row needs a single comparison. Using the key rather than the rendered text keeps the rows
// independent of the interface language. Without `previous` the validator gets a null pointer, not
// a pointer to a JSON null.
std::string valid(std::string_view json, const char* previous = nullptr) {
  const Json prev = previous ? J(previous) : Json();
  auto out = validate_server_with(J(json), previous ? &prev : nullptr);
  return out ? compact(out->json()) : "error " + std::string(out.error().key());
}

TEST(Validate, Refusals) {
  // Rows with more than one fault fix the order of the checks. An empty host with port 0 reports
  // the host; a bad authMethod wins over a bad aiNotes; and aiNotes wins over the clash of via and
  // proxyCommand. Moving a check in the validator changes which message the user sees first.
  const struct {
    const char* in;
    const char* key;
  } cases[] = {
      {"null", "be.store.common.badRequest"},
      {"[1]", "be.store.common.badRequest"},
      {R"("x")", "be.store.common.badRequest"},
      {"{}", "be.store.servers.hostRequired"},
      {R"({"host":"","port":0})", "be.store.servers.hostRequired"},
      {R"({"protocol":"serial","host":""})", "be.store.servers.serialPortRequired"},
      {R"({"protocol":"serial","serial":{"port":" \t "}})", "be.store.servers.serialPortRequired"},
      {R"({"protocol":"serial","serial":{"port":"a\tb"}})", "be.store.servers.serialPortRequired"},
      {R"({"host":"a b"})", "be.store.servers.hostSpace"},
      {R"({"host":"a\tb"})", "be.store.servers.hostSpace"},
      {R"({"host":"a\u3000b"})", "be.store.servers.hostSpace"},
      {R"({"host":"../etc"})", "be.store.servers.hostInvalid"},
      {R"({"host":".."})", "be.store.servers.hostInvalid"},
      {R"({"host":"a..b"})", "be.store.servers.hostInvalid"},
      {R"({"host":"a/b"})", "be.store.servers.hostInvalid"},
      {R"({"host":"-a.example"})", "be.store.servers.hostInvalid"},
      {R"({"host":"a-.example"})", "be.store.servers.hostInvalid"},
      {R"({"host":"h:22"})", "be.store.servers.hostInvalid"},
      {R"({"host":"[2001:db8::1]"})", "be.store.servers.hostInvalid"},
      {R"({"host":"2001:db8::1:2200:1:2:3:4"})", "be.store.servers.hostInvalid"},
      {R"({"host":"fe80::1%"})", "be.store.servers.hostInvalid"},
      {R"({"host":"10.0.0.256"})", "be.store.servers.hostInvalid"},
      {R"({"host":"1.2.3"})", "be.store.servers.hostInvalid"},
      {R"({"host":"a@b"})", "be.store.servers.hostInvalid"},
      {R"({"protocol":"rdp","host":"x;y"})", "be.store.servers.hostInvalid"},
      {R"({"host":"h","port":22.5})", "be.store.common.portRange"},
      {R"({"host":"h","port":0})", "be.store.common.portRange"},
      {R"({"host":"h","port":65536})", "be.store.common.portRange"},
      {R"({"host":"h","port":"Infinity"})", "be.store.common.portRange"},
      {R"({"host":"h","port":{}})", "be.store.common.portRange"},
      {R"({"host":"h","authMethod":"Password"})", "be.store.servers.unknownAuth"},
      {R"({"host":"h","authMethod":true})", "be.store.servers.unknownAuth"},
      {R"({"host":"h","authMethod":[]})", "be.store.servers.unknownAuth"},
      {R"({"host":"h","authMethod":"x","aiNotes":5})", "be.store.servers.unknownAuth"},
      {R"({"host":"h","aiNotes":5,"proxyCommand":{"command":"nc"},"via":{"serverId":"j"}})",
       "be.store.ainotes.notText"},
      {R"({"host":"h","proxyCommand":{"command":"nc"},"via":{"serverId":"j"}})",
       "be.store.servers.viaAndProxy"},
  };
  for (const auto& c : cases) EXPECT_EQ(valid(c.in), std::string("error ") + c.key) << c.in;
}

TEST(Validate, RefusesOverlongLabelsHostsAndNames) {
  // A host label may have 63 characters: the first check passes with exactly 63, the second adds
  // one "a" and is refused.
  const std::string label63(63, 'a');
  const std::string name256(256, 'n');
  // An accepted record begins with its id, so its first five characters tell it from a refusal,
  // whose text begins with "error".
  EXPECT_EQ(valid(R"({"host":")" + label63 + R"(.example"})").substr(0, 5), "{\"id\"");
  EXPECT_EQ(valid(R"({"host":")" + label63 + R"(a.example"})"), "error be.store.servers.hostInvalid");
  // Ten-character pieces bring the length to 260, and the cut to 254 ends inside a label. No label
  // is longer than nine letters and no dot is left at the end, so only the total length can cause
  // the refusal.
  std::string long_host;
  while (long_host.size() < 254) long_host += "abcdefghi.";
  long_host.resize(254);
  EXPECT_EQ(valid(R"({"host":")" + long_host + R"("})"), "error be.store.servers.hostInvalid");

  // The limit is 256 units: this name must come back whole, and the next one, with a single "n"
  // more, is refused rather than cut.
  EXPECT_NE(valid(R"({"host":"h","name":")" + name256 + R"("})").find(name256), std::string::npos);
  EXPECT_EQ(valid(R"({"host":"h","name":")" + name256 + R"(n"})"), "error be.store.servers.nameTooLong");
  // Counted in UTF-16 units: 256 Hangul syllables pass, a pair of surrogates counts twice.
  std::string hangul;
  // Each syllable takes three bytes in UTF-8 but one UTF-16 unit, so the name is 768 bytes long
  // and still exactly at the limit. A check on the byte length would refuse it.
  for (int i = 0; i < 256; ++i) hangul += "\xea\xb0\x80";
  EXPECT_NE(valid(R"({"host":"h","name":")" + hangul + R"("})").find(hangul), std::string::npos);
  // 255 letters and one emoji are 256 code points but 255 + 2 = 257 UTF-16 units, one too many.
  EXPECT_EQ(valid(R"({"host":"h","name":")" + std::string(255, 'n') + "\xf0\x9f\x98\x80" + R"("})"),
            "error be.store.servers.nameTooLong");
  // The name limit also holds for local entries, which skip the host checks.
  EXPECT_EQ(valid(R"({"protocol":"local","name":")" + name256 + R"(n"})"), "error be.store.servers.nameTooLong");
}

TEST(Validate, AcceptsHostNamesAndAddresses) {
  for (const char* host : {"localhost", "example.com", "example.com.", "db-01.internal", "build_box", "_x", "10.0.0.1",
                           "255.255.255.255", "::1", "2001:db8::1", "fe80::1%eth0", "::ffff:10.0.0.1",
                           "\xed\x95\x9c\xea\xb5\xad.kr"}) {
    const std::string out = valid(std::string(R"({"host":")") + host + R"("})");
    // The search text includes the key and both quotes, because the name falls back to the host
    // and would otherwise satisfy the search. It also proves that the host is kept as typed, with
    // a final dot, a zone such as "%eth0" or non-ASCII letters.
    EXPECT_NE(out.find(std::string(R"("host":")") + host + "\""), std::string::npos) << host << ": " << out;
  }
  // Serial and local entries have no host to check.
  EXPECT_EQ(valid(R"({"protocol":"local","host":"../etc","name":"L"})"),
            R"({"id":"","name":"L","host":"","port":0,"groupId":null,"order":0,"protocol":"local","local":{}})");
}

TEST(Validate, BuildsRecordsInFixedOrder) {
  // The expected texts fix the member order, whatever order the input had. Protocol names are
  // case-sensitive: "RDP" is not recognised, so that record becomes an ssh one, which carries no
  // protocol member, and loses its rdp section. Missing or null ports become 22, 3389 or 5900 by
  // protocol. Via and proxyCommand clash only if both survive cleaning: an empty serverId removes
  // via, and an rdp entry drops proxyCommand, so both rows are accepted.
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {R"({"host":" h ","protocol":"ssh","zzz":1})",
       R"({"id":"","name":"h","host":"h","port":22,"groupId":null,"order":0})"},
      {R"({"id":42,"name":7,"host":"h","port":"22","groupId":"g","rdp":{"security":"nla"},"protocol":"RDP"})",
       R"({"id":42,"name":"7","host":"h","port":22,"groupId":"g","order":0})"},
      {R"({"protocol":"rdp","host":"h"})",
       R"({"id":"","name":"h","host":"h","port":3389,"groupId":null,"order":0,"protocol":"rdp"})"},
      {R"({"protocol":"vnc","host":"h","port":null,"authMethod":"key","recording":"on","vnc":{"quality":9.0}})",
       R"({"id":"","name":"h","host":"h","port":5900,"groupId":null,"order":0,"protocol":"vnc","vnc":{"quality":9}})"},
      {R"({"protocol":"serial","host":"x","port":9,"username":"u","serial":{"port":" COM3 "},"environment":"prod"})",
       R"({"id":"","name":"COM3","host":"","port":0,"groupId":null,"order":0,"environment":"prod","protocol":"serial","serial":{"port":"COM3"}})"},
      {R"({"host":"h","authMethod":""})",
       R"({"id":"","name":"h","host":"h","port":22,"groupId":null,"order":0,"authMethod":""})"},
      {R"({"host":"h","username":"  ","notes":0,"favorite":"true","savePassword":"ask","guard":"warn"})",
       R"({"id":"","name":"h","host":"h","port":22,"groupId":null,"order":0})"},
      {R"({"host":"h","username":" me ","notes":{"a":1},"favorite":true,"savePassword":"never","guard":"off","agentForward":true})",
       R"({"id":"","name":"h","host":"h","port":22,"groupId":null,"order":0,"username":"me","savePassword":"never","notes":{"a":1},"favorite":true,"guard":"off","agentForward":true})"},
      {R"({"host":"h","proxyCommand":{"command":" nc %h "},"via":{"serverId":""}})",
       R"({"id":"","name":"h","host":"h","port":22,"groupId":null,"order":0,"proxyCommand":{"command":"nc %h"}})"},
      {R"({"protocol":"rdp","host":"h","proxyCommand":{"command":"nc"},"via":{"serverId":"j","x":1},"recording":"on"})",
       R"({"id":"","name":"h","host":"h","port":3389,"groupId":null,"order":0,"protocol":"rdp","via":{"serverId":"j"}})"},
      {R"({"host":"h","ai":{"blocked":true,"x":1},"monitor":{"diskPath":"/","intervalSec":60.0,"x":1}})",
       R"({"id":"","name":"h","host":"h","port":22,"groupId":null,"order":0,"ai":{"blocked":true},"monitor":{"diskPath":"/","intervalSec":60}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(valid(c.in), c.want) << c.in;
}

TEST(Validate, LocalEntriesAndTheirDefaultName) {
  // The default name is rendered while the record is validated, so the language has to be set
  // before the call.
  orv_i18n::set_language("en");
  auto out = validate_server(J(R"({"protocol":"local","host":"x","environment":"prod"})"));
  // Stops the test here on a refusal, since the lines below dereference the result.
  ASSERT_TRUE(out);
  EXPECT_EQ(out->json()["local"], Json::object());
  // Local entries lose the environment label, while the serial row in the table of records above
  // keeps it.
  EXPECT_FALSE(out->json().contains("environment"));
  EXPECT_EQ(out->json()["name"], "Local shell");
  // The language stays Korean after this test, so a later test in the same process that compares
  // rendered text must set its own.
  orv_i18n::set_language("ko");
  auto ko = validate_server(J(R"({"protocol":"local"})"));
  EXPECT_EQ(ko->json()["name"], "로컬 셸");
  // Refusals are rendered in the current language when they are made.
  EXPECT_EQ(validate_server(J("{}")).error().display(), "호스트를 입력하세요.");
}

TEST(Validate, OrderValues) {
  // Numeric strings count as numbers and other text as 0. The string "Infinity" is read as a
  // number that JSON can't express and is written as null. 1e300 is written as the largest signed
  // 64-bit integer, and negative zero loses its sign.
  const struct {
    const char* order;
    const char* want;
  } cases[] = {{"null", "0"},
               {"\"abc\"", "0"},
               {"\"3\"", "3"},
               {"2.5", "2.5"},
               {"-4", "-4"},
               {"\"Infinity\"", "null"},
               {"1e300", "9223372036854775807"},
               {"-0.0", "0"}};
  for (const auto& c : cases) {
    auto out = validate_server(J(std::string(R"({"host":"h","order":)") + c.order + "}"));
    EXPECT_EQ(compact(out->json()["order"]), c.want) << c.order;
  }
  // A missing order gives the same 0 as an explicit null.
  EXPECT_EQ(compact(validate_server(J(R"({"host":"h"})"))->json()["order"]), "0");
}

TEST(Validate, LastConnectionNeverMovesBackwards) {
  // Here `prev` is the earlier lastConnectedAt value itself, not a whole earlier record. The host
  // in `rec` is valid, so the result can be dereferenced without a check, and "absent" stands for
  // a record without the member.
  auto last = [](const char* in, const char* prev) {
    const std::string rec = in ? std::string(R"({"host":"h","lastConnectedAt":)") + in + "}"
                               : std::string(R"({"host":"h"})");
    const Json prev_json = prev ? J(prev) : Json();
    auto out = validate_server_with(J(rec), prev ? &prev_json : nullptr);
    const Json* v = out->get("lastConnectedAt");
    return v ? compact(*v) : std::string("absent");
  };
  // The incoming time is older than the stored one, so the stored one stays.
  EXPECT_EQ(last(R"("2024-01-01T00:00:00.000Z")", R"("2024-06-01T00:00:00.000Z")"),
            R"("2024-06-01T00:00:00.000Z")");
  // A newer time wins and keeps its own spelling, here a date without a time of day.
  EXPECT_EQ(last(R"("2024-06-01")", R"("2024-01-01T00:00:00.000Z")"), R"("2024-06-01")");
  // Both texts name the same instant. A tie goes to the incoming value, which shows that the times
  // are compared and not the strings.
  EXPECT_EQ(last(R"("2024-06-01T00:00Z")", R"("2024-06-01T00:00:00.000Z")"),
            R"("2024-06-01T00:00Z")");
  // Text that isn't a time counts as no value: the stored time stays, and without a stored one the
  // member is left out.
  EXPECT_EQ(last(R"("yesterday")", R"("2024-01-01T00:00:00.000Z")"),
            R"("2024-01-01T00:00:00.000Z")");
  EXPECT_EQ(last(R"("yesterday")", nullptr), "absent");
  // The previous value is carried over as it is, even a number, whereas a number in the incoming
  // record is dropped by the next check.
  EXPECT_EQ(last(nullptr, "17"), "17");
  EXPECT_EQ(last("5", nullptr), "absent");
}

TEST(Validate, TerminalOverridesLoseSshOnlyKeysOnTerminalEntries) {
  // Both members of this terminal section apply to ssh only. Once they are removed nothing is
  // left, and the section disappears instead of staying as an empty object.
  auto serial_only_ssh = validate_server(J(
      R"({"protocol":"serial","serial":{"port":"p"},"terminal":{"termType":"xterm","env":[{"name":"A","value":"1"}]}})"));
  EXPECT_FALSE(serial_only_ssh->json().contains("terminal"));
  auto serial = validate_server(J(
      R"({"protocol":"serial","serial":{"port":"p"},"terminal":{"scrollback":5000,"termType":"xterm","fontSize":12,"bell":"none"}})"));
  // The removed key's place is taken by the last member.
  EXPECT_EQ(compact(serial->json()["terminal"]),
            R"({"scrollback":5000,"fontSize":12,"bell":"none"})");
  // On an ssh entry, too, a section from which nothing survives cleaning leaves no member behind.
  auto ssh = validate_server(J(R"({"host":"h","terminal":{"cursorStyle":"bar"}})"));
  EXPECT_FALSE(ssh->json().contains("terminal"));
  // An rdp entry drops the terminal and ai sections whole, although the same scrollback is kept on
  // a serial entry and the same ai value on an ssh one.
  auto rdp = validate_server(
      J(R"({"protocol":"rdp","host":"h","terminal":{"scrollback":5000},"ai":{"blocked":true}})"));
  EXPECT_FALSE(rdp->json().contains("terminal"));
  EXPECT_FALSE(rdp->json().contains("ai"));
}

TEST(FieldCleaners, Tags) {
  // The cleaner returns nothing rather than an empty list, shown as "none", so that a record
  // without usable tags has no tags member to store.
  auto tags = [](const char* json) {
    const Json v = J(json);
    auto t = sanitize_tags(&v);
    return t ? compact(Json(*t)) : std::string("none");
  };
  // Tags differing only in case are duplicates and the first spelling stays. Runs of white space
  // shrink to one blank, the ends are trimmed, and numbers and empty strings are skipped.
  EXPECT_EQ(tags(R"(["a","A","  b \t\n c ",5,""])"), R"(["a","b c"])");
  EXPECT_EQ(tags(R"([])"), "none");
  EXPECT_EQ(tags(R"("a")"), "none");
  // Case is ignored beyond ASCII too: the accented capital and small letters match.
  EXPECT_EQ(tags(R"(["\u00C9cole","\u00E9COLE"])"), "[\"\u00C9cole\"]");
  std::string many = "[";
  // Builds 25 different tags, t0 to t24, so that only the cap of 20 can shorten the list.
  for (int i = 0; i < 25; ++i) many += (i ? ",\"t" : "\"t") + std::to_string(i) + "\"";
  many += "]";
  const Json v = J(many);
  EXPECT_EQ(sanitize_tags(&v)->size(), 20u);
  const std::string t33(33, 'x');
  // A tag of 33 characters is dropped, not cut to 32, and doesn't stop the valid one after it from
  // being kept.
  const Json long_first = J("[\"" + t33 + "\",\"" + std::string(32, 'y') + "\"]");
  EXPECT_EQ(*sanitize_tags(&long_first), std::vector<std::string>{std::string(32, 'y')});
}

TEST(FieldCleaners, StepsAgentAndVia) {
  const Json steps = J(R"(["password","password","agent","Password",5])");
  // Steps keep the order of their first appearance. Repeats, unknown spellings such as "Password"
  // and values that aren't strings fall out without voiding the list.
  EXPECT_EQ(*sanitize_auth_steps(&steps), (std::vector<std::string>{"password", "agent"}));
  auto agent = [](const std::string& json) {
    const Json v = J(json);
    auto a = sanitize_agent_source(&v);
    return a ? compact(*a) : std::string("none");
  };
  EXPECT_EQ(agent(R"("Pageant")"), "none");
  EXPECT_EQ(agent(R"("openssh-win")"), R"("openssh-win")");
  // The path keeps its outer blanks, yet a path of blanks alone, as tested below, counts as empty.
  // Unknown members are dropped.
  EXPECT_EQ(agent(R"({"path":" /run/a.sock ","x":1})"), R"({"path":" /run/a.sock "})");
  EXPECT_EQ(agent(R"({"path":"/a\tb"})"), "none");
  EXPECT_EQ(agent(R"({"path":"  "})"), "none");
  EXPECT_EQ(agent("{\"path\":\"" + std::string(1025, 'a') + "\"}"), "none");
  // The braces, the key, the colon and the quotes of {"path":""} make up the 11 characters besides
  // the 1024 of the longest path allowed.
  EXPECT_EQ(agent("{\"path\":\"" + std::string(1024, 'a') + "\"}").size(), 1024u + 11);
  auto via = [](const std::string& id) {
    const Json v = J("{\"serverId\":\"" + id + "\",\"x\":1}");
    auto r = sanitize_via(&v);
    return r ? compact(*r) : std::string("none");
  };
  EXPECT_EQ(via(std::string(128, 'a')), "{\"serverId\":\"" + std::string(128, 'a') + "\"}");
  EXPECT_EQ(via(std::string(129, 'a')), "none");
  EXPECT_EQ(via(""), "none");
  // Only a real boolean blocks: the number 1 isn't taken for true.
  const Json ai_false = J(R"({"blocked":1})");
  EXPECT_FALSE(orv_store::ai::sanitize_server_ai(&ai_false));
}

TEST(FieldCleaners, CarryUnknown) {
  // "colour" isn't a known key, so its stored 1 replaces the new 0 without moving, and "lastOs" is
  // appended. The known "name" keeps its new value, and "credentialId", named in the call, isn't
  // carried over.
  const Json stored =
      J(R"({"id":"a","lastOs":{"id":"x"},"credentialId":"c","name":"old","colour":1})");
  Json out = J(R"({"id":"a","name":"new","colour":0})");
  carry_unknown(stored, out, kKnownServerKeys, "credentialId", true);
  EXPECT_EQ(compact(out), R"({"id":"a","name":"new","colour":1,"lastOs":{"id":"x"}})");
}

// ---- Remote desktop sections -------------------------------------------------

std::string clean_rdp(std::string_view json) {
  const Json v = J(json);
  auto r = sanitize_rdp(&v);
  return r ? compact(*r) : "none";
}

TEST(Desktop, RdpSection) {
  // Enumerated numbers must be JSON integers: 24.0 and "125" are refused, while monitor sizes
  // accept 1920.0 and store 1920. A keyboard layout needs a small "0x" and one to eight digits.
  // Faults cost as little as possible: a scale of 99 drops only that member of the rectangle, a
  // width of 0 drops the layout but keeps the mode, and a missing mode drops the monitors section.
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {R"("x")", "none"},
      {"null", "none"},
      {R"({"foo":1})", "none"},
      {R"({"colorDepth":24,"security":"NLA"})", R"({"colorDepth":24})"},
      {R"({"colorDepth":24.0})", "none"},
      {R"({"colorDepth":"24"})", "none"},
      {R"({"colorDepth":15})", "none"},
      {R"({"scale":125})", R"({"scale":125})"},
      {R"({"scale":"auto"})", R"({"scale":"auto"})"},
      {R"({"scale":110})", "none"},
      {R"({"scale":125.0})", "none"},
      {R"({"scale":"125"})", "none"},
      {R"({"drives":["C:","",7,"D:"]})", R"({"drives":["C:","D:"]})"},
      {R"({"drives":"inherit"})", R"({"drives":"inherit"})"},
      {R"({"drives":"on"})", "none"},
      {R"({"drives":[]})", "none"},
      {R"({"keyboardLayout":"0x00000412"})", R"({"keyboardLayout":"0x00000412"})"},
      {R"({"keyboardLayout":"0x000000412"})", "none"},
      {R"({"keyboardLayout":"0X0412"})", "none"},
      {R"({"keyboardLayout":"0x"})", "none"},
      {R"({"keyboardLayout":"AUTO"})", "none"},
      {R"({"monitors":{"layout":[{"w":1,"h":1,"x":0,"y":0}]}})", "none"},
      {R"({"monitors":{"mode":"multi","layout":[{"w":0,"h":1,"x":0,"y":0}]}})",
       R"({"monitors":{"mode":"multi"}})"},
      {R"({"monitors":{"mode":"single","layout":[{"scale":99,"y":0,"x":-1920,"h":1080,"w":1920.0,"z":1}]}})",
       R"({"monitors":{"mode":"single","layout":[{"w":1920,"h":1080,"x":-1920,"y":0}]}})"},
      {R"({"perf":"speed","console":true,"imeMode":"local","certPolicy":"trust-pinned","codec":"basic","sound":"local","clipboard":"off","resize":"fit","security":"tls"})",
       R"({"security":"tls","resize":"fit","clipboard":"off","sound":"local","codec":"basic","certPolicy":"trust-pinned","console":true,"imeMode":"local","perf":"speed"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_rdp(c.in), c.want) << c.in;

  std::string drives = R"({"drives":[)";
  // Twenty distinct, valid names, of which 16 may remain.
  for (int i = 0; i < 20; ++i) drives += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
  drives += "]}";
  EXPECT_EQ(J(clean_rdp(drives))["drives"].size(), 16u);
  // The stray 5 in front of the twenty rectangles must not cost the whole layout, which is still
  // cut to 16.
  std::string layout = R"({"monitors":{"mode":"multi","layout":[5,)";
  for (int i = 0; i < 20; ++i) layout += std::string(i ? "," : "") + R"({"w":1,"h":1,"x":0,"y":0})";
  layout += "]}}";
  EXPECT_EQ(J(clean_rdp(layout))["monitors"]["layout"].size(), 16u);
}

TEST(Desktop, VncSection) {
  auto vnc = [](const char* json) {
    const Json v = J(json);
    auto r = sanitize_vnc(&v);
    return r ? compact(*r) : std::string("none");
  };
  // A whole number written as 9.0 is accepted here and stored as 9, unlike the colour depth of the
  // rdp section.
  EXPECT_EQ(vnc(R"({"quality":9.0,"compression":0})"), R"({"quality":9,"compression":0})");
  // Each text holds a single bad member, so refusing it empties the section and gives "none". The
  // numbers lie just outside 0 to 9 or between two steps.
  for (const char* bad :
       {R"({"quality":10})", R"({"quality":-1})", R"({"quality":4.5})", R"({"viewOnly":"true"})"}) {
    EXPECT_EQ(vnc(bad), "none") << bad;
  }
  EXPECT_EQ(vnc(R"({"resize":"original","clipboard":"text","shared":false,"viewOnly":true})"),
            R"({"viewOnly":true,"shared":false,"clipboard":"text","resize":"original"})");
}

}  // namespace
