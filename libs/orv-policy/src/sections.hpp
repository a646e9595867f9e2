// The readers of the eight area sections the document parser reads itself.
#pragma once

#include "orv_policy/model.hpp"

namespace orv_policy::sections {

model::PortabilityPolicy read_portability(const Json& s, Warnings& w);
model::ExternalPmPolicy read_external_pm(const Json& s, Warnings& w);
model::VaultPolicy read_vault(const Json& s, Warnings& w);
model::BatchPolicy read_batch(const Json& s, Warnings& w);
model::MonitorPolicy read_monitor(const Json& s, Warnings& w);
model::AuthPolicy read_auth(const Json& s, Warnings& w);
model::RemotePolicy read_remote(const Json& s, Warnings& w);
model::SerialPolicy read_serial(const Json& s, Warnings& w);

}  // namespace orv_policy::sections
