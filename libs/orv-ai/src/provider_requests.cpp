/*
 * Builds the HTTP requests for chatting with a provider and for listing its models, and reads the
 * model list that comes back. build_chat_req separates system text from the rest of the
 * conversation and hands both to one builder per provider kind, which checks its settings, fills a
 * JSON body, passes it to post and then adds the credentials as headers. Bad settings or missing
 * keys come back as an AiError before anything is sent; this code does no network traffic itself.
 */
#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "jsonpath.hpp"
#include "orv_ai/enc.hpp"
#include "orv_ai/provider.hpp"
#include "orv_ai/sigv4.hpp"
#include "orv_ai/toolwire.hpp"
#include "orv_core/json.hpp"
#include "orv_core/url.hpp"
#include "orv_core/utf8.hpp"

namespace orv_ai::provider {
namespace {

using orv_core::utf8::trim_white_space;

// A secret that is set but empty counts as missing, so an empty key never becomes a header.
bool present(const std::optional<orv_http::Secret>& s) { return s && !s->empty(); }

http::Header header(std::string_view name, std::string_view value) {
  return http::Header{std::string(name), orv_http::Secret(value)};
}

// Returns the bare std::unexpected, which converts to the std::expected type of whichever builder
// uses it.
std::unexpected<AiError> fail(ErrorCode code, std::string_view key) {
  return std::unexpected(AiError::of(code, key));
}

// The body is serialized here, so the JSON must be complete before the call; later changes to it
// would not reach the request. The content type is the first header, and credentials follow after
// it.
http::Request post(std::string url, const Json& body) {
  http::Request r;
  r.url = std::move(url);
  r.body = orv_core::json::to_ordered(body);
  r.method = http::Method::Post;
  r.headers.push_back(ct());
  return r;
}

// The name becomes the first label of the host, so a dot or slash in it would point the request at
// another host or path. "my-res1" passes; "a.b", "a/b" and an empty name do not.
bool azure_resource_ok(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// The region becomes part of the default host and of the signature. Only lower case is taken:
// "us-east-1" passes, "US-East-1" does not.
bool region_ok(std::string_view region) {
  return !region.empty() && region.size() <= 32 && std::all_of(region.begin(), region.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::expected<http::Request, AiError> anthropic(const ProviderCfg& cfg, const ChatRequest& request,
                                                const std::string& system,
                                                const std::vector<const Message*>& history, const Secrets& secrets) {
  const auto key = need_key(secrets);
  if (!key) return std::unexpected(key.error());
  Json body = Json::object();
  body["model"] = cfg.model;
  body["max_tokens"] = cfg.max_tokens;
  body["stream"] = true;
  body["system"] = system;
  body["messages"] = toolwire::anthropic_messages(history);
  if (!request.tools.empty()) {
    auto tools = toolwire::anthropic_tools(request.tools);
    body["tools"] = std::move(tools.tools);
    body["tool_choice"] = std::move(tools.choice);
  }
  auto r = post(cfg.base_url + "/messages", body);
  r.headers.push_back(header("x-api-key", *key));
  r.headers.push_back(header("anthropic-version", "2023-06-01"));
  return r;
}

std::expected<http::Request, AiError> openai(const ProviderCfg& cfg, const ChatRequest& request,
                                             const std::string& system, const std::vector<const Message*>& history,
                                             const Secrets& secrets) {
  // Only OpenAi insists on a key. A compatible server may work without one, and then no
  // authorization header is sent. The key found here is only tested; bearer reads it again below.
  if (cfg.kind == ProviderKind::OpenAi) {
    if (const auto key = need_key(secrets); !key) return std::unexpected(key.error());
  }
  Json body = Json::object();
  body["model"] = cfg.model;
  body["stream"] = true;
  body["stream_options"] = Json{{"include_usage", true}};
  body["messages"] = toolwire::openai_messages(system, history);
  // The same limit goes out under two names: OpenAi gets max_completion_tokens, compatible servers
  // get the older max_tokens.
  body[cfg.kind == ProviderKind::OpenAi ? "max_completion_tokens" : "max_tokens"] = cfg.max_tokens;
  add_openai_tools(body, request, cfg.kind);
  auto r = post(cfg.base_url + "/chat/completions", body);
  if (auto b = bearer(secrets)) r.headers.push_back(std::move(*b));
  return r;
}

std::expected<http::Request, AiError> gemini(const ProviderCfg& cfg, const ChatRequest& request,
                                             const std::string& system, const std::vector<const Message*>& history,
                                             const Secrets& secrets) {
  const auto key = need_key(secrets);
  if (!key) return std::unexpected(key.error());
  std::string_view model = trim_white_space(cfg.model);
  // The URL below adds "/models/" itself, so a pasted prefix would appear twice. "models/abc"
  // becomes "abc", and "models/" alone becomes empty and is refused by the next check.
  if (model.size() > 6 && model.starts_with("models/")) model.remove_prefix(7);
  if (model.empty()) return fail(ErrorCode::Invalid, "be.ai.provider.modelRequired");
  Json body = Json::object();
  body["contents"] = toolwire::gemini_contents(history);
  body["generationConfig"] = Json{{"maxOutputTokens", cfg.max_tokens}};
  // The instruction is left out when there is no system text, rather than sent as an empty part.
  if (!system.empty()) body["systemInstruction"] = Json{{"parts", Json::array({Json{{"text", system}}})}};
  if (!request.tools.empty()) {
    auto tools = toolwire::gemini_tools(request.tools);
    body["tools"] = std::move(tools.tools);
    body["toolConfig"] = std::move(tools.choice);
  }
  // The model travels in the path and not in the body. alt=sse asks for the stream as server-sent
  // events.
  auto r = post(fmt::format("{}/models/{}:streamGenerateContent?alt=sse", cfg.base_url, enc::uri_encode(model, false)),
                body);
  r.headers.push_back(header("x-goog-api-key", *key));
  return r;
}

std::expected<http::Request, AiError> azure(const ProviderCfg& cfg, const ChatRequest& request,
                                            const std::string& system, const std::vector<const Message*>& history,
                                            const Secrets& secrets) {
  if (!cfg.azure) return fail(ErrorCode::Invalid, "be.ai.provider.azureMissing");
  const AzureCfg& az = *cfg.azure;
  const auto key = need_key(secrets);
  if (!key) return std::unexpected(key.error());
  std::string base = cfg.base_url;
  // A configured base URL wins, and the resource name is then neither used nor checked.
  if (base.empty()) {
    if (!azure_resource_ok(az.resource)) return fail(ErrorCode::Invalid, "be.ai.provider.azureResource");
    base = fmt::format("https://{}.openai.azure.com", az.resource);
  }
  // A deployment that is blank after trimming falls back to cfg.model; only when both are blank is
  // the request refused.
  const std::string_view deployment =
      trim_white_space(trim_white_space(az.deployment).empty() ? cfg.model : az.deployment);
  if (deployment.empty()) return fail(ErrorCode::Invalid, "be.ai.provider.azureDeployment");

  Json body = Json::object();
  body["stream"] = true;
  body["stream_options"] = Json{{"include_usage", true}};
  body["messages"] = toolwire::openai_messages(system, history);
  body["max_completion_tokens"] = cfg.max_tokens;
  add_openai_tools(body, request, cfg.kind);
  std::string url;
  // The two URL styles name the target in different places: the deployment style puts it in the
  // path and needs an API version, the other puts it in the body as model and ignores the version.
  if (az.deployment_style) {
    const std::string_view version = trim_white_space(az.api_version);
    if (version.empty()) return fail(ErrorCode::Invalid, "be.ai.provider.azureApiVersion");
    url = fmt::format("{}/openai/deployments/{}/chat/completions?api-version={}", base,
                      enc::uri_encode(deployment, false), enc::uri_encode(version, false));
  } else {
    body["model"] = deployment;
    url = base + "/openai/v1/chat/completions";
  }
  auto r = post(std::move(url), body);
  r.headers.push_back(header("api-key", *key));
  return r;
}

std::expected<http::Request, AiError> bedrock(const ProviderCfg& cfg, const ChatRequest& request,
                                              const std::string& system, const std::vector<const Message*>& history,
                                              const Secrets& secrets) {
  if (!cfg.bedrock) return fail(ErrorCode::Invalid, "be.ai.provider.bedrockMissing");
  const BedrockCfg& br = *cfg.bedrock;
  if (!region_ok(br.region)) return fail(ErrorCode::Invalid, "be.ai.provider.awsRegion");
  const std::string_view model = trim_white_space(cfg.model);
  if (model.empty()) return fail(ErrorCode::Invalid, "be.ai.provider.bedrockModelId");
  // A configured address replaces the regional default, but the region is still required above
  // because the signature uses it.
  const auto base = orv_core::url::parse(cfg.base_url.empty() ? bedrock_default_base(br.region) : cfg.base_url);
  if (!base) return fail(ErrorCode::Invalid, "be.ai.net.addressFormat");
  if (!base->host) return fail(ErrorCode::Invalid, "be.ai.net.addressNoHost");
  const std::string host = base->host_port();
  // Trailing slashes go first, so a base ending in "/proxy/" gives "/proxy/model/..." and not
  // "/proxy//model/...".
  std::string path = base->path_text();
  while (path.ends_with('/')) path.pop_back();
  path += fmt::format("/model/{}/converse-stream", enc::uri_encode(model, false));

  Json body = Json::object();
  body["messages"] = toolwire::bedrock_messages(history);
  body["inferenceConfig"] = Json{{"maxTokens", cfg.max_tokens}};
  if (!system.empty()) body["system"] = Json::array({Json{{"text", system}}});
  if (!request.tools.empty()) body["toolConfig"] = toolwire::bedrock_tool_config(request.tools);
  // The URL is put together from the same host and path strings that are signed below. Build both
  // from these variables, or the signature no longer fits the request.
  auto r = post(fmt::format("{}://{}{}", base->scheme, host, path), body);

  // With API key authentication the request carries a bearer header and is not signed, so the AWS
  // keys are not needed.
  if (br.api_key_auth) {
    auto b = bearer(secrets);
    if (!b) return fail(ErrorCode::NoKey, "be.ai.provider.noKey");
    r.headers.push_back(std::move(*b));
    return r;
  }
  if (!present(secrets.access_key) || !present(secrets.secret_key)) {
    return fail(ErrorCode::NoKey, "be.ai.provider.awsKeys");
  }
  // The time is taken once, because the signed date and the x-amz-date header must be identical.
  const std::string amz = sigv4::amz_now();
  const bool token = present(secrets.session_token);
  // The signature covers the method, path, empty query, the three listed headers and the body
  // bytes. Changing any of them afterwards makes the signature invalid, so this comes after post
  // has fixed the body.
  const auto signature = sigv4::sign(
      "POST", path, "", {{"content-type", "application/json"}, {"host", host}, {"x-amz-date", amz}}, *r.body,
      {secrets.access_key->view(), secrets.secret_key->view(),
       token ? std::optional<std::string_view>(secrets.session_token->view()) : std::nullopt},
      br.region, "bedrock", amz);
  r.headers.push_back(header("x-amz-date", amz));
  // The session token belongs to temporary credentials. It is handed to the signer and also sent
  // as a header, in both cases only when it is present.
  if (token) r.headers.push_back(header("x-amz-security-token", secrets.session_token->view()));
  r.headers.push_back(header("authorization", signature.authorization));
  return r;
}

}  // namespace

// The view points into `secrets`, so it must not be used after that object is changed or
// destroyed.
std::expected<std::string_view, AiError> need_key(const Secrets& secrets) {
  if (!present(secrets.api_key)) return fail(ErrorCode::NoKey, "be.ai.provider.noKey");
  return secrets.api_key->view();
}

// No key gives nullopt and not an error, which lets each caller decide: openai sends the request
// without the header, bedrock reports NoKey.
std::optional<http::Header> bearer(const Secrets& secrets) {
  if (!present(secrets.api_key)) return std::nullopt;
  std::string value = "Bearer ";
  value += secrets.api_key->view();
  http::Header h = header("authorization", value);
  // The joined string is a plain copy of the key, so it is overwritten before its memory is
  // released. This has to follow the building of the header, which reads from it.
  orv_http::wipe(value.data(), value.size());
  return h;
}

http::Header ct() { return header("content-type", "application/json"); }

std::string bedrock_default_base(std::string_view region) {
  return fmt::format("https://bedrock-runtime.{}.amazonaws.com", region);
}

// Leaves the body untouched when there are no tools, so parallel_tool_calls is not sent without a
// tools field either.
void add_openai_tools(Json& body, const ChatRequest& request, ProviderKind kind) {
  if (request.tools.empty()) return;
  body["tools"] = toolwire::openai_tools(request.tools);
  // A compatible server gets the field only if the request asks for it with send_parallel_off;
  // OpenAi and AzureOpenAi get it whenever there are tools.
  if (kind == ProviderKind::OpenAi || kind == ProviderKind::AzureOpenAi ||
      (kind == ProviderKind::OpenAiCompatible && request.send_parallel_off)) {
    body["parallel_tool_calls"] = false;
  }
}

std::expected<http::Request, AiError> build_chat(const ProviderCfg& cfg, const std::vector<Message>& messages,
                                                 const Secrets& secrets) {
  return build_chat_req(cfg, ChatRequest(messages), secrets);
}

// System messages at any position are joined with a blank line, the others keep their order.
// System "A", user "hi", system "B" gives the system text "A\n\nB" and a history of one message.
// The history holds pointers into request.messages, so that vector must stay unchanged until the
// builder returns.
std::expected<http::Request, AiError> build_chat_req(const ProviderCfg& cfg, const ChatRequest& request,
                                                     const Secrets& secrets) {
  std::string system;
  std::vector<const Message*> history;
  for (const auto& m : request.messages) {
    if (m.role != Role::System) {
      history.push_back(&m);
      continue;
    }
    if (!system.empty()) system += "\n\n";
    system += m.text;
  }
  switch (cfg.kind) {
    case ProviderKind::Anthropic:
      return anthropic(cfg, request, system, history, secrets);
    case ProviderKind::OpenAi:
    case ProviderKind::OpenAiCompatible:
      return openai(cfg, request, system, history, secrets);
    case ProviderKind::Gemini:
      return gemini(cfg, request, system, history, secrets);
    case ProviderKind::AzureOpenAi:
      return azure(cfg, request, system, history, secrets);
    case ProviderKind::Bedrock:
      return bedrock(cfg, request, system, history, secrets);
  }
  // Reaching this is undefined behaviour, so a new ProviderKind needs a case in the switch above.
  std::unreachable();
}

// There are three outcomes: an error when a required key is missing, a GET request, or an empty
// optional for AzureOpenAi and Bedrock, for which no list request is built. Callers must tell the
// last one from a failure.
std::expected<std::optional<http::Request>, AiError> build_models(const ProviderCfg& cfg, const Secrets& secrets) {
  http::Request r;
  r.method = http::Method::Get;
  switch (cfg.kind) {
    case ProviderKind::Anthropic: {
      const auto key = need_key(secrets);
      if (!key) return std::unexpected(key.error());
      r.url = cfg.base_url + "/models?limit=100";
      r.headers.push_back(header("x-api-key", *key));
      r.headers.push_back(header("anthropic-version", "2023-06-01"));
      return r;
    }
    case ProviderKind::OpenAi:
    case ProviderKind::OpenAiCompatible: {
      if (cfg.kind == ProviderKind::OpenAi) {
        if (const auto key = need_key(secrets); !key) return std::unexpected(key.error());
      }
      r.url = cfg.base_url + "/models";
      if (auto b = bearer(secrets)) r.headers.push_back(std::move(*b));
      return r;
    }
    case ProviderKind::Gemini: {
      const auto key = need_key(secrets);
      if (!key) return std::unexpected(key.error());
      r.url = cfg.base_url + "/models?pageSize=1000";
      r.headers.push_back(header("x-goog-api-key", *key));
      return r;
    }
    case ProviderKind::AzureOpenAi:
    case ProviderKind::Bedrock:
      break;
  }
  return std::optional<http::Request>();
}

// An answer that cannot be parsed or has no list gives an empty vector, not an error. Entries
// without a usable name are skipped.
std::vector<std::string> parse_models(ProviderKind kind, std::string_view answer) {
  using namespace jsonpath;
  const auto parsed = orv_core::json::parse(answer);
  const Json& root = parsed ? *parsed : null_value();
  const bool is_gemini = kind == ProviderKind::Gemini;
  const Json& list = get(root, is_gemini ? "models" : "data");
  std::vector<std::string> names;
  if (!list.is_array()) return names;
  for (const Json& m : list) {
    if (!m.is_object()) continue;
    if (is_gemini) {
      const Json& methods = get(m, "supportedGenerationMethods");
      // Only models that can generate content are kept. A model without a method list is kept as
      // well, while an empty list drops it, since none_of is true for an empty range.
      if (methods.is_array() && std::none_of(methods.begin(), methods.end(), [](const Json& v) {
            return v == "generateContent" || v == "streamGenerateContent";
          })) {
        continue;
      }
      const auto name = text(get(m, "name"));
      if (!name) continue;
      std::string_view n = *name;
      // The prefix is removed so the name has the same short form that gemini puts into its URL.
      if (n.starts_with("models/")) n.remove_prefix(7);
      names.emplace_back(n);
    } else if (const auto id = text(get(m, "id"))) {
      names.emplace_back(*id);
    } else if (const auto name = text(get(m, "name"))) {
      names.emplace_back(*name);
    }
  }
  // std::unique removes only neighbouring duplicates, so the sort must come first: b, a, b becomes
  // a, b, b and then a, b.
  std::stable_sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace orv_ai::provider
