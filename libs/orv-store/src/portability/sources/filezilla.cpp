// FileZilla's sitemanager.xml in two walks over the text: the first collects
// the sites from the direct children of each Server, the second the folder
// names around each Server; the n-th site takes the n-th folder path.
#include "orv_store/portability/sources/filezilla.hpp"

#include "orv_core/base64.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/text.hpp"
#include "xml_walk.hpp"

namespace orv_store::portability::sources::filezilla {

namespace {

using orv_core::SecretBytes;
using Kind = xml::Event::Kind;

struct Password {
  std::string encoding;
  SecretBytes value;
};

struct Site {
  std::string name, host, port, user, protocol, logon_type, key_file;
  std::vector<std::string> folders;
  std::optional<Password> password;
};

// An open element of the first walk and its own character data; a Pass
// element collects into a wiping buffer.
struct Open {
  std::string name;
  std::string text;
  SecretBytes secret;
  bool pass = false;

  void append(std::string_view s) {
    if (pass) {
      secret.append(s);
    } else {
      text += s;
    }
  }
};

std::string_view attribute(const xml::Event& e, std::string_view name) {
  for (const xml::Attribute& a : e.attributes) {
    if (a.name == name) return a.value;
  }
  return {};
}

struct Sites {
  std::vector<Site> sites;
  bool marked = false;
};

Sites read_sites(std::string_view text, Builder& b) {
  Sites out;
  std::vector<Open> stack;
  std::optional<Site> site;
  xml::Walk walk(text);
  for (;;) {
    const xml::Event e = walk.next();
    switch (e.kind) {
      case Kind::Start: {
        if (e.name == "Pass" && site) site->password = Password{std::string(attribute(e, "encoding")), {}};
        if (e.name == "Server") site.emplace();
        if (e.name == "FileZilla3") out.marked = true;
        stack.push_back(Open{std::string(e.name), {}, {}, e.name == "Pass"});
        break;
      }
      case Kind::Text:
      case Kind::Cdata:
        if (!stack.empty()) stack.back().append(e.text);
        break;
      case Kind::Reference:
        if (auto c = xml::reference_text(e.name, true); c && !stack.empty()) stack.back().append(*c);
        break;
      case Kind::End: {
        Open popped = std::move(stack.back());
        stack.pop_back();
        if (popped.name == "Server") {
          if (site) out.sites.push_back(std::move(*site));
          site.reset();
          break;
        }
        if (!site || stack.empty() || stack.back().name != "Server") break;
        const std::string value(orv_core::utf8::trim_white_space(popped.text));
        if (popped.name == "Name") site->name = value;
        if (popped.name == "Host") site->host = value;
        if (popped.name == "Port") site->port = value;
        if (popped.name == "User") site->user = value;
        if (popped.name == "Protocol") site->protocol = value;
        if (popped.name == "Logontype") site->logon_type = value;
        if (popped.name == "Keyfile") site->key_file = value;
        if (popped.name == "Pass" && site->password) site->password->value = SecretBytes(orv_core::utf8::trim_white_space(popped.secret.view()));
        break;
      }
      case Kind::Error:
        b.warnings.push_back(orv_i18n::Msg("be.store.import.xmlReadFailed").arg("e", e.text).render());
        return out;
      case Kind::Finished:
        return out;
      case Kind::Empty:
      case Kind::Markup:
        break;
    }
  }
}

// One folder path per Server element, in document order.
std::vector<std::vector<std::string>> read_folders(std::string_view text) {
  struct Element {
    bool folder;
    std::optional<std::string> name;
  };
  std::vector<std::vector<std::string>> paths;
  std::vector<Element> stack;
  std::string stretch;
  xml::Walk walk(text);
  for (;;) {
    const xml::Event e = walk.next();
    if (e.kind == Kind::Text || e.kind == Kind::Cdata) {
      stretch += e.text;
      continue;
    }
    if (e.kind == Kind::Reference) {
      if (auto c = xml::reference_text(e.name, true)) stretch += *c;
      continue;
    }
    if (!stack.empty() && stack.back().folder && !stack.back().name) {
      const std::string_view name = orv_core::utf8::trim_white_space(stretch);
      if (!name.empty()) stack.back().name = std::string(name);
    }
    stretch.clear();
    if (e.kind == Kind::Start) {
      if (e.name == "Server") {
        std::vector<std::string> path;
        for (const Element& el : stack) {
          if (el.folder) path.push_back(el.name.value_or(std::string()));
        }
        paths.push_back(std::move(path));
      }
      stack.push_back(Element{e.name == "Folder", std::nullopt});
    } else if (e.kind == Kind::End) {
      stack.pop_back();
    } else if (e.kind == Kind::Error || e.kind == Kind::Finished) {
      return paths;
    }
  }
}

// The password of a site as text, when it can be read.
struct Obtained {
  std::optional<orv_vault::SecretString> password;
  bool master = false;
};

Obtained password_of(const Site& s) {
  if (!s.password || s.password->value.empty()) return {};
  if (s.password->encoding.empty()) return {orv_vault::SecretString(SecretBytes(s.password->value)), false};
  if (s.password->encoding != "base64") return {std::nullopt, true};
  auto bytes = orv_core::base64::decode(s.password->value.view());
  if (!bytes || !orv_core::utf8::is_valid(bytes->view())) return {};
  return {orv_vault::SecretString(std::move(*bytes)), false};
}

struct Counts {
  std::uint64_t non_sftp = 0, not_imported = 0, imported = 0, master = 0;
};

void convert(Builder& b, Site& s, bool include_passwords, Counts& n) {
  if (s.protocol != "1") {
    ++n.non_sftp;
    return;
  }
  const std::string host(orv_core::utf8::trim_white_space(s.host));
  if (host.empty()) {
    b.warnings.push_back(orv_i18n::Msg("be.store.import.hostMissingName").arg("name", s.name).render());
    return;
  }
  NewServer server;
  const PortText port = parse_port(s.port);
  if (port.kind == PortText::Kind::Port) server.port = port.port;
  if (port.kind == PortText::Kind::Invalid) {
    b.warnings.push_back(orv_i18n::Msg("be.store.import.badPort22Name").arg("name", s.name).render());
  }
  const bool key = s.logon_type == "5" && !s.key_file.empty();
  Obtained pw = password_of(s);
  if (pw.master) ++n.master;
  if (pw.password && !include_passwords) {
    ++n.not_imported;
    pw.password.reset();
  }
  server.name = s.name.empty() ? host : s.name;
  server.host = host;
  server.group = std::move(s.folders);
  if (!s.user.empty()) server.username = s.user;
  if (key) {
    server.auth_method = "key";
  } else if (pw.password) {
    server.auth_method = "password";
  }
  const auto ref = b.add_server(server);
  if (!ref) return;
  if (key) b.add_key_account(*ref, s.user, s.key_file);
  if (pw.password) {
    b.add_password_account(*ref, s.user, std::move(*pw.password));
    ++n.imported;
  }
}

}  // namespace

ParsedSource parse(std::string_view text, bool include_passwords) {
  Builder b;
  Sites read = read_sites(text, b);
  if (!read.marked) {
    b.warnings.push_back(orv_i18n::Msg("be.store.import.fzNotSitemanager").render());
    return std::move(b).finish();
  }
  std::vector<std::vector<std::string>> folders = read_folders(text);
  for (std::size_t i = 0; i < read.sites.size() && i < folders.size(); ++i) {
    read.sites[i].folders = std::move(folders[i]);
  }
  Counts n;
  for (Site& s : read.sites) convert(b, s, include_passwords, n);
  if (n.non_sftp) b.warnings.push_back(orv_i18n::Msg("be.store.import.fzSkippedNonSftp").arg("skipped", n.non_sftp).render());
  if (n.not_imported) {
    b.warnings.push_back(orv_i18n::Msg("be.store.import.fzPasswordsSkipped").arg("pw_skipped", n.not_imported).render());
  }
  if (n.imported) b.warnings.push_back(orv_i18n::Msg("be.store.import.fzBase64").render());
  if (n.master) b.warnings.push_back(orv_i18n::Msg("be.store.import.fzMasterPassword").arg("crypt", n.master).render());
  return std::move(b).finish();
}

}  // namespace orv_store::portability::sources::filezilla
