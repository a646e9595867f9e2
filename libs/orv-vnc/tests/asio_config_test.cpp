#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>

namespace asio_config {
bool aligned_alloc_with_asio_first();
}

namespace {

// A recycled allocation made by inlined Asio code in one file may be freed by
// another, so all must agree on aligned_alloc/free against operator new/delete.
TEST(AsioConfig, AlignedAllocationIsChosenAlikeWhicheverHeaderComesFirst) {
#if defined(ASIO_HAS_STD_ALIGNED_ALLOC)
  constexpr bool standard_header_first = true;
#else
  constexpr bool standard_header_first = false;
#endif
  EXPECT_EQ(asio_config::aligned_alloc_with_asio_first(), standard_header_first);
}

}  // namespace
