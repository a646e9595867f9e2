/*
 * Maps a channel name to its Arm value through a table built at compile time. kNames is the one
 * list to edit; ByLength sorts pointers to its entries into rows by name length, and find() scans
 * only the row that fits the channel. A name that is not listed gives no arm.
 */
#include "core/arms.hpp"

#include <array>
#include <utility>

#include "orv_i18n/message.hpp"

namespace orv_api::arms {

namespace {

struct Name {
  std::string_view name;
  Arm arm;
};

// The size must match the entries: too many fail to compile, while too few leave entries with an
// empty name.
constexpr std::array<Name, 39> kNames{{
    {"servers:load", Arm::ServersLoad},
    {"servers:saveServer", Arm::ServersSaveServer},
    {"servers:deleteServer", Arm::ServersDeleteServer},
    {"servers:saveGroup", Arm::ServersSaveGroup},
    {"servers:deleteGroup", Arm::ServersDeleteGroup},
    {"servers:move", Arm::ServersMove},
    {"servers:moveMany", Arm::ServersMoveMany},
    {"vault:status", Arm::VaultStatus},
    {"vault:unlock", Arm::VaultUnlock},
    {"vault:lock", Arm::VaultLock},
    {"vault:setMaster", Arm::VaultSetMaster},
    {"vault:list", Arm::VaultList},
    {"vault:save", Arm::VaultSave},
    {"vault:remove", Arm::VaultRemove},
    {"vault:forServer", Arm::VaultForServer},
    {"vault:clearSecret", Arm::VaultClearSecret},
    {"vault:reveal", Arm::VaultReveal},
    {"vault:reset", Arm::VaultReset},
    {"vault:resetPreview", Arm::VaultResetPreview},
    {"vault:recoveryCreate", Arm::VaultRecoveryCreate},
    {"vault:recoveryRemove", Arm::VaultRecoveryRemove},
    {"vault:recoveryCopy", Arm::VaultRecoveryCopy},
    {"vault:recover", Arm::VaultRecover},
    {"vault:rotateKey", Arm::VaultRotateKey},
    {"knownHosts:list", Arm::KnownHostsList},
    {"knownHosts:remove", Arm::KnownHostsRemove},
    {"bookmarks:list", Arm::BookmarksList},
    {"bookmarks:save", Arm::BookmarksSave},
    {"bookmarks:remove", Arm::BookmarksRemove},
    {"bookmarks:reorder", Arm::BookmarksReorder},
    {"settings:load", Arm::SettingsLoad},
    {"settings:save", Arm::SettingsSave},
    {"settings:userThemes", Arm::SettingsUserThemes},
    {"themes:list", Arm::ThemesList},
    {"themes:save", Arm::ThemesSave},
    {"themes:remove", Arm::ThemesRemove},
    {"data:damaged", Arm::DataDamaged},
    {"tabs:claim", Arm::TabsClaim},
    {"edit:chooseProgram", Arm::EditChooseProgram},
}};

// Must stay the length of the shortest name, as in "vault:lock", because find() turns away
// anything shorter.
constexpr std::size_t kMin = 10;
// Also sizes the rows below; a longer name would index past them while the table is built.
constexpr std::size_t kMax = 20;

// The names grouped by length, so a look-up compares only names of its size.
struct ByLength {
  // Every row has room for all names, so no spread of lengths can overflow one.
  std::array<std::array<const Name*, kNames.size()>, kMax + 1> slots{};
  std::array<std::size_t, kMax + 1> counts{};

  constexpr ByLength() {
    // The count serves as the next free slot: the first name of 10 bytes goes to slots[10][0] and
    // raises counts[10] to 1.
    for (const Name& n : kNames) slots[n.name.size()][counts[n.name.size()]++] = &n;
  }
};

constexpr ByLength kByLength{};

}  // namespace

std::optional<Arm> find(std::string_view channel) {
  const std::size_t len = channel.size();
  // Must come before the look-up, since len is used as an index without a further check.
  if (len < kMin || len > kMax) return std::nullopt;
  for (std::size_t i = 0; i < kByLength.counts[len]; ++i) {
    const Name* n = kByLength.slots[len][i];
    if (n->name == channel) return n->arm;
  }
  return std::nullopt;
}

ApiError bad_request() {
  // Unlike Args::bad(), this names neither the channel nor the argument position.
  return ApiError::failed(orv_i18n::Msg("be.api.error.badRequest").render());
}

}  // namespace orv_api::arms
