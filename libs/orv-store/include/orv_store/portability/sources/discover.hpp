// Session stores of other programs in their usual places on this machine,
// each with a rough count of its sessions, for the import view to offer.
// Only reads: files are opened, folders listed, nothing is parsed fully.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orv_core/json.hpp"

namespace orv_store::portability::sources::discover {

struct ScanEnv {
  std::vector<std::filesystem::path> documents;  // home/Documents, home/OneDrive/Documents
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> appdata;
  bool registry = false;

  static ScanEnv from_process();
  static ScanEnv with_home(std::optional<std::filesystem::path> home,
                           std::optional<std::filesystem::path> appdata, bool registry);
};

struct Found {
  std::string kind;  // an import-source kind
  std::string path;  // a file, a folder or a registry pseudo path
  std::size_t count = 0;
  std::string label;  // "PuTTY", "KiTTY", "WinSCP" for the stores, else ""

  // {"kind", "path", "count", "label"}
  orv_core::Json to_json() const;
};

std::vector<Found> scan(const ScanEnv& env);

}  // namespace orv_store::portability::sources::discover
