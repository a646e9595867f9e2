// Commands of the cloud and cluster tools that do what a destructive rule's
// plain form does by another way: another command of the same tool, the
// same call made to the cluster's API by hand, or a plan saved and applied.
#pragma once

#include <optional>
#include <string>

#include "orv_guard/builtin.hpp"

namespace orv_guard::builtin::detail {

// "aws s3 sync SRC s3://... --delete" from a folder made empty for it
// ("$(mktemp -d)"): every object under the target goes, as "s3 rm --recursive".
bool s3_sync_empties(const normalize::Cmd& cmd);

// An auto scaling group set to hold no instance (--desired-capacity 0 or
// --max-size 0): its instances are terminated.
bool scales_group_to_zero(const normalize::Cmd& cmd);

// "kubectl patch node NAME" setting spec.unschedulable to true: a cordon.
bool patches_unschedulable(const normalize::Cmd& cmd);

// An HTTP DELETE (curl -X DELETE, wget --method=DELETE) on the cluster API
// path of a namespace, node, persistent volume or custom resource
// definition, or of a whole collection of a namespace.
bool deletes_cluster_objects(const normalize::Cmd& cmd);

// Another cloud's command that deletes a machine: doctl compute droplet delete.
bool deletes_cloud_machine(const normalize::Cmd& cmd);

// An infrastructure tool applying a plan file that an earlier command of
// the line saved from a destroying plan ("plan -destroy -out=F" then
// "apply F"): `show` of the apply.
std::optional<std::string> applies_destroy_plan(const In& input);

}  // namespace orv_guard::builtin::detail
