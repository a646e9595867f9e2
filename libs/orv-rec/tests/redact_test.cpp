/*
 * Checks how typed secrets are kept out of what is recorded. The redactor sees both directions in
 * order: output arms it when the last line looks like a secret prompt, and input then returns the
 * text to record in place of the keys. One answer gives one marker, then nothing more until Enter,
 * Ctrl-C or Ctrl-D ends it.
 */
#include <gtest/gtest.h>

#include "orv_rec/redact.hpp"

namespace {

using orv_rec::redact::InputRedactor;
using orv_rec::redact::is_secret_prompt;

TEST(Redact, PromptTable) {
  struct Case {
    std::string last_output;
    bool armed;
  };
  // The word must stand alone and a colon must end the last line: "Spinning:" and "opinion:" hold
  // "pin" inside a longer word, and a line break after "Password:" leaves an empty last line.
  const std::vector<Case> cases = {
      {"Password: ", true},
      {"[sudo] password for admin: ", true},
      {"Verification code\xEF\xBC\x9A", true},  // fullwidth colon
      {"PIN:", true},
      {"\xEB\xB9\x84\xEB\xB0\x80 \xEB\xB2\x88\xED\x98\xB8 :", true},  // 비밀 번호 :
      {"\xEC\x9D\xB8\xEC\xA6\x9D\xEB\xB2\x88\xED\x98\xB8:", true},   // 인증번호:
      {"Enter passphrase for key '/root/.ssh/id': ", true},
      {"2FA code:", true},
      {"\x1b[1mPassword:\x1b[0m ", true},
      {"motd\r\nPassword: ", true},
      {"Enter token", false},
      {"Spinning:", false},
      {"opinion:", false},
      {"Password:\n", false},
      {"Password: x", false},
      {"$ ", false},
  };
  for (const auto& c : cases) {
    InputRedactor r;
    r.output(c.last_output);
    EXPECT_EQ(r.armed(), c.armed) << c.last_output;
  }
  // Only the last 300 units of the last line count.
  InputRedactor r;
  // 310 units in all, so the last 300 are 299 x and the colon, without the word.
  r.output("password " + std::string(300, 'x') + ":");
  EXPECT_FALSE(r.armed());
  EXPECT_TRUE(is_secret_prompt("token:"));
}

TEST(Redact, AnswersBecomeOneMarker) {
  {
    InputRedactor r;
    r.output("Password: ");
    EXPECT_EQ(r.input("hunter2\r"), "[redacted-input]\r");
    EXPECT_FALSE(r.in_secret());
    EXPECT_EQ(r.input("ls\r"), "ls\r");
  }
  {
    InputRedactor r;
    r.output("Password: ");
    EXPECT_EQ(r.input(""), "");
    EXPECT_TRUE(r.armed());
    EXPECT_EQ(r.input("h"), "[redacted-input]");
    EXPECT_EQ(r.input("u"), "");
    r.output("*");  // echo during the answer does not end it
    EXPECT_EQ(r.input("n"), "");
    EXPECT_TRUE(r.in_secret());
    EXPECT_EQ(r.input("\r"), "\r");
    EXPECT_FALSE(r.in_secret());
  }
  for (const char* key : {"\x03", "\x04"}) {
    InputRedactor r;
    r.output("Password: ");
    EXPECT_EQ(r.input(key), key);
    EXPECT_FALSE(r.in_secret());
  }
  {
    InputRedactor r;
    r.output("Password: ");
    // The second line of the chunk is dropped as well, so a pasted answer does not show after its
    // first return.
    EXPECT_EQ(r.input("line1\rline2\r"), "[redacted-input]\r");
    r.output("Password: ");
    EXPECT_EQ(r.input("ab"), "[redacted-input]");
    EXPECT_EQ(r.input("c\rd\r"), "\r");
  }
  {
    InputRedactor r;
    r.output("$ ");
    EXPECT_EQ(r.input("echo hi\r"), "echo hi\r");
  }
}

}  // namespace
