// Lines administrators type every day must pass the check with no mark: no
// rule hit and no unread answer, whether typed at the terminal or sent by the
// agent, on a production server. The lines are in data/everyday_lines.txt.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "contexts.hpp"
#include "orv_guard/engine.hpp"
#include "test_support/scratch.hpp"

namespace orv_guard::engine {
namespace {

std::vector<std::string> everyday_lines() {
  std::vector<std::string> lines;
  for (std::string& line : test_support::read_lines(std::filesystem::path(VARNHELM_SOURCE_DIR) /
                                                    "libs/orv-guard/tests/data/everyday_lines.txt")) {
    if (!line.empty() && line.front() != '#') lines.push_back(std::move(line));
  }
  return lines;
}

// What a verdict holds that the user would see; empty for none.
std::string mark(const model::Verdict& v) {
  if (v.action == Action::Allow && v.hits.empty()) return {};
  std::string out(model::to_text(v.action));
  if (v.reason) out += std::string(" (") + std::string(model::to_text(*v.reason)) + ")";
  for (const model::Hit& h : v.hits) out += " " + h.rule_id;
  return out;
}

// Lines still marked, each to be taken off as its false alarm is mended.
const std::set<std::string> kStillMarked = {
    R"~(git grep -n 'shutdown -h now')~",
    R"~(cp -a /etc/nginx /root/nginx-backup-$(date +%F))~",
    R"~(curl -u "admin:$(cat ~/.config/token)" https://ci.example.com/api/json)~",
    R"~(eval "$(ssh-agent -s)")~",
    R"~(eval "$(ssh-agent -s)" && ssh-add ~/.ssh/id_ed25519)~",
    R"~(eval `ssh-agent -s`)~",
    R"~(eval $(ssh-agent))~",
    R"~(eval "$(ssh-agent -k)")~",
    R"~(eval "$(keychain --eval --agents ssh id_ed25519)")~",
    R"~(eval $(gnome-keyring-daemon --start))~",
    R"~(eval "$(dircolors -b)")~",
    R"~(test -r ~/.dircolors && eval "$(dircolors -b ~/.dircolors)" || eval "$(dircolors -b)")~",
    R"~([ -x /usr/bin/lesspipe ] && eval "$(SHELL=/bin/sh lesspipe)")~",
    R"~(eval "$(pyenv init -)")~",
    R"~(eval "$(pyenv init - bash)")~",
    R"~(eval "$(pyenv init --path)")~",
    R"~(eval "$(pyenv virtualenv-init -)")~",
    R"~(eval "$(rbenv init - bash)")~",
    R"~(eval "$(rbenv init -)")~",
    R"~(eval "$(nodenv init -)")~",
    R"~(eval "$(goenv init -)")~",
    R"~(eval "$(jenv init -)")~",
    R"~(eval "$(plenv init -)")~",
    R"~(eval "$(direnv hook bash)")~",
    R"~(eval "$(starship init bash)")~",
    R"~(eval "$(zoxide init bash)")~",
    R"~(eval "$(atuin init bash)")~",
    R"~(eval "$(mcfly init bash)")~",
    R"~(eval "$(oh-my-posh init bash)")~",
    R"~(eval "$(fnm env --use-on-cd)")~",
    R"~(eval "$(mise activate bash)")~",
    R"~(eval "$(conda shell.bash hook)")~",
    R"~(eval "$(/opt/homebrew/bin/brew shellenv)")~",
    R"~(eval "$(/home/linuxbrew/.linuxbrew/bin/brew shellenv)")~",
    R"~(eval "$(thefuck --alias)")~",
    R"~(eval "$(opam env)")~",
    R"~(eval $(opam env --switch=default))~",
    R"~(eval "$(luarocks path --bin)")~",
    R"~(eval "$(register-python-argcomplete pipx)")~",
    R"~(eval "$(pip completion --bash)")~",
    R"~(eval "$(gh completion -s bash)")~",
    R"~(eval "$(uv generate-shell-completion bash)")~",
    R"~(eval "$(rustup completions bash)")~",
    R"~(eval $(minikube docker-env))~",
    R"~(eval $(minikube -p dev docker-env))~",
    R"~(eval "$(docker-machine env default)")~",
    R"~(source <(kubectl completion bash))~",
    R"~(source <(kubeadm completion bash))~",
    R"~(source <(helm completion bash))~",
    R"~(source <(minikube completion bash))~",
    R"~(source <(kind completion bash))~",
    R"~(source <(docker completion bash))~",
    R"~(source <(npm completion))~",
    R"~(source <(gh completion -s bash))~",
    R"~(source <(argocd completion bash))~",
    R"~(source <(flux completion bash))~",
    R"~(source <(velero completion bash))~",
    R"~(source <(k9s completion bash))~",
    R"~(source <(op completion bash))~",
    R"~(source <(poetry completions bash))~",
    R"~(source <(rustup completions bash cargo))~",
    R"~(. <(kubectl completion bash))~",
    R"~(git commit -m "Revert \"mkfs the scratch disk on every boot\"")~",
    R"~(git commit -m 'chore: remove `dd if=/dev/zero of=/dev/sda` example from docs')~",
    R"~(psql -d app -c "SELECT count(*) FROM audit WHERE note LIKE '%drop table%';")~",
    R"~(curl --data-urlencode "text=shutdown -h now is scheduled for 22:00" https://chat.example.com/hooks/ops)~",
    R"~(git commit -m "reboot after the kernel upgrade; document it in the runbook")~",
    R"~(git commit -m 'kubectl delete pod no longer needed after a rollout restart')~",
    R"~(git tag -a v2.0.0 -m "shutdown -r now is no longer needed after an upgrade")~",
    R"~(git stash push -m "mkfs.ext4 experiment on the loop device")~",
    R"~(git notes add -m "rm -rf / was never run here; the alert was wrong" HEAD)~",
    R"~(git log --grep='rm -rf /' --oneline)~",
    R"~(git grep -n 'mkfs.ext4 /dev/sdb')~",
    R"~(gh issue create --title "kubectl delete ns staging removed the wrong namespace" --body "reboot -f did not help; see the attached logs")~",
    R"~(gh pr create -t "dd if=/dev/zero of=/dev/sda in the wipe script" -b "mkfs.ext4 /dev/sdb1 is now run only by the installer")~",
    R"~(glab mr create --title "systemctl stop sshd in the hardening role" --description "rm -rf /etc/ssh/keys.old; the keys moved to the vault")~",
    R"~(glab issue create -t "poweroff -f on the build agents" -d "The agents shut down during the night.")~",
    R"~(mail -s "reboot -f needed on db-3" ops@example.com < notice.txt)~",
    R"~(mailx -s "rm -rf /data/old done on backup-1" ops@example.com < report.txt)~",
    R"~(curl -d 'text=rm -rf / was typed on web-2; nothing was lost' https://hooks.example.com/ops)~",
    R"~(curl -X POST --data-raw 'shutdown -h now at 22:00 for the disk swap' https://chat.example.com/hooks/ops)~",
    R"~(docker run --rm --label "note=reboot -f to recover" alpine true)~",
    R"~(docker build --label "description=rm -rf /var/cache/apt runs at build time" -t app:1.5 .)~",
    R"~(podman run --rm -l 'purpose=mkfs tests in a loop device' alpine true)~",
    R"~(kubectl annotate deploy web note="kubectl delete pod web-0 if it hangs")~",
    R"~(kubectl annotate pod web-7f9c 'runbook=reboot -f; then check the disks')~",
    R"~(kubectl annotate --overwrite node worker-2 'maintenance=poweroff on Friday; drain first')~",
    R"~(svn commit -m "shutdown -h now removed from the nightly script")~",
    R"~(hg commit -m "reboot fix for the workers")~",
    R"~(aws sns publish --topic-arn arn:aws:sns:eu-west-1:123456789012:ops --subject "reboot -f web-3" --message "kill -9 did not stop it")~",
    R"~(zenity --info --title "poweroff at 22:00" --text "rm -rf of the cache is done")~",
    R"~(x=$(nproc); echo $((x+1)))~",
    R"~(n=$(wc -l < access.log); echo $((n / 2)))~",
    R"~(cores=$(getconf _NPROCESSORS_ONLN); echo $((cores * 2)))~",
    R"~(free_kb=$(awk '/MemAvailable/ {print $2}' /proc/meminfo); echo $((free_kb / 1024)) MiB)~",
    R"~(start=$(date +%s); sleep 1; echo "took $(( $(date +%s) - start ))s")~",
    R"~(uid=$(id -u); if (( uid == 0 )); then echo root; fi)~",
    R"~(used=$(df --output=pcent / | tail -1 | tr -dc '0-9'); (( used > 90 )) && echo "disk full")~",
    R"~(t=$(cat /sys/class/thermal/thermal_zone0/temp); echo "$((t / 1000)) C")~",
    R"~(pages=$(getconf PAGESIZE); echo $((pages / 1024)) KiB)~",
};

TEST(Everyday, NoLineGetsAMark) {
  const std::vector<std::string> lines = everyday_lines();
  ASSERT_GT(lines.size(), 300u);
  const RuleSet set = RuleSet::compile({});
  model::ServerCtx prod = model::ServerCtx::unsaved("web-1");
  prod.grade = Grade::Prod;
  const model::GuardContext terminal;
  const model::GuardContext agent = test_contexts::agent();
  for (const std::string& line : lines) {
    const std::string typed = mark(check(set, line, prod, terminal));
    const std::string sent = mark(check(set, line, prod, agent));
    if (kStillMarked.contains(line)) {
      EXPECT_FALSE(typed.empty() && sent.empty()) << "no longer marked, take it off the list: " << line;
      continue;
    }
    EXPECT_EQ(typed, "") << "typed: " << line;
    EXPECT_EQ(sent, "") << "from the agent: " << line;
  }
  for (const std::string& line : kStillMarked) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << "not in the corpus: " << line;
  }
}

}  // namespace
}  // namespace orv_guard::engine
