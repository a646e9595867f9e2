/*
 * Joins the rules from detail::general_rules() and localtools::rules() with a table of display
 * metadata, giving one catalogue of built-in rules. The first call to all() builds it, and
 * lookups, definitions and hit texts then read that same constant vector. Names and messages are
 * rendered during the build for each language orv_i18n::languages() reports, so a later request is
 * normally a search and a string copy. A language outside that set is rendered on demand from the
 * stored message key. The id ties everything together: a rule whose id has no table row stops the
 * process.
 */
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "general.hpp"
#include "orv_guard/builtin.hpp"
#include "orv_guard/localtools.hpp"
#include "orv_i18n/message.hpp"

namespace orv_guard::builtin {
namespace {

// The views point at string literals, so rows own nothing and stay valid for the whole run. An
// empty program, server_tag or example means the rule has none.
struct Row {
  std::string_view id;
  std::string_view stem;
  std::string_view program;
  std::string_view server_tag;
  std::string_view example;
};

// The size is part of the type: too many rows fail to compile, while too few leave blank rows at
// the end. Ids must be unique, because row_of takes the first match, and a rule added to either
// source needs a row here too.
constexpr std::array<Row, 66> kRows = {{
    {"fs.rm-root", "fsRmRoot", "rm", "", ""},
    {"fs.rm-recursive-force", "fsRmRecursiveForce", "rm", "", ""},
    {"fs.mkfs", "fsMkfs", "mkfs*", "", ""},
    {"fs.dd-to-device", "fsDdToDevice", "dd", "", ""},
    {"fs.write-device", "fsWriteDevice", "", "", "> /dev/sd*"},
    {"fs.partition", "fsPartition", "fdisk", "", ""},
    {"fs.shred", "fsShred", "shred", "", ""},
    {"fs.chmod-root", "fsChmodRoot", "chmod", "", ""},
    {"fs.mv-root", "fsMvRoot", "mv", "", ""},
    {"fs.fork-bomb", "fsForkBomb", "", "", ":(){ :|:& };:"},
    {"sys.shutdown", "sysShutdown", "shutdown", "", ""},
    {"sys.reboot", "sysReboot", "reboot", "", ""},
    {"sys.kill-all", "sysKillAll", "kill", "", ""},
    {"sys.systemctl-stop", "sysSystemctlStop", "systemctl", "", ""},
    {"net.iptables-flush", "netIptablesFlush", "iptables", "", ""},
    {"net.interface-down", "netInterfaceDown", "ip", "", ""},
    {"net.ssh-config", "netSshConfig", "systemctl", "", ""},
    {"user.passwd-root", "userPasswdRoot", "passwd", "", ""},
    {"auth.sudoers", "authSudoers", "", "", "> /etc/sudoers"},
    {"sys.crontab-remove", "sysCrontabRemove", "crontab", "", ""},
    {"sys.date-set", "sysDateSet", "date", "", ""},
    {"pkg.remove-core", "pkgRemoveCore", "apt", "", ""},
    {"db.drop-database", "dbDropDatabase", "", "", "drop database|schema"},
    {"db.drop-table", "dbDropTable", "", "", "drop table|truncate table"},
    {"db.delete-no-where", "dbDeleteNoWhere", "", "", "delete from x;"},
    {"db.cli-flush", "dbCliFlush", "", "", "flushall|dropdatabase"},
    {"k8s.delete-ns", "k8sDeleteNs", "kubectl", "", ""},
    {"docker.prune", "dockerPrune", "docker", "", ""},
    {"cloud.terminate", "cloudTerminate", "aws", "", ""},
    {"git.force-push", "gitForcePush", "git", "", ""},
    {"exec.pipe-to-shell", "execPipeToShell", "sh", "", ""},
    {"exec.eval-decoded", "execEvalDecoded", "eval", "", ""},
    {"exec.find-delete", "execFindDelete", "find", "", ""},
    {"net-device.erase", "netDeviceErase", "", "network", "write erase"},
    {"win.remove-item", "winRemoveItem", "Remove-Item", "windows", ""},
    {"net-device.reload", "netDeviceReload", "", "network", "reload"},
    {"win.format", "winFormat", "Format-Volume", "windows", ""},
    {"win.restart", "winRestart", "Restart-Computer", "windows", ""},
    {"exec.script-name", "execScriptName", "cleanup.sh", "", ""},
    {"net.reverse-shell", "netReverseShell", "nc", "", ""},
    {"net.file-upload", "netFileUpload", "curl", "", ""},
    {"user.uid0", "userUid0", "useradd", "", ""},
    {"auth.authorized-keys", "authAuthorizedKeys", "tee", "", ""},
    {"sys.crontab-overwrite", "sysCrontabOverwrite", "crontab", "", ""},
    {"exec.nested-shell", "execNestedShell", "find", "", ""},
    {"git.reset-hard", "gitResetHard", "git", "", ""},
    {"local.tf-destroy", "localTfDestroy", "terraform", "", ""},
    {"local.tf-auto-approve", "localTfAutoApprove", "terraform", "", ""},
    {"local.tf-state-rm", "localTfStateRm", "terraform", "", ""},
    {"local.kubectl-delete", "localKubectlDelete", "kubectl", "", ""},
    {"local.kubectl-drain", "localKubectlDrain", "kubectl", "", ""},
    {"local.kubectl-scale-zero", "localKubectlScaleZero", "kubectl", "", ""},
    {"local.kubectl-cordon", "localKubectlCordon", "kubectl", "", ""},
    {"local.kubectl-replace-force", "localKubectlReplaceForce", "kubectl", "", ""},
    {"local.helm-uninstall", "localHelmUninstall", "helm", "", ""},
    {"local.helm-rollback", "localHelmRollback", "helm", "", ""},
    {"local.aws-ec2-terminate", "localAwsEc2Terminate", "aws", "", ""},
    {"local.aws-rds-delete", "localAwsRdsDelete", "aws", "", ""},
    {"local.aws-s3-rb", "localAwsS3Rb", "aws", "", ""},
    {"local.aws-s3-rm-recursive", "localAwsS3RmRecursive", "aws", "", ""},
    {"local.aws-cfn-delete-stack", "localAwsCfnDeleteStack", "aws", "", ""},
    {"local.az-group-delete", "localAzGroupDelete", "az", "", ""},
    {"local.az-vm-delete", "localAzVmDelete", "az", "", ""},
    {"local.gcloud-instances-delete", "localGcloudInstancesDelete", "gcloud", "", ""},
    {"local.gcloud-sql-delete", "localGcloudSqlDelete", "gcloud", "", ""},
    {"local.gcloud-project-delete", "localGcloudProjectDelete", "gcloud", "", ""},
}};

// Aborting makes a forgotten row show up on the first use of the catalogue instead of as a rule
// with blank texts. The length is passed to fprintf because a string_view need not end in a null
// byte.
const Row& row_of(std::string_view id) {
  for (const Row& row : kRows) {
    if (row.id == id) return row;
  }
  std::fprintf(stderr, "no metadata for built-in rule %.*s\n", static_cast<int>(id.size()), id.data());
  std::abort();
}

Builtin make(std::string id, model::Severity severity, bool raw, Predicate predicate, Programs fires_on,
             bool on_redirects, std::vector<std::string_view> redirect_needs, std::vector<std::string_view> needs,
             NameTest fires_on_name) {
  // The row must be looked up before id is moved into b below. The reference points into the
  // static table, so the move does not affect it.
  const Row& row = row_of(id);
  Builtin b;
  b.id = std::move(id);
  b.severity = severity;
  b.raw = raw;
  // The stem is the middle of both message keys: fs.rm-root has the stem fsRmRoot, which gives
  // be.guard.rule.fsRmRoot.name and be.guard.rule.fsRmRoot.message.
  b.name_key = "be.guard.rule." + std::string(row.stem) + ".name";
  b.message_key = "be.guard.rule." + std::string(row.stem) + ".message";
  b.program = std::string(row.program);
  // The tag stays unset when the column is empty, and defs() adds a server tag only when one is
  // present.
  if (!row.server_tag.empty()) b.server_tag = std::string(row.server_tag);
  b.example = std::string(row.example);
  b.predicate = std::move(predicate);
  b.fires_on = std::move(fires_on);
  b.on_redirects = on_redirects;
  b.redirect_needs = std::move(redirect_needs);
  b.needs = std::move(needs);
  b.fires_on_name = fires_on_name;
  // Reads b.id, since the parameter has been moved from by now. Only git.reset-hard gets the two
  // flags, which defs() turns into a disabled rule limited to the Prod grade.
  b.opt_in = b.prod_only = b.id == "git.reset-hard";
  // The catalogues are fixed while the program runs: the texts are rendered
  // once here, not for every hit.
  for (const std::string_view language : orv_i18n::languages()) {
    b.rendered.push_back(Rendered{std::string(language), orv_i18n::Msg(b.name_key).render_in(language),
                                  orv_i18n::Msg(b.message_key).render_in(language)});
  }
  return b;
}

// Runs inside the initialisation of the static in all(), so nothing called from here may call
// all() or find(): entering that initialisation again is undefined behaviour. General rules come
// first, and that order carries through to defs().
std::vector<Builtin> build() {
  std::vector<Builtin> out;
  for (auto& r : detail::general_rules()) {
    out.push_back(
        make(r.id, r.severity, r.raw, std::move(r.predicate), std::move(r.fires_on), r.on_redirects,
             std::move(r.redirect_needs), std::move(r.needs), r.fires_on_name));
  }
  for (auto& r : localtools::rules()) {
    // Local tool rules have no raw flag, redirect settings, needs or name test of their own, so
    // neutral values are passed. With raw false, defs() gives them the Command scope.
    out.push_back(
        make(r.id, r.severity, false, std::move(r.predicate), std::move(r.fires_on), false, {}, {}, nullptr));
  }
  return out;
}

// The pointer stays valid until static destruction, because the catalogue is never changed after
// it is built. An unknown id gives null.
const Builtin* find(std::string_view id) {
  for (const Builtin& b : all()) {
    if (b.id == id) return &b;
  }
  return nullptr;
}

// The match is exact, with no fallback from a regional tag to its base language: "en-GB" does not
// find "en". The result points into b.rendered and lives only as long as b does.
const Rendered* rendered_in(const Builtin& b, std::string_view language) {
  // Sizes first, then the bytes in place: asked twice for every hit shown.
  for (const Rendered& r : b.rendered) {
    if (r.language.size() == language.size() && std::memcmp(r.language.data(), language.data(), language.size()) == 0) {
      return &r;
    }
  }
  return nullptr;
}

}  // namespace

// Follows the language in force at the time of the call, so two calls can return different texts.
std::string Builtin::name() const {
  const std::string_view language = orv_i18n::language();
  if (const Rendered* r = rendered_in(*this, language)) return r->name;
  return orv_i18n::Msg(name_key).render_in(language);
}

std::string Builtin::message() const {
  const std::string_view language = orv_i18n::language();
  if (const Rendered* r = rendered_in(*this, language)) return r->message;
  return orv_i18n::Msg(message_key).render_in(language);
}

// Returns null when the current language was not rendered during the build. Unlike name() and
// message(), it has no fallback, so callers must check.
const Rendered* Builtin::rendered_now() const { return rendered_in(*this, orv_i18n::language()); }

// A function-local static is initialised once, on the first call, even when several threads arrive
// together. Callers can therefore keep pointers and references to its elements.
const std::vector<Builtin>& all() {
  static const std::vector<Builtin> catalogue = build();
  return catalogue;
}

// Describes the catalogue as plain rule definitions. The predicates are not carried over, and the
// texts are fixed in the language current during the call, so a language change needs a fresh
// call.
std::vector<rules::RuleDef> defs() {
  std::vector<rules::RuleDef> out;
  for (const Builtin& b : all()) {
    rules::RuleDef d;
    d.id = b.id;
    d.name = b.name();
    d.enabled = !b.opt_in;
    d.severity = b.severity;
    // An example takes priority over a program: db.drop-table becomes a Regex rule with the
    // pattern "drop table|truncate table", while fs.rm-root, which has no example, becomes a
    // Command rule for rm.
    if (!b.example.empty()) {
      d.mode = rules::RuleMode::Regex;
      d.pattern = b.example;
    } else {
      d.mode = rules::RuleMode::Command;
      d.program = b.program;
    }
    d.scope = b.raw ? rules::RuleScope::Raw : rules::RuleScope::Command;
    if (b.prod_only) d.grades = {model::Grade::Prod};
    if (b.server_tag) d.server_tags = {*b.server_tag};
    d.message = b.message();
    d.source = model::RuleSource::Builtin;
    out.push_back(std::move(d));
  }
  return out;
}

// An empty result means the id is unknown. A known id in a language that was not rendered in
// advance still gets a text, rendered from its key.
std::optional<std::string> name_in(std::string_view id, std::string_view language) {
  const Builtin* b = find(id);
  if (b == nullptr) return std::nullopt;
  if (const Rendered* r = rendered_in(*b, language)) return r->name;
  return orv_i18n::Msg(b->name_key).render_in(language);
}

std::optional<std::string> message_in(std::string_view id, std::string_view language) {
  const Builtin* b = find(id);
  if (b == nullptr) return std::nullopt;
  if (const Rendered* r = rendered_in(*b, language)) return r->message;
  return orv_i18n::Msg(b->message_key).render_in(language);
}

HitTexts text_in(const model::Hit& hit, std::string_view language) {
  // The source is checked first so that a rule from elsewhere that shares a built-in id keeps its
  // own texts.
  if (hit.source == model::RuleSource::Builtin) {
    auto name = name_in(hit.rule_id, language);
    auto message = message_in(hit.rule_id, language);
    // Both lookups use the same id, so they succeed or fail together and the two texts never come
    // from different places. A built-in id no longer in the catalogue falls through to the texts
    // stored in the hit, whatever language they are in.
    if (name && message) return HitTexts{std::move(*name), std::move(*message)};
  }
  return HitTexts{hit.name, hit.message};
}

}  // namespace orv_guard::builtin
