/*
 * Gives enum values their text labels by using the numeric value as an index into a fixed table.
 */
#include "orv_ssh/records.hpp"

#include <array>

namespace orv_ssh::records {
namespace {

// The order in each table must follow the declaration order of its enum. Too few entries would
// still compile and leave empty labels at the end.
constexpr std::array<std::string_view, 6> kPurposes = {"shell", "sftp",   "test",
                                                       "batch", "tunnel", "forward"};
constexpr std::array<std::string_view, 4> kMethods = {kMethodKey, kMethodAgent, kMethodPassword,
                                                      kMethodKeyboard};
constexpr std::array<std::string_view, 6> kStages = {"tcp",          "hostKey", "external",
                                                     "externalSync", "auth",    "channel"};
constexpr std::array<std::string_view, 5> kNotices = {
    "agentForwardRefused", "agentForwardBlocked", "agentForwardUnavailable", "certExpiresSoon",
    "secondFactorNeeded"};

}  // namespace

// There is no range check here or in the other lookups, so a new enum value needs its table entry
// at the same time.
std::string_view purpose_label(Purpose purpose) {
  return kPurposes[static_cast<std::size_t>(purpose)];
}

std::string_view method_label(plan::AuthStep step) {
  return kMethods[static_cast<std::size_t>(step)];
}

std::string_view stage_label(ProgressStage stage) {
  return kStages[static_cast<std::size_t>(stage)];
}

std::string_view notice_label(NoticeKind kind) { return kNotices[static_cast<std::size_t>(kind)]; }

}  // namespace orv_ssh::records
