#include "orv_ai/schema.hpp"
#include "orv_ai/toolwire.hpp"

namespace orv_ai::toolwire {

Json schema_of(const ToolSpec& spec) {
  if (spec.parameters.is_object()) return spec.parameters;
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = Json::object();
  return schema;
}

Json openai_tools(const std::vector<ToolSpec>& specs) {
  Json tools = Json::array();
  for (const auto& spec : specs) {
    Json function = Json::object();
    function["name"] = spec.name;
    function["description"] = spec.description;
    function["parameters"] = schema_of(spec);
    Json tool = Json::object();
    tool["type"] = "function";
    tool["function"] = std::move(function);
    tools.push_back(std::move(tool));
  }
  return tools;
}

ToolsAndChoice anthropic_tools(const std::vector<ToolSpec>& specs) {
  ToolsAndChoice out{Json::array(), Json::object()};
  for (const auto& spec : specs) {
    Json tool = Json::object();
    tool["name"] = spec.name;
    tool["description"] = spec.description;
    tool["input_schema"] = schema_of(spec);
    out.tools.push_back(std::move(tool));
  }
  out.choice["type"] = "auto";
  out.choice["disable_parallel_tool_use"] = true;
  return out;
}

ToolsAndChoice gemini_tools(const std::vector<ToolSpec>& specs) {
  Json declarations = Json::array();
  for (const auto& spec : specs) {
    Json declaration = Json::object();
    declaration["name"] = spec.name;
    declaration["description"] = spec.description;
    declaration["parameters"] = schema::gemini_schema(schema_of(spec));
    declarations.push_back(std::move(declaration));
  }
  ToolsAndChoice out{Json::array(), Json::object()};
  Json holder = Json::object();
  holder["functionDeclarations"] = std::move(declarations);
  out.tools.push_back(std::move(holder));
  Json mode = Json::object();
  mode["mode"] = "AUTO";
  out.choice["functionCallingConfig"] = std::move(mode);
  return out;
}

Json bedrock_tool_config(const std::vector<ToolSpec>& specs) {
  Json tools = Json::array();
  for (const auto& spec : specs) {
    Json input = Json::object();
    input["json"] = schema_of(spec);
    Json tool_spec = Json::object();
    tool_spec["name"] = spec.name;
    tool_spec["description"] = spec.description;
    tool_spec["inputSchema"] = std::move(input);
    Json entry = Json::object();
    entry["toolSpec"] = std::move(tool_spec);
    tools.push_back(std::move(entry));
  }
  Json config = Json::object();
  config["tools"] = std::move(tools);
  return config;
}

}  // namespace orv_ai::toolwire
