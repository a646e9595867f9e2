// Reads a zip back with Python's zipfile, which checks every entry's CRC.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "orv_core/json.hpp"

namespace orv_diag::test_util {

struct ZipMember {
  std::string name;
  // Undecodable bytes arrive as U+FFFD, so binary content does not compare byte for byte.
  std::string text;
  int compress_type = -1;  // 8: Deflate
  // Six numbers: year, month, day, hour, minute, second.
  std::vector<int> date_time;
};

struct ZipView {
  bool ok = false;  // readable and every CRC right
  std::vector<ZipMember> members;

  // The first match wins when names repeat; the pointer aims into `members` and lasts only while
  // that vector is unchanged.
  const ZipMember* find(std::string_view name) const {
    for (const auto& m : members) {
      if (m.name == name) return &m;
    }
    return nullptr;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& m : members) out.push_back(m.name);
    return out;
  }
};

// A damaged entry makes `z.read` raise before anything is printed, so a bad CRC, like an
// unopenable file, gives `ok` false with no members.
inline ZipView read_zip(const std::filesystem::path& path) {
  const std::string script =
      "import json,sys,zipfile\n"
      "z=zipfile.ZipFile(sys.argv[1])\n"
      "bad=z.testzip()\n"
      "print(json.dumps({\"ok\":bad is None,\"members\":[{\"name\":i.filename,"
      "\"text\":z.read(i).decode(\"utf-8\",\"replace\"),\"compress\":i.compress_type,"
      "\"date\":list(i.date_time)} for i in z.infolist()]}))\n";
  // The shell gets the script in single quotes, so the Python text must contain none itself.
  const std::string command = "/usr/bin/python3 -c '" + script + "' '" + path.string() + "' 2>/dev/null";
  std::string out;
  if (std::FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  ZipView view;
  const auto doc = orv_core::json::parse(out);
  // Empty output from a failed script ends here, leaving `ok` at its default false.
  if (!doc || !doc->is_object()) return view;
  view.ok = (*doc)["ok"].get<bool>();
  for (const auto& m : (*doc)["members"]) {
    view.members.push_back(ZipMember{m["name"].get<std::string>(), m["text"].get<std::string>(),
                                     m["compress"].get<int>(), m["date"].get<std::vector<int>>()});
  }
  return view;
}

}  // namespace orv_diag::test_util
