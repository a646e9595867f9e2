/*
 * Turns attributes into request bytes and the server's packets into typed values, using one
 * bounded reader for all input. On the receiving side frame_size tells how much of a buffer makes
 * up one packet, and decode_reply or decode_version then takes that packet without its length
 * prefix. Extended replies are decoded in two steps: decode_reply keeps their payload raw, and
 * decode_limits or decode_statvfs reads it once the caller knows which request it answers. The
 * first failed read ends a decode with its WireError, so no partly filled value is returned. The
 * functions share no mutable state.
 */
#include "sftp_codec.hpp"

namespace orv_ssh::sftp::codec {
namespace {

using wire::Reader;
using wire::WireError;

constexpr std::uint32_t kAttrSize = 0x00000001;
constexpr std::uint32_t kAttrUidGid = 0x00000002;
constexpr std::uint32_t kAttrPermissions = 0x00000004;
constexpr std::uint32_t kAttrAcModTime = 0x00000008;
constexpr std::uint32_t kAttrExtended = 0x80000000;
// get_attrs refuses bits outside this mask: a field it does not know has no known length, so
// whatever follows could not be located.
constexpr std::uint32_t kAttrKnown =
    kAttrSize | kAttrUidGid | kAttrPermissions | kAttrAcModTime | kAttrExtended;

// The smallest encodings, so that a count can be checked against what remains
// before anything is allocated for it.
constexpr std::size_t kMinName = 4 + 4 + 4;  // two empty strings and the flags
constexpr std::size_t kMinPair = 4 + 4;

// Expands to several statements and declares both var and var_r in the enclosing scope, so it
// needs a braced block and a name not yet used there. The return leaves the calling function,
// which must itself return a std::expected with the same error type.
#define ORV_TRY(var, expr)                                  \
  auto var##_r = (expr);                                    \
  if (!var##_r) return std::unexpected(var##_r.error());    \
  auto var = *var##_r

}  // namespace

// The flags word goes first and the fields follow in the fixed order that get_attrs reads. With
// only size and permissions set, flags is 0x00000005 and the body is 4 + 8 + 4 = 16 bytes.
void put_attrs(wire::Writer& w, const Attrs& a) {
  std::uint32_t flags = 0;
  if (a.size) flags |= kAttrSize;
  if (a.ids) flags |= kAttrUidGid;
  if (a.permissions) flags |= kAttrPermissions;
  if (a.times) flags |= kAttrAcModTime;
  if (!a.extended.empty()) flags |= kAttrExtended;
  w.u32(flags);
  if (a.size) w.u64(*a.size);
  if (a.ids) {
    w.u32(a.ids->uid);
    w.u32(a.ids->gid);
  }
  if (a.permissions) w.u32(*a.permissions);
  if (a.times) {
    w.u32(a.times->atime);
    w.u32(a.times->mtime);
  }
  if (!a.extended.empty()) {
    w.u32(static_cast<std::uint32_t>(a.extended.size()));
    for (const auto& [type, data] : a.extended) {
      w.string(type);
      w.string(data);
    }
  }
}

// Leaves the reader just behind the attributes and does not object to remaining bytes, since in a
// kName reply the next name follows directly.
std::expected<Attrs, WireError> get_attrs(Reader& r) {
  Attrs a;
  ORV_TRY(flags, r.u32());
  if ((flags & ~kAttrKnown) != 0) return std::unexpected(WireError::Malformed);
  if (flags & kAttrSize) {
    ORV_TRY(size, r.u64());
    a.size = size;
  }
  if (flags & kAttrUidGid) {
    ORV_TRY(uid, r.u32());
    ORV_TRY(gid, r.u32());
    a.ids = Attrs::Ids{uid, gid};
  }
  if (flags & kAttrPermissions) {
    ORV_TRY(perm, r.u32());
    a.permissions = perm;
  }
  if (flags & kAttrAcModTime) {
    ORV_TRY(atime, r.u32());
    ORV_TRY(mtime, r.u32());
    a.times = Attrs::Times{atime, mtime};
  }
  if (flags & kAttrExtended) {
    ORV_TRY(count, r.u32());
    // Dividing avoids the overflow that count * kMinPair could bring on a narrow size_t. With 20
    // bytes left, at most 20 / 8 = 2 pairs are accepted.
    if (count > r.remaining() / kMinPair) return std::unexpected(WireError::TooLarge);
    for (std::uint32_t i = 0; i < count; ++i) {
      ORV_TRY(type, r.string());
      ORV_TRY(data, r.string());
      a.extended.emplace_back(std::string(type), std::string(data));
    }
  }
  return a;
}

std::expected<std::optional<std::size_t>, WireError> frame_size(std::string_view buffer) {
  if (buffer.size() < 4) return std::optional<std::size_t>{};
  Reader r(buffer.substr(0, 4));
  const std::uint32_t length = *r.u32();
  // Five bytes are the type and the request id that decode_reply reads first. A length of 5 yields
  // a whole size of 9.
  if (length < 5) return std::unexpected(WireError::Malformed);
  if (length > kMaxPacket) return std::unexpected(WireError::TooLarge);
  return std::optional<std::size_t>{std::size_t{length} + 4};
}

std::expected<Reply, WireError> decode_reply(std::string_view packet) {
  Reader r(packet);
  Reply out;
  ORV_TRY(type, r.u8());
  ORV_TRY(id, r.u32());
  out.type = type;
  out.id = id;
  switch (type) {
    case kStatus: {
      ORV_TRY(code, r.u32());
      out.code = code;
      // Servers of older drafts end the packet after the code.
      if (!r.empty()) {
        ORV_TRY(text, r.string());
        out.text.assign(text);
        if (!r.empty()) {
          ORV_TRY(lang, r.string());
          out.language.assign(lang);
        }
      }
      break;
    }
    case kHandle: {
      ORV_TRY(handle, r.string(kMaxHandle));
      out.bytes.assign(handle);
      break;
    }
    case kData: {
      ORV_TRY(data, r.string(kMaxPacket));
      out.bytes.assign(data);
      break;
    }
    case kName: {
      ORV_TRY(count, r.u32());
      // Must precede the reserve, or a tiny packet could demand a huge allocation. With 30 bytes
      // left, a count of 3 is refused because 30 / 12 is 2.
      if (count > r.remaining() / kMinName) return std::unexpected(WireError::TooLarge);
      out.names.reserve(count);
      for (std::uint32_t i = 0; i < count; ++i) {
        Name n;
        ORV_TRY(filename, r.string());
        ORV_TRY(longname, r.string());
        ORV_TRY(attrs, get_attrs(r));
        n.filename.assign(filename);
        // Only the length of the long name is kept; the listing code in SftpClient counts it
        // towards max_list_bytes.
        n.longname_size = longname.size();
        n.attrs = std::move(attrs);
        out.names.push_back(std::move(n));
      }
      break;
    }
    case kAttrs: {
      ORV_TRY(attrs, get_attrs(r));
      out.attrs = std::move(attrs);
      break;
    }
    case kExtendedReply: {
      ORV_TRY(data, r.bytes(r.remaining()));
      out.bytes.assign(data);
      break;
    }
    default:
      return std::unexpected(WireError::Malformed);
  }
  if (!r.empty()) return std::unexpected(WireError::Malformed);
  return out;
}

std::expected<Version, WireError> decode_version(std::string_view packet) {
  Reader r(packet);
  ORV_TRY(type, r.u8());
  if (type != kVersion) return std::unexpected(WireError::Malformed);
  Version v;
  ORV_TRY(version, r.u32());
  v.version = version;
  // The pairs carry no count, so they run to the end of the packet; a name without its data fails
  // the second read.
  while (!r.empty()) {
    if (v.extensions.size() >= kMaxExtensions) return std::unexpected(WireError::TooLarge);
    ORV_TRY(name, r.string(kMaxExtensionText));
    ORV_TRY(data, r.string(kMaxExtensionText));
    v.extensions.emplace_back(std::string(name), std::string(data));
  }
  return v;
}

std::expected<StatVfs, WireError> decode_statvfs(std::string_view data) {
  Reader r(data);
  StatVfs s;
  // The order of these pointers is the wire order. Eleven 8-byte values make exactly 88 bytes, and
  // any other length is an error.
  for (std::uint64_t* field : {&s.bsize, &s.frsize, &s.blocks, &s.bfree, &s.bavail, &s.files,
                               &s.ffree, &s.favail, &s.fsid, &s.flag, &s.namemax}) {
    ORV_TRY(value, r.u64());
    *field = value;
  }
  if (!r.empty()) return std::unexpected(WireError::Malformed);
  return s;
}

std::expected<Limits, WireError> decode_limits(std::string_view data) {
  Reader r(data);
  Limits l;
  // Zero is accepted here; chunk_of later replaces a zero read or write limit with the default
  // chunk.
  for (std::uint64_t* field : {&l.max_packet, &l.max_read, &l.max_write, &l.max_open_handles}) {
    ORV_TRY(value, r.u64());
    *field = value;
  }
  if (!r.empty()) return std::unexpected(WireError::Malformed);
  return l;
}

ClientError status_error(const Reply& reply) {
  ClientError e;
  e.kind = ClientError::Kind::Status;
  e.code = reply.code;
  e.message = reply.text;
  e.language = reply.language;
  return e;
}

}  // namespace orv_ssh::sftp::codec
