// The archive as the codec's in-memory source, for writers that stream it to
// a file rather than copy it into a string.
#pragma once

#include <zip.h>

#include <expected>
#include <memory>
#include <string_view>
#include <vector>

#include "orv_diag/archive.hpp"

namespace orv_diag::archive {

struct ZipSourceFree {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};
using ZipSource = std::unique_ptr<zip_source_t, ZipSourceFree>;

Error failure(std::string_view message);

// The contents must outlive the call.
std::expected<ZipSource, Error> build_source(const std::vector<Member>& members);

}  // namespace orv_diag::archive
