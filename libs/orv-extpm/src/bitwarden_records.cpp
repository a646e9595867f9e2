#include "orv_extpm/bitwarden.hpp"
#include "common.hpp"
#include "read.hpp"

namespace orv_extpm::bitwarden {
namespace {

using read::Form;
using read::Value;

constexpr std::string_view kStatusKeys[] = {"status", "serverUrl", "userEmail"};
constexpr std::string_view kItemKeys[] = {"id", "name", "type", "organizationId", "login"};
constexpr std::string_view kLoginKeys[] = {"username", "uris"};
constexpr std::string_view kUriKeys[] = {"uri"};
constexpr std::string_view kSecretItemKeys[] = {"login", "revisionDate"};
constexpr std::string_view kSecretLoginKeys[] = {"username", "password"};
constexpr std::string_view kEditedKeys[] = {"revisionDate"};

std::expected<BwUri, DecodeError> uri_of(const Value& v) {
  ORV_EXTPM_TRY(f, read::fields(v, "struct BwUri", kUriKeys, Form::ObjectOnly));
  ORV_EXTPM_TRY(uri, read::opt_text((*f)[0]));
  return BwUri{std::move(*uri)};
}

std::expected<BwLogin, DecodeError> login_of(const Value& v) {
  ORV_EXTPM_TRY(f, read::fields(v, "struct BwLogin", kLoginKeys, Form::ObjectOnly));
  BwLogin login;
  ORV_EXTPM_TRY(user, read::opt_text((*f)[0]));
  login.username = std::move(*user);
  if ((*f)[1] != nullptr) {
    ORV_EXTPM_TRY(uris, read::list<BwUri>(*(*f)[1], uri_of));
    login.uris = std::move(*uris);
  }
  return login;
}

std::expected<BwItem, DecodeError> item_of(const Value& v) {
  ORV_EXTPM_TRY(f, read::fields(v, "struct BwItem", kItemKeys, Form::ObjectOnly));
  BwItem item;
  if ((*f)[0] == nullptr) return std::unexpected(DecodeError{"missing field `id`"});
  ORV_EXTPM_TRY(id, read::opt_text((*f)[0]));
  item.id = std::move(**id);
  ORV_EXTPM_TRY(name, read::opt_text((*f)[1]));
  item.name = std::move(*name);
  if ((*f)[2] != nullptr) {
    const auto type = (*f)[2]->as_u64();
    if (!type || *type > 255) return std::unexpected(DecodeError{"invalid value for `type`"});
    item.type = static_cast<std::uint8_t>(*type);
  }
  ORV_EXTPM_TRY(org, read::opt_text((*f)[3]));
  item.organization_id = std::move(*org);
  if ((*f)[4] != nullptr) {
    ORV_EXTPM_TRY(login, login_of(*(*f)[4]));
    item.login = std::move(*login);
  }
  return item;
}

}  // namespace

std::expected<BwStatus, DecodeError> read_status(std::string_view out) {
  ORV_EXTPM_TRY(doc, read::document(out));
  ORV_EXTPM_TRY(f, read::fields(*doc, "struct BwStatus", kStatusKeys, Form::ObjectOnly));
  BwStatus s;
  std::optional<std::string>* slots[] = {&s.status, &s.server_url, &s.user_email};
  for (std::size_t i = 0; i < 3; ++i) {
    ORV_EXTPM_TRY(t, read::opt_text((*f)[i]));
    *slots[i] = std::move(*t);
  }
  return s;
}

std::expected<std::vector<BwItem>, DecodeError> read_items(std::string_view out) {
  ORV_EXTPM_TRY(doc, read::document(out));
  return read::list<BwItem>(*doc, item_of);
}

std::expected<BwSecretItem, DecodeError> read_secret_item(std::string_view out) {
  ORV_EXTPM_TRY(doc, read::document(out));
  ORV_EXTPM_TRY(f, read::fields(*doc, "struct BwSecretItem", kSecretItemKeys, Form::ObjectOnly));
  BwSecretItem item;
  if ((*f)[0] != nullptr) {
    ORV_EXTPM_TRY(lf, read::fields(*(*f)[0], "struct BwSecretLogin", kSecretLoginKeys, Form::ObjectOnly));
    BwSecretLogin login;
    ORV_EXTPM_TRY(user, read::opt_text((*lf)[0]));
    login.username = std::move(*user);
    ORV_EXTPM_TRY(password, runner::de_secret((*lf)[1]));
    login.password = std::move(*password);
    item.login = std::move(login);
  }
  ORV_EXTPM_TRY(rev, read::opt_text((*f)[1]));
  item.revision_date = std::move(*rev);
  return item;
}

std::expected<BwEdited, DecodeError> read_edited(std::string_view out) {
  ORV_EXTPM_TRY(doc, read::document(out));
  ORV_EXTPM_TRY(f, read::fields(*doc, "struct BwEdited", kEditedKeys, Form::ObjectOnly));
  ORV_EXTPM_TRY(rev, read::opt_text((*f)[0]));
  return BwEdited{std::move(*rev)};
}

}  // namespace orv_extpm::bitwarden
