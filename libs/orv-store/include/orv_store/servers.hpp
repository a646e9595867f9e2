// The server catalogue: records and their accessors, the record validator and
// its section cleaners, and the store with its save, delete and move
// operations.
#pragma once

#include "orv_store/servers/desktop.hpp"
#include "orv_store/servers/records.hpp"
#include "orv_store/servers/store.hpp"
#include "orv_store/servers/validate.hpp"
