// The packets of SFTP version 3: request bodies, attributes and the decoding
// of replies. Everything decoded here comes from the server and is checked
// field by field through the one wire reader.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv_ssh/sftp.hpp"
#include "wire.hpp"

namespace orv_ssh::sftp::codec {

enum Type : std::uint8_t {
  kInit = 1,
  kVersion = 2,
  kOpen = 3,
  kClose = 4,
  kReadReq = 5,
  kWriteReq = 6,
  kLstat = 7,
  kFstat = 8,
  kSetstat = 9,
  kFsetstat = 10,
  kOpendir = 11,
  kReaddir = 12,
  kRemove = 13,
  kMkdir = 14,
  kRmdir = 15,
  kRealpath = 16,
  kStat = 17,
  kRename = 18,
  kReadlink = 19,
  kSymlink = 20,
  kStatus = 101,
  kHandle = 102,
  kData = 103,
  kName = 104,
  kAttrs = 105,
  kExtended = 200,
  kExtendedReply = 201,
};

// Caps on what a reply may carry.
inline constexpr std::size_t kMaxHandle = 256;
inline constexpr std::size_t kMaxExtensions = 256;
inline constexpr std::size_t kMaxExtensionText = 4096;

void put_attrs(wire::Writer& w, const Attrs& attrs);
std::expected<Attrs, wire::WireError> get_attrs(wire::Reader& r);

// One reply, decoded by its type.
struct Reply {
  std::uint8_t type = 0;
  std::uint32_t id = 0;
  // kStatus
  std::uint32_t code = 0;
  std::string text;
  std::string language;
  // kHandle, kData, kExtendedReply (the raw data)
  std::string bytes;
  std::vector<Name> names;  // kName
  Attrs attrs;              // kAttrs
};

// A whole reply packet without its length prefix; an unknown type, a field
// past the end or bytes left over are errors.
std::expected<Reply, wire::WireError> decode_reply(std::string_view packet);

struct Version {
  std::uint32_t version = 0;
  std::vector<std::pair<std::string, std::string>> extensions;
};
std::expected<Version, wire::WireError> decode_version(std::string_view packet);

// The length prefix at the front of `buffer`: the whole packet's size with
// the prefix, none while fewer than 4 bytes are there, an error for a length
// below 5 or above kMaxPacket.
std::expected<std::optional<std::size_t>, wire::WireError> frame_size(std::string_view buffer);

std::expected<StatVfs, wire::WireError> decode_statvfs(std::string_view data);
std::expected<Limits, wire::WireError> decode_limits(std::string_view data);

// The error of a status reply (kStatus with a code other than Ok).
ClientError status_error(const Reply& reply);

}  // namespace orv_ssh::sftp::codec
