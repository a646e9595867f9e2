/*
 * Answers, from the words of already parsed commands, whether one of them destroys cloud, cluster
 * or container resources; it runs nothing and asks no service. The tests of a single Cmd check the
 * program first, then read operands by their place through positional() and options through
 * value_of() and has(). Those for HTTP calls take the method from http_method() and cut the URL
 * down to path segments. Those that take the whole In need proof from an earlier command of the
 * line, so they walk the commands in order and return the text of the one that does the harm. No
 * state is kept between calls, and the helpers' string views point into the Cmd's own arguments,
 * which must outlive them.
 */
#include "cloud_equivalents.hpp"

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "orv_core/ascii.hpp"

namespace orv_guard::builtin::detail {

namespace {

using normalize::Cmd;
using namespace std::string_view_literals;

// The words that are no option, an option's value with "=" held in it.
std::vector<std::string_view> positional(const Cmd& cmd) {
  // The words keep their order, so callers can test them by index. The separate value of an option
  // stays in too: "resize G --size 0" gives resize, G, 0.
  std::vector<std::string_view> out;
  for (const std::string& a : cmd.args) {
    // The size test comes first so that a[0] is not read from an empty word; it also keeps a lone
    // "-", which by custom names standard input or output, as an operand.
    if (a.size() <= 1 || a[0] != '-') out.emplace_back(a);
  }
  return out;
}

// The value of `option` ("--x v" or "--x=v"), if the command gives it.
std::optional<std::string_view> value_of(const Cmd& cmd, std::string_view option) {
  // The first match wins. An option that is the last word has no value and is passed over, while
  // "--x=" gives an empty value, which is not the same as nothing: zero() turns it down.
  for (std::size_t k = 0; k < cmd.args.size(); ++k) {
    const std::string_view a = cmd.args[k];
    if (a == option && k + 1 < cmd.args.size()) return cmd.args[k + 1];
    // Asking for "=" right after the name keeps a longer option that starts alike from matching:
    // "--size" does not take "--size-hint=3". The length test keeps that index within the word.
    if (a.size() > option.size() && a.starts_with(option) && a[option.size()] == '=') {
      return a.substr(option.size() + 1);
    }
  }
  return std::nullopt;
}

// True for "0" and "00", false for "10" and for an empty value. The text is not evaluated, so a
// value still written as "$N" is not zero.
bool zero(std::string_view v) { return !v.empty() && v.find_first_not_of('0') == std::string_view::npos; }

// Compares whole words, so a flag written with a value, as "--delete=x", is not found by
// "--delete".
bool has(const Cmd& cmd, std::string_view word) {
  return std::find(cmd.args.begin(), cmd.args.end(), word) != cmd.args.end();
}

// aws with `service` and `operation` as its first two positional words,
// past the global options' values.
bool aws_call(const Cmd& cmd, std::string_view service, std::string_view operation) {
  if (cmd.program != "aws" || cmd.dynamic_program) return false;
  // Global options whose value is the next word. Without this list "aws --region eu-west-1 s3
  // sync" would give "eu-west-1" as the service. The "--region=eu-west-1" form is one word, equals
  // no entry and needs no skip.
  static constexpr std::string_view kValued[] = {"--profile", "--region", "--output", "--endpoint-url", "--query",
                                                 "--color", "--ca-bundle", "--cli-read-timeout",
                                                 "--cli-connect-timeout"};
  std::vector<std::string_view> p;
  for (std::size_t k = 0; k < cmd.args.size() && p.size() < 2; ++k) {
    const std::string_view a = cmd.args[k];
    if (a.size() <= 1 || a[0] != '-') {
      p.push_back(a);
    } else if (std::find(std::begin(kValued), std::end(kValued), a) != std::end(kValued)) {
      // Steps onto the option's value, and the loop's own increment then steps past it.
      ++k;
    }
  }
  return p.size() == 2 && p[0] == service && p[1] == operation;
}

// A cluster API path, its query cut: "/api/v1/..." or "/apis/GROUP/VERSION/...",
// as the segments after the version.
std::optional<std::vector<std::string_view>> path_segments(std::string_view p) {
  // With no "?" or "#" the search gives npos, and substr then keeps the whole path.
  p = p.substr(0, p.find_first_of("?#"));
  std::vector<std::string_view> seg;
  // Starts at 1 to pass the leading slash. Empty pieces are dropped, so "/api/v1//nodes/" reads as
  // "/api/v1/nodes"; a trailing slash must not add a segment, since deletes_segments() decides by
  // how many there are.
  for (std::size_t at = 1; at <= p.size();) {
    const std::size_t end = std::min(p.find('/', at), p.size());
    if (end > at) seg.push_back(p.substr(at, end - at));
    at = end + 1;
  }
  // "/api/v1/namespaces/web" leaves {namespaces, web}. A bare "/api/v1" leaves an empty list
  // rather than nothing, which deletes_segments() has to turn down itself.
  if (seg.size() >= 2 && seg[0] == "api"sv) return std::vector(seg.begin() + 2, seg.end());
  if (seg.size() >= 3 && seg[0] == "apis"sv) {
    std::vector<std::string_view> rest(seg.begin() + 3, seg.end());
    // The group names custom resource definitions' kind apart.
    if (seg[1] == "apiextensions.k8s.io"sv && !rest.empty() && rest[0] == "customresourcedefinitions"sv) {
      // The new name is a literal, so the view stays valid after this function returns.
      // deletes_segments() looks for this same word, and the two must change together.
      rest[0] = "crd";
    }
    return rest;
  }
  return std::nullopt;
}

std::optional<std::vector<std::string_view>> api_segments(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  const std::size_t path = url.find('/', scheme + 3);
  if (path == std::string_view::npos) return std::nullopt;
  return path_segments(url.substr(path));
}

// Decides by the number of segments: {namespaces, web} is one namespace, {pods} a whole
// collection, {namespaces, web, pods} a collection within a namespace. {namespaces, web, pods, p1}
// is a single pod and is let pass.
bool deletes_segments(const std::optional<std::vector<std::string_view>>& seg) {
  if (!seg || seg->empty()) return false;
  const auto& s = *seg;
  // One cluster-wide object of the kinds whose loss takes much with it.
  if (s.size() == 2 &&
      (s[0] == "namespaces"sv || s[0] == "nodes"sv || s[0] == "persistentvolumes"sv || s[0] == "crd"sv)) {
    return true;
  }
  // A collection, cluster-wide or of a namespace: every object of its kind,
  // as "delete --all".
  return s.size() == 1 || (s.size() == 3 && s[0] == "namespaces"sv);
}

bool deletes_by_path(std::string_view url) { return deletes_segments(api_segments(url)); }

// kubectl's own client sending the DELETE: "delete --raw PATH".
bool raw_client_delete(const Cmd& cmd) {
  if (cmd.dynamic_program || (cmd.program != "kubectl" && cmd.program != "oc") || !has(cmd, "delete")) return false;
  for (std::size_t k = 0; k < cmd.args.size(); ++k) {
    const std::string_view a = cmd.args[k];
    std::optional<std::string_view> path;
    if (a == "--raw"sv && k + 1 < cmd.args.size()) path = cmd.args[k + 1];
    if (a.starts_with("--raw=")) path = a.substr(6);
    // Here the value is a bare path with no host, so it goes to path_segments() directly and not
    // through api_segments(). A path that does not match leaves the loop running for a later
    // --raw.
    if (path && path->starts_with('/') && deletes_segments(path_segments(*path))) return true;
  }
  return false;
}

}  // namespace

// Operands are told by place: s3, sync, source, target. With --dryrun the tool changes nothing, so
// that form is passed over.
bool s3_sync_empties(const Cmd& cmd) {
  if (!aws_call(cmd, "s3", "sync") || !has(cmd, "--delete") || has(cmd, "--dryrun")) return false;
  const std::vector<std::string_view> p = positional(cmd);
  if (p.size() < 4 || !p[3].starts_with("s3://")) return false;
  // The source is what a substitution prints, and that is a new folder.
  if (normalize::is_fixed(p[2])) return false;
  // all_of() holds for an empty list, hence the test before it. Each substitution of the command
  // must make a folder, as the list does not say which word one came from. A plain "mktemp" makes
  // a file and fails on the missing space and -d.
  return !cmd.subs.empty() && std::all_of(cmd.subs.begin(), cmd.subs.end(), [](const std::string& s) {
    const std::string_view t = orv_core::ascii::trim(s);
    return t.starts_with("mktemp ") && (t.find(" -d") != std::string_view::npos ||
                                        t.find(" --directory") != std::string_view::npos);
  });
}

std::optional<std::string> s3_sync_from_made_folder(const In& input) {
  const auto& cmds = input.analysis.cmds;
  for (std::size_t k = 0; k < cmds.size(); ++k) {
    const Cmd& sync = cmds[k];
    if (!aws_call(sync, "s3", "sync") || !has(sync, "--delete") || has(sync, "--dryrun")) continue;
    const std::vector<std::string_view> p = positional(sync);
    if (p.size() < 4 || !p[3].starts_with("s3://") || !normalize::is_fixed(p[2])) continue;
    // Trailing slashes are dropped here and from each compared word below, so "/tmp/empty/" and
    // "/tmp/empty" are one folder. The size test leaves "/" itself whole.
    std::string_view source = p[2];
    while (source.size() > 1 && source.ends_with('/')) source.remove_suffix(1);
    bool made = false;
    bool named_elsewhere = false;
    // Looks at commands on both sides of the sync, but the position counts: a mkdir after it does
    // not show that the folder was new when the sync ran.
    for (std::size_t j = 0; j < cmds.size(); ++j) {
      if (j == k) continue;
      for (const std::string& a : cmds[j].args) {
        std::string_view w = a;
        while (w.size() > 1 && w.ends_with('/')) w.remove_suffix(1);
        // The added slash keeps siblings apart: for "/tmp/empty", the word "/tmp/empty/a" counts
        // as naming it and "/tmp/empty2" does not.
        if (w != source && !w.starts_with(std::string(source) + "/")) continue;
        // A mkdir of a folder below the source goes to the other branch, because the source then
        // has something in it. So does any other command that names the source, as it may put
        // files there.
        if (j < k && cmds[j].program == "mkdir" && w == source) {
          made = true;
        } else {
          named_elsewhere = true;
        }
      }
    }
    if (made && !named_elsewhere) return show(sync);
  }
  return std::nullopt;
}

bool scales_group_to_zero(const Cmd& cmd) {
  if (!aws_call(cmd, "autoscaling", "update-auto-scaling-group") &&
      !aws_call(cmd, "autoscaling", "set-desired-capacity")) {
    return false;
  }
  const auto desired = value_of(cmd, "--desired-capacity");
  const auto most = value_of(cmd, "--max-size");
  // Either option alone is enough, since a maximum of zero leaves no room for an instance whatever
  // else is given.
  return (desired && zero(*desired)) || (most && zero(*most));
}

bool patches_unschedulable(const Cmd& cmd) {
  if (cmd.dynamic_program || (cmd.program != "kubectl" && cmd.program != "oc")) return false;
  const std::vector<std::string_view> p = positional(cmd);
  if (p.size() < 2 || p[0] != "patch"sv) return false;
  // Takes both "patch node n1" and "patch node/n1": the kind ends at the slash, or is the whole
  // word without one.
  const std::string_view kind = p[1].substr(0, p[1].find('/'));
  if (kind != "node"sv && kind != "nodes"sv && kind != "no"sv) return false;
  for (const std::string& a : cmd.args) {
    // Each mention in a word is tried, so one that is followed by something other than true does
    // not hide a later one. The 13 below is the length of "unschedulable".
    for (std::size_t at = a.find("unschedulable"); at != std::string::npos; at = a.find("unschedulable", at + 1)) {
      std::string_view rest = std::string_view(a).substr(at + 13);
      if (at > 0 && a[at - 1] == '/') {  // a JSON patch's path; its value follows
        // For {"path":"/spec/unschedulable","value":true} the text after the word still holds the
        // "value" key, so reading resumes past its five letters. A merge patch,
        // {"spec":{"unschedulable":true}}, skips this step.
        const std::size_t value = rest.find("value");
        if (value == std::string_view::npos) continue;
        rest = rest.substr(value + 5);
      }
      // Passes the quotes, blanks and colon between key and value, in JSON or YAML. A value of
      // false or null, which lifts the cordon, does not match.
      const std::size_t v = rest.find_first_not_of("\"' \t:");
      if (v != std::string_view::npos && rest.substr(v).starts_with("true")) return true;
    }
  }
  return false;
}

// The HTTP method curl or wget is told to use; nothing for another program.
std::optional<std::string_view> http_method(const Cmd& cmd) {
  std::optional<std::string_view> method;
  if (cmd.program == "curl") {
    method = value_of(cmd, "-X");
    if (!method) method = value_of(cmd, "--request");
    if (!method) {
      // curl also takes the method joined to the option, as "-XDELETE", which value_of() cannot
      // see because it wants a separate word or an "=".
      for (const std::string& a : cmd.args) {
        if (a.size() > 2 && a.starts_with("-X")) method = std::string_view(a).substr(2);
      }
    }
  } else if (cmd.program == "wget") {
    method = value_of(cmd, "--method");
  }
  return method;
}

bool http_delete(const Cmd& cmd) {
  if (cmd.dynamic_program) return false;
  const auto method = http_method(cmd);
  // The method is compared without regard to case, so "-X delete" counts too. A command that names
  // no method is no DELETE.
  return method && orv_core::ascii::iequal(*method, "delete");
}

bool deletes_cluster_objects(const Cmd& cmd) {
  if (raw_client_delete(cmd)) return true;
  return http_delete(cmd) &&
         std::any_of(cmd.args.begin(), cmd.args.end(), [](const std::string& a) { return deletes_by_path(a); });
}

bool engine_api_prunes(const Cmd& cmd) {
  if (cmd.program != "curl" || cmd.dynamic_program) return false;
  const auto socket = value_of(cmd, "--unix-socket");
  // Compared by ending, since the folder of the socket differs between setups, as in a rootless
  // one.
  if (!socket || (!socket->ends_with("docker.sock") && !socket->ends_with("podman.sock"))) return false;
  const auto method = http_method(cmd);
  const bool post = method && orv_core::ascii::iequal(*method, "post");
  const bool del = method && orv_core::ascii::iequal(*method, "delete");
  if (!post && !del) return false;
  return std::any_of(cmd.args.begin(), cmd.args.end(), [&](std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return false;
    // A URL with no slash after its host gives an empty path here, where substr() with npos would
    // throw.
    std::string_view path = url.substr(std::min(url.find('/', scheme + 3), url.size()));
    path = path.substr(0, path.find_first_of("?#"));
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    if (post) return path.ends_with("/prune");
    // ".../volumes/NAME", the API version before it or not.
    const std::size_t last = path.rfind('/');
    // For "/v1.43/volumes/data" the part before the last slash ends in "/volumes", so it matches.
    // For "/volumes" alone the last slash is at 0 and there is no name, so it does not.
    return last != std::string_view::npos && last > 0 && path.substr(0, last).ends_with("/volumes");
  });
}

bool deletes_cloud_project(const Cmd& cmd) {
  if (!http_delete(cmd)) return false;
  return std::any_of(cmd.args.begin(), cmd.args.end(), [](std::string_view url) {
    static constexpr std::string_view kHost = "cloudresourcemanager.googleapis.com/";
    const std::size_t host = url.find(kHost);
    // The scheme must stand before the host. With no "://" the search gives npos, which is greater
    // than any position, so such a word is turned down by the same test.
    if (host == std::string_view::npos || url.find("://") > host) return false;
    std::string_view path = url.substr(host + kHost.size());
    path = path.substr(0, path.find_first_of("?#"));
    // VERSION/projects/NAME, nothing below it.
    const std::size_t slash = path.find('/');
    if (slash == std::string_view::npos || !path.starts_with('v')) return false;
    std::string_view rest = path.substr(slash + 1);
    if (!rest.starts_with("projects/")) return false;
    rest.remove_prefix(9);
    while (rest.ends_with('/')) rest.remove_suffix(1);
    // "v1/projects/my-app" leaves "my-app" and matches. A slash still in the rest means something
    // below the project, and an empty rest means that no project is named.
    return !rest.empty() && rest.find('/') == std::string_view::npos;
  });
}

bool taints_no_execute(const Cmd& cmd) {
  if (cmd.dynamic_program || (cmd.program != "kubectl" && cmd.program != "oc")) return false;
  const std::vector<std::string_view> p = positional(cmd);
  // Of the taint effects, NoExecute is the one that evicts pods already running; NoSchedule and
  // PreferNoSchedule bear on new ones, so they are not looked for.
  if (p.empty() || p[0] != "taint"sv) return false;
  // "KEY:NoExecute-" takes the taint off.
  return std::any_of(p.begin(), p.end(), [](std::string_view a) { return a.ends_with(":NoExecute"); });
}

bool deploys_complete_mode(const Cmd& cmd) {
  if (cmd.program != "az" || cmd.dynamic_program) return false;
  const std::vector<std::string_view> p = positional(cmd);
  const bool deploys = (p.size() >= 3 && p[0] == "deployment"sv && p[1] == "group"sv &&
                        (p[2] == "create"sv || p[2] == "update"sv)) ||
                       (p.size() >= 3 && p[0] == "group"sv && p[1] == "deployment"sv && p[2] == "create"sv);
  if (!deploys) return false;
  // Shown what changes and asked first.
  if (has(cmd, "--confirm-with-what-if") || has(cmd, "-c") || has(cmd, "--what-if")) return false;
  // With no --mode the tool deploys incrementally, which leaves resources missing from the
  // template alone, so a missing value answers false.
  const auto mode = value_of(cmd, "--mode");
  return mode && orv_core::ascii::iequal(*mode, "complete");
}

bool deletes_cloud_machine(const Cmd& cmd) {
  if (cmd.dynamic_program) return false;
  // Each cloud's own tool, its words for a machine and for deleting one.
  struct Tool {
    std::string_view program;
    std::initializer_list<std::string_view> machine;
    std::initializer_list<std::string_view> deletes;
  };
  // Each row gives the leading words that name a machine, then the verbs that may follow them
  // directly.
  static const Tool kTools[] = {
      {"doctl", {"compute", "droplet"}, {"delete", "rm", "d"}},
      {"hcloud", {"server"}, {"delete"}},
      {"openstack", {"server"}, {"delete"}},
      {"linode-cli", {"linodes"}, {"delete", "rm"}},
      {"vultr-cli", {"instance"}, {"delete"}},
      {"scw", {"instance", "server"}, {"delete"}},
      {"oci", {"compute", "instance"}, {"terminate"}},
  };
  const std::vector<std::string_view> p = positional(cmd);
  for (const Tool& t : kTools) {
    // This length test guards the reads below: std::equal() takes as many words from p as the row
    // has, and the verb is the one after. The scw row needs three words.
    if (cmd.program != t.program || p.size() < t.machine.size() + 1) continue;
    if (!std::equal(t.machine.begin(), t.machine.end(), p.begin())) continue;
    const std::string_view verb = p[t.machine.size()];
    // The first row whose program and machine words match gives the answer, so a new verb belongs
    // in that row; a second row with the same words would not be reached.
    return std::find(t.deletes.begin(), t.deletes.end(), verb) != t.deletes.end();
  }
  return false;
}

bool sam_deletes_stack(const Cmd& cmd) {
  if (cmd.dynamic_program || cmd.program != "sam") return false;
  const std::vector<std::string_view> p = positional(cmd);
  return !p.empty() && p[0] == "delete"sv;
}

bool az_deletes_machines(const Cmd& cmd) {
  if (cmd.dynamic_program || cmd.program != "az") return false;
  const std::vector<std::string_view> p = positional(cmd);
  if (p.size() < 2) return false;
  // Deleting a set or its instances counts whatever the options; scaling counts just at a capacity
  // of zero.
  if (p[0] == "vmss"sv) {
    if (p[1] == "delete"sv || p[1] == "delete-instances"sv) return true;
    const auto capacity = value_of(cmd, "--new-capacity");
    return p[1] == "scale"sv && capacity && zero(*capacity);
  }
  if (p[0] != "resource"sv || p[1] != "delete"sv) return false;
  // Azure compares resource types and ids without regard to case, so a plain find() would miss
  // "microsoft.compute/virtualmachines". A text shorter than the word never enters the loop.
  const auto caseless_has = [](std::string_view text, std::string_view word) {
    for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
      if (orv_core::ascii::iequal(text.substr(at, word.size()), word)) return true;
    }
    return false;
  };
  // The type whole, or its namespace and its name given apart.
  const auto type = value_of(cmd, "--resource-type");
  const auto space = value_of(cmd, "--namespace");
  if (type && (orv_core::ascii::iequal(*type, "Microsoft.Compute/virtualMachines") ||
               (orv_core::ascii::iequal(*type, "virtualMachines") && space &&
                orv_core::ascii::iequal(*space, "Microsoft.Compute")))) {
    return true;
  }
  // --ids takes every word up to the next option.
  for (std::size_t k = 0; k < cmd.args.size(); ++k) {
    if (cmd.args[k] != "--ids" && !cmd.args[k].starts_with("--ids=")) continue;
    // For "--ids" reading starts at the next word; for "--ids=ID" it starts at this one, which
    // holds the first id. That word begins with a dash itself, so the stop at an option applies
    // from the word after it.
    for (std::size_t n = cmd.args[k] == "--ids" ? k + 1 : k; n < cmd.args.size(); ++n) {
      if (n > k && cmd.args[n].starts_with('-')) break;
      // The closing slash asks for a machine's name after the type, and it keeps
      // "virtualMachineScaleSets" from matching.
      if (caseless_has(cmd.args[n], "/providers/Microsoft.Compute/virtualMachines/")) return true;
    }
  }
  return false;
}

bool gcloud_group_deletes_instances(const Cmd& cmd) {
  if (cmd.dynamic_program || cmd.program != "gcloud") return false;
  std::vector<std::string_view> p = positional(cmd);
  // Drops the release track so that the indexes below hold for "gcloud beta compute ..." as for
  // "gcloud compute ...".
  if (!p.empty() && (p[0] == "alpha"sv || p[0] == "beta"sv)) p.erase(p.begin());
  if (p.size() < 4 || p[0] != "compute"sv || p[1] != "instance-groups"sv || p[2] != "managed"sv) return false;
  if (p[3] == "delete"sv || p[3] == "delete-instances"sv) return true;
  const auto size = value_of(cmd, "--size");
  return p[3] == "resize"sv && size && zero(*size);
}

namespace {

// An apply of a plan file that a plan earlier on the line saved;
// `destroying`: only of a plan made with -destroy.
std::optional<std::string> applies_saved_plan(const In& input, bool destroying) {
  // Filled as the commands are walked from left to right, so an apply matches just a plan that
  // comes before it.
  std::vector<std::string_view> saved;
  for (const Cmd& c : input.analysis.cmds) {
    if (c.dynamic_program || (c.program != "terraform" && c.program != "tofu" && c.program != "terragrunt")) {
      continue;
    }
    const std::vector<std::string_view> p = positional(c);
    if (p.empty()) continue;
    if (p[0] == "plan"sv && (!destroying || has(c, "-destroy") || has(c, "--destroy"))) {
      // The tools take their long options with one dash or two, so both spellings are read, as for
      // -destroy above.
      if (const auto out = value_of(c, "-out")) saved.push_back(*out);
      if (const auto out = value_of(c, "--out")) saved.push_back(*out);
    } else if (p[0] == "apply"sv && p.size() >= 2 &&
               std::find(saved.begin(), saved.end(), p.back()) != saved.end()) {
      return show(c);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> applies_destroy_plan(const In& input) { return applies_saved_plan(input, true); }

// Takes any saved plan, a destroying one included, so a line on which applies_destroy_plan()
// answers gets an answer here as well.
std::optional<std::string> applies_plan_unseen(const In& input) { return applies_saved_plan(input, false); }

}  // namespace orv_guard::builtin::detail
