// API errors, argument reading and public error codes.
#include <gtest/gtest.h>

#include <set>

#include "orv_api/args.hpp"
#include "orv_api/errcode.hpp"
#include "orv_api/error.hpp"
#include "orv_core/jsjson.hpp"
#include "orv_core/json.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/error.hpp"
#include "support.hpp"

namespace {

using apitest::j;
using orv_api::ApiError;
using orv_api::Args;
using orv_core::Json;

// Checks how API errors are built and written out, how call arguments are read with typed errors,
// and how internal codes map to public ones. Messages are rendered from a catalogue in the current
// language, which is global state. The fixture therefore sets English before and after each of its
// tests, and a test may switch to Korean without affecting the next. The code lookup tests use no
// fixture, as they compare codes and not messages.
class Lang : public ::testing::Test {
 protected:
  void SetUp() override { orv_i18n::set_language("en"); }
  void TearDown() override { orv_i18n::set_language("en"); }
};

using ApiErrorTest = Lang;

TEST_F(ApiErrorTest, JsonFormKeepsOrderAndLeavesOutAbsentFields) {
  EXPECT_EQ(orv_core::jsjson::to_js_compact(ApiError::failed("x").to_json()),
            R"({"code":"failed","message":"x"})");
  // The first argument becomes the detail; the code stays "failed", as the JSON below shows.
  ApiError e = ApiError::failed_detail("vault_locked", "The vault is locked.");
  e.error_code = "VAULT-9001";
  e.methods = std::vector<std::uint8_t>{0, 3};
  e.message_key = "be.vault.locked";
  e.params = j(R"({"n":1})");
  // The key order is fixed by the writer, not by the order of the assignments above: errorCode was
  // set first but comes last.
  EXPECT_EQ(orv_core::jsjson::to_js_compact(e.to_json()),
            R"({"code":"failed","message":"The vault is locked.","methods":[0,3],)"
            R"("detail":"vault_locked","messageKey":"be.vault.locked","params":{"n":1},)"
            R"("errorCode":"VAULT-9001"})");
  EXPECT_EQ(e.display(), "The vault is locked.");
  // Unlike the JSON form, the debug form prints absent fields, as None.
  EXPECT_EQ(ApiError::failed("m").debug(),
            R"(ApiError { code: "failed", message: "m", methods: None, detail: None, )"
            R"(message_key: None, params: None, error_code: None })");
}

TEST_F(ApiErrorTest, ConstructorsRenderInTheCurrentLanguage) {
  const ApiError bad = ApiError::bad_args("x:y", "Argument 2 must be a string");
  EXPECT_EQ(bad.code, "bad_args");
  EXPECT_EQ(bad.message, "Invalid call (x:y): Argument 2 must be a string");
  EXPECT_EQ(ApiError::not_implemented("x:y").message,
            "This feature is not available yet (x:y).");
  // The code stays the same in both languages while the message changes, so callers should branch
  // on the code.
  orv_i18n::set_language("ko");
  const ApiError ko = ApiError::not_implemented("x:y");
  EXPECT_EQ(ko.code, "not_implemented");
  EXPECT_EQ(ko.message, "아직 지원하지 않는 기능입니다 (x:y)");
}

TEST_F(ApiErrorTest, FailedKeepsOnlyTheText) {
  ApiError source = ApiError::failed_detail("vault_locked", "locked");
  source.error_code = "VAULT-9001";
  // Set to something other than "failed", so that the check below proves the code is replaced and
  // not copied.
  source.code = "locked";
  const ApiError out = orv_api::failed(source);
  EXPECT_EQ(out.code, "failed");
  EXPECT_EQ(out.message, "locked");
  EXPECT_FALSE(out.detail);
  EXPECT_FALSE(out.error_code);

  // An object that is never closed gives a parse error; its text, position included, must come
  // through unchanged.
  auto parse = orv_core::json::parse("{");
  ASSERT_FALSE(parse);
  EXPECT_EQ(orv_api::failed(parse.error()).message, parse.error().message);
  EXPECT_NE(parse.error().message.find(" at line "), std::string::npos);

  // The wording comes from the standard library, so only a part of it is looked for.
  const ApiError io = orv_api::failed(std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_NE(io.message.find("No such file or directory"), std::string::npos);

  const orv_store::error::Error store = orv_store::error::invalid("Group not found.");
  EXPECT_EQ(orv_api::failed(store).message, "Group not found.");
}

using ArgsTest = Lang;

TEST_F(ArgsTest, ReadsEachKindAndNamesThePositionFromOne) {
  // The index passed to the readers counts from zero, while error messages count from one: index 0
  // is reported as "Argument 1".
  const std::vector<Json> v{j(R"("a")"), j("3"), j("-3"), j("3.5"), j(R"({"k":1})"),
                            j(R"(["a","b"])"), j("null"), j("[]")};
  const Args a("x:y", v);
  EXPECT_EQ(*a.string(0), "a");
  EXPECT_EQ(*a.number(1), 3.0);
  EXPECT_EQ(*a.number(2), -3.0);
  EXPECT_EQ(*a.number(3), 3.5);
  // The first star opens the result of the read, the second reaches the object inside it.
  EXPECT_EQ((**a.object(4))["k"], 1);
  EXPECT_EQ(*a.strings(5), (std::vector<std::string>{"a", "b"}));
  // Null is a successful read that holds no string, not an error.
  EXPECT_EQ(*a.opt_string(6), std::nullopt);
  EXPECT_TRUE(a.strings(7)->empty());
  // The list has eight entries, so index 99 lies past the end. It reads as null, which an optional
  // string accepts.
  EXPECT_EQ(*a.opt_string(99), std::nullopt);
  EXPECT_TRUE(a.at(99).is_null());

  // Nothing is converted: the text "3" is not a number, and a single number among strings makes
  // the whole array fail.
  const std::vector<Json> w{j(R"("3")"), j(R"(["a",1,"b"])"), j("1")};
  const Args b("x:y", w);
  EXPECT_EQ(b.number(0).error().message, "Invalid call (x:y): Argument 1 must be a number");
  EXPECT_EQ(b.strings(1).error().message,
            "Invalid call (x:y): Argument 2 must be an array of strings");
  EXPECT_EQ(b.string(2).error().message, "Invalid call (x:y): Argument 3 must be a string");
  EXPECT_EQ(b.object(2).error().message, "Invalid call (x:y): Argument 3 must be an object");
  EXPECT_EQ(b.opt_string(2).error().message,
            "Invalid call (x:y): Argument 3 must be a string or null");
  // There are only three arguments. The missing fourth reads as null, so a required string fails
  // with the usual type message.
  EXPECT_EQ(b.string(3).error().message, "Invalid call (x:y): Argument 4 must be a string");
  EXPECT_EQ(b.string(3).error().code, "bad_args");
}

TEST_F(ArgsTest, ExpectedTypeIsRenderedBeforeTheOuterMessage) {
  orv_i18n::set_language("ko");
  const std::vector<Json> v{j("1")};
  // The message is built from two catalogue texts, the expected type inside the outer sentence,
  // and both must be Korean.
  EXPECT_EQ(Args("x:y", v).string(0).error().message,
            "잘못된 호출입니다 (x:y): 1번째 인수는 문자열여야 합니다");
}

TEST_F(ArgsTest, AuditKoReRendersCatalogueTextsOnly) {
  // The current language is English here, yet the result is Korean: the English text is matched to
  // its catalogue entry and rendered again. Text without an entry comes back unchanged.
  EXPECT_EQ(orv_api::audit_ko("Invalid request."), "잘못된 요청입니다.");
  EXPECT_EQ(orv_api::audit_ko("nothing the catalogue knows"), "nothing the catalogue knows");
}

TEST(ErrcodeTest, LooksUpByExactInternalCode) {
  struct Case {
    std::string_view key;
    std::optional<std::string_view> code;
  };
  // The match is exact, including case, and an unknown key gives no code. "authFailed" is unknown
  // here but known to the remote lookup below.
  for (const Case& c : std::vector<Case>{{"auth_failed", "SSH-1001"},
                                         {"proxy_failed", "NET-2005"},
                                         {"vault_locked", "VAULT-9001"},
                                         {"extpm_locked", "VAULT-9002"},
                                         {"Vault_locked", std::nullopt},
                                         {"authFailed", std::nullopt},
                                         {"", std::nullopt}}) {
    EXPECT_EQ(orv_api::errcode::for_key(c.key), c.code) << c.key;
  }
  EXPECT_EQ(orv_api::errcode::for_remote("authFailed"), "RD-7002");
  EXPECT_EQ(orv_api::errcode::for_remote("tunnelFailed"), "RD-7015");
  EXPECT_EQ(orv_api::errcode::for_serial("io"), "SER-8006");
  // Each lookup has its own set of keys: "auth_failed" has a code in for_key but none for serial
  // errors.
  EXPECT_EQ(orv_api::errcode::for_serial("auth_failed"), std::nullopt);
}

TEST(ErrcodeTest, PublicCodesHaveTheirShapeAndInternalCodesAreUnique) {
  std::set<std::string_view> seen;
  for (const auto& row : orv_api::errcode::table()) {
    // The shape is two to five capital letters, a dash and four digits. For "SSH-1001" the dash is
    // at 3 and 8 - 3 - 1 leaves 4.
    const std::size_t dash = row.code.find('-');
    // This must stop the test, since the size and substr steps below need a real dash position.
    ASSERT_NE(dash, std::string_view::npos) << row.code;
    EXPECT_GE(dash, 2u);
    EXPECT_LE(dash, 5u);
    EXPECT_EQ(row.code.size() - dash - 1, 4u) << row.code;
    for (char c : row.code.substr(0, dash)) EXPECT_TRUE(c >= 'A' && c <= 'Z') << row.code;
    for (char c : row.code.substr(dash + 1)) EXPECT_TRUE(c >= '0' && c <= '9') << row.code;
    // insert reports false for an internal code that was already seen.
    EXPECT_TRUE(seen.insert(row.internal).second) << row.internal;
  }
  // Adding or removing a row in the table means changing this count too.
  EXPECT_EQ(seen.size(), 44u);
}

}  // namespace
