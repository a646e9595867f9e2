/*
 * Turns an untyped JSON transfer request into a checked TransferRequest, or into a rendered
 * message for the first rule it breaks. The target session comes first, then direction, conflict
 * policy and, for a relay, the source session. The payload is last: either items, or sources
 * together with targetDir.
 */
#include "orv_sftp/transfer_request.hpp"

#include "orv_i18n/message.hpp"
#include "orv_sftp/localfs.hpp"

namespace orv_sftp::transfers {
namespace {

using orv_core::Json;

// A missing key, a value of another type and an empty string all come back as "", so callers
// cannot tell them apart.
std::string text_of(const Json& request, const char* key) {
  if (!request.is_object()) return {};
  auto it = request.find(key);
  return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The pointer aims into `request` and lasts only as long as it does; a JSON null still gives a
// non-null pointer.
const Json* member(const Json& request, const char* key) {
  if (!request.is_object()) return nullptr;
  auto it = request.find(key);
  return it == request.end() ? nullptr : &*it;
}

std::unexpected<std::string> fail(const char* key) { return std::unexpected(orv_i18n::Msg(key).render()); }

}  // namespace

std::expected<TransferRequest, std::string> validate_request(TransferHost& host, const Json& request,
                                                             localfs::Platform local) {
  TransferRequest out;
  out.sftp_id = text_of(request, "sftpId");
  out.fs = host.get_fs(out.sftp_id);
  if (!out.fs) return fail("be.sftp.transfer.notConnected");

  const Json* direction = member(request, "direction");
  auto parsed_direction = direction && direction->is_string() ? parse_direction(direction->get<std::string>())
                                                              : std::nullopt;
  if (!parsed_direction) return fail("be.sftp.transfer.badDirection");
  out.direction = *parsed_direction;

  const Json* conflict = member(request, "conflict");
  auto policy = conflict && conflict->is_string() ? parse_policy(conflict->get<std::string>()) : std::nullopt;
  if (!policy) return fail("be.sftp.transfer.badConflict");
  out.policy = *policy;

  if (out.direction == Direction::relay) {
    out.source_sftp_id = text_of(request, "sourceSftpId");
    if (out.source_sftp_id.empty()) return fail("be.sftp.transfer.noSource");
    out.source_fs = host.get_fs(out.source_sftp_id);
    if (!out.source_fs) return fail("be.sftp.transfer.sourceNotConnected");
  }

  // A null items counts as absent and falls through to sources, but [] or an object fails. Entries
  // are copied unchecked, and sources and targetDir are then ignored.
  if (const Json* items = member(request, "items"); items && !items->is_null()) {
    if (!items->is_array() || items->empty()) return fail("be.sftp.transfer.noItems");
    out.items = *items;
    return out;
  }
  const Json* sources = member(request, "sources");
  if (!sources || !sources->is_array() || sources->empty()) return fail("be.sftp.transfer.noItems");
  for (const auto& entry : *sources)
    if (!entry.is_string() || entry.get_ref<const std::string&>().empty()) return fail("be.sftp.badPath");
  out.sources = *sources;
  const Json* target_dir = member(request, "targetDir");
  if (!target_dir || !target_dir->is_string()) return fail("be.sftp.transfer.badTargetDir");
  out.target_dir = target_dir->get<std::string>();
  // Only a download writes locally, so only it follows the platform's path rules; otherwise
  // "/srv/in" passes while "srv/in" and "" fail.
  const bool usable = out.direction == Direction::download ? localfs::require_abs(out.target_dir, local).has_value()
                                                           : out.target_dir.starts_with('/');
  if (!usable) return fail("be.sftp.transfer.badTargetDir");
  return out;
}

}  // namespace orv_sftp::transfers
