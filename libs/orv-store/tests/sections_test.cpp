// Serial, local-shell, terminal-override and port-forward sections.
#include <gtest/gtest.h>

#include "orv_store/jump.hpp"
#include "orv_store/local.hpp"
#include "orv_store/serial.hpp"
#include "orv_store/servers.hpp"
#include "orv_store/terminal.hpp"
#include "support.hpp"

namespace {

using orv_core::Json;
using store_test::compact;
using store_test::J;

// The JSON is parsed into a named value first, because the sanitizers take a pointer and the
// parsed object must outlive the call. An empty result becomes the bare word none, which cannot be
// mistaken for compact JSON: an object starts with a brace and a JSON string would carry quotes.
template <class F>
std::string cleaned(F f, std::string_view json) {
  const Json v = J(json);
  auto r = f(&v);
  return r ? compact(*r) : std::string("none");
}

TEST(SerialSection, Settings) {
  auto s = [](std::string_view j) {
    return cleaned(orv_store::serial::sanitize_serial_settings, j);
  };
  // The port decides whether the record survives at all. A blank one trims to nothing and the
  // whole record is refused, just as when the port is a number or the input is not an object.
  EXPECT_EQ(s(R"({"port":"  "})"), "none");
  // In the raw string the \t is a JSON escape, so the parser turns it into a real tab inside the
  // port. The valid baud beside it does not save the record.
  EXPECT_EQ(s(R"({"port":"CO\tM1","baud":9600})"), "none");
  EXPECT_EQ(s(R"({"port":5})"), "none");
  EXPECT_EQ(s(R"("COM1")"), "none");
  // The 11 extra characters are the wrapping: nine for {"port":" and two for "}. A 512-character
  // port therefore passes unchanged, and one more character refuses the record instead of cutting
  // the port short.
  EXPECT_EQ(s("{\"port\":\"" + std::string(512, 'p') + "\"}").size(), 512u + 11);
  EXPECT_EQ(s("{\"port\":\"" + std::string(513, 'p') + "\"}"), "none");
  // Bad optional members are dropped one at a time while the rest stay, and the output follows a
  // fixed member order, not the input's. Whole floats such as 9600.0 and 5000.0 come out as
  // integers, but dataBits 8.0 is dropped. So are charDelayMs 1001, the number 1 given for a
  // boolean, the capitalised parity, rxNewline "crlf" and vid 70000, while pid 29987 keeps the
  // match object alive.
  EXPECT_EQ(
      s(R"({"lineDelayMs":10000,"charDelayMs":1001,"localEcho":true,"rtsOnOpen":1,"dtrOnOpen":false,
           "timestamps":"log","reconnect":"always","enterSends":"crlf","rxNewline":"crlf","breakMs":5000.0,
           "flow":"rtscts","stopBits":2,"parity":"Odd","dataBits":8.0,"baud":9600.0,
           "match":{"vid":70000,"pid":29987,"x":1},"port":" /dev/ttyUSB0 ","x":1})"),
      R"({"port":"/dev/ttyUSB0","match":{"pid":29987},"baud":9600,"stopBits":2,"flow":"rtscts","breakMs":5000,"enterSends":"crlf","reconnect":"always","timestamps":"log","dtrOnOpen":false,"localEcho":true,"lineDelayMs":10000})");
  // Both members of match are unusable here, so match itself disappears and no empty object is
  // left behind. The string "8" is not converted to a number for dataBits.
  EXPECT_EQ(s(R"({"port":"p","baud":45,"dataBits":"8","match":{"vid":-1,"serialNumber":"  "}})"),
            R"({"port":"p"})");
  EXPECT_EQ(s(R"({"port":"p","match":{"serialNumber":" A1 "},"dataBits":5})"),
            R"({"port":"p","match":{"serialNumber":"A1"},"dataBits":5})");
}

TEST(SerialSection, Defaults) {
  auto d = [](std::string_view j) {
    return cleaned(orv_store::serial::sanitize_serial_defaults, j);
  };
  // Defaults have no required member, so "none" is kept for input that is not an object. An object
  // whose members are all bad still gives an empty object.
  EXPECT_EQ(d("[]"), "none");
  // Unlike the settings, the defaults carry unknown members through, even an array. They follow
  // the known ones in their input order. A known member with a bad value, parity here, is dropped
  // and not treated as unknown.
  EXPECT_EQ(d(R"({"zzz":1,"parity":"Odd","timestampFormat":"HH:mm","baud":115200,"extra":[1]})"),
            R"({"baud":115200,"timestampFormat":"HH:mm","zzz":1,"extra":[1]})");
  EXPECT_EQ(d("{\"timestampFormat\":\"" + std::string(121, 'x') + "\"}"), "{}");
  // The limit on timestampFormat counts characters, not bytes: 120 Hangul syllables take 360 bytes
  // in UTF-8 and are still accepted, while 121 ASCII letters are refused above.
  std::string hangul;
  for (int i = 0; i < 120; ++i) hangul += "\uAC00";
  EXPECT_NE(d("{\"timestampFormat\":\"" + hangul + "\"}"), "{}");
  EXPECT_EQ(d(R"({"timestampFormat":"a\tb"})"), "{}");
}

TEST(LocalSection, SettingsAndEnvironment) {
  using orv_store::local::sanitize_local_settings;
  // This sanitizer has no "none" outcome. A number, a null pointer and an unusable object all give
  // an empty object, so the result is used without a check.
  const Json not_object = J("5");
  EXPECT_EQ(compact(sanitize_local_settings(&not_object)), "{}");
  EXPECT_EQ(compact(sanitize_local_settings(nullptr)), "{}");
  // An empty env list is left out of the result, the directory is trimmed, and shell comes before
  // cwd whatever the input order.
  const Json in = J(R"({"cwd":" /home ","shell":"bash","env":[],"x":1})");
  EXPECT_EQ(compact(sanitize_local_settings(&in)), R"({"shell":"bash","cwd":"/home"})");

  // Names are compared with case, so PATH and path are separate variables. A repeated name takes
  // the later value and also the later position, which is why path comes before PATH in the
  // result. Names that start with a digit or hold a hyphen, a value with a NUL, an entry without a
  // value and a bare number are skipped; varnhelm_dev is dropped too.
  const Json env =
      J(R"([{"name":"PATH","value":"1"},{"name":"path","value":"2"},{"name":"PATH","value":"3"},
      {"name":"1abc","value":""},{"name":"MY-VAR","value":""},{"name":"varnhelm_dev","value":""},
      {"name":"ORNIVALE_X","value":"ok"},{"name":"V","value":"a\u0000"},{"name":"W"},5])");
  const auto list = orv_store::local::sanitize_env(env);
  EXPECT_EQ(list, (std::vector<std::pair<std::string, std::string>>{
                      {"path", "2"}, {"PATH", "3"}, {"ORNIVALE_X", "ok"}}));

  // The list holds N0 to N63, which fill the limit of 64, then the new name X, then N0 once more
  // with another value.
  std::string many = "[";
  for (int i = 0; i < 64; ++i)
    many += std::string(i ? "," : "") + R"({"name":"N)" + std::to_string(i) + R"(","value":""})";
  many += R"(,{"name":"X","value":""},{"name":"N0","value":"again"}])";
  const auto capped = orv_store::local::sanitize_env(J(many));
  ASSERT_EQ(capped.size(), 64u);
  // The 65th distinct name ended the walk; the later repeat of N0 was not read.
  EXPECT_EQ(capped.back().first, "N63");
  // Had the repeat been read, N0 would have moved to the back with the value "again", as PATH does
  // in the list above. An empty value is legal and is kept.
  EXPECT_EQ(capped.front(), (std::pair<std::string, std::string>{"N0", ""}));
  // A name of 129 characters and, below, a value of 4097 drop their entry instead of being
  // shortened.
  EXPECT_EQ(orv_store::local::sanitize_env(
                J(R"([{"name":")" + std::string(129, 'A') + R"(","value":""}])"))
                .size(),
            0u);
  EXPECT_EQ(orv_store::local::sanitize_env(
                J(R"([{"name":"A","value":")" + std::string(4097, 'v') + R"("}])"))
                .size(),
            0u);
}

TEST(MonitorOverride, Rules) {
  auto m = [](std::string_view j) {
    return cleaned(orv_store::servers::sanitize_monitor_override, j);
  };
  // The interval may arrive as a float as long as it is whole, and it is written back as the
  // integer 60.
  EXPECT_EQ(m(R"({"diskPath":"/","intervalSec":60.0,"enabled":true})"),
            R"({"enabled":true,"diskPath":"/","intervalSec":60})");
  // Each object holds a single member, so refusing that member leaves nothing and the result is
  // "none". The cases cover a relative path, an interval on either side of the range, a fractional
  // interval, a string for a boolean, and an array in place of the object.
  for (const char* bad : {R"({"diskPath":"var"})", R"({"intervalSec":1})", R"({"intervalSec":61})",
                          R"({"intervalSec":2.5})", R"({"enabled":"yes"})", "[]"}) {
    EXPECT_EQ(m(bad), "none") << bad;
  }
  // The leading slash counts towards the length, so this path is 257 characters long.
  EXPECT_EQ(m("{\"diskPath\":\"/" + std::string(256, 'a') + "\"}"), "none");
}

TEST(TerminalOverrides, KeepsOnlyOverrideKeys) {
  auto t = [](std::string_view j) {
    return cleaned(orv_store::terminal::sanitize_terminal_overrides, j);
  };
  EXPECT_EQ(t("null"), "none");
  EXPECT_EQ(t(R"("x")"), "none");
  // A member that is not accepted as an override leaves no trace, and an object without a usable
  // override counts as no override at all.
  EXPECT_EQ(t(R"({"cursorStyle":"bar"})"), "none");
  // Numbers may arrive as text here: "50000" is stored as a number, which the serial section's
  // dataBits does not allow. A null member is treated as absent.
  EXPECT_EQ(t(R"({"fontSize":null,"scrollback":"50000"})"), R"({"scrollback":50000})");
  // Fractions are rounded, so 10000.4 becomes 10000 and 12.5 becomes 13. Text is trimmed, the
  // encoding label is lowercased, and the splashLogo value "os" is rewritten to "osBadge". A
  // keepaliveSec of 0 is a real value and must not be dropped as if it were unset.
  EXPECT_EQ(
      t(R"({"startDir":" /srv ","startupDelayMs":10000.4,"keepaliveSec":0,"splashLogo":"os",
                  "encoding":" EUC-KR ","termType":" xterm-256color ","fontSize":12.5,"bell":"Flash"})"),
      R"({"termType":"xterm-256color","encoding":"euc-kr","keepaliveSec":0,"splashLogo":"osBadge","fontSize":13,"startupDelayMs":10000,"startDir":"/srv"})");
  // One bad member per object again, so "none" pins the refusal on that member. Note that 7.9 is
  // refused and not rounded up to 8, that keepaliveCountMax has no valid zero although
  // keepaliveSec does, and that a blank string is not read as the number 0.
  for (const char* bad :
       {R"({"startupDelayMs":10001})", R"({"startupDelayMs":-1})", R"({"startDir":"a\tb"})",
        R"({"termType":"-x"})", R"({"termType":"a b"})", R"({"encoding":"replacement"})",
        R"({"encoding":"x-user-defined"})", R"({"encoding":"iso-2022-kr"})",
        R"({"keepaliveCountMax":0})", R"({"fontSize":7.9})", R"({"fontSize":true})",
        R"({"scrollback":"  "})"}) {
    EXPECT_EQ(t(bad), "none") << bad;
  }
  EXPECT_EQ(t(R"({"startupDelayMs":"250"})"), R"({"startupDelayMs":250})");
  EXPECT_EQ(t(R"({"encoding":"Shift_JIS"})"), R"({"encoding":"shift_jis"})");
  EXPECT_EQ(t(R"({"encoding":"ISO-8859-16"})"), R"({"encoding":"iso-8859-16"})");

  // Forty distinct, valid entries go in and 32 come out, half of what the local section's list
  // allows.
  std::string env = "[";
  for (int i = 0; i < 40; ++i)
    env += std::string(i ? "," : "") + R"({"name":"E)" + std::to_string(i) + R"(","value":"v"})";
  env += "]";
  EXPECT_EQ(J(t(R"({"env":)" + env + "}"))["env"].size(), 32u);
  // For a repeated name the first value wins here, the opposite of the local section, where the
  // last one does. A line feed in a value drops the entry, but a tab is allowed.
  EXPECT_EQ(
      t(R"({"env":[{"name":"LANG","value":"a"},{"name":"LANG","value":"b"},{"name":"1X","value":""},
                          {"name":"LF","value":"a\nb"},{"name":"TAB","value":"a\tb"}]})"),
      R"({"env":[{"name":"LANG","value":"a"},{"name":"TAB","value":"a\tb"}]})");
  // The blank string and the number in front are skipped without using up the limit. Of 27 entries
  // 25 are usable and 20 are kept; a limit on entries read would have left 18. Each command is
  // trimmed, so the first one is "cmd0".
  std::string cmds = R"({"startupCommands":[" ",5,)";
  for (int i = 0; i < 25; ++i)
    cmds += std::string(i ? "," : "") + "\" cmd" + std::to_string(i) + " \"";
  cmds += "]}";
  const Json commands = J(t(cmds))["startupCommands"];
  ASSERT_EQ(commands.size(), 20u);
  EXPECT_EQ(commands[0], "cmd0");
}

TEST(TerminalOverrides, EncodingLabelsAgreeWithNode) {
  if (!store_test::have_program("node")) GTEST_SKIP() << "node is not installed";
  // Node's TextDecoder follows the same label table; it also knows
  // "replacement" labels (and refuses them) and x-user-defined, which the
  // catalogue refuses too. (Node's ICU lacks iso-8859-16, so it is checked
  // in the test above.)
  const std::vector<std::string> labels{"utf-8",
                                        "UTF8",
                                        "unicode-1-1-utf-8",
                                        "cp1252",
                                        "latin1",
                                        "ascii",
                                        "iso-8859-2",
                                        "iso_8859-15",
                                        "l9",
                                        "koi8-u",
                                        "koi8-ru",
                                        "x-mac-cyrillic",
                                        "macintosh",
                                        "windows-874",
                                        "tis-620",
                                        "gbk",
                                        "gb18030",
                                        "big5-hkscs",
                                        "euc-jp",
                                        "iso-2022-jp",
                                        "shift_jis",
                                        "ms932",
                                        "windows-31j",
                                        "euc-kr",
                                        "ks_c_5601-1987",
                                        "windows-949",
                                        "utf-16le",
                                        "utf-16",
                                        "unicodefffe",
                                        "ucs-2",
                                        "iso-8859-8-i",
                                        "logical",
                                        "visual",
                                        "iso-ir-58",
                                        "csiso2022kr",
                                        "hz-gb-2312",
                                        "cp949",
                                        "utf-7",
                                        "latin-1",
                                        "windows-1259",
                                        "x-cp1250",
                                        "ibm866",
                                        "866",
                                        "ecma-114"};
  // Each label is encoded as JSON on a line of its own, which hands both sides exactly the same
  // text.
  std::vector<std::string> lines;
  for (const auto& l : labels) lines.push_back(compact(Json(l)));
  store_test::TempDir dir;
  // The TextDecoder constructor throws for a label it does not know, so the catch branch is the
  // ordinary "no" answer and not a failure of the script.
  const auto out = store_test::run_node(
      dir,
      store_test::node_map_script(
          "try { const e = new TextDecoder(v).encoding;"
          " return e === 'replacement' || e === 'x-user-defined' ? 'no' : 'yes'; }"
          " catch (err) { return 'no'; }"),
      lines);
  // The loop below indexes the output by label, so a short output must stop the test here.
  ASSERT_EQ(out.size(), labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const Json v = J(R"({"encoding":)" + compact(Json(labels[i])) + "}");
    // The encoding is the object's single member, so the result has a value exactly when the label
    // was accepted.
    const bool ours = orv_store::terminal::sanitize_terminal_overrides(&v).has_value();
    EXPECT_EQ(ours ? "yes" : "no", out[i]) << labels[i];
  }
}

TEST(ForwardRules, CheckMessages) {
  using orv_store::jump::ForwardRule;
  // Separates the two stages a rule goes through. read() gives nothing when the shape is wrong,
  // and check() gives a message when a readable rule breaks a rule of content, or nothing when it
  // is fine.
  auto check = [](std::string_view json) {
    auto r = ForwardRule::read(J(json));
    if (!r) return std::string("unreadable");
    auto c = r->check();
    return c ? *c : std::string("ok");
  };
  // Expected messages are rendered from their keys, so the test does not repeat the wording of the
  // messages.
  auto key = [](const char* k) { return orv_i18n::Msg(k).render(); };
  EXPECT_EQ(
      check(R"({"id":"r","kind":"local","bindPort":8080,"targetHost":"db","targetPort":5432})"),
      "ok");
  // Bind port 0 is refused for a local forward but accepted for a remote one in the next case.
  EXPECT_EQ(check(R"({"id":"r","kind":"local","bindPort":0,"targetHost":"db","targetPort":5432})"),
            key("be.store.common.portRange"));
  EXPECT_EQ(check(R"({"id":"r","kind":"remote","bindPort":0,"targetHost":"db","targetPort":5432})"),
            "ok");
  // A dynamic forward has no fixed target, so its missing target port and the space in its target
  // host are not looked at.
  EXPECT_EQ(check(R"({"id":"r","kind":"dynamic","bindPort":1080,"targetHost":"x y"})"), "ok");
  // The open setting belongs to local forwards: the same object that is refused on this remote
  // rule passes on the local rule below, provided the scheme is valid.
  EXPECT_EQ(
      check(
          R"({"id":"r","kind":"remote","bindPort":1,"targetHost":"d","targetPort":1,"open":{"scheme":"http"}})"),
      key("be.store.jump.openSetting"));
  EXPECT_EQ(
      check(
          R"({"id":"r","kind":"local","bindPort":1,"targetHost":"d","targetPort":1,"open":{"scheme":"https"}})"),
      "ok");
  // The path is optional, but once given it must start with a slash; an empty string does not
  // count as left out.
  for (const char* path : {R"("")", R"("x")"}) {
    EXPECT_EQ(
        check(
            std::string(
                R"({"id":"r","kind":"local","bindPort":1,"targetHost":"d","targetPort":1,"open":{"scheme":"https","path":)") +
            path + "}}"),
        key("be.store.jump.openPath"));
  }
  // With its slash this path is 513 characters long, which is over the limit.
  EXPECT_EQ(
      check(
          R"({"id":"r","kind":"local","bindPort":1,"targetHost":"d","targetPort":1,"open":{"scheme":"https","path":"/)" +
          std::string(512, 'p') + "\"}}"),
      key("be.store.jump.openPath"));
  // Schemes are matched with case, so "HTTP" fails in the same way as an unsupported one.
  for (const char* scheme : {"HTTP", "ftp"}) {
    EXPECT_EQ(
        check(
            std::string(
                R"({"id":"r","kind":"local","bindPort":1,"targetHost":"d","targetPort":1,"open":{"scheme":")") +
            scheme + "\"}}"),
        key("be.store.jump.openSetting"));
  }
  EXPECT_EQ(check(R"({"id":")" + std::string(64, 'i') +
                  R"(","kind":"remote","bindPort":1,"targetHost":"d","targetPort":1})"),
            "ok");
  EXPECT_EQ(check(R"({"id":")" + std::string(65, 'i') +
                  R"(","kind":"remote","bindPort":1,"targetHost":"d","targetPort":1})"),
            key("be.store.jump.ruleId"));
  // The name is measured in bytes. Each syllable takes three in UTF-8, so 66 of them are 198 bytes
  // and pass, while 67 are 201 and fail.
  std::string name66, name67;
  for (int i = 0; i < 66; ++i) name66 += "\uAC00";
  name67 = name66 + "\uAC00";
  EXPECT_EQ(check(R"({"id":"r","name":")" + name66 + R"(","kind":"dynamic","bindPort":1})"), "ok");
  EXPECT_EQ(check(R"({"id":"r","name":")" + name67 + R"(","kind":"dynamic","bindPort":1})"),
            key("be.store.jump.ruleName"));
  // check() does not trim, so the trailing blank is an error here. sanitize_forwards, tested
  // further down, trims the same host and accepts it.
  EXPECT_EQ(
      check(
          R"({"id":"r","kind":"local","bindHost":"127.0.0.1 ","bindPort":1,"targetHost":"d","targetPort":1})"),
      key("be.store.jump.bindHost"));
  // A missing target is still readable; it is check() that demands it for a local rule. Code that
  // calls read() alone can therefore hold a rule without a target.
  EXPECT_EQ(check(R"({"id":"r","kind":"local","bindPort":1,"targetPort":1})"),
            key("be.store.jump.targetHost"));
  EXPECT_EQ(check(R"({"id":"r","kind":"local","bindPort":1,"targetHost":"d"})"),
            key("be.store.jump.targetPort"));
}

TEST(ForwardRules, ReadingForms) {
  using orv_store::jump::ForwardRule;
  auto read = [](std::string_view json) {
    auto r = ForwardRule::read(J(json));
    return r ? compact(r->to_json()) : std::string("unreadable");
  };
  // A rule may also be an array in fixed order: id, name, kind, bind host, bind port, target host,
  // target port, autoStart, open. Optional places take null, and trailing ones may be left off.
  EXPECT_EQ(read(R"(["r",null,"local",null,2222])"),
            R"({"id":"r","kind":"local","bindPort":2222})");
  // Without the null placeholders the values shift: "local" lands in the name's place and 2222 in
  // the kind's.
  EXPECT_EQ(read(R"(["r","local",2222])"), "unreadable");
  // The full nine-place form, in which open is itself an array of scheme and path.
  EXPECT_EQ(
      read(R"(["r","n","remote","h",1,"t",2,true,["https","/p"]])"),
      R"({"id":"r","name":"n","kind":"remote","bindHost":"h","bindPort":1,"targetHost":"t","targetPort":2,"autoStart":true,"open":{"scheme":"https","path":"/p"}})");
  // A tenth element makes the whole rule unreadable; it is not ignored.
  EXPECT_EQ(read(R"(["r",null,"local",null,1,null,null,false,null,1])"), "unreadable");
  // The kind may also be written as an object with one member named after the kind and a null
  // value.
  EXPECT_EQ(read(R"({"id":"r","kind":{"dynamic":null},"bindPort":1})"),
            R"({"id":"r","kind":"dynamic","bindPort":1})");
  // All of these fail in read(), so check() is never reached. Ports must be plain JSON integers:
  // 22.0 and "22" are refused, unlike in the serial and terminal sections. autoStart may be absent
  // but not null, and an open setting needs its scheme.
  for (const char* bad :
       {R"({"kind":"local","bindPort":1})", R"({"id":"r","bindPort":1,"kind":"Local"})",
        R"({"id":"r","kind":"local"})", R"({"id":"r","kind":"local","bindPort":22.0})",
        R"({"id":"r","kind":"local","bindPort":"22"})",
        R"({"id":"r","kind":"local","bindPort":65536})",
        R"({"id":"r","kind":"local","bindPort":1,"name":5})",
        R"({"id":"r","kind":"local","bindPort":1,"autoStart":null})",
        R"({"id":"r","kind":"local","bindPort":1,"open":{"path":"/"}})", "5"}) {
    EXPECT_EQ(read(bad), "unreadable") << bad;
  }
  EXPECT_EQ(ForwardRule::read(J(R"({"id":"r","kind":"remote","bindPort":1,"bindHost":""})"))
                ->bind_host_or_default(),
            "localhost");
  EXPECT_EQ(
      ForwardRule::read(J(R"({"id":"r","kind":"dynamic","bindPort":1})"))->bind_host_or_default(),
      "127.0.0.1");

  // The accessor skips entries that cannot be read but does not apply check(): rule "a" is
  // returned although, as a local rule, it has no target.
  const orv_store::servers::ServerEntry e(
      J(R"({"forwards":[5,{"id":"a","kind":"local","bindPort":1},{"id":"b"}]})"));
  ASSERT_EQ(e.forwards().size(), 1u);
  EXPECT_EQ(e.forwards()[0].id, "a");
}

TEST(ForwardRules, SanitizeList) {
  // The semicolon after each rule makes both the number and the order of the kept rules visible in
  // one string.
  auto clean = [](std::string_view json) {
    const Json v = J(json);
    std::string out;
    for (const auto& r : orv_store::jump::sanitize_forwards(&v)) out += compact(r) + ";";
    return out;
  };
  // Members that do not fit the kind are removed here instead of being refused: the dynamic rule
  // loses its target and open setting, the remote one its open setting. The first rule with an id
  // wins, so the second "r" is gone. A blank name is dropped and the bind host trimmed, but the
  // no-break space inside a host costs the whole rule. The array form is dropped too, although
  // read() accepts it.
  EXPECT_EQ(
      clean(
          R"([5,{"id":"d","kind":"dynamic","bindPort":1080,"targetHost":"x","targetPort":1,"open":{"scheme":"http"}},
                      {"id":"r","kind":"remote","bindPort":0,"targetHost":"t","targetPort":2,"open":{"scheme":"http"},"x":1},
                      {"id":"r","kind":"remote","bindPort":5,"targetHost":"t","targetPort":2},
                      {"id":"l","name":"  ","kind":"local","bindHost":" 127.0.0.1 ","bindPort":1,"targetHost":"t","targetPort":2},
                      {"id":"n","kind":"local","bindHost":"a\u00A0b","bindPort":1,"targetHost":"t","targetPort":2},
                      {"kind":"local"},["a",null,"local",null,1,"t",2]])"),
      R"({"id":"d","kind":"dynamic","bindPort":1080};{"id":"r","kind":"remote","bindPort":0,"targetHost":"t","targetPort":2};{"id":"l","kind":"local","bindHost":"127.0.0.1","bindPort":1,"targetHost":"t","targetPort":2};)");
  // Sixty valid rules with distinct ids go in, so the limit of 50 is the one thing that can
  // shorten the list.
  std::string sixty = "[";
  for (int i = 0; i < 60; ++i)
    sixty += std::string(i ? "," : "") + R"({"id":"r)" + std::to_string(i) +
             R"(","kind":"dynamic","bindPort":1})";
  sixty += "]";
  const Json v = J(sixty);
  EXPECT_EQ(orv_store::jump::sanitize_forwards(&v).size(), 50u);
}

TEST(ProxyCommand, Sanitize) {
  auto p = [](std::string_view j) { return cleaned(orv_store::jump::sanitize_proxy_command, j); };
  // The reviewed flag must be a real boolean. The string "true" is dropped and not converted,
  // which leaves the command unmarked.
  EXPECT_EQ(p(R"({"command":"  nc %h %p  ","reviewed":"true","x":1})"),
            R"({"command":"nc %h %p"})");
  EXPECT_EQ(p(R"({"command":"nc","reviewed":true})"), R"({"command":"nc","reviewed":true})");
  // Blanks around the command are trimmed, but a tab inside it refuses the object. So does a bare
  // string in place of the object.
  for (const char* bad :
       {R"({"command":"   "})", R"({"command":"nc\t-x"})", R"({"command":5})", R"("nc")"}) {
    EXPECT_EQ(p(bad), "none") << bad;
  }
  // The longest accepted command is 4096 characters; a longer one is refused and not cut.
  EXPECT_EQ(p("{\"command\":\"" + std::string(4097, 'c') + "\"}"), "none");
  EXPECT_NE(p("{\"command\":\"" + std::string(4096, 'c') + "\"}"), "none");
}

}  // namespace
