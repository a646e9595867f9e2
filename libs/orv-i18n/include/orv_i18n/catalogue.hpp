// The compiled-in language list and catalogues, the registry built from them
// once per process, fallback chains and key lookup.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orv_i18n/message.hpp"

namespace orv_i18n {

struct Language {
  std::string_view code;                   // process lifetime (see leak)
  std::optional<std::string_view> fallback;
};

// One compiled-in catalogue document: every member a key and its text.
struct Document {
  std::string_view language;
  std::string_view name;  // namespace label, not used for loading
  std::string_view text;
};

struct Registry {
  std::vector<Language> languages;
  // language code -> key -> text; a language is present once one of its
  // documents was accepted.
  std::unordered_map<std::string_view, std::unordered_map<std::string, std::string>> catalogues;

  const std::unordered_map<std::string, std::string>* catalogue(std::string_view code) const;
  bool is_listed(std::string_view code) const;
};

// The compiled-in language list document and catalogue documents.
std::string_view language_list_document();
std::span<const Document> documents();

// Builds a registry; unusable documents are skipped silently, and an unusable
// language list gives "ko" and "en" (falling back to "ko").
Registry build_registry(std::string_view language_list, std::span<const Document> docs);

// The process-wide registry of the compiled-in documents, built on first use.
const Registry& registry();

// The codes to try for a language, ending with "en" and "ko".
std::vector<std::string_view> chain(const Registry& reg, std::string_view code);
std::vector<std::string_view> chain(std::string_view code);

// The first non-empty text of `key` along the chain of `code`, with the code
// it was found in.
std::optional<std::pair<std::string_view, std::string_view>> lookup(const Registry& reg,
                                                                     std::string_view code,
                                                                     std::string_view key);
std::optional<std::pair<std::string_view, std::string_view>> lookup(std::string_view code,
                                                                     std::string_view key);

// `msg` rendered in `code` from the given registry.
std::string render_in(const Registry& reg, const Msg& msg, std::string_view code);

// The text with process lifetime (language codes are few and never freed).
std::string_view leak(std::string text);

}  // namespace orv_i18n
