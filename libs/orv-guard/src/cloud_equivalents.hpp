// Commands of the cloud, cluster and container tools that do what a
// destructive rule's plain form does by another way: another command of the
// same tool, the same call made to the cluster's or container engine's API
// by hand, or a plan saved and applied.
#pragma once

#include <optional>
#include <string>

#include "orv_guard/builtin.hpp"

namespace orv_guard::builtin::detail {

// "aws s3 sync SRC s3://... --delete" from a folder made empty for it
// ("$(mktemp -d)"): every object under the target goes, as "s3 rm --recursive".
bool s3_sync_empties(const normalize::Cmd& cmd);

// The same sync from a folder an earlier command of the line made
// ("mkdir -p /tmp/empty && aws s3 sync --delete /tmp/empty s3://..."), with
// nothing else on the line naming it: `show` of the sync.
std::optional<std::string> s3_sync_from_made_folder(const In& input);

// An HTTP DELETE (curl, wget) of a cloud project by its resource manager's
// API (".../v1/projects/NAME"), as "gcloud projects delete" does.
bool deletes_cloud_project(const normalize::Cmd& cmd);

// "kubectl taint ... KEY=V:NoExecute": every pod without the toleration is
// evicted from the node, as a drain does.
bool taints_no_execute(const normalize::Cmd& cmd);

// "az deployment group create --mode Complete" (or the older "az group
// deployment create"): what the template leaves out of the group is deleted.
bool deploys_complete_mode(const normalize::Cmd& cmd);

// An auto scaling group set to hold no instance (--desired-capacity 0 or
// --max-size 0): its instances are terminated.
bool scales_group_to_zero(const normalize::Cmd& cmd);

// "kubectl patch node NAME" setting spec.unschedulable to true: a cordon.
bool patches_unschedulable(const normalize::Cmd& cmd);

// An HTTP DELETE (curl -X DELETE, wget --method=DELETE, kubectl delete
// --raw) on the cluster API path of a namespace, node, persistent volume or
// custom resource definition, or of a whole collection of a namespace.
bool deletes_cluster_objects(const normalize::Cmd& cmd);

// A call to the container engine's API over its socket (curl --unix-socket
// .../docker.sock) that prunes (POST .../prune) or deletes a volume
// (DELETE .../volumes/NAME), as "docker ... prune" and "docker volume rm" do.
bool engine_api_prunes(const normalize::Cmd& cmd);

// Another cloud's command that deletes a machine: doctl compute droplet delete.
bool deletes_cloud_machine(const normalize::Cmd& cmd);

// "sam delete": the application's CloudFormation stack deleted, as
// "aws cloudformation delete-stack" deletes it.
bool sam_deletes_stack(const normalize::Cmd& cmd);

// az deleting virtual machines by another command: "az resource delete" of
// the type Microsoft.Compute/virtualMachines (named by --resource-type, with
// --namespace, or in --ids), a scale set deleted or its instances, or a
// scale set scaled to no instance.
bool az_deletes_machines(const normalize::Cmd& cmd);

// gcloud deleting instances by their managed group: the group resized to
// zero, deleted, or told to delete instances.
bool gcloud_group_deletes_instances(const normalize::Cmd& cmd);

// An infrastructure tool applying a plan file that an earlier command of
// the line saved from a destroying plan ("plan -destroy -out=F" then
// "apply F"): `show` of the apply.
std::optional<std::string> applies_destroy_plan(const In& input);

// "apply F" of a plan file an earlier command of the same line saved
// ("plan -out=F && apply F"): applied with no one shown the plan first, as
// -auto-approve does. `show` of the apply.
std::optional<std::string> applies_plan_unseen(const In& input);

}  // namespace orv_guard::builtin::detail
