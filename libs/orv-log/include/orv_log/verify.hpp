// Verification of the day files' chains. Each line is checked in order: it
// must be a JSON object ("malformed"), carry its line number as "seq"
// ("sequence"), have a log key that is known ("unknownKey"), end in the chain
// value of its own text ("hash"), point at the chain value of the line before
// or at the day's genesis ("prev"), and keep the chain mode and key of the
// line before unless a "log.chain" record announced the change ("mode").
// After a broken line the check picks the chain up again from that line, so
// one edit, deletion or swap counts once or twice, not for the rest of the
// day. Lines without a chain are counted as unchained; the next chained line
// may start again from the genesis value. Leaving the chain is a change of
// mode too: after chained lines, an unchained one is a "mode" break unless a
// "log.chain" record announced mode "none". Only a record whose own seal
// holds announces a change. A line with a member the check reads of the wrong
// JSON type, and a "log.chain" record that names no sealing, are "malformed".
// A malformed line is set aside, not broken, when the line after it is a
// sound "log.repair" record that names it by line number and the SHA-256 of
// its text and that continues the chain from the line before it (the writer
// found it cut). Sound "log.dropped" records are named as the day's gaps.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orv_log/key.hpp"
#include "orv_log/types.hpp"

namespace orv_log::verify {

// Verifies the day files of `dir` within [from, to] (inclusive, optional),
// oldest first. `keys` may be null: hmac lines then count as "unknownKey".
types::ChainVerifyResult verify(const std::filesystem::path& dir, key::KeySource* keys,
                                std::optional<std::string_view> from = std::nullopt,
                                std::optional<std::string_view> to = std::nullopt);

// One day's text, as `verify` checks a day file.
types::DayVerify verify_day(std::string_view day, std::string_view file_name, std::string_view text,
                            key::KeySource* keys);

}  // namespace orv_log::verify
