#include "orv_vnc/external.hpp"

#include <string.h>

#include <array>

#include "orv_vnc/auth.hpp"

namespace orv_vnc::external {
namespace {

using Names = std::span<const std::string_view>;

constexpr std::array<std::string_view, 1> kWinVnc{"vncviewer.exe"};
constexpr std::array<std::string_view, 2> kWinVncPaths{R"(C:\Program Files\TigerVNC\vncviewer.exe)",
                                                       R"(C:\Program Files (x86)\TigerVNC\vncviewer.exe)"};
constexpr std::array<std::string_view, 2> kWinRdp{"wfreerdp.exe", "sdl-freerdp.exe"};
constexpr std::array<std::string_view, 2> kWinRdpPaths{R"(C:\Program Files\FreeRDP\wfreerdp.exe)",
                                                       R"(C:\Program Files\FreeRDP\sdl-freerdp.exe)"};
constexpr std::array<std::string_view, 1> kWinMstscPaths{R"(C:\Windows\System32\mstsc.exe)"};
constexpr std::array<std::string_view, 3> kLinuxVnc{"xtigervncviewer", "vncviewer", "xvncviewer"};
constexpr std::array<std::string_view, 5> kLinuxRdp{"sdl-freerdp3", "xfreerdp3", "wlfreerdp3", "sdl-freerdp",
                                                    "xfreerdp"};
constexpr std::array<std::string_view, 1> kMacVncPaths{
    "/Applications/TigerVNC Viewer.app/Contents/MacOS/TigerVNC Viewer"};
constexpr std::array<std::string_view, 3> kMacRdp{"sdl-freerdp3", "sdl-freerdp", "xfreerdp3"};
constexpr std::array<std::string_view, 2> kMacRdpPaths{"/opt/homebrew/bin/sdl-freerdp", "/usr/local/bin/sdl-freerdp"};
constexpr std::array<std::string_view, 1> kMacOpen{"/usr/bin/open"};

constexpr std::array<Viewer, 2> kVncViewers{Viewer::Tigervnc, Viewer::MacScreenSharing};
constexpr std::array<Viewer, 2> kRdpViewers{Viewer::Freerdp, Viewer::Mstsc};

bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

std::string bracketed(const std::string& host) { return host.find(':') != std::string::npos ? "[" + host + "]" : host; }

}  // namespace

std::string_view id_of(Viewer viewer) {
  switch (viewer) {
    case Viewer::Tigervnc: return "tigervnc";
    case Viewer::Freerdp: return "freerdp";
    case Viewer::Mstsc: return "mstsc";
    case Viewer::MacScreenSharing: return "macScreenSharing";
  }
  return "";
}

std::optional<Viewer> viewer_of(std::string_view id) {
  for (auto v : {Viewer::Tigervnc, Viewer::Freerdp, Viewer::Mstsc, Viewer::MacScreenSharing}) {
    if (id_of(v) == id) return v;
  }
  return std::nullopt;
}

std::span<const Viewer> viewers_for(std::string_view protocol) {
  if (protocol == "vnc") return kVncViewers;
  if (protocol == "rdp") return kRdpViewers;
  return {};
}

SearchRow search_list(HostOs os, Viewer viewer) {
  switch (os) {
    case HostOs::Windows:
      switch (viewer) {
        case Viewer::Tigervnc: return {kWinVnc, kWinVncPaths};
        case Viewer::Freerdp: return {kWinRdp, kWinRdpPaths};
        case Viewer::Mstsc: return {{}, kWinMstscPaths};
        case Viewer::MacScreenSharing: return {};
      }
      break;
    case HostOs::Linux:
      if (viewer == Viewer::Tigervnc) return {kLinuxVnc, {}};
      if (viewer == Viewer::Freerdp) return {kLinuxRdp, {}};
      return {};
    case HostOs::MacOs:
      switch (viewer) {
        case Viewer::Tigervnc: return {{}, kMacVncPaths};
        case Viewer::Freerdp: return {kMacRdp, kMacRdpPaths};
        case Viewer::Mstsc: return {};
        case Viewer::MacScreenSharing: return {{}, kMacOpen};
      }
      break;
  }
  return {};
}

std::optional<std::filesystem::path> find(HostOs os, Viewer viewer, const Lookup& lookup, const Exists& exists) {
  const auto row = search_list(os, viewer);
  for (auto name : row.names) {
    if (auto found = lookup(name)) return found;
  }
  for (auto path : row.paths) {
    std::filesystem::path p(path);
    if (exists(p)) return p;
  }
  return std::nullopt;
}

Account split_account(std::string_view account) {
  const auto at = account.find('\\');
  if (at == std::string_view::npos || at == 0 || at + 1 == account.size()) return {std::string(account), std::nullopt};
  return {std::string(account.substr(at + 1)), std::string(account.substr(0, at))};
}

std::string termsrv_target(std::string_view host) { return "TERMSRV/" + std::string(host); }

Launch mstsc(const std::filesystem::path& program, const Target& target) {
  std::string text = "full address:s:" + target.host + ":" + std::to_string(target.port) + "\r\n";
  if (present(target.username)) {
    text += "username:s:";
    if (present(target.domain)) text += *target.domain + "\\";
    text += *target.username + "\r\n";
  }
  text += std::string("screen mode id:i:") + (target.fullscreen ? "2" : "1") + "\r\n";
  if (target.size) {
    text += "desktopwidth:i:" + std::to_string(target.size->width) + "\r\n";
    text += "desktopheight:i:" + std::to_string(target.size->height) + "\r\n";
  }
  text += "prompt for credentials:i:0\r\nauthentication level:i:2\r\nsmart sizing:i:1\r\ndynamic resolution:i:1\r\n";
  Launch out;
  out.program = program;
  out.args.emplace_back();
  out.files.push_back(TempFile{orv_vault::SecretBytes(text), "session.rdp", 0});
  return out;
}

Launch freerdp(const std::filesystem::path& program, const Target& target, const orv_vault::SecretString* password) {
  Launch out;
  out.program = program;
  out.args.push_back("/v:" + target.host + ":" + std::to_string(target.port));
  const bool user = present(target.username);
  const bool domain = present(target.domain);
  if (user) out.args.push_back("/u:" + *target.username);
  if (domain) out.args.push_back("/d:" + *target.domain);
  out.args.push_back("/cert:tofu");
  out.args.push_back("/dynamic-resolution");
  out.args.push_back("+clipboard");
  if (target.fullscreen) {
    out.args.push_back("/f");
  } else if (target.size) {
    out.args.push_back("/size:" + std::to_string(target.size->width) + "x" + std::to_string(target.size->height));
  }
  if (password) {
    out.args.push_back("/from-stdin:force");
    // Without a user FreeRDP first reads a user line and a domain line; the
    // answers keep the password from landing in either.
    orv_vault::SecretBytes input;
    if (!user) {
      input.append(std::string_view("\n"));
      if (domain) input.append(std::string_view(*target.domain));
      input.append(std::string_view("\n"));
    }
    input.append(password->span());
    input.append(std::string_view("\n"));
    out.stdin_bytes = std::move(input);
  }
  return out;
}

Launch tigervnc(bool via_file, const std::filesystem::path& program, const Target& target,
                const orv_vault::SecretString* password) {
  Launch out;
  out.program = program;
  if (password) {
    auto obfuscated = auth::obfuscate_password(password->span());
    orv_vault::SecretBytes bytes{std::span<const std::uint8_t>(obfuscated)};
    explicit_bzero(obfuscated.data(), obfuscated.size());
    out.args.push_back("-passwd");
    if (via_file) {
      out.files.push_back(TempFile{std::move(bytes), "vnc.pass", out.args.size()});
      out.args.emplace_back();
    } else {
      out.args.push_back("/dev/stdin");
      out.stdin_bytes = std::move(bytes);
    }
  }
  if (target.fullscreen) out.args.push_back("-FullScreen");
  if (target.view_only) out.args.push_back("-ViewOnly");
  out.args.push_back("-Shared");
  out.args.push_back(bracketed(target.host) + "::" + std::to_string(target.port));
  return out;
}

Launch mac_screen_sharing(const std::filesystem::path& program, const Target& target) {
  Launch out;
  out.program = program;
  out.args.push_back("vnc://" + bracketed(target.host) + ":" + std::to_string(target.port));
  return out;
}

}  // namespace orv_vnc::external
