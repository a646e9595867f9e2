/*
 * Turns one command-line option into a diagnostics bundle and an exit code, without the normal
 * start-up. The argument scan sets up logging and passes on the path, the data folder is worked
 * out from facts about this process, and the settings and server catalogue found there are
 * gathered into one Sources value for the zip writer. The catalogue serves two ends: its sizes are
 * reported, and its names tell the masking what to hide. Unreadable settings or an unreadable
 * catalogue do not stop the bundle; a data folder that cannot be named or a failed write does.
 */
#include "export_cli.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "orv_core/ascii.hpp"
#include "orv_core/envvar.hpp"
#include "orv_core/fsjson.hpp"
#include "orv_core/utf8.hpp"
#include "orv_diag/build_id.hpp"
#include "orv_diag/log.hpp"
#include "orv_diag/setup.hpp"
#include "orv_diag/sysinfo.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/servers/store.hpp"
#include "orv_store/settings_sanitize.hpp"

namespace varnhelm {

namespace {

namespace fs = std::filesystem;
using orv_core::Json;
namespace datadir = orv_core::datadir;

constexpr std::string_view kUsage = "usage: Varnhelm --export-diag <path.zip>\n";

// A folder itself, not a symbolic link to one.
bool is_real_dir(const fs::path& path) {
  // lstat describes a link itself where stat would follow it. A missing path makes the call fail
  // and counts as no folder.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

datadir::Inputs running_program() {
  datadir::Inputs in;
  std::error_code ec;
  // If the link cannot be read, exe_dir keeps its default and the decision is made without the
  // program's own folder.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) in.exe_dir = exe.parent_path();
  in.user_sid = std::to_string(::geteuid());
  in.env = orv_core::envvar::process_env;
  // Asks without writing a probe file: the export changes nothing.
  in.probe = [](const fs::path& dir) { return is_real_dir(dir) && ::access(dir.c_str(), W_OK) == 0; };
  in.platform = orv_core::Platform::Linux;
  return in;
}

// The signed-in user: the first of USER, USERNAME and LOGNAME that is set,
// not empty and valid UTF-8.
std::string os_user_name() {
  for (const char* name : {"USER", "USERNAME", "LOGNAME"}) {
    const auto value = orv_core::envvar::process_env(name);
    if (value && !value->empty() && orv_core::utf8::is_valid(*value)) return *value;
  }
  return {};
}

// Keeps blank values out of the lists of names to mask, where they would identify nobody.
void push_unless_blank(std::vector<std::string>& list, std::string value) {
  if (!orv_core::ascii::is_blank(value)) list.push_back(std::move(value));
}

}  // namespace

std::optional<datadir::Use> peek_data_dir(const datadir::Inputs& in,
                                          const std::function<bool(const fs::path&)>& is_folder) {
  const datadir::Decision decision = datadir::decide(in);
  if (const auto* use = std::get_if<datadir::Use>(&decision)) {
    if (use->dir.empty()) return std::nullopt;
    return *use;
  }
  if (const auto* claim = std::get_if<datadir::ClaimPortable>(&decision)) {
    if (is_folder(claim->dir)) return datadir::Use{claim->dir, datadir::Reason::BesideExe};
    return datadir::Use{claim->fallback, datadir::Reason::Unwritable};
  }
  // std::get throws on any other alternative, so a new kind of decision needs a branch of its own
  // above this line.
  const auto& unwritable = std::get<datadir::PortableUnwritable>(decision);
  return datadir::Use{unwritable.dir, datadir::Reason::Unwritable};
}

std::expected<std::vector<orv_diag::export_::Entry>, orv_diag::export_::Error> export_offline(
    const fs::path& data_dir, const Json& location, const fs::path& destination) {
  // Stays null when the file is missing, unreadable or not JSON. The null then goes through the
  // same sanitising as real settings would.
  Json raw = nullptr;
  if (const auto text = orv_core::fsjson::read_bytes(data_dir / "settings.json")) {
    if (auto parsed = orv_core::json::parse(*text)) raw = std::move(*parsed);
  }
  const Json settings = orv_store::settings::sanitize_settings(raw, orv_core::Platform::Linux).serialize();

  // An unreadable catalogue counts as empty.
  orv_store::servers::ServerStore catalogue(data_dir / "servers.json");
  (void)catalogue.load();

  orv_diag::export_::Sources sources;
  sources.diag_dir = data_dir / "diag";
  sources.version = std::string(orv_diag::program_version());
  sources.build = orv_diag::build();
  // Only the numbers of servers and groups are passed here; the servers' names go into the masking
  // lists below.
  sources.settings_json =
      orv_diag::sysinfo::settings_document(settings, catalogue.servers().size(), catalogue.groups().size());
  push_unless_blank(sources.users, os_user_name());
  for (const auto& server : catalogue.servers()) {
    push_unless_blank(sources.hosts, server.host());
    push_unless_blank(sources.hosts, server.name());
    if (auto user = server.username()) push_unless_blank(sources.users, std::move(*user));
  }
  if (auto host = orv_diag::sysinfo::host_name()) push_unless_blank(sources.hosts, std::move(*host));
  sources.system_txt = orv_diag::sysinfo::offline_system_txt(orv_diag::sysinfo::OfflineFacts{
      sources.version, sources.build, orv_diag::sysinfo::os_description(), orv_diag::sysinfo::locale_name(),
      data_dir, location});

  orv_diag::export_::Options options;
  // Set without a condition, so no caller can ask for an unmasked bundle.
  options.mask = true;
  return orv_diag::export_::write_zip(sources, options, destination);
}

int export_diag_cli(const fs::path& destination) {
  const auto found = peek_data_dir(running_program(), is_real_dir);
  if (!found) {
    std::fputs("--export-diag: the data folder could not be found\n", stderr);
    return 1;
  }
  Json location = Json::object();
  location["dir"] = orv_i18n::param_text(found->dir);
  location["reason"] = std::string(datadir::reason_name(found->reason));

  // A path that is an existing folder gets the default file name appended; "/tmp/out.zip", when no
  // such folder exists, is used as it stands.
  const fs::path target = is_real_dir(destination)
                              ? destination / orv_diag::export_::default_file_name(orv_diag::program_version())
                              : destination;
  const auto written = export_offline(found->dir, location, target);
  if (!written) {
    orv_diag::warn("diag", "diagnostic export by --export-diag failed", {{"error", written.error().display()}});
    std::fprintf(stderr, "--export-diag failed: %s\n", written.error().display().c_str());
    return 1;
  }
  orv_diag::info("diag", "diagnostic export written by --export-diag", {{"entries", written->size()}});
  // Prints the final path, so that someone who gave only a folder learns the file's name.
  std::printf("%s\n", target.c_str());
  return 0;
}

std::optional<int> export_diag_from_args(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // Only the exact text matches, so "--export-diag=x.zip" is passed over. The first match
    // decides, and whatever follows it is taken as the path, even if it looks like another option.
    if (std::string_view(argv[i]) != "--export-diag") continue;
    // Logging and the build id are set before the export, which logs its outcome and copies the
    // build id into the bundle.
    orv_diag::init_early();
    orv_diag::set_build(orv_diag::compiled_build_id());
    int code = 2;
    if (i + 1 < argc) {
      code = export_diag_cli(argv[i + 1]);
    } else {
      std::fwrite(kUsage.data(), 1, kUsage.size(), stderr);
    }
    std::fflush(stdout);
    orv_diag::flush();
    return code;
  }
  return std::nullopt;
}

}  // namespace varnhelm
