// Files attached to a conversation, values revealed in a preview, the
// servers' system description, and the ends of previews and conversations.
#include <algorithm>
#include <charconv>

#include "core/uuid.hpp"
#include "orv_ai/prompt.hpp"
#include "orv_api/ai/service.hpp"
#include "orv_api/core.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/jsx.hpp"

namespace orv_api::ai {

using orv_ai::ErrorCode;

namespace {

// Counted per conversation, not over the whole map: with eight stored, the next attach for that
// conversation is refused.
constexpr std::size_t kMaxAttachments = 8;

const std::string* text_of(const Json& obj, std::string_view key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// "s" and a decimal index; a leading "+" is taken, a "-" is not.
std::optional<std::size_t> span_index(std::string_view id) {
  // "s12" gives 12 and "s+3" gives 3; "s", "12", "s-1", "s++3" and "s3x" give nothing.
  if (!id.starts_with('s')) return std::nullopt;
  id.remove_prefix(1);
  // std::from_chars accepts no plus sign, so it has to go before the parse.
  if (id.starts_with('+')) id.remove_prefix(1);
  if (id.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
  // The parse must use up the whole text, and a number too large for 64 bits comes back as an
  // error here.
  if (ec != std::errc() || end != id.data() + id.size()) return std::nullopt;
  // Matters only where size_t is narrower than 64 bits; the cast below would otherwise drop the
  // high bits.
  if (n > SIZE_MAX) return std::nullopt;
  return static_cast<std::size_t>(n);
}

}  // namespace

// Goes through the conversation id, the policy, the attachment count and the source before
// touching the disk, so a refused request reads no file. The text stays in state_->attachments
// under a new id, and preview_inner later finds it by that id and the same conversation. The audit
// entry carries a hash of the name and the size, not the name or the text.
Json AiService::attach(const Json& request) {
  const auto* conv_id = text_of(request, "conversationId");
  if (!conv_id || !preview::valid_conversation_id(*conv_id)) {
    return fail(AiError::of(ErrorCode::Invalid, "be.api.ai.noConversation"));
  }
  auto gate = global_gate();
  if (!gate) {
    audit_blocked(gate.error(), nullptr, std::nullopt);
    return fail(gate.error());
  }
  // A policy that sets no level counts as "files", the same default preview_inner takes.
  const std::string level = gate->allow_context.value_or("files");
  if (level == "none" || level == "selection" || level == "terminal") {
    AiError e = AiError::of(ErrorCode::Policy, "be.api.ai.preview.filesBlocked").with_rule("context");
    audit_blocked(e, nullptr, std::nullopt);
    return fail(e);
  }
  // The map holds the attachments of all conversations, so this one's are counted by a scan. The
  // lock ends with the block and isn't held while the file is read.
  std::size_t count = 0;
  {
    std::lock_guard lock(state_->attachments_mu);
    for (const auto& [id, a] : state_->attachments) {
      if (a.conversation_id == *conv_id) ++count;
    }
  }
  if (count >= kMaxAttachments) return fail(AiError::of(ErrorCode::Invalid, "be.api.ai.preview.attachLimit"));
  const auto* source = text_of(request, "source");
  if (source && *source == "sftp") return fail(AiError::of(ErrorCode::Invalid, "be.api.ai.preview.sftpAttachUnavailable"));
  if (!source || *source != "local") return fail(AiError::of(ErrorCode::Invalid, "be.api.ai.preview.badAttachKind"));
  const auto* path = text_of(request, "path");
  auto read = preview::read_local_text(path ? std::string_view(*path) : std::string_view());
  if (!read) return fail(read.error());
  // These refer into read and are moved into the map below, so the size, line count, hash and
  // reply are all taken first.
  auto& [name, text] = *read;
  const std::string id = "at_" + detail::uuid_v4_simple();
  const std::size_t bytes = text.size();
  const std::size_t lines = preview::line_count(text);
  const std::string name_hash = orv_ai::context::sha256_hex(name);
  Json out = Json::object();
  out["ok"] = true;
  out["attachId"] = id;
  out["name"] = name;
  out["bytes"] = bytes;
  out["lines"] = lines;
  {
    std::lock_guard lock(state_->attachments_mu);
    state_->attachments[id] = preview::Attach{*conv_id, std::move(name), std::move(text)};
  }
  Json d = Json::object();
  d["attachId"] = id;
  d["nameHash"] = name_hash;
  d["bytes"] = bytes;
  core_->audit->info("ai.attach", orv_core::audit::detail(std::move(d)));
  return out;
}

// Works on a copy of the stored preview and stores the result under a new id, dropping the old
// one. An id therefore stands for one fixed set of messages: once a value is revealed, the earlier
// id no longer finds anything. Policy is asked again here, whatever reveal_allowed said when the
// preview was built.
Json AiService::unhide(std::string_view preview_id, const std::vector<std::string>& span_ids) {
  prune_previews();
  auto gate = global_gate();
  if (!gate) return fail(gate.error());
  if (gate->require_redaction.value_or(false)) {
    return fail(AiError::of(ErrorCode::Policy, "be.api.ai.preview.revealDenied"));
  }
  std::optional<preview::Stored> copy;
  {
    std::lock_guard lock(state_->previews_mu);
    if (auto it = state_->previews.find(std::string(preview_id)); it != state_->previews.end()) copy = it->second;
  }
  if (!copy) return fail(AiError::of(ErrorCode::PreviewExpired, "be.api.ai.previewExpired"));
  std::vector<std::size_t> chosen;
  // Ids that don't parse are passed over without an error. Sorting and removing repeats means "s3"
  // and "s+3" together reach the call below as a single 3.
  for (const auto& id : span_ids) {
    if (auto i = span_index(id)) chosen.push_back(*i);
  }
  std::sort(chosen.begin(), chosen.end());
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  copy->unhidden += orv_ai::context::unhide(copy->messages, copy->spans, chosen);
  // The messages have just changed, so the hash and the character count are worked out again from
  // them; the old values would describe the redacted text.
  copy->body_hash = orv_ai::context::body_hash(copy->messages);
  copy->chars = 0;
  for (const auto& m : copy->messages) copy->chars += orv_core::utf8::count_chars(m.text);
  copy->id = "pv_" + detail::uuid_v4_simple();
  // prune_previews compares expires with the same clock. A reveal starts the lifetime afresh, and
  // expires_at is set five minutes (300000 ms) ahead.
  copy->expires = state_->clock() + preview::kLifetime;
  copy->expires_at = orv_store::jsx::now_ms() + 300000;
  // Made before the copy is moved into the map.
  Json shown = preview::to_json(*copy);
  {
    std::lock_guard lock(state_->previews_mu);
    state_->previews.erase(std::string(preview_id));
    // std::move is only a cast, so copy->id is still whole when it is used as the key; the move
    // itself happens in the assignment.
    state_->previews[copy->id] = std::move(*copy);
  }
  Json out = Json::object();
  out["ok"] = true;
  out["preview"] = std::move(shown);
  return out;
}

// Joins what the server record says with the shell guessed from the prompt: name "Linux", version
// "6.1" and shell "bash" give "Linux 6.1, bash". With one half absent the other stands alone, and
// with neither there is no value.
std::optional<std::string> AiService::os_text(const Json* server, std::optional<std::string_view> prompt) {
  std::optional<std::string> from_server;
  if (server && server->is_object()) {
    if (auto os = server->find("lastOs"); os != server->end() && os->is_object()) {
      auto unknown = os->find("unknown");
      // Only a boolean true under "unknown" sets the record aside; an absent member or another
      // type leaves it in use.
      if (!(unknown != os->end() && unknown->is_boolean() && unknown->get<bool>())) {
        auto part = [&](const char* key) {
          const auto* t = text_of(*os, key);
          return t ? std::string(orv_core::utf8::trim_white_space(*t)) : std::string();
        };
        const std::string joined = part("name") + " " + part("version");
        // Trimming again removes the joining space when one part is absent. With both absent
        // nothing is left, and "sys" is tried instead.
        const std::string_view trimmed = orv_core::utf8::trim_white_space(joined);
        if (!trimmed.empty()) {
          from_server = std::string(trimmed);
        } else if (const auto* sys = text_of(*os, "sys")) {
          from_server = *sys;
        }
      }
    }
  }
  std::optional<std::string_view> shell;
  if (prompt) shell = orv_ai::prompt::shell_from_prompt(*prompt);
  if (from_server && shell) return *from_server + ", " + std::string(*shell);
  if (from_server) return from_server;
  if (shell) return std::string(*shell);
  return std::nullopt;
}

// Takes previews_mu itself. An entry whose expiry equals the current time already counts as
// expired.
void AiService::prune_previews() {
  const auto now = state_->clock();
  std::lock_guard lock(state_->previews_mu);
  std::erase_if(state_->previews, [&](const auto& entry) { return entry.second.expires <= now; });
}

// Stops the conversation's requests first, then removes its state map by map, each under its own
// lock and never two of these locks at once. Losing the langs entry means a later preview with the
// same id picks its language anew.
void AiService::end_conversation(std::string_view conversation_id) {
  for (auto& req : requests_where([&](const Req& r) { return r.conversation_id == conversation_id; })) {
    stop_req(*req, false);
  }
  const std::string id(conversation_id);
  {
    std::lock_guard lock(state_->conversations_mu);
    state_->conversations.erase(id);
  }
  {
    std::lock_guard lock(state_->langs_mu);
    state_->langs.erase(id);
  }
  {
    std::lock_guard lock(state_->attachments_mu);
    std::erase_if(state_->attachments, [&](const auto& e) { return e.second.conversation_id == id; });
  }
  std::lock_guard lock(state_->previews_mu);
  std::erase_if(state_->previews, [&](const auto& e) { return e.second.conversation_id == id; });
}

}  // namespace orv_api::ai
