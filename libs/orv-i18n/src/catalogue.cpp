/*
 * Builds an immutable registry of languages and their key-to-text tables from JSON documents, then
 * looks up and renders messages from it. The shared registry is built on first use; the current
 * language is kept apart from it as an atomic index into its language list. Rendering walks the
 * fallback chain of the requested language, takes the first non-empty text and formats it by the
 * rules of the language that supplied it. Overloads without a Registry argument work on the shared
 * one.
 */
#include "orv_i18n/catalogue.hpp"

#include <algorithm>
#include <atomic>
#include <forward_list>
#include <mutex>

#include "orv_core/json.hpp"

namespace orv_i18n {
namespace {

// Index into the registry's language list; -1 while unset.
std::atomic<int> g_current{-1};

// Exceptions are switched off in the parser, so malformed JSON arrives as a discarded value and
// callers can skip that document.
std::optional<orv_core::Json> parse_document(std::string_view text) {
  orv_core::Json doc = orv_core::Json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

// The result points into reg.languages and dangles once that vector grows. When a code is listed
// twice, the first entry wins.
const Language* find_language(const Registry& reg, std::string_view code) {
  for (const auto& l : reg.languages) {
    if (l.code == code) return &l;
  }
  return nullptr;
}

int index_of(const Registry& reg, std::string_view code) {
  for (std::size_t i = 0; i < reg.languages.size(); ++i) {
    if (reg.languages[i].code == code) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

const std::unordered_map<std::string, std::string>* Registry::catalogue(std::string_view code) const {
  const auto it = catalogues.find(code);
  return it == catalogues.end() ? nullptr : &it->second;
}

bool Registry::is_listed(std::string_view code) const { return find_language(*this, code) != nullptr; }

// List nodes never move, so earlier views survive later insertions, even for short strings stored
// inside the string object.
std::string_view leak(std::string text) {
  static std::mutex mu;
  // Reachable for the whole process and never destroyed, so codes stay valid
  // for threads that render during exit.
  static auto* store = new std::forward_list<std::string>;
  const std::lock_guard lock(mu);
  store->push_front(std::move(text));
  return store->front();
}

Registry build_registry(std::string_view language_list, std::span<const Document> docs) {
  Registry reg;
  if (const auto list = parse_document(language_list); list && list->is_array()) {
    for (const auto& el : *list) {
      if (!el.is_object()) continue;
      const auto code = el.find("code");
      if (code == el.end() || !code->is_string()) continue;
      Language lang{leak(code->get<std::string>()), std::nullopt};
      const auto fb = el.find("fallback");
      if (fb != el.end() && fb->is_string()) lang.fallback = leak(fb->get<std::string>());
      reg.languages.push_back(lang);
    }
  }
  // Keeps the list non-empty whatever the input was; language() and set_language() rely on index 0
  // existing.
  if (reg.languages.empty()) {
    reg.languages = {Language{"ko", std::nullopt}, Language{"en", std::string_view("ko")}};
  }

  for (const auto& d : docs) {
    const Language* lang = find_language(reg, d.language);
    if (!lang) continue;
    const auto doc = parse_document(d.text);
    if (!doc || !doc->is_object()) continue;
    // Documents of the same language share one table, and a later document replaces the keys it
    // repeats.
    auto& table = reg.catalogues[lang->code];
    for (const auto& [key, value] : doc->items()) {
      if (value.is_string()) table.insert_or_assign(key, value.get<std::string>());
    }
  }
  return reg;
}

const Registry& registry() {
  static const Registry* reg = new Registry(build_registry(language_list_document(), documents()));
  return *reg;
}

std::vector<std::string_view> chain(const Registry& reg, std::string_view code) {
  std::vector<std::string_view> out;
  const auto has = [&](std::string_view c) { return std::ranges::find(out, c) != out.end(); };
  if (const Language* l = find_language(reg, code)) {
    out.push_back(l->code);
    while (l->fallback) {
      const Language* next = find_language(reg, *l->fallback);
      // Ends the walk at an unlisted fallback or a cycle: a -> b -> a yields a, b.
      if (!next || has(next->code)) break;
      out.push_back(next->code);
      l = next;
    }
  }
  // With the built-in list, "ko" yields ko, en, while an unlisted code yields en, ko.
  if (!has("en")) out.push_back("en");
  if (!has("ko")) out.push_back("ko");
  return out;
}

std::vector<std::string_view> chain(std::string_view code) { return chain(registry(), code); }

std::optional<std::pair<std::string_view, std::string_view>> lookup(const Registry& reg,
                                                                     std::string_view code,
                                                                     std::string_view key) {
  for (std::string_view c : chain(reg, code)) {
    const auto* table = reg.catalogue(c);
    if (!table || table->empty()) continue;
    const auto it = table->find(std::string(key));
    // An empty text counts as missing, so the next language in the chain can supply it.
    if (it == table->end() || it->second.empty()) continue;
    // Both views outlive the temporary chain, but the text belongs to reg, which must outlive the
    // result.
    return std::pair<std::string_view, std::string_view>(c, it->second);
  }
  return std::nullopt;
}

std::optional<std::pair<std::string_view, std::string_view>> lookup(std::string_view code,
                                                                     std::string_view key) {
  return lookup(registry(), code, key);
}

std::string render_in(const Registry& reg, const Msg& msg, std::string_view code) {
  const auto found = lookup(reg, code, msg.key());
  if (!found) return msg.key();
  message::ArgMap args;
  for (const auto& [name, text] : msg.args()) args.emplace(name, text);
  // Passes the language found, not the one requested: a Korean text shown for "en" with a count of
  // 1 takes "other", not "one", unless it has an "=1" option.
  return message::format(found->second, args, found->first);
}

std::vector<std::string_view> languages() {
  std::vector<std::string_view> out;
  for (const auto& l : registry().languages) out.push_back(l.code);
  return out;
}

std::string_view language() {
  const Registry& reg = registry();
  const int i = g_current.load(std::memory_order_relaxed);
  if (i >= 0 && static_cast<std::size_t>(i) < reg.languages.size()) return reg.languages[static_cast<std::size_t>(i)].code;
  // The registry never changes: the default is found once, not on every
  // call made before a language is set.
  static const std::string_view unset = [&reg] {
    const int ko = index_of(reg, "ko");
    return std::string_view(reg.languages[static_cast<std::size_t>(ko >= 0 ? ko : 0)].code);
  }();
  return unset;
}

void set_language(std::string_view code) {
  const Registry& reg = registry();
  int i = index_of(reg, code);
  // An unlisted code gives -1, then the index of "en"; if that is -1 too, max makes it 0, the
  // first language.
  if (i < 0) i = std::max(index_of(reg, "en"), 0);
  g_current.store(i, std::memory_order_relaxed);
}

std::string_view stored_language() { return language() == "ko" ? "ko" : "en"; }

}  // namespace orv_i18n
