// Event arguments already written as JSON text. A long text (the transfer
// list: megabytes, up to ten times a second) is shared read-only with the
// sink until it has been written, so that its writer can fill the same
// buffer again afterwards.
#pragma once

#include <memory>
#include <string>

namespace orv_api {

using JsonText = std::shared_ptr<const std::string>;

}  // namespace orv_api
