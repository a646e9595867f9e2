// The RDPSND output device of our own: the library's sound channel hands it
// the server's formats and waves, which go to the session's audio link
// instead of a local sound card.
#include <freerdp/addin.h>
#include <freerdp/channels/channels.h>
#include <freerdp/client/channels.h>
#include <freerdp/client/rdpsnd.h>

#include <cstring>
#include <mutex>

#include "freerdp_session.hpp"

extern "C" rdpContext* freerdp_rdpsnd_get_context(rdpsndPlugin* plugin);

namespace orv_rdp::connect {

namespace {

struct Device {
  rdpsndDevicePlugin base;
  audio::AudioHandler handler;
  audio::AudioFormat format;
  std::uint64_t bytes = 0;  // played at `format` since it was opened
};

audio::AudioFormat ours(const AUDIO_FORMAT* f) {
  audio::AudioFormat a{f->wFormatTag, f->nChannels, f->nSamplesPerSec, f->nAvgBytesPerSec,
                       f->nBlockAlign, f->wBitsPerSample, {}};
  if (f->cbSize > 0 && f->data) a.extra.assign(f->data, f->data + f->cbSize);
  return a;
}

Device* of(rdpsndDevicePlugin* d) { return reinterpret_cast<Device*>(d); }

BOOL format_supported(rdpsndDevicePlugin*, const AUDIO_FORMAT* f) {
  const audio::AudioFormat one[] = {ours(f)};
  return !audio::choose(one).empty();
}

BOOL open(rdpsndDevicePlugin* d, const AUDIO_FORMAT* f, UINT32) {
  of(d)->format = ours(f);
  of(d)->bytes = 0;
  return TRUE;
}

UINT32 get_volume(rdpsndDevicePlugin*) { return 0xFFFFFFFF; }
BOOL set_volume(rdpsndDevicePlugin*, UINT32) { return TRUE; }

UINT play(rdpsndDevicePlugin* d, const BYTE* data, size_t size) {
  Device* dev = of(d);
  // The library passes no server time stamp to a device; the stand-in is
  // the playing position in milliseconds since the format was opened.
  const std::uint32_t rate = dev->format.avg_bytes_per_sec;
  const auto position = rate == 0 ? 0 : static_cast<std::uint32_t>(dev->bytes * 1000 / rate);
  dev->handler.wave(dev->format, position, std::span<const std::uint8_t>(data, size));
  dev->bytes += size;
  return audio::kLatencyMs;
}

void close(rdpsndDevicePlugin*) {}
void free_device(rdpsndDevicePlugin* d) { delete of(d); }

UINT device_entry(PFREERDP_RDPSND_DEVICE_ENTRY_POINTS points) {
  rdpContext* context = freerdp_rdpsnd_get_context(points->rdpsnd);
  Session* s = context ? reinterpret_cast<ClientContext*>(context)->session : nullptr;
  if (!s || !s->audio) return ERROR_INVALID_PARAMETER;
  auto* dev = new Device{{}, s->audio->handler(), {}, 0};
  dev->base.rdpsnd = points->rdpsnd;
  dev->base.FormatSupported = format_supported;
  dev->base.Open = open;
  dev->base.GetVolume = get_volume;
  dev->base.SetVolume = set_volume;
  dev->base.Play = play;
  dev->base.Close = close;
  dev->base.Free = free_device;
  points->pRegisterRdpsndDevice(points->rdpsnd, &dev->base);
  return CHANNEL_RC_OK;
}

// Every channel and device the library loads is looked up here first; all
// but our sound device come from the library's own built-in list.
PVIRTUALCHANNELENTRY provider(LPCSTR name, LPCSTR subsystem, LPCSTR type, DWORD flags) {
  if (name && subsystem && std::strcmp(name, "rdpsnd") == 0 && std::strcmp(subsystem, kSoundDevice) == 0) {
    return reinterpret_cast<PVIRTUALCHANNELENTRY>(reinterpret_cast<void*>(device_entry));
  }
  return freerdp_channels_load_static_addin_entry(name, subsystem, type, flags);
}

BOOL receive_channel_data(freerdp* instance, UINT16 id, const BYTE* data, size_t size, UINT32 flags,
                          size_t total) {
  Session* s = reinterpret_cast<ClientContext*>(instance->context)->session;
  // The Formats PDU comes first in its chunk; a longer one than a chunk is
  // not looked at.
  if ((flags & CHANNEL_FLAG_FIRST) && size == total && s->audio &&
      id == freerdp_channels_get_id_by_name(instance, "rdpsnd")) {
    if (auto formats = audio::server_formats(std::span<const std::uint8_t>(data, size))) {
      (void)s->audio->handler().choose_formats(*formats);
    }
  }
  return s->receive_channel_data(instance, id, data, size, flags, total);
}

}  // namespace

void watch_sound_formats(Session& s) {
  if (!s.instance->ReceiveChannelData) return;
  s.receive_channel_data = s.instance->ReceiveChannelData;
  s.instance->ReceiveChannelData = receive_channel_data;
}

void register_sound_device() {
  static std::once_flag once;
  std::call_once(once, [] { freerdp_register_addin_provider(provider, 0); });
}

}  // namespace orv_rdp::connect
