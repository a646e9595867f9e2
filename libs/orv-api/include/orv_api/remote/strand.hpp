// Awaiting work on a strand of its own. Asio's racing operators (|| and &&)
// spawn their halves on the awaiting coroutine's executor and cancel the
// loser from the winner's thread; on a runtime of several threads with no
// strand the two halves would run at once.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace orv_api::remote {

// `work`'s result, with `work` run on a new strand of the caller's executor.
template <class T>
asio::awaitable<T> on_own_strand(asio::awaitable<T> work) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(strand, std::move(work), asio::use_awaitable);
}

}  // namespace orv_api::remote
