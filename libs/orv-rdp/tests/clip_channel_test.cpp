// The clipboard and display-control adapters against fakes of the library's
// channel contexts: what reaches the server for each server message.
#include <gtest/gtest.h>

#include "../src/freerdp_session.hpp"

namespace orv_rdp::connect {
namespace {

// What the fake channel was asked to send.
struct Sent {
  // The flags and response words are kept as sent, so a test compares them with the library's own
  // constants.
  std::vector<std::uint32_t> caps_flags;
  std::vector<std::vector<CLIPRDR_FORMAT>> format_lists;  // names dropped
  std::vector<std::uint16_t> list_responses;
  std::vector<std::uint32_t> data_requests;
  std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> data_responses;
};
// The fakes' callbacks are lambdas without captures, because the channel context stores plain
// function pointers, so what they record has to live in a global. A test that reads it resets it
// first, or it would see the messages of the test before.
Sent sent;

CliprdrClientContext fake_cliprdr() {
  CliprdrClientContext c{};
  c.ClientCapabilities = [](CliprdrClientContext*, const CLIPRDR_CAPABILITIES* caps) -> UINT {
    // Only the first capability set is read, as a general one; the cast relies on the adapter
    // placing that set at the start of capabilitySets.
    sent.caps_flags.push_back(reinterpret_cast<const CLIPRDR_GENERAL_CAPABILITY_SET*>(caps->capabilitySets)->generalFlags);
    return CHANNEL_RC_OK;
  };
  c.ClientFormatList = [](CliprdrClientContext*, const CLIPRDR_FORMAT_LIST* l) -> UINT {
    std::vector<CLIPRDR_FORMAT> f;
    // The name pointer belongs to the caller's list, so it is replaced by null instead of being
    // kept past the call.
    for (UINT32 i = 0; i < l->numFormats; ++i) f.push_back({l->formats[i].formatId, nullptr});
    sent.format_lists.push_back(f);
    return CHANNEL_RC_OK;
  };
  c.ClientFormatListResponse = [](CliprdrClientContext*, const CLIPRDR_FORMAT_LIST_RESPONSE* r) -> UINT {
    sent.list_responses.push_back(r->msgFlags);
    return CHANNEL_RC_OK;
  };
  c.ClientFormatDataRequest = [](CliprdrClientContext*, const CLIPRDR_FORMAT_DATA_REQUEST* r) -> UINT {
    sent.data_requests.push_back(r->requestedFormatId);
    return CHANNEL_RC_OK;
  };
  c.ClientFormatDataResponse = [](CliprdrClientContext*, const CLIPRDR_FORMAT_DATA_RESPONSE* r) -> UINT {
    std::vector<std::uint8_t> d;
    // A failed answer can come without data; the vector then stays empty, which is what the
    // expected CB_RESPONSE_FAIL entry holds.
    if (r->requestedFormatData) d.assign(r->requestedFormatData, r->requestedFormatData + r->dataLen);
    sent.data_responses.emplace_back(r->msgFlags, d);
    return CHANNEL_RC_OK;
  };
  return c;
}

// The session loop's part: carry out what the backend queued.
void carry_out(Session& s) {
  while (auto e = s.clipboard->events->try_pop()) {
    if (const auto* l = std::get_if<clip::FormatList>(&*e)) {
      EXPECT_TRUE(clip_announce(s, l->formats));
    } else if (const auto* r = std::get_if<clip::Response>(&*e)) {
      EXPECT_TRUE(clip_respond(s, *r));
    } else if (const auto* p = std::get_if<clip::Paste>(&*e)) {
      EXPECT_TRUE(clip_request(s, p->format));
    }
  }
}

// The backend goes into the session, where the channel callbacks reach it, and the link stays
// beside it for the loop's side; both share the queue and the local text. No channel is attached
// yet: a test calls attach_clipboard before it uses the server callbacks.
std::unique_ptr<Session> clipboard_session() {
  auto s = std::make_unique<Session>();
  s->disconnected = true;  // never connected
  auto [backend, link] = clip::new_backend();
  s->clip_backend.emplace(std::move(backend));
  s->clipboard = std::move(link);
  return s;
}

TEST(RdpClipChannel, InitialisesWithAnEmptyListUntilTheViewerSentText) {
  sent = {};
  auto s = clipboard_session();
  auto c = fake_cliprdr();
  attach_clipboard(*s, &c);
  const CLIPRDR_MONITOR_READY ready{};
  ASSERT_EQ(c.MonitorReady(&c, &ready), CHANNEL_RC_OK);
  // This is checked before carry_out has run, so the capabilities and the empty list go out from
  // MonitorReady itself and not through the queue.
  EXPECT_EQ(sent.caps_flags, std::vector<std::uint32_t>{CB_USE_LONG_FORMAT_NAMES});
  ASSERT_EQ(sent.format_lists.size(), 1u);
  EXPECT_TRUE(sent.format_lists[0].empty());

  s->clipboard->local->set("a\nb");
  ASSERT_EQ(c.MonitorReady(&c, &ready), CHANNEL_RC_OK);
  carry_out(*s);
  // Two lists in total means the second MonitorReady led to exactly one more, the one with the
  // text format, and not to another empty list besides.
  ASSERT_EQ(sent.format_lists.size(), 2u);
  ASSERT_EQ(sent.format_lists[1].size(), 1u);
  EXPECT_EQ(sent.format_lists[1][0].formatId, 13u);
}

TEST(RdpClipChannel, ServerMessagesGetTheirAnswers) {
  sent = {};
  auto s = clipboard_session();
  auto c = fake_cliprdr();
  attach_clipboard(*s, &c);

  // The server copies: its list is acknowledged, Unicode text is asked for.
  char html[] = "HTML Format";
  CLIPRDR_FORMAT formats[] = {{2, nullptr}, {49000, html}, {13, nullptr}};
  CLIPRDR_FORMAT_LIST list{};
  list.numFormats = 3;
  list.formats = formats;
  ASSERT_EQ(c.ServerFormatList(&c, &list), CHANNEL_RC_OK);
  // The array is unchanged; the shorter count hides its third entry, which is format 13.
  list.numFormats = 2;  // no text
  ASSERT_EQ(c.ServerFormatList(&c, &list), CHANNEL_RC_OK);
  carry_out(*s);
  // Both lists are acknowledged, but only the first leads to a data request, since the second
  // offers no Unicode text.
  EXPECT_EQ(sent.list_responses, (std::vector<std::uint16_t>{CB_RESPONSE_OK, CB_RESPONSE_OK}));
  EXPECT_EQ(sent.data_requests, std::vector<std::uint32_t>{13});

  // Its data arrives as text for the viewer; a failure gives nothing.
  const std::uint8_t utf16[] = {'h', 0, 'i', 0, '\r', 0, '\n', 0, 0, 0};
  CLIPRDR_FORMAT_DATA_RESPONSE data{};
  data.msgFlags = CB_RESPONSE_OK;
  data.dataLen = sizeof utf16;
  data.requestedFormatData = utf16;
  ASSERT_EQ(c.ServerFormatDataResponse(&c, &data), CHANNEL_RC_OK);
  // The same valid bytes are still attached, so the flag alone decides that nothing is forwarded.
  data.msgFlags = CB_RESPONSE_FAIL;
  ASSERT_EQ(c.ServerFormatDataResponse(&c, &data), CHANNEL_RC_OK);
  // Popped directly, because carry_out would discard the text.
  auto text = s->clipboard->events->try_pop();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, clip::ClipEvent(clip::Text{"hi\n"}));
  EXPECT_FALSE(s->clipboard->events->try_pop());

  // The server pastes: Unicode text from the local text, anything else fails.
  s->clipboard->local->set("x\n");
  // The local text "x\n" gets a CR before its LF and a terminating zero unit, so the answer is
  // four units or eight bytes.
  CLIPRDR_FORMAT_DATA_REQUEST request{};
  request.requestedFormatId = 13;
  ASSERT_EQ(c.ServerFormatDataRequest(&c, &request), CHANNEL_RC_OK);
  // A format that can't be served still gets an answer, a failure without bytes, so the server
  // isn't left waiting for its data.
  request.requestedFormatId = 1;
  ASSERT_EQ(c.ServerFormatDataRequest(&c, &request), CHANNEL_RC_OK);
  carry_out(*s);
  using Answer = std::pair<std::uint16_t, std::vector<std::uint8_t>>;
  EXPECT_EQ(sent.data_responses, (std::vector<Answer>{{CB_RESPONSE_OK, {'x', 0, '\r', 0, '\n', 0, 0, 0}},
                                                      {CB_RESPONSE_FAIL, {}}}));
}

// attach_clipboard is not called here, so the session has its backend but no channel. Each
// operation then reports false, even the one that would only send a failure answer.
TEST(RdpClipChannel, OperationsWithoutTheChannelFail) {
  auto s = clipboard_session();
  EXPECT_FALSE(clip_announce(*s, std::vector{clip::text_format()}));
  EXPECT_FALSE(clip_request(*s, 13));
  EXPECT_FALSE(clip_respond(*s, clip::Response{false, {}}));
}

}  // namespace
}  // namespace orv_rdp::connect
