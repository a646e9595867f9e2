#include "orv_store/uuid.hpp"

#include <uuid/uuid.h>

namespace orv_store::uuid {

std::string new_v4() {
  uuid_t raw;
  uuid_generate_random(raw);
  char text[37];
  uuid_unparse_lower(raw, text);
  return std::string(text, 36);
}

}  // namespace orv_store::uuid
