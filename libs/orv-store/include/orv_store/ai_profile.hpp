// AI provider profiles as stored in the settings' `ai.profiles`, and the text
// rules the whole AI section uses. A profile is rebuilt from the keys it may
// hold, so a key or password sent along with one never reaches the file.
// Pure functions; nullptr is an absent member.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "orv_core/json.hpp"

namespace orv_store::ai {

using orv_core::Json;

// A text trimmed of Unicode white space, not empty, at most `max_chars`
// scalar values, without control characters; otherwise nothing.
std::optional<std::string> clean_str(const Json* value, std::size_t max_chars);

// A trimmed address of at most 2048 bytes without control or white-space
// characters and without trailing slashes; otherwise (and for non-texts) empty.
std::string clean_base_url(const Json* value);

// "p_" and 6 to 32 ASCII letters or digits.
bool is_valid_profile_id(std::string_view id);

// "pol_" and 12 hexadecimal digits: a profile the administrator policy supplies.
bool is_policy_profile_id(std::string_view id);

// The clean profile, or nothing when the value is no object, its `id` is not a
// stored profile id or its `provider` is not one of "anthropic", "openai",
// "gemini", "azureOpenai", "bedrock", "openaiCompatible". A missing name
// becomes the default provider name in the stored language.
std::optional<Json> sanitize_profile(const Json& value);

}  // namespace orv_store::ai
