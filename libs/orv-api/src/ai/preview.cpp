// Building a preview: the ticked context checked against the switch, the
// policy and the servers' own settings, made into parts, redacted and built
// into the exact messages a send may carry.
#include <algorithm>
#include <array>

#include "core/uuid.hpp"
#include "orv_ai/netrules.hpp"
#include "orv_api/ai/service.hpp"
#include "orv_api/core.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/jsx.hpp"

namespace orv_api::ai {

using orv_ai::ErrorCode;
using orv_ai::context::CtxPart;
using orv_ai::context::PartKind;
using orv_policy::ai::AiPolicy;

namespace {

// Eight context entries, 64 KiB for the question and for each part cut below, 256 KiB handed to
// the build as its byte limit, and 20 turns of history.
constexpr std::size_t kMaxEntries = 8;
constexpr std::size_t kPartBytes = 65536;
constexpr std::size_t kBudget = 262144;
constexpr std::size_t kHistoryLimit = 20;
constexpr std::size_t kDefaultScreenLines = 40;

// rank is compared with the policy's context_rank, so it must stay on that scale; terminal marks
// kinds that must name a sessionId.
struct KindRule {
  std::string_view name;
  std::uint8_t rank;
  bool terminal;
};

constexpr std::array<KindRule, 5> kKinds = {{
    {"selection", 1, true},
    {"serverInfo", 1, true},
    {"terminalLines", 2, true},
    {"batchResult", 2, false},
    {"file", 3, false},
}};

// One context entry that passed the first loop of preview_inner. entry points into the request and
// kind into kKinds, so a Cand must not outlive the request. server_id is empty for an attached
// file.
struct Cand {
  std::optional<std::string> server_id;
  std::optional<Json> server;
  const Json* entry = nullptr;
  std::string_view kind;
};

const std::string* text_of(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Only a boolean true counts; an absent member, another type or an object that isn't one gives
// false.
bool flag(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return false;
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

AiError invalid(std::string_view key) { return AiError::of(ErrorCode::Invalid, key); }

std::string rendered(std::string_view key) { return orv_i18n::Msg(key).render(); }

// Korean for the Ko tag, English for any other.
std::string title(const orv_ai::Lang& lang, std::string_view ko, std::string_view en) {
  return std::string(lang.tag() == orv_ai::Lang::Tag::Ko ? ko : en);
}

}  // namespace

// A profile that was asked for, or set as default, and isn't in the list gives nothing; there is
// no falling back to another. Only when none is named is a profile chosen unasked, and then only
// if it is the single one.
std::optional<ProfileData> AiService::pick_profile(const Json& request, const AiPolicy& rules) const {
  std::optional<std::string> wanted;
  // An empty id counts as none, so the default applies.
  if (const auto* id = text_of(request, "profileId"); id && !id->empty()) {
    wanted = *id;
  } else {
    wanted = default_profile_id();
  }
  auto listed = all_profiles(rules);
  if (wanted) {
    for (auto& p : listed) {
      if (p.id == *wanted) return std::move(p);
    }
    return std::nullopt;
  }
  if (listed.size() == 1) return std::move(listed.front());
  return std::nullopt;
}

// Works in two passes over the context: the first checks every entry and may refuse the request,
// the second turns the entries into parts. Notes, redaction options, vault secrets and history are
// then added, and the build produces the messages. The result is returned, not stored here.
// Refusals by policy are audited, while malformed requests simply come back as invalid.
std::expected<preview::Stored, AiError> AiService::preview_inner(const Json& request) {
  prune_previews();
  const auto* conv_id = text_of(request, "conversationId");
  if (!conv_id || !preview::valid_conversation_id(*conv_id)) return std::unexpected(invalid("be.api.ai.noConversation"));
  orv_ai::Lang lang = orv_ai::Lang::en();
  {
    std::lock_guard lock(state_->langs_mu);
    auto it = state_->langs.find(*conv_id);
    // The language is settled by the conversation's first preview and kept, so a later change of
    // the setting doesn't switch it midway; end_conversation forgets it.
    if (it == state_->langs.end()) it = state_->langs.emplace(*conv_id, prompt_lang()).first;
    lang = it->second;
  }
  const auto* purpose_text = text_of(request, "purpose");
  const auto purpose = purpose_text ? preview::parse_purpose(*purpose_text) : std::nullopt;
  if (!purpose) return std::unexpected(invalid("be.api.ai.preview.badPurpose"));
  const auto* question_text = text_of(request, "question");
  const std::string question(
      orv_ai::context::cut_head(question_text ? std::string_view(*question_text) : std::string_view(), kPartBytes).first);
  // Static so that the reference below has something to bind to when the request has no context
  // array.
  static const Json kNoContext = Json::array();
  auto ctx_it = request.find("context");
  const Json& context = ctx_it != request.end() && ctx_it->is_array() ? *ctx_it : kNoContext;
  if (context.size() > kMaxEntries) return std::unexpected(invalid("be.api.ai.preview.tooManyParts"));

  auto gate = global_gate();
  if (!gate) {
    audit_blocked(gate.error(), nullptr, std::nullopt);
    return std::unexpected(std::move(gate.error()));
  }
  // Refers into gate, which has to stay in place until the end of the method.
  const AiPolicy& rules = *gate;
  auto picked = pick_profile(request, rules);
  if (!picked) {
    AiError e = AiError::of(ErrorCode::NoProfile, "be.api.ai.noProvider");
    audit_blocked(e, nullptr, std::nullopt);
    return std::unexpected(std::move(e));
  }
  ProfileData profile = std::move(*picked);
  if (auto blocked = policy_block(rules, profile)) {
    audit_blocked(*blocked, &profile, std::nullopt);
    return std::unexpected(std::move(*blocked));
  }
  if (profile.model.empty()) return std::unexpected(invalid("be.api.ai.preview.noModel"));
  if (profile.endpoint().empty()) return std::unexpected(invalid("be.api.ai.preview.noEndpoint"));
  const std::uint8_t allowed = orv_policy::ai::context_rank(rules.allow_context.value_or("files"));

  preview::Stored out;
  std::vector<Cand> cands;
  // No part is built until all entries have passed, so a single bad one refuses the whole preview.
  for (const Json& entry : context) {
    const auto* kind = text_of(entry, "kind");
    const KindRule* rule = nullptr;
    for (const auto& k : kKinds) {
      if (kind && *kind == k.name) rule = &k;
    }
    if (!rule) return std::unexpected(invalid("be.api.ai.preview.unknownContextKind"));
    Cand cand;
    cand.entry = &entry;
    cand.kind = rule->name;
    if (rule->terminal) {
      const auto* session = text_of(entry, "sessionId");
      if (!session || session->empty()) return std::unexpected(invalid("be.api.ai.preview.noTerminalId"));
      // No result means the terminal isn't known, and without a lookup function every terminal is
      // treated that way.
      auto known = session_lookup_ ? session_lookup_(*session) : std::nullopt;
      if (!known) return std::unexpected(invalid("be.api.ai.preview.terminalNotFound"));
      cand.server_id = std::move(*known);
    } else if (rule->name == "file") {
      const auto* attach_id = text_of(entry, "attachId");
      std::lock_guard lock(state_->attachments_mu);
      auto it = state_->attachments.find(attach_id ? *attach_id : std::string());
      // An attachment of another conversation gets the same answer as one that doesn't exist.
      if (it == state_->attachments.end() || it->second.conversation_id != *conv_id) {
        return std::unexpected(invalid("be.api.ai.preview.attachmentNotFound"));
      }
    }
    std::optional<Json> ref;
    if (cand.server_id) {
      cand.server = server_map(*cand.server_id);
      ref = core_->server_ref(*cand.server_id);
      // With several servers, the first reference found is the one kept in the preview.
      if (!out.server_ref && ref) out.server_ref = ref;
      if (cand.server) {
        // The server's own block is checked before the rank, so it is the reason given when both
        // apply.
        if (auto blocked = server_block(*cand.server, rules)) {
          audit_blocked(*blocked, &profile, ref);
          return std::unexpected(std::move(*blocked));
        }
      }
    }
    // Comes after the server look-up so that the audit entry can name the server. A kind of rank 3
    // is refused where the policy allows 2.
    if (rule->rank > allowed) {
      AiError e = preview::block_err(rendered("be.api.ai.preview.contextKindBlocked"));
      audit_blocked(e, &profile, ref);
      return std::unexpected(std::move(e));
    }
    cands.push_back(std::move(cand));
  }

  const Json ai = ai_settings();
  std::size_t screen_lines = kDefaultScreenLines;
  if (auto c = ai.find("context"); c != ai.end() && c->is_object()) {
    // A negative or non-integer setting is ignored and the default of 40 stays; zero is accepted
    // and turns screen lines off.
    if (auto n = c->find("terminalLines"); n != c->end() && (n->is_number_unsigned() || n->is_number_integer())) {
      if (n->get<std::int64_t>() >= 0) screen_lines = n->get<std::size_t>();
    }
  }
  // The policy caps the setting and never raises it: 100 lines under a limit of 50 become 50,
  // while 20 stay 20.
  screen_lines = std::min<std::size_t>(screen_lines, rules.info().max_context_lines);
  bool server_info_on = true;
  if (auto c = ai.find("context"); c != ai.end() && c->is_object()) {
    if (auto s = c->find("serverInfo"); s != c->end() && s->is_boolean()) server_info_on = s->get<bool>();
  }

  std::vector<CtxPart> parts;
  std::optional<std::string> server_info;
  auto notice = [&](std::string text) { out.notices.push_back(std::move(text)); };
  for (const Cand& cand : cands) {
    // Keeps each server once, in order of first appearance. This runs before the skips below, so a
    // server whose part turns out blank still counts for notes and vault secrets.
    if (cand.server_id &&
        std::find(out.server_ids.begin(), out.server_ids.end(), *cand.server_id) == out.server_ids.end()) {
      out.server_ids.push_back(*cand.server_id);
    }
    const auto* server_name = cand.server ? text_of(*cand.server, "name") : nullptr;
    const std::string name = server_name ? *server_name : rendered("be.api.ai.preview.defaultTerminalName");
    const Json& entry = *cand.entry;
    if (cand.kind == "file") {
      std::optional<preview::Attach> file;
      {
        std::lock_guard lock(state_->attachments_mu);
        // Looked up again because the lock was released after the first loop; an attachment
        // removed in between is skipped. The id can be dereferenced, since an entry without one
        // was refused there: stored ids start with "at_", so the empty text finds none.
        if (auto it = state_->attachments.find(*text_of(entry, "attachId")); it != state_->attachments.end()) {
          file = it->second;
        }
      }
      if (!file) continue;
      auto [text, cut] = orv_ai::context::cut_head(file->text, kPartBytes);
      parts.push_back(CtxPart{PartKind::File, orv_i18n::Msg("be.api.ai.preview.labelAttachment").arg("name", file->name).render(),
                              title(lang, "첨부 파일: ", "Attached file: ") + file->name, std::string(text), cut});
    } else if (cand.kind == "selection") {
      const auto* t = text_of(entry, "text");
      const std::string_view text = t ? std::string_view(*t) : std::string_view();
      if (orv_core::utf8::is_blank(text)) continue;
      auto [kept, cut] = orv_ai::context::cut_head(text, kPartBytes);
      // The 64 is kPartBytes in KiB; the two must change together.
      if (cut) notice(orv_i18n::Msg("be.api.ai.preview.selectionCut").arg("kb", 64).render());
      parts.push_back(CtxPart{PartKind::Selection,
                              orv_i18n::Msg("be.api.ai.preview.labelSelection").arg("name", name).render(),
                              title(lang, "선택한 글", "Selected text"), std::string(kept), cut});
    } else if (cand.kind == "terminalLines") {
      if (screen_lines == 0) {
        notice(rendered("be.api.ai.preview.noScreenLines"));
        continue;
      }
      const auto* t = text_of(entry, "text");
      // Limited by lines first and by bytes second; either limit marks the part as cut.
      auto [lines, dropped] = orv_ai::context::last_lines(t ? std::string_view(*t) : std::string_view(), screen_lines);
      auto [kept, cut] = orv_ai::context::cut_tail(lines, kPartBytes);
      if (orv_core::utf8::is_blank(kept)) continue;
      if (flag(entry, "altScreen")) notice(rendered("be.api.ai.preview.altScreenNotice"));
      parts.push_back(CtxPart{PartKind::TerminalLines,
                              orv_i18n::Msg("be.api.ai.preview.labelScreen")
                                  .arg("name", name)
                                  .arg("n", preview::line_count(kept))
                                  .render(),
                              title(lang, "터미널 화면", "Terminal screen"), std::string(kept), dropped || cut});
    } else if (cand.kind == "serverInfo") {
      // Becomes the environment text, not a part. The first entry that yields something wins, and
      // later ones are ignored.
      if (server_info_on && !server_info) {
        const auto* prompt = text_of(entry, "promptLine");
        server_info = os_text(cand.server ? &*cand.server : nullptr,
                              prompt ? std::optional<std::string_view>(*prompt) : std::nullopt);
      }
    } else {
      return std::unexpected(invalid("be.api.ai.preview.batchSummaryUnavailable"));
    }
  }

  // An unset policy value differs from false, so notes are included unless the policy turns them
  // off.
  if (rules.server_notes != false) {
    std::vector<std::pair<std::string, std::string>> notes;  // name, notes
    {
      // The store stays locked for the whole loop because entry points into it; only copies of the
      // texts leave the block.
      auto store = core_->servers.lock();
      for (const auto& id : out.server_ids) {
        auto text = store->effective_ai_notes(id);
        if (!text) continue;
        const auto* entry = store->get_server(id);
        std::string name = entry ? entry->name() : std::string();
        if (name.empty()) name = rendered("be.api.ai.preview.defaultServerName");
        notes.emplace_back(std::move(name), std::move(*text));
      }
    }
    std::vector<CtxPart> front;
    // Numbers run over the servers that have notes: if the second of three has none, the third is
    // called server 2. A single note gets a heading without a number.
    for (std::size_t i = 0; i < notes.size(); ++i) {
      const std::string number = std::to_string(i + 1);
      std::string heading =
          notes.size() == 1 ? title(lang, "AI 메모 (사용자가 직접 쓴 안내)", "AI notes (guidance written by the user)")
                            : title(lang, "AI 메모 (서버 " + number + ", 사용자가 직접 쓴 안내)",
                                    "AI notes (server " + number + ", guidance written by the user)");
      front.push_back(CtxPart{PartKind::AiNotes,
                              orv_i18n::Msg("be.api.ai.preview.labelNotes").arg("name", notes[i].first).render(),
                              std::move(heading), std::move(notes[i].second), false});
    }
    // Notes go ahead of all other parts, whatever order the context had.
    parts.insert(parts.begin(), std::make_move_iterator(front.begin()), std::make_move_iterator(front.end()));
  }

  orv_ai::context::BuildInput input;
  input.options.lang = lang;
  const Json redact = ai.contains("redact") && ai["redact"].is_object() ? ai["redact"] : Json::object();
  const auto forced = rules.redact.value_or(orv_policy::ai::AiRedactForce{});
  // The policy can switch a rule on but not off: with emails forced, a user setting of false still
  // redacts them.
  input.options.ip_addresses = flag(redact, "ipAddresses") || forced.ip_addresses;
  input.options.emails = flag(redact, "emails") || forced.emails;
  input.options.hostnames = flag(redact, "hostnames") || forced.hostnames;
  input.options.random_strings = true;
  input.options.prompt_input = true;
  // Takes the hosts and names of every server in the store, not just those of this preview, since
  // a terminal's text may mention others.
  if (input.options.hostnames) {
    auto store = core_->servers.lock();
    for (const auto& server : store->tree().servers) {
      for (std::string v : {server.host(), server.name()}) {
        if (!v.empty()) input.options.hosts.push_back(std::move(v));
      }
    }
  }
  // Fills the list of secrets to redact for the servers gathered above, so it must follow the loop
  // that collects them. A false result doesn't stop the preview; it adds a notice and is recorded
  // in it.
  out.vault_checked = collect_vault_secrets(out.server_ids, input.options.secrets);
  if (!out.vault_checked) notice(rendered("be.api.ai.preview.vaultLockedNotice"));
  if (orv_ai::netrules::is_plain_http(profile.base_url)) notice(rendered("be.api.ai.preview.plainHttpNotice"));
  {
    // The history is copied under the lock, so the build runs without it. A conversation with no
    // entry yet simply has no history.
    std::lock_guard lock(state_->conversations_mu);
    if (auto it = state_->conversations.find(*conv_id); it != state_->conversations.end()) {
      input.history = it->second.history;
    }
  }
  input.parts = std::move(parts);
  input.environment = std::move(server_info);
  input.question = question;
  input.max_bytes = kBudget;
  input.max_turns = kHistoryLimit;
  input.purpose = *purpose;
  auto built = orv_ai::context::build(input);
  // Placed ahead of the error check so that a failed build clears the secrets as well.
  input.options.secrets.clear();  // wiped as they go
  if (!built) return std::unexpected(std::move(built.error()));
  if (built->history_dropped > 0) {
    notice(orv_i18n::Msg("be.api.ai.preview.historyDropped").arg("n", built->history_dropped).render());
  }
  out.id = "pv_" + detail::uuid_v4_simple();
  out.conversation_id = *conv_id;
  // Taken while built still owns the messages; the next line moves them away.
  out.body_hash = orv_ai::context::body_hash(built->messages);
  out.messages = std::move(built->messages);
  out.spans = std::move(built->spans);
  out.parts = std::move(built->parts);
  out.history_turns = built->history_turns;
  out.history_dropped = built->history_dropped;
  out.chars = built->chars;
  // Moved last because the checks and notices above still read the profile.
  out.profile = std::move(profile);
  // Either side is enough: the policy can demand confirmation even when the user's setting is off.
  out.confirm_required = rules.require_preview.value_or(false) || flag(ai, "confirmEverySend");
  // Set the same way as in unhide, so a lifetime changed here has to be changed there too.
  out.expires = state_->clock() + preview::kLifetime;
  out.expires_at = orv_store::jsx::now_ms() + 300000;
  out.unhidden = 0;
  // Tells the caller whether a reveal is offered; unhide asks the policy again, as it may have
  // changed by then.
  out.reveal_allowed = !rules.require_redaction.value_or(false);
  out.purpose = *purpose;
  return out;
}

}  // namespace orv_api::ai
