// The action a row takes, from the table of row fixtures that the import
// view's tests read as well.
#include <gtest/gtest.h>

#include "orv_core/fsjson.hpp"
#include "orv_store/portability/merge.hpp"

namespace orv_store::portability::merge {
namespace {

// An unreadable name is recorded as a failure and read as the enum's zero value, so the loop still
// goes on to the rows after it.
template <class E>
E read(const Json& v) {
  auto e = view::read_enum<E>(v);
  EXPECT_TRUE(e.has_value()) << v.dump();
  return e.value_or(E{});
}

TEST(RowActions, FollowTheSharedTable) {
  const auto table = orv_core::fsjson::read_json_or(
      std::string(VARNHELM_SOURCE_DIR) + "/libs/orv-store/tests/portability/fixtures/row_actions.json", Json());
  // An empty table would let the loop pass without checking anything, so it has to hold at least
  // one row.
  ASSERT_TRUE(table.has_value() && table->is_array() && !table->empty());
  const BackupData doc;
  const Target target;
  // Both documents are empty and the rows are built by hand below, so nothing from a real merge
  // can sway the action.
  const Analysis a = analyze(doc, target);
  for (const auto& c : *table) {
    const Json& fixture = c["row"];
    Row r;
    r.row.key = fixture["key"].get<std::string>();
    r.row.status = read<RowStatus>(fixture["status"]);
    for (const auto& act : fixture["allowedActions"]) r.row.allowed_actions.push_back(read<RowAction>(act));
    r.row.security = fixture.value("security", false);
    if (fixture.contains("hostKeyChange")) {
      r.row.host_key_change = view::HostKeyChange{fixture["hostKeyChange"]["before"], fixture["hostKeyChange"]["after"]};
    }
    ApplyRequest req;
    req.mode = read<view::ImportMode>(c["mode"]);
    // A case without "actions" leaves the request's map empty, so the expected action then follows
    // from the mode and the row.
    if (c.contains("actions")) {
      for (const auto& [key, act] : c["actions"].items()) req.actions[key] = read<RowAction>(act);
    }
    EXPECT_EQ(view::name(a.action_of(r, req)), c["action"].get<std::string>()) << c.dump();
  }
}

}  // namespace
}  // namespace orv_store::portability::merge
