// The library's clipboard channel, wired to the text backend. Its callbacks
// run on the session's thread while it processes server data; the session
// loop carries out what the backend queues.
#include <freerdp/channels/cliprdr.h>

#include <vector>

#include "freerdp_session.hpp"

namespace orv_rdp::connect {

namespace {

// Holds once attach_clipboard has stored the session in `custom`.
Session* of(CliprdrClientContext* c) { return static_cast<Session*>(c->custom); }

// Sends the capabilities first and a format list second; if the first send fails, its code is
// returned and no list follows.
UINT monitor_ready(CliprdrClientContext* c, const CLIPRDR_MONITOR_READY*) {
  CLIPRDR_GENERAL_CAPABILITY_SET general{};
  general.capabilitySetType = CB_CAPSTYPE_GENERAL;
  general.capabilitySetLength = CB_CAPSTYPE_GENERAL_LEN;
  general.version = CB_CAPS_VERSION_2;
  general.generalFlags = clip::kCapsFlags;
  CLIPRDR_CAPABILITIES caps{};
  caps.cCapabilitiesSets = 1;
  caps.capabilitySets = reinterpret_cast<CLIPRDR_CAPABILITY_SET*>(&general);
  if (const UINT rc = c->ClientCapabilities(c, &caps); rc != CHANNEL_RC_OK) return rc;
  Session* s = of(c);
  // The channel is initialised by our first format list: an empty one until
  // the viewer has sent text.
  if (!s->clipboard->local->get()) {
    CLIPRDR_FORMAT_LIST empty{};
    empty.msgType = CB_FORMAT_LIST;
    return c->ClientFormatList(c, &empty);
  }
  // With text already stored, the backend queues a FormatList event instead of sending here;
  // clip_announce is the function that puts such a list on the wire.
  s->clip_backend->on_request_format_list();
  return CHANNEL_RC_OK;
}

UINT server_capabilities(CliprdrClientContext*, const CLIPRDR_CAPABILITIES*) { return CHANNEL_RC_OK; }

// The list is acknowledged before the backend sees it, so the response leaves ahead of any data
// request that a queued Paste leads to.
UINT server_format_list(CliprdrClientContext* c, const CLIPRDR_FORMAT_LIST* list) {
  CLIPRDR_FORMAT_LIST_RESPONSE answer{};
  answer.msgType = CB_FORMAT_LIST_RESPONSE;
  answer.msgFlags = CB_RESPONSE_OK;
  (void)c->ClientFormatListResponse(c, &answer);
  std::vector<clip::Format> formats;
  for (UINT32 i = 0; i < list->numFormats; ++i) {
    const CLIPRDR_FORMAT& f = list->formats[i];
    // Names are copied into strings of our own, so the backend does not depend on the library's
    // list; a format without a name gets an empty one.
    formats.push_back({f.formatId, f.formatName ? f.formatName : ""});
  }
  of(c)->clip_backend->on_remote_copy(formats);
  return CHANNEL_RC_OK;
}

UINT server_format_list_response(CliprdrClientContext*, const CLIPRDR_FORMAT_LIST_RESPONSE*) {
  return CHANNEL_RC_OK;
}

// The answer is just queued and goes out later through clip_respond, so this returns success even
// when there is no text to give.
UINT server_data_request(CliprdrClientContext* c, const CLIPRDR_FORMAT_DATA_REQUEST* request) {
  of(c)->clip_backend->on_format_data_request(request->requestedFormatId);
  return CHANNEL_RC_OK;
}

UINT server_data_response(CliprdrClientContext* c, const CLIPRDR_FORMAT_DATA_RESPONSE* response) {
  // Both the OK flag and a data pointer are required. Otherwise the length is forced to 0, so that
  // a null pointer is not paired with a nonzero dataLen; the backend still hears of it, with ok
  // false.
  const bool ok = (response->msgFlags & CB_RESPONSE_OK) != 0 && response->requestedFormatData;
  const std::size_t n = ok ? response->dataLen : 0;
  of(c)->clip_backend->on_format_data_response(ok, std::span<const std::uint8_t>(response->requestedFormatData, n));
  return CHANNEL_RC_OK;
}

}  // namespace

// Leaves the channel unwired when the session has no clipboard. The callbacks can therefore use
// clip_backend and clipboard unchecked, as connect() fills both together. Setting s.cliprdr opens
// the way for the three senders below, and channel_disconnected clears it again.
void attach_clipboard(Session& s, CliprdrClientContext* c) {
  if (!s.clip_backend) return;
  c->custom = &s;
  c->MonitorReady = monitor_ready;
  c->ServerCapabilities = server_capabilities;
  c->ServerFormatList = server_format_list;
  c->ServerFormatListResponse = server_format_list_response;
  c->ServerFormatDataRequest = server_data_request;
  c->ServerFormatDataResponse = server_data_response;
  s.cliprdr = c;
}

// False when no channel is connected or the library reports an error. The PDU borrows the names by
// pointer, so `formats` has to stay alive until the call returns; an empty name goes out as null.
bool clip_announce(Session& s, std::span<const clip::Format> formats) {
  CliprdrClientContext* c = s.cliprdr;
  if (!c) return false;
  std::vector<CLIPRDR_FORMAT> list;
  for (const auto& f : formats) list.push_back({f.id, f.name.empty() ? nullptr : const_cast<char*>(f.name.c_str())});
  CLIPRDR_FORMAT_LIST pdu{};
  pdu.msgType = CB_FORMAT_LIST;
  pdu.numFormats = static_cast<UINT32>(list.size());
  pdu.formats = list.data();
  return c->ClientFormatList(c, &pdu) == CHANNEL_RC_OK;
}

// A failed response carries no data but is still sent, so that the server's request gets an
// answer. The data is borrowed from r for the length of the call.
bool clip_respond(Session& s, const clip::Response& r) {
  CliprdrClientContext* c = s.cliprdr;
  if (!c) return false;
  CLIPRDR_FORMAT_DATA_RESPONSE pdu{};
  pdu.msgType = CB_FORMAT_DATA_RESPONSE;
  pdu.msgFlags = r.ok ? CB_RESPONSE_OK : CB_RESPONSE_FAIL;
  pdu.dataLen = r.ok ? static_cast<UINT32>(r.data.size()) : 0;
  pdu.requestedFormatData = r.ok ? r.data.data() : nullptr;
  return c->ClientFormatDataResponse(c, &pdu) == CHANNEL_RC_OK;
}

// True means that the request went out; the text itself comes later, through server_data_response.
bool clip_request(Session& s, std::uint32_t format) {
  CliprdrClientContext* c = s.cliprdr;
  if (!c) return false;
  CLIPRDR_FORMAT_DATA_REQUEST pdu{};
  pdu.msgType = CB_FORMAT_DATA_REQUEST;
  pdu.requestedFormatId = format;
  return c->ClientFormatDataRequest(c, &pdu) == CHANNEL_RC_OK;
}

}  // namespace orv_rdp::connect
