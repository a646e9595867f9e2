// The channels the dispatcher answers itself, after every service declined.
#pragma once

#include <optional>
#include <string_view>

#include "orv_api/args.hpp"

namespace orv_api {
class Api;
class Core;
}  // namespace orv_api

namespace orv_api::arms {

enum class Arm {
  ServersLoad,
  ServersSaveServer,
  ServersDeleteServer,
  ServersSaveGroup,
  ServersDeleteGroup,
  ServersMove,
  ServersMoveMany,
  KnownHostsList,
  KnownHostsRemove,
  BookmarksList,
  BookmarksSave,
  BookmarksRemove,
  BookmarksReorder,
  SettingsLoad,
  SettingsSave,
  SettingsUserThemes,
  ThemesList,
  ThemesSave,
  ThemesRemove,
  DataDamaged,
  VaultStatus,
  VaultUnlock,
  VaultLock,
  VaultSetMaster,
  VaultList,
  VaultSave,
  VaultRemove,
  VaultForServer,
  VaultClearSecret,
  VaultReveal,
  VaultReset,
  VaultResetPreview,
  VaultRecoveryCreate,
  VaultRecoveryRemove,
  VaultRecoveryCopy,
  VaultRecover,
  VaultRotateKey,
  TabsClaim,
  EditChooseProgram,
};

// Only names of 10 to 20 bytes can match.
std::optional<Arm> find(std::string_view channel);

// Catalogue channels.
Reply servers(Arm arm, Core& core, const Args& args);
// Vault channels.
Reply vault(Arm arm, Core& core, const Args& args);
// Known hosts, bookmarks and settings.
Reply stores(Arm arm, Api& api, Core& core, const Args& args);
// User themes.
Reply themes(Arm arm, Core& core, const Args& args);

// The invalid-request error that replaces the argument errors of a few arms.
ApiError bad_request();

}  // namespace orv_api::arms
