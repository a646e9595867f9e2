// Connection plans of remote desktops: policy refusals in rule order, the
// VNC negotiation and filter rules, the RDP plan and options read from the
// entry's "rdp" object, and the stored VNC password.
#include <gtest/gtest.h>

#include "orv_api/remote/plan.hpp"
#include "orv_i18n/message.hpp"
#include "ssh/fixture.hpp"

namespace {

using orv_api::policy::ClipboardRule;
using orv_api::policy::RemotePolicy;
using orv_api::remote::MonitorNotice;
using orv_api::remote::rdp_plan;
using orv_api::remote::vnc_session_plan;
using orv_core::Json;
using orv_rdp::connect::ScreenSpeed;
using orv_rdp::connect::SecurityMode;
using orv_store::servers::ServerEntry;
namespace rdp = orv_api::remote::rdp;

// Lays the given keys over a minimal server entry. A key replaces the whole top-level value, so a
// test names only what it changes. Text that does not parse fails the test and leaves the base
// entry.
ServerEntry entry_of(std::string_view json) {
  auto parsed = orv_core::json::parse(json);
  EXPECT_TRUE(parsed) << json;
  Json base{{"id", "s1"}, {"name", "desk"}, {"host", "10.0.0.5"}, {"port", 5900}};
  if (parsed)
    for (auto& [k, v] : parsed->items()) base[k] = v;
  return ServerEntry(base);
}

class RemotePlan : public ::testing::Test {
 protected:
  // Refusal texts are compared in English, so the language must not depend on the machine.
  void SetUp() override { orv_i18n::set_language("en"); }
};

// With default rules and a bare entry nothing is restricted. The rows then tighten the policy, the
// entry or both, and check the plan together with the negotiation options made from it.
TEST_F(RemotePlan, VncPlansFollowPolicyAndEntry) {
  const auto open = vnc_session_plan({}, entry_of("{}"));
  ASSERT_TRUE(open);
  EXPECT_FALSE(open->via_server);
  EXPECT_TRUE(open->allow_unencrypted);
  EXPECT_TRUE(open->allow_unfiltered);
  EXPECT_FALSE(open->require_encryption);
  EXPECT_FALSE(open->view_only);
  EXPECT_TRUE(open->shared);
  EXPECT_EQ(open->clipboard, ClipboardRule::Both);

  struct Case {
    const char* name;
    RemotePolicy rules;
    const char* entry;
    bool require_encryption;
    bool allow_unfiltered;
    ClipboardRule clipboard;
  };
  // Forbidding plain VNC does not refuse the connection; it makes the plan demand encryption,
  // unless an SSH route already provides it.
  RemotePolicy no_plain;
  no_plain.allow_unencrypted_vnc = false;
  RemotePolicy text;
  text.clipboard = ClipboardRule::Text;
  RemotePolicy both;
  both.clipboard = ClipboardRule::Both;
  // The stricter clipboard rule wins from either side: policy text with entry off gives Off, and
  // policy both with entry text gives Text. Unfiltered traffic is allowed only in the rows with a
  // full clipboard, no view-only and no demanded encryption. "Off" with a capital letter is
  // unknown and counts as Both.
  const Case cases[] = {
      {"encryption demanded", no_plain, "{}", true, false, ClipboardRule::Both},
      {"ssh route encrypts", no_plain, R"({"via":{"serverId":"j"}})", false, true, ClipboardRule::Both},
      {"policy text, entry off", text, R"({"vnc":{"clipboard":"off"}})", false, false, ClipboardRule::Off},
      {"policy text, entry unset", text, "{}", false, false, ClipboardRule::Text},
      {"policy both, entry text", both, R"({"vnc":{"clipboard":"text"}})", false, false, ClipboardRule::Text},
      {"unknown entry value is both", {}, R"({"vnc":{"clipboard":"Off"}})", false, true, ClipboardRule::Both},
      {"view only filters", {}, R"({"vnc":{"viewOnly":true,"shared":false}})", false, false, ClipboardRule::Both},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto plan = vnc_session_plan(c.rules, entry_of(c.entry));
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->require_encryption, c.require_encryption);
    EXPECT_EQ(plan->allow_unfiltered, c.allow_unfiltered);
    EXPECT_EQ(plan->clipboard, c.clipboard);
    const auto options = plan->options();
    // A demand for encryption shows twice in the options: the connection type without security is
    // dropped and the TLS mode becomes 1. Passthrough simply follows allow_unfiltered.
    EXPECT_EQ(options.allow_none, !c.require_encryption);
    EXPECT_EQ(options.tls_mode, c.require_encryption ? 1 : 0);
    EXPECT_EQ(options.passthrough, c.allow_unfiltered);
  }
  const auto viewer = vnc_session_plan({}, entry_of(R"({"vnc":{"viewOnly":true,"shared":false}})"));
  EXPECT_TRUE(viewer->view_only);
  EXPECT_FALSE(viewer->shared);
}

// The policy named closed breaks several rules at once, so the rule that is reported shows which
// check comes first: the ban on the protocol, before the tunnel and NLA.
TEST_F(RemotePlan, RefusalsComeInRuleOrder) {
  RemotePolicy closed;
  closed.allow_vnc = false;
  closed.allow_rdp = false;
  closed.require_tunnel = true;
  closed.require_nla = true;
  RemotePolicy tunnel;
  tunnel.require_tunnel = true;
  RemotePolicy nla;
  nla.require_nla = true;

  struct Case {
    const char* name;
    bool rdp;
    RemotePolicy rules;
    const char* entry;
    const char* rule;
    const char* text;
  };
  const Case cases[] = {
      {"vnc off before tunnel", false, closed, "{}", "allowVnc", "Admin policy does not allow VNC connections."},
      {"rdp off before tunnel", true, closed, "{}", "allowRdp", "Admin policy does not allow RDP connections."},
      {"empty via is none", false, tunnel, R"({"via":{"serverId":""}})", "requireTunnel",
       "Admin policy requires VNC to go through an SSH server."},
      {"rdp tunnel", true, tunnel, R"({"rdp":{"security":"tls"}})", "requireTunnel",
       "Admin policy requires RDP to go through an SSH server."},
      {"tls under nla", true, nla, R"({"rdp":{"security":"tls"}})", "requireNla",
       "Admin policy requires NLA. In Edit server, set the security mode to Automatic or NLA."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto entry = entry_of(c.entry);
    // The two planners return different result types, so both are reduced to an optional refusal.
    // An accepted plan becomes nullopt, which the assertion below reports as a failure.
    const std::optional<orv_api::remote::Refusal> refusal =
        c.rdp ? (rdp_plan(c.rules, entry) ? std::nullopt : std::optional(rdp_plan(c.rules, entry).error()))
              : (vnc_session_plan(c.rules, entry) ? std::nullopt
                                                  : std::optional(vnc_session_plan(c.rules, entry).error()));
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->rule, c.rule);
    EXPECT_EQ(refusal->message, c.text);
  }
  // The same tunnel policy accepts an entry as soon as via names a server, in contrast to the
  // empty serverId above.
  EXPECT_TRUE(vnc_session_plan(tunnel, entry_of(R"({"via":{"serverId":"j"}})")));
}

// Covers how the entry's "rdp" object becomes a plan: first the security mode, then defaults,
// explicit values, unusable values and finally the limits set by policy.
TEST_F(RemotePlan, RdpSecurityAndEntryValues) {
  RemotePolicy nla;
  nla.require_nla = true;
  struct Case {
    const char* security;
    bool require_nla;
    const char* text;
    SecurityMode mode;
    bool legacy;
  };
  // The text keeps the entry's choice while the mode is what gets negotiated. Under require_nla an
  // entry with "rdp" is raised to NlaOnly instead of being refused, although its legacy flag stays
  // set. Wrong case, a trailing space or a number count as auto, which becomes NlaOnly under that
  // policy and Negotiate otherwise.
  const Case cases[] = {
      {R"("nla")", false, "nla", SecurityMode::NlaOnly, false},
      {R"("tls")", false, "tls", SecurityMode::TlsOnly, false},
      {R"("rdp")", false, "rdp", SecurityMode::Negotiate, true},
      {R"("rdp")", true, "rdp", SecurityMode::NlaOnly, true},
      {R"("TLS")", true, "auto", SecurityMode::NlaOnly, false},
      {R"("nla ")", false, "auto", SecurityMode::Negotiate, false},
      {"3", false, "auto", SecurityMode::Negotiate, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.security);
    // The value is spliced in as raw JSON, which is why the rows carry their own quotes and one
    // can be a bare number.
    const auto plan = rdp_plan(c.require_nla ? nla : RemotePolicy{},
                               entry_of(std::string(R"({"rdp":{"security":)") + c.security + "}}"));
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->security, c.text);
    EXPECT_EQ(plan->security_mode, c.mode);
    EXPECT_EQ(plan->legacy_security, c.legacy);
    EXPECT_EQ(plan->require_nla, c.require_nla);
  }

  const auto defaults = rdp_plan({}, entry_of("{}"));
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->keyboard_layout, "auto");
  // A layout of "auto" resolves to the fallback id 1042.
  EXPECT_EQ(defaults->layout_id, 1042u);
  EXPECT_EQ(defaults->codec, "auto");
  EXPECT_EQ(defaults->color_depth, 32u);
  EXPECT_EQ(defaults->perf, ScreenSpeed::Balanced);
  EXPECT_TRUE(defaults->clipboard);
  EXPECT_TRUE(defaults->sound);
  EXPECT_FALSE(defaults->trust_pinned_only);
  EXPECT_FALSE(defaults->multi_monitor);

  const auto custom = rdp_plan({}, entry_of(R"({"rdp":{"keyboardLayout":"0x0409","codec":"basic","colorDepth":16,
      "perf":"quality","certPolicy":"trust-pinned","clipboard":"off","sound":"off"}})"));
  ASSERT_TRUE(custom);
  // The text is read as hexadecimal: 0x0409 is 4 * 256 + 9 = 1033.
  EXPECT_EQ(custom->layout_id, 1033u);
  EXPECT_EQ(custom->codec, "basic");
  EXPECT_EQ(custom->color_depth, 16u);
  EXPECT_EQ(custom->perf, ScreenSpeed::Quality);
  EXPECT_TRUE(custom->trust_pinned_only);
  EXPECT_FALSE(custom->clipboard);
  EXPECT_FALSE(custom->sound);

  // An unsupported depth, a string, a fraction form and a negative number all fall back to 32; 24
  // counts only as a plain whole number.
  for (const char* depth : {"15", R"("24")", "24.0", "-24"}) {
    SCOPED_TRACE(depth);
    EXPECT_EQ(rdp_plan({}, entry_of(std::string(R"({"rdp":{"colorDepth":)") + depth + "}}"))->color_depth, 32u);
  }
  EXPECT_EQ(rdp_plan({}, entry_of(R"({"rdp":{"colorDepth":24}})"))->color_depth, 24u);

  // The entry says nothing about clipboard or sound, so the policy alone turns both off.
  RemotePolicy quiet;
  quiet.clipboard = ClipboardRule::Off;
  quiet.audio = false;
  const auto muted = rdp_plan(quiet, entry_of("{}"));
  EXPECT_FALSE(muted->clipboard);
  EXPECT_FALSE(muted->sound);
  RemotePolicy text;
  text.clipboard = ClipboardRule::Text;
  // The RDP plan has only an on or off switch for the clipboard, so a policy of text leaves it on.
  EXPECT_TRUE(rdp_plan(text, entry_of("{}"))->clipboard);
}

// A usable layout is kept, shortened or dropped. The notice tells a limit set by policy from a
// layout that is itself invalid, and a specific problem is given only in the invalid case.
TEST_F(RemotePlan, MonitorLayoutsUnderTheLimit) {
  // Builds n equal screens side by side; for n = 3 they start at x = 0, 1920 and 3840, so they
  // touch without overlapping.
  const auto layout = [](int n) {
    std::string s = R"({"rdp":{"monitors":{"mode":"multi","layout":[)";
    for (int i = 0; i < n; ++i) {
      if (i) s += ",";
      s += R"({"w":1920,"h":1080,"x":)" + std::to_string(1920 * i) + R"(,"y":0})";
    }
    return s + "]}}}";
  };
  RemotePolicy four;
  four.max_monitors = 4;
  RemotePolicy one;
  one.max_monitors = 1;
  RemotePolicy single;
  single.multi_monitor = false;

  struct Case {
    const char* name;
    RemotePolicy rules;
    std::string entry;
    bool layout;
    MonitorNotice notice;
    std::optional<orv_rdp::monitors::Problem> error;
  };
  using orv_rdp::monitors::Problem;
  // The first row swaps "multi" for "Multi", which has the same length, so the rest of the text
  // stays intact. The mode is case-sensitive, so this counts as not asking for several screens and
  // gives no notice.
  const Case cases[] = {
      {"not asked", {}, layout(3).replace(layout(3).find("multi"), 5, "Multi"), false, MonitorNotice::None,
       std::nullopt},
      {"one entry", {}, layout(1), false, MonitorNotice::Invalid, Problem::Count},
      {"two accepted", {}, layout(2), true, MonitorNotice::None, std::nullopt},
      {"five over four", four, layout(5), true, MonitorNotice::Policy, std::nullopt},
      {"limit one", one, layout(3), false, MonitorNotice::Policy, std::nullopt},
      {"multi forbidden", single, layout(3), false, MonitorNotice::Policy, std::nullopt},
      {"overlap refused", {},
       R"({"rdp":{"monitors":{"mode":"multi","layout":[{"w":1920,"h":1080,"x":0,"y":0},{"w":1920,"h":1080,"x":100,"y":0}]}}})",
       false, MonitorNotice::Invalid, Problem::Overlap},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto plan = rdp_plan(c.rules, entry_of(c.entry));
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->monitors.has_value(), c.layout);
    // Five screens under a limit of four keep a layout with a Policy notice. A limit of one leaves
    // no multi-screen layout at all, and the cause is still reported as Policy, not as an invalid
    // count. In the overlap row the second screen starts at x = 100, inside the first one's width
    // of 1920.
    EXPECT_EQ(plan->monitor_notice, c.notice);
    EXPECT_EQ(plan->monitor_error, c.error);
  }
  // The layout is cut down to the limit, not rejected: five screens become four.
  EXPECT_EQ(rdp_plan(four, entry_of(layout(5)))->monitors->monitors.size(), 4u);
}

// Connection options draw on three sources: the entry gives host, user and console, the plan gives
// codec and screens, and the request gives the desktop size.
TEST_F(RemotePlan, OptionsTakeThePlanAndTheDesktop) {
  const auto entry = entry_of(R"({"username":"ann","rdp":{"console":true,"codec":"basic","monitors":{"mode":"multi",
      "layout":[{"w":1920,"h":1080,"x":0,"y":0,"scale":150},{"w":1280,"h":1024,"x":1920,"y":0,"scale":200}]}}})");
  const auto plan = rdp_plan({}, entry);
  ASSERT_TRUE(plan && plan->monitors);
  // The request asks for a scale of 125, while the entry's screens carry 150 and 200. Width and
  // height are taken from the request even though a layout exists.
  const auto o = orv_api::remote::rdp_options(entry, *plan, {1600, 900, 125});
  EXPECT_EQ(o.host, "10.0.0.5");
  EXPECT_EQ(o.username, "ann");
  EXPECT_EQ(o.client_name, "Varnhelm");
  EXPECT_FALSE(o.domain);
  EXPECT_EQ(o.desktop_width, 1600);
  EXPECT_EQ(o.desktop_height, 900);
  EXPECT_EQ(o.scale, 150u);  // the first monitor's own scale wins
  EXPECT_TRUE(o.monitors);
  // The basic codec turns RemoteFX off; with the default codec, checked further down, it is on.
  EXPECT_FALSE(o.remotefx);
  EXPECT_TRUE(o.display_control);
  EXPECT_TRUE(o.console);
  EXPECT_EQ(o.keyboard_layout, 1042u);

  const auto plain = entry_of("{}");
  // Without a layout the scale comes from the default desktop, and a missing user name becomes an
  // empty string.
  const auto o2 = orv_api::remote::rdp_options(plain, *rdp_plan({}, plain), orv_api::remote::kDefaultDesktop);
  EXPECT_EQ(o2.username, "");
  EXPECT_EQ(o2.scale, 100u);
  EXPECT_EQ(o2.desktop_width, 1280);
  EXPECT_TRUE(o2.remotefx);
  EXPECT_FALSE(o2.console);
}

// Only a lower-case "0x" followed by hex digits is read, with at most one plus sign between them.
// "0x0" is a real value of 0 and not a failure, and 0xFFFFFFFF is the largest that fits 32 bits;
// one more falls back to 1042, as does any other text or none.
TEST(RemoteRdpSettings, KeyboardLayouts) {
  const std::pair<std::optional<std::string_view>, std::uint32_t> cases[] = {
      {"0x0409", 1033}, {"0x+0409", 1033}, {"0x0", 0},     {"0xFFFFFFFF", 0xFFFFFFFF},
      {"0X0409", 1042}, {"0409", 1042},    {"0x", 1042},   {"0x+", 1042},
      {"0x-1", 1042},   {"0x100000000", 1042}, {"auto", 1042}, {std::nullopt, 1042},
      {"0xg1", 1042},   {"0x++1", 1042},
  };
  for (const auto& [text, id] : cases) {
    SCOPED_TRACE(text.value_or("(none)"));
    EXPECT_EQ(rdp::layout_of(text), id);
  }
}

TEST(RemoteRdpSettings, MonitorElementsAndAccessors) {
  struct Case {
    const char* element;
    bool kept;
    std::optional<std::uint16_t> scale;
  };
  // A bad scale costs only the scale, while a bad or missing size or position drops the whole
  // element. 70000 does not fit the 16-bit scale, 4294967296 is one past the unsigned 32-bit range
  // and x = 2147483648 one past the signed one; -2147483648 still fits. Written as 1920.0, a width
  // does not count as a whole number.
  const Case cases[] = {
      {R"({"w":1920,"h":1080,"x":0,"y":0,"scale":125})", true, 125},
      {R"({"w":1920,"h":1080,"x":0,"y":0,"scale":1.5})", true, std::nullopt},
      {R"({"w":1920,"h":1080,"x":0,"y":0,"scale":70000})", true, std::nullopt},
      {R"({"w":1920,"h":1080,"x":-2147483648,"y":2147483647,"scale":"x"})", true, std::nullopt},
      {R"({"w":-1,"h":1080,"x":0,"y":0})", false, std::nullopt},
      {R"({"w":1920.0,"h":1080,"x":0,"y":0})", false, std::nullopt},
      {R"({"w":4294967296,"h":1080,"x":0,"y":0})", false, std::nullopt},
      {R"({"w":1920,"h":1080,"x":2147483648,"y":0})", false, std::nullopt},
      {R"({"w":1920,"h":1080,"x":0})", false, std::nullopt},
      {"[1920,1080,0,0]", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element);
    const auto spec = rdp::monitor_spec(*orv_core::json::parse(c.element));
    // An assertion, because a row that is wrongly dropped or kept makes the scale check below
    // meaningless.
    ASSERT_EQ(spec.has_value(), c.kept);
    if (spec) {
      EXPECT_EQ(spec->scale, c.scale);
    }
  }
  const auto request = rdp::rdp_monitor_specs(entry_of(
      R"({"rdp":{"monitors":{"mode":"multi","layout":[{"w":1920,"h":1080,"x":0,"y":0},{"w":1280.5,"h":1024,"x":1920,"y":0}]}}})"));
  EXPECT_TRUE(request.multi);
  // The element with the width 1280.5 is left out and the other one stays, so one bad screen does
  // not discard the request.
  EXPECT_EQ(request.specs.size(), 1u);
  EXPECT_FALSE(rdp::rdp_monitor_specs(entry_of(R"({"rdp":{"monitors":{"mode":"Multi"}}})")).multi);

  // Each accessor returns a value only if the stored type matches and does not convert: 24.0 and
  // -1 are no unsigned numbers, and 24 is no string.
  const auto e = entry_of(R"({"rdp":{"n":24,"f":24.0,"neg":-1,"s":"x","b":true}})");
  EXPECT_EQ(rdp::rdp_u64(e, "n"), 24u);
  EXPECT_FALSE(rdp::rdp_u64(e, "f"));
  EXPECT_FALSE(rdp::rdp_u64(e, "neg"));
  EXPECT_FALSE(rdp::rdp_u64(e, "s"));
  EXPECT_EQ(rdp::rdp_str(e, "s"), "x");
  EXPECT_FALSE(rdp::rdp_str(e, "n"));
  // Compared with true because an optional that holds false would also pass a plain check for a
  // value.
  EXPECT_EQ(rdp::rdp_bool(e, "b"), true);
  // An "rdp" value that is an array has no keys to look up, so the accessor returns nothing.
  EXPECT_FALSE(rdp::rdp_bool(entry_of(R"({"rdp":[true]})"), "b"));
}

TEST(RemoteRdpSettings, DesktopRequests) {
  using orv_api::remote::DesktopRequest;
  // Sizes lose their fraction and are held to limits: a height of 100 becomes 200 and a width of
  // 9000.7 becomes 8192. The width is also made even, 1921 to 1920, while a height of 201 stays
  // odd. The scale is rounded, 125.5 to 126, kept between 100 and 500, and is 100 when missing or
  // not a number. A negative or non-numeric size rejects the request.
  const std::pair<const char*, std::optional<DesktopRequest>> cases[] = {
      {R"({"width":1921,"height":100})", DesktopRequest{1920, 200, 100}},
      {R"({"width":-1,"height":600})", std::nullopt},
      {R"({"width":9000.7,"height":5000,"scale":99.5})", DesktopRequest{8192, 5000, 100}},
      {R"({"width":1024,"height":768,"scale":125.5})", DesktopRequest{1024, 768, 126}},
      {R"({"width":1024,"height":768,"scale":900})", DesktopRequest{1024, 768, 500}},
      {R"({"width":200.9,"height":201,"scale":"2"})", DesktopRequest{200, 201, 100}},
      {R"({"width":"1024","height":768})", std::nullopt},
      {R"([1024,768])", std::nullopt},
  };
  for (const auto& [json, want] : cases) {
    SCOPED_TRACE(json);
    EXPECT_EQ(orv_api::remote::desktop_of(*orv_core::json::parse(json)), want);
  }
}

// Secrets are replaced in the order given, so a longer one that contains a shorter one must come
// first; with "bob" first, "secret-bob-x" would leave its ends readable. The empty string and the
// two-letter "ab" are skipped, as replacing those would garble the message.
TEST(RemoteRdpSettings, ScrubHidesSecretsInOrder) {
  EXPECT_EQ(rdp::scrub("pw ab in ab", {"ab"}), "pw ab in ab");
  EXPECT_EQ(rdp::scrub("user bob, bob!", {"", "bob"}), "user ***, ***!");
  EXPECT_EQ(rdp::scrub("secret-bob-x failed for bob", {"secret-bob-x", "bob"}), "*** failed for ***");
  // After a match the search goes on behind it, so the overlapping second "aaa" is not found and
  // one letter remains.
  EXPECT_EQ(rdp::scrub("aaaa", {"aaa"}), "***a");
  EXPECT_EQ(rdp::scrub("as is", {}), "as is");
}

// Takes open, account and core from the SSH fixture, which gives these tests a vault to look up.
class RemoteVncPassword : public sshtest::SshApi {};

// One server for each outcome: v1 has an account under its own user name, v2 only one without a
// name, v3 only a key, and v4 an account linked to a password manager.
TEST_F(RemoteVncPassword, StoredPasswordLookUp) {
  open(Json::array({sshtest::server("v1", "127.0.0.1", 5900, {{"username", "ann"}, {"protocol", "vnc"}}),
                    sshtest::server("v2", "127.0.0.1", 5901, {{"username", "bob"}, {"protocol", "vnc"}}),
                    sshtest::server("v3", "127.0.0.1", 5902, {{"protocol", "vnc"}}),
                    sshtest::server("v4", "127.0.0.1", 5903, {{"username", "ops"}, {"protocol", "vnc"}})}));
  account("v1", "ann", orv_vault::types::VaultKind::Password, "pw-ann");
  // Kept in a password manager, its local secret left in place.
  const std::string linked = account("v4", "ops", orv_vault::types::VaultKind::Password, "pw-local");
  ASSERT_TRUE(core()->vault->link_external(orv_vault::vault::ExistingAccount{linked},
                                           R"({"profileId":"p1","itemId":"i1"})", false));
  // Saves an account with an empty user name for a server, the one looked up when no account
  // matches the entry's user.
  const auto anyone = [&](const char* server, orv_vault::types::VaultKind kind) {
    orv_vault::types::VaultAccountInput in;
    in.server_id = server;
    in.kind = kind;
    in.allow_empty_username = true;
    if (kind == orv_vault::types::VaultKind::Password) in.secret = orv_vault::SecretString("pw-any");
    else in.key_path = "/tmp/key";
    ASSERT_TRUE(core()->vault->save(std::move(in)));
  };
  anyone("v2", orv_vault::types::VaultKind::Password);
  anyone("v3", orv_vault::types::VaultKind::Key);
  auto* vault = core()->vault.get();
  // Rebuilds a bare entry with just the id, protocol and user name. v3 gets no user name, so its
  // lookup goes to the nameless account.
  const auto entry = [](const char* id) {
    Json e{{"id", id}, {"protocol", "vnc"}};
    if (std::string_view(id) == "v1") e["username"] = "ann";
    if (std::string_view(id) == "v2") e["username"] = "bob";
    if (std::string_view(id) == "v4") e["username"] = "ops";
    return ServerEntry(e);
  };

  const auto own = orv_api::remote::vnc_plan(vault, entry("v1"), false);
  ASSERT_TRUE(own);
  ASSERT_TRUE(own->password);
  EXPECT_EQ(own->password->view(), "pw-ann");
  // No account exists for bob, so the nameless account of v2 supplies the password.
  const auto fallback = orv_api::remote::vnc_plan(vault, entry("v2"), false);
  ASSERT_TRUE(fallback && fallback->password);
  EXPECT_EQ(fallback->password->view(), "pw-any");
  EXPECT_FALSE(orv_api::remote::vnc_plan(vault, entry("v3"), false)->password);  // a key account
  EXPECT_FALSE(orv_api::remote::vnc_plan(vault, entry("v1"), true)->password);   // skip the vault
  // The plan itself succeeds without a password, even though a local secret is still stored for
  // ops.
  const auto external = orv_api::remote::vnc_plan(vault, entry("v4"), false);
  ASSERT_TRUE(external);
  EXPECT_FALSE(external->password);  // never resolved here: the question asks

  // Comes last because the lookups above need the vault open.
  core()->lock_vault("test");
  // A locked vault is an error, unlike a missing password, which still gives a plan. The caller
  // can thus tell that unlocking may help.
  const auto locked = orv_api::remote::vnc_plan(vault, entry("v1"), false);
  EXPECT_FALSE(locked);
}

}  // namespace
