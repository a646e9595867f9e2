#include "orv_ai/schema.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orv_ai::schema {
namespace {

using orv_core::Json;

Json j(std::string_view text) { return *orv_core::json::parse(text); }

// "" when the arguments pass, else the failure text.
std::string check(std::string_view params, std::string_view args) {
  auto r = validate_args(j(params), j(args));
  return r ? std::string() : r.error();
}

TEST(ValidateArgs, ArgumentsNamesAndRequired) {
  const std::string props =
      R"({"properties":{"path":{"type":"string"},"n":{"type":"integer"},"list":{"type":"array"}},)";
  const struct {
    std::string params, args, want;
  } cases[] = {
      {"{}", "[]", "arguments must be a JSON object"},
      {"{}", R"("x")", "arguments must be a JSON object"},
      {"{}", "null", "arguments must be a JSON object"},
      {"5", "{}", ""},
      {"5", R"({"a":1})", R"(unknown argument "a")"},
      {props + R"("required":["path","n"]})", "{}", R"(missing required argument "path")"},
      {props + R"("required":["n",7,"path"]})", R"({"path":"x","n":null})",
       R"(missing required argument "n")"},
      {props + R"("required":[]})", R"({"n":null,"list":null})", ""},
      {props + R"("required":[]})", R"({"other":null})", R"(unknown argument "other")"},
      {props + R"("required":[]})", R"({"Path":"x"})", R"(unknown argument "Path")"},
      {props + R"("additionalProperties":true})", R"({"other":[1]})", ""},
      {props + R"("additionalProperties":false})", R"({"other":1})", R"(unknown argument "other")"},
      {props + R"("additionalProperties":{"type":"string"}})", R"({"other":"x"})",
       R"(unknown argument "other")"},
      {props + R"("required":[]})", R"({"n":"x","path":5})", R"(argument "n" must be integer)"},
      {R"({"properties":{"p":{}}})", R"({"p":"ok"})", ""},
      {R"({"properties":{"p":{}}})", R"({"p":5})", R"(argument "p" must be string)"},
      {R"({"properties":{"p":"junk"}})", R"({"p":5})", R"(argument "p" must be string)"},
      {R"({"properties":{"o":{"type":"object"}}})", R"({"o":{}})", R"(argument "o" must be object)"},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.params, c.args), c.want) << c.params << " " << c.args;
}

TEST(ValidateArgs, TypesLimitsAndEnums) {
  const struct {
    std::string prop, value, want;
  } cases[] = {
      {R"({"type":"integer"})", "5", ""},
      {R"({"type":"integer"})", "-3", ""},
      {R"({"type":"integer"})", "5.0", ""},
      {R"({"type":"integer"})", "5.5", R"(argument "a" must be integer)"},
      {R"({"type":"integer"})", "1e16", R"(argument "a" must be integer)"},
      {R"({"type":"integer"})", "18446744073709551615", ""},
      {R"({"type":"number"})", "1e16", ""},
      {R"({"type":"boolean"})", "0", R"(argument "a" must be boolean)"},
      {R"({"type":"array"})", "[]", ""},
      {R"({"type":"array"})", "{}", R"(argument "a" must be an array)"},
      {R"({"type":"array"})", R"(["x",1])", R"(argument "a" has an item that is not string)"},
      {R"({"type":"array","items":{"type":"object"}})", "[{}]",
       R"(argument "a" has an item that is not object)"},
      {R"({"type":"array","items":{"type":"array"}})", "[[]]",
       R"(argument "a" has an item that is not array)"},
      {R"({"type":"array","items":{"type":"integer"}})", "[1,2]", ""},
      {R"({"type":"array","minItems":1})", "[]", R"(argument "a" has too few items)"},
      {R"({"type":"array","minItems":2})", R"(["x"])", R"(argument "a" has too few items)"},
      {R"({"type":"array","minItems":2,"maxItems":2})", R"(["x","y"])", ""},
      {R"({"type":"array","maxItems":2})", R"(["x","y","z"])", R"(argument "a" has too many items)"},
      {R"({"type":"array","enum":[[1]],"maxLength":0})", R"(["x"])", ""},
      {R"({"enum":["a","b\"c"]})", R"("z")", R"(argument "a" must be one of "a", "b\"c")"},
      {R"({"enum":["a","b"]})", R"("b")", ""},
      {R"({"type":"number","enum":[1]})", "1.0", R"(argument "a" must be one of 1)"},
      {R"({"type":"number","minimum":1})", "0.5", R"(argument "a" is below the minimum 1)"},
      {R"({"type":"number","minimum":1})", "1", ""},
      {R"({"type":"number","maximum":0.5})", "1", R"(argument "a" is above the maximum 0.5)"},
      {R"({"type":"number","maximum":1e21})", "2e21",
       R"(argument "a" is above the maximum 1000000000000000000000)"},
      {R"({"type":"number","minimum":"3"})", "1", ""},
      {R"({"maxLength":3})", R"("가나다")", ""},
      {R"({"maxLength":3})", R"("가나다라")", R"(argument "a" is too long)"},
      {R"({"minLength":1})", R"("")", R"(argument "a" is too short)"},
      {R"({"minLength":-1})", R"("")", ""},
      {R"({"minLength":1.0})", R"("")", ""},
  };
  for (const auto& c : cases) {
    const std::string params = R"({"properties":{"a":)" + c.prop + "}}";
    EXPECT_EQ(check(params, R"({"a":)" + c.value + "}"), c.want) << c.prop << " " << c.value;
  }
}

TEST(ValidateArgs, TheFirstArgumentInObjectOrderReportsFirst) {
  const std::string params = R"({"properties":{"a":{"type":"integer"},"b":{"type":"integer"}}})";
  EXPECT_EQ(check(params, R"({"b":"x","a":"y"})"), R"(argument "b" must be integer)");
  EXPECT_EQ(check(params, R"({"a":"y","b":"x"})"), R"(argument "a" must be integer)");
}

TEST(GeminiSchema, DropsFiveKeysAtEveryDepthButNeverAPropertyName) {
  const Json in = j(R"({"type":"object","$schema":"s","additionalProperties":false,"$defs":{},
    "properties":{"default":{"type":"string","default":"x","$ref":"#/r"},
                  "properties":{"type":"array","items":{"type":"string","default":"y"}},
                  "mode":{"anyOf":[{"type":"string","$schema":"z"}],"enum":["a","b"]}},
    "required":["default"]})");
  EXPECT_EQ(orv_core::json::to_ordered(gemini_schema(in)),
            R"({"type":"object","properties":{"default":{"type":"string"},)"
            R"("properties":{"type":"array","items":{"type":"string"}},)"
            R"("mode":{"anyOf":[{"type":"string"}],"enum":["a","b"]}},"required":["default"]})");
  EXPECT_EQ(gemini_schema(j("[1,\"a\",null]")), j("[1,\"a\",null]"));
}

}  // namespace
}  // namespace orv_ai::schema
