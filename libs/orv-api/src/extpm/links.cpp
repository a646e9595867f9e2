// Linking a vault account to a password-manager item, and unlinking it.
#include "orv_api/core.hpp"
#include "orv_api/extpm/service.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/jsx.hpp"

namespace orv_api::extpm {

namespace {

constexpr std::size_t kIdMax = 256;
constexpr std::size_t kDisplayMax = 200;

ApiError bad(std::string_view channel) {
  return ApiError::bad_args(channel, orv_i18n::Msg("be.api.extpm.badArgs").render());
}

bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = orv_core::utf8::next(text, i);
    if (c < 32 || (c >= 127 && c <= 159)) return true;
  }
  return false;
}

// Absent or null: none; a string: its first 200 characters.
std::expected<std::optional<std::string>, bool> display_text(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return std::unexpected(false);
  return std::optional<std::string>(orv_core::utf8::first_chars(it->get_ref<const std::string&>(), kDisplayMax));
}

std::optional<ExternalRef> parse_ref(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  ExternalRef ref;
  const auto profile = v.find("profileId");
  if (profile == v.end() || !profile->is_string() ||
      !orv_extpm::types::is_valid_profile_id(profile->get_ref<const std::string&>()))
    return std::nullopt;
  ref.profile_id = profile->get<std::string>();
  const auto item = v.find("itemId");
  if (item == v.end() || !item->is_string()) return std::nullopt;
  ref.item_id = item->get<std::string>();
  if (ref.item_id.empty() || ref.item_id.size() > kIdMax || has_control(ref.item_id)) return std::nullopt;
  if (const auto vault = v.find("vaultId"); vault != v.end() && !vault->is_null()) {
    if (!vault->is_string()) return std::nullopt;
    const auto& text = vault->get_ref<const std::string&>();
    if (text.size() > kIdMax || has_control(text)) return std::nullopt;
    ref.vault_id = text;
  }
  if (const auto field = v.find("field"); field != v.end() && !field->is_null()) {
    if (!field->is_string() || *field != "password") return std::nullopt;
    ref.field = "password";
  }
  if (const auto display = v.find("display"); display != v.end() && !display->is_null()) {
    if (!display->is_object()) return std::nullopt;
    auto name = display_text(*display, "itemName");
    auto vault_name = display_text(*display, "vaultName");
    auto username = display_text(*display, "username");
    if (!name || !vault_name || !username) return std::nullopt;
    ref.display = orv_extpm::types::RefDisplay{name->value_or(""), std::move(*vault_name), std::move(*username),
                                               orv_store::jsx::now_ms()};
  }
  return ref;
}

void audit_link(Core& core, std::string_view event, const orv_vault::types::VaultAccountInfo& account,
                const std::optional<ExternalRef>& ref) {
  orv_core::audit::AuditFields fields;
  if (account.server_id) fields.server = core.server_ref(*account.server_id);
  Json detail{{"accountId", account.id}};
  detail["serverId"] = account.server_id ? Json(*account.server_id) : Json(nullptr);
  detail["username"] = account.username;
  detail["profileId"] = ref ? Json(ref->profile_id) : Json(nullptr);
  detail["itemId"] = ref ? Json(ref->item_id) : Json(nullptr);
  fields.detail = std::move(detail);
  core.audit->info(event, std::move(fields));
}

}  // namespace

Reply link_external(Core& core, const Args& args) {
  const std::string_view channel = args.channel();
  const Json& arg = args.at(0);
  if (!arg.is_object()) return std::unexpected(bad(channel));
  const auto ref_value = arg.find("ref");
  if (ref_value == arg.end()) return std::unexpected(bad(channel));
  auto ref = parse_ref(*ref_value);
  if (!ref) return std::unexpected(bad(channel));
  const auto clear = arg.find("clearLocal");
  const bool clear_local = clear == arg.end() || !clear->is_boolean() || clear->get<bool>();
  const auto profile = core.extpm_profile(ref->profile_id);
  if (!profile) return std::unexpected(ext_err(ExtPmError(ExtPmError::Code::NotFound)));
  if (!core.extpm_profile_allowed(profile->provider))
    return std::unexpected(ext_err(ExtPmError(ExtPmError::Code::PolicyBlocked)));
  std::optional<std::string> account_id, server_id, username;
  for (auto [key, slot] : {std::pair{"accountId", &account_id}, {"serverId", &server_id}, {"username", &username}}) {
    const auto it = arg.find(key);
    if (it == arg.end() || it->is_null()) continue;
    if (!it->is_string()) return std::unexpected(bad(channel));
    *slot = it->get<std::string>();
  }
  std::string text;
  try {
    text = ref->serialize();
  } catch (const std::exception&) {
    return std::unexpected(bad(channel));
  }
  orv_vault::vault::LinkTarget target;
  if (account_id && !account_id->empty()) {
    for (const auto& account : core.vault->list())
      if (account.id == *account_id && account.kind == orv_vault::types::VaultKind::Key)
        return std::unexpected(ApiError::failed(orv_i18n::Msg("be.api.extpm.passwordAccountOnly").render()));
    target = orv_vault::vault::ExistingAccount{*account_id};
  } else {
    if (!server_id || server_id->empty() || !username || orv_core::utf8::trim_white_space(*username).empty())
      return std::unexpected(bad(channel));
    target = orv_vault::vault::NewAccount{*server_id, *username};
  }
  auto linked = core.vault->link_external(target, text, clear_local);
  if (!linked) return std::unexpected(failed(linked.error()));
  audit_link(core, "vault.external.link", *linked, ref);
  return core.info_json(*linked);
}

Reply unlink_external(Core& core, const Args& args) {
  const Json& id = args.at(0);
  if (!id.is_string()) return std::unexpected(bad(args.channel()));
  const auto& account_id = id.get_ref<const std::string&>();
  std::optional<ExternalRef> old;
  if (auto stored = core.vault->get_external(account_id); stored && *stored) {
    if (auto ref = ExternalRef::deserialize((*stored)->view())) old = std::move(*ref);
  }
  auto unlinked = core.vault->unlink_external(account_id);
  if (!unlinked) return std::unexpected(failed(unlinked.error()));
  audit_link(core, "vault.external.unlink", *unlinked, old);
  return core.info_json(*unlinked);
}

}  // namespace orv_api::extpm
