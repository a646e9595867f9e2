#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <optional>

#include "forward_async.hpp"

namespace orv_ssh::forward::detail {
namespace {

// A wait on a context that runs only when the test polls it, as one whose
// workers have already gone: what a delivery posts stays queued, and the
// frame stays suspended with its executor in the hand-off's state.
struct Waiting {
  asio::io_context io;
  std::optional<std::optional<int>> result;  // set once the wait ended

  explicit Waiting(Handoff<int>& h) {
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { result = co_await h.wait(std::nullopt); }, asio::detached);
    io.poll();
  }
};

TEST(ForwardHandoff, AClosedGateEndsTheWaitAndDropsLaterDeliveries) {
  auto gate = std::make_shared<HandoffGate>();
  Handoff<int> h(gate);
  Waiting w(h);
  ASSERT_FALSE(w.result);  // suspended
  gate->close();
  // The owner thread's late answer: with the gate closed it must neither be
  // taken nor wake the frame through the context.
  h.sender()(5);
  w.io.poll();
  ASSERT_TRUE(w.result);
  EXPECT_EQ(*w.result, std::nullopt);
}

TEST(ForwardHandoff, ADeliveryBeforeTheCloseIsKept) {
  auto gate = std::make_shared<HandoffGate>();
  Handoff<int> h(gate);
  Waiting w(h);
  h.sender()(7);
  gate->close();
  w.io.poll();
  ASSERT_TRUE(w.result);
  EXPECT_EQ(*w.result, 7);
}

TEST(ForwardHandoff, AWaitStartedAfterTheCloseEndsAtOnce) {
  auto gate = std::make_shared<HandoffGate>();
  gate->close();
  Handoff<int> h(gate);
  Waiting w(h);
  ASSERT_TRUE(w.result);
  EXPECT_EQ(*w.result, std::nullopt);
  EXPECT_TRUE(gate->closed());
}

}  // namespace
}  // namespace orv_ssh::forward::detail
