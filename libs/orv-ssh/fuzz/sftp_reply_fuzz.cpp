// The bytes an SFTP server sends, as the client's reader takes them: framed
// packets, the first one the version reply, every later one a reply, and the
// data of extended replies read as the extensions we ask for.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sftp_codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace codec = orv_ssh::sftp::codec;
  std::string_view stream(reinterpret_cast<const char*>(data), size);
  bool first = true;
  while (true) {
    const auto framed = codec::frame_size(stream);
    if (!framed || !*framed || **framed > stream.size()) break;
    const auto packet = stream.substr(4, **framed - 4);
    stream.remove_prefix(**framed);
    if (first) {
      first = false;
      if (!codec::decode_version(packet)) break;
      continue;
    }
    const auto reply = codec::decode_reply(packet);
    if (!reply) break;
    if (reply->type == codec::kStatus) (void)codec::status_error(*reply);
    if (reply->type == codec::kExtendedReply) {
      (void)codec::decode_statvfs(reply->bytes);
      (void)codec::decode_limits(reply->bytes);
    }
  }
  return 0;
}
