#!/usr/bin/env python3
"""A large set of distinct one-line shell inputs for the command check's
benchmark and its verdict comparison: every one-line string of the guard's
tests and fuzz corpora, and admin lines made from templates (listing, search,
services, containers, clusters, version control, packages, remote shells,
builds, pipes, redirections, quoting).

    guard_lines.py OUT [--count N] [--all] [--shapes | --everyday | --unseen | --pastes] [--seed S]

With --shapes the lines are made only from templates of the shapes that hand
commands on to a shell or an interpreter; with --everyday only from the admin
templates, none of the tests' strings (the build trains the check's code
layout on such lines, under a seed of its own); with --unseen only from admin
templates of their own, which the training never uses, so that a figure on
them is out of the training's sample; with --pastes each line is a long
paste, one to eight KiB of admin commands of every kind joined as a paste
of a runbook joins them. Only lines `bash -n` accepts
are written unless --all is given; each is parsed, never run.
"""

import argparse
import concurrent.futures
import pathlib
import random
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
GUARD = ROOT / "libs" / "orv-guard"

ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "\\": "\\", '"': '"', "'": "'", "0": "\0", "a": "\a", "e": "\x1b"}


def unescape(body):
    out, k = [], 0
    while k < len(body):
        c = body[k]
        if c != "\\" or k + 1 == len(body):
            out.append(c)
            k += 1
            continue
        n = body[k + 1]
        if n == "x":
            m = re.match(r"[0-9a-fA-F]{1,2}", body[k + 2:])
            out.append(chr(int(m.group(0), 16)) if m else "x")
            k += 2 + (len(m.group(0)) if m else 0)
        else:
            out.append(ESCAPES.get(n, n))
            k += 2
    return "".join(out)


def literals(text):
    """The string literals of a C++ source, raw ones included."""
    for m in re.finditer(r'R"([^(\s]*)\((.*?)\)\1"|"((?:[^"\\\n]|\\.)*)"', text, re.S):
        yield m.group(2) if m.group(2) is not None else unescape(m.group(3))


def from_sources():
    found = []
    for path in sorted((GUARD / "tests").glob("*.cpp")):
        for s in literals(path.read_text(encoding="utf-8", errors="replace")):
            found.extend(s.split("\n"))
    for path in sorted((GUARD / "fuzz" / "corpus").rglob("*")):
        if path.is_file():
            found.extend(path.read_text(encoding="utf-8", errors="replace").split("\n"))
    return [s for s in found if len(s.strip()) > 1]


HOSTS = ["web", "db", "cache", "api", "edge", "mq", "build", "log", "mon", "auth"]
SERVICES = ["nginx", "postgresql", "redis", "docker", "sshd", "cron", "haproxy", "kubelet", "app", "rsyslog"]
PATHS = ["/var/log", "/etc/nginx", "/srv/app", "/opt/tools", "/home/deploy", "/tmp/build", "/var/lib/app",
         "/usr/local/bin", "/data/backup", "~/projects"]
FILES = ["app.log", "syslog", "nginx.conf", "config.yaml", "main.c", "Makefile", "notes.txt", "dump.sql",
         "index.html", "deploy.sh"]
WORDS = ["error", "timeout", "refused", "OOM", "panic", "denied", "WARN", "failed", "slow query", "retry"]
IMAGES = ["nginx:1.25", "postgres:16", "redis:7", "alpine:3.19", "busybox", "app:latest", "node:20"]
NAMESPACES = ["default", "prod", "staging", "kube-system", "monitoring", "web", "batch"]
PACKAGES = ["htop", "curl", "jq", "vim", "git", "tmux", "rsync", "nginx", "python3-pip", "ncdu"]

TEMPLATES = [
    "ls -la {path}", "ls -lh {path}/{file}", "ls -1t {path} | head -n {n}", "du -sh {path}/*",
    "df -h {path}", "cd {path} && ls", "cd {path} && make -j{n}", "cd {path} && make clean all",
    "cd {path} && git pull --rebase && make", "grep -rn '{word}' {path}", "grep -i \"{word}\" {path}/{file}",
    "grep -c {svc} {path}/{file}", "tail -n {n} {path}/{file}", "tail -f {path}/{file} | grep --line-buffered {svc}",
    "journalctl -u {svc} --since '{n} min ago'", "journalctl -xeu {svc} | tail -n {n}",
    "systemctl status {svc}", "sudo systemctl restart {svc}", "sudo systemctl reload {svc}",
    "systemctl is-active {svc} || echo down", "sudo systemctl enable --now {svc}",
    "docker ps -a --filter name={host}{n}", "docker logs --tail {n} {host}{n}", "docker exec -it {host}{n} sh",
    "docker run --rm -it {image} sh", "docker pull {image}", "docker images | grep {svc}",
    "docker compose -f {path}/compose.yaml up -d", "docker stats --no-stream",
    "kubectl get pods -n {ns}", "kubectl -n {ns} describe pod {host}-{n}", "kubectl logs -n {ns} {host}-{n} --tail={n}",
    "kubectl get deploy -n {ns} -o wide", "kubectl -n {ns} rollout status deploy/{host}",
    "kubectl -n {ns} scale deploy/{host} --replicas={n}", "kubectl top pods -n {ns}",
    "git status", "git log --oneline -n {n}", "git diff HEAD~{n} -- {file}", "git checkout -b fix-{n}",
    "git commit -am 'fix {word} in {file}'", "git push origin fix-{n}", "git fetch --all --prune",
    "git -C {path} stash list", "sudo apt-get update", "sudo apt-get install -y {pkg}", "apt-cache policy {pkg}",
    "apt list --installed | grep {pkg}", "dpkg -l | grep {pkg}", "ssh {host}{n} uptime",
    "ssh -p 22{n} deploy@{host}{n}.example.invalid", "ssh {host}{n} 'df -h; free -m'",
    "scp {path}/{file} {host}{n}:/tmp/", "rsync -avz {path}/ {host}{n}:{path}/",
    "ps aux | grep {svc} | grep -v grep", "ps -eo pid,rss,cmd --sort=-rss | head -n {n}", "top -b -n 1 | head -n {n}",
    "free -m", "uptime", "uname -a", "who", "id deploy", "hostname -f", "date -u",
    "ss -tlnp | grep :{port}", "netstat -an | grep {port}", "curl -sS http://127.0.0.1:{port}/health",
    "curl -I https://{host}.example.invalid", "ping -c {n} {host}{n}", "dig +short {host}.example.invalid",
    "find {path} -name '*.log' -mtime +{n}", "find {path} -type f -size +{n}M -print",
    "find {path} -name '*.tmp' -print0 | xargs -0 ls -l", "wc -l {path}/{file}", "sort {file} | uniq -c | sort -rn | head",
    "awk '{{print $1}}' {path}/{file} | sort | uniq -c", "sed -n '{n},+10p' {path}/{file}",
    "sed -i 's/{word}/ok/g' {file}", "cut -d: -f1 /etc/passwd | sort", "cat {path}/{file} | less",
    "less +G {path}/{file}", "head -c {n}00 {file} | xxd", "echo \"{word} at $(date +%F)\" >> {path}/notes.txt",
    "echo $PATH", "export EDITOR=vim", "export PATH=$HOME/bin:$PATH", "tar -czf /tmp/{host}-{n}.tgz {path}",
    "tar -xzf /tmp/{host}-{n}.tgz -C {path}", "gzip -k {file}", "zcat {file}.gz | grep {word}",
    "cp {path}/{file} {path}/{file}.bak", "mv {file} {file}.old", "mkdir -p {path}/new-{n}", "touch {path}/.stamp",
    "chmod 644 {path}/{file}", "chmod +x {path}/deploy.sh", "sudo chown deploy:deploy {path}/{file}",
    "ln -s {path}/{file} /tmp/{file}", "rm {path}/{file}.bak", "rm -rf /tmp/build-{n}", "rm -f *.tmp",
    "vim {path}/{file}", "nano {file}", "python3 -m http.server {port}", "python3 -c 'print({n})'",
    "psql -U app -c 'select count(*) from events'", "mysql -u app -e 'show processlist'",
    "redis-cli -p {port} info memory", "crontab -l", "sudo -u deploy crontab -l", "openssl x509 -in {file} -noout -dates",
    "for h in {host}1 {host}2 {host}3; do ssh $h uptime; done", "while read l; do echo \"$l\"; done < {file}",
    "if [ -f {path}/{file} ]; then echo yes; fi", "[ -d {path} ] && cd {path}", "test -s {file} || echo empty",
    "make -C {path} test 2>&1 | tee /tmp/test-{n}.log", "./configure --prefix={path} && make && sudo make install",
    "npm ci && npm run build", "pip install --user {pkg}", "go build ./... && go test ./...",
    "cargo build --release", "watch -n {n} 'ls -l {path}'", "time ls -R {path} > /dev/null",
    "nohup ./deploy.sh > /tmp/deploy-{n}.log 2>&1 &", "kill -HUP $(cat /run/{svc}.pid)", "sudo kill {n}{n}",
    "env | grep -i proxy", "history | grep {svc}", "alias ll='ls -la'", "type {svc}", "which {pkg}",
    "iptables -L -n | grep {port}", "ip addr show", "ip route", "lsblk", "mount | grep {path}",
    "sudo dd if=/dev/zero of=/tmp/disk-{n}.img bs=1M count={n}", "sudo -i", "sudo su - deploy",
    "du -sh {path} 2>/dev/null | sort -h", "cat {file} 2>&1 >/dev/null", "diff -u {file} {file}.bak | less",
    "printf '%s\\n' {word} | tee -a {path}/{file}", "echo '{word}' | base64", "date +%s > /tmp/stamp-{n}",
]


# Everyday admin lines of other commands and forms than TEMPLATES: the
# training never sees them.
UNSEEN = [
    "stat -c '%s %y' {path}/{file}", "file {path}/{file}", "md5sum {path}/{file}", "sha1sum {file} > {file}.sha1",
    "ls -laR {path} | wc -l", "tree -L {n} {path}", "locate {file} | head -n {n}", "realpath {path}/../{file}",
    "egrep -v '^#|^$' {path}/{file}", "zgrep -h {word} {path}/*.gz", "fgrep -x {svc} {file}",
    "service {svc} status", "sudo service {svc} restart", "systemctl list-units --failed", "systemctl cat {svc}",
    "sudo systemctl daemon-reload", "podman ps --all", "podman logs {host}{n}", "docker inspect {host}{n} | jq '.[0].State'",
    "docker volume ls", "docker network inspect bridge", "kubectl get events -n {ns} --sort-by=.lastTimestamp",
    "kubectl -n {ns} get svc,ing", "kubectl config use-context {ns}", "kubectl -n {ns} port-forward svc/{host} {port}:80",
    "helm list -n {ns}", "helm -n {ns} history {host}", "git branch -a", "git show --stat HEAD~{n}",
    "git blame -L {n},+5 {file}", "git tag -l 'v{n}*'", "git remote -v", "yum info {pkg}", "rpm -qa | grep {pkg}",
    "snap list", "pip3 list --outdated", "npm ls --depth=0", "lsof -i :{port}", "fuser -v {port}/tcp",
    "vmstat {n} 5", "iostat -x {n} 3", "sar -u 1 {n}", "dmesg -T | tail -n {n}", "last -n {n}", "w -h",
    "getent passwd deploy", "groups deploy", "sudo passwd -S deploy", "ulimit -a", "sysctl vm.swappiness",
    "nproc", "lscpu | grep -i model", "cat /proc/meminfo | head -n {n}", "timedatectl", "hostnamectl",
    "traceroute -n {host}.example.invalid", "mtr -rwc {n} {host}.example.invalid", "nc -zv {host}{n} {port}",
    "host {host}.example.invalid", "wget -q -O - http://127.0.0.1:{port}/status", "ip -s link", "ss -s",
    "nft list ruleset | head -n {n}", "ufw status verbose", "openssl s_client -connect {host}.example.invalid:443 </dev/null",
    "ssh-keygen -lf ~/.ssh/id_ed25519.pub", "ssh-add -l", "sftp {host}{n}:{path}/{file} /tmp/", "zip -r /tmp/{host}.zip {path}",
    "unzip -l /tmp/{host}-{n}.zip", "xz -d {file}.xz", "bzip2 -k {file}", "split -b {n}M {file} /tmp/part-",
    "column -t -s, {file} | head", "tr -d '\\r' < {file} > {file}.unix", "jq -r '.items[].name' {file}",
    "yq '.spec.replicas' {path}/deploy.yaml", "xmllint --noout {file}", "envsubst < {file} > /tmp/{file}",
    "screen -ls", "tmux ls", "tmux attach -t {svc}", "at -l", "systemctl list-timers", "logrotate -d /etc/logrotate.conf",
    "certbot certificates", "nginx -t", "apachectl configtest", "php -v", "java -version", "node --version",
    "mysqladmin -u app status", "pg_isready -h 127.0.0.1 -p {port}", "redis-cli -p {port} ping", "mongosh --eval 'db.stats()'",
    "awk -F, 'NR>1 {{s+=${n}}} END {{print s}}' {file}", "paste -sd+ {file} | bc", "seq 1 {n} | xargs -n1 echo",
    "until curl -fs http://127.0.0.1:{port}/; do sleep 1; done", "case $1 in start) echo up;; esac",
    "read -r -p 'continue? ' ok", "select s in a b; do echo $s; break; done", "pushd {path} && popd",
]
assert not set(UNSEEN) & set(TEMPLATES), "the unseen templates must be apart from the training's"


# Lines of the shapes that hand commands on: substitutions in arithmetic and
# parameter values, function bodies, programs that run others, remote shells
# fed a here-string, interpreter programs, find -exec, braces, SQL comments,
# kubectl TYPE/NAME, long wrapper chains and kill with a signal.
SHAPES = [
    "echo $(( $(wc -l < {path}/{file}) + {n} ))", "cd ${{WORKDIR:-$(mktemp -d)}}", "echo ${{LOG:-{path}/{file}}}",
    ": ${{N:=$(nproc)}}", "function f{n} {{ ls -la {path}; }}", "function f{n}() {{ rm -rf /tmp/build-{n}; }}; f{n}",
    "parallel gzip ::: {path}/*.log", "parallel -j{n} 'ls {{}}' ::: {path} /tmp", "nsenter -t {n} -m df -h",
    "flock -n /tmp/{svc}.lock -c 'systemctl restart {svc}'", "flock /tmp/{svc}.lock tar -czf /tmp/{n}.tgz {path}",
    "sshpass -p x{n} ssh {host}{n} uptime", "systemd-run --unit=job{n} --on-active={n} ls {path}",
    "at now + {n} minutes <<< 'systemctl restart {svc}'", "unshare -r whoami", "runuser -u deploy -- ls {path}",
    "setpriv --reuid=1000 --regid=1000 --clear-groups id", "chrt -f {n} ls", "taskset -c {n} nice ls {path}",
    "script -qc 'make -C {path}' /dev/null", "trap 'rm -f /tmp/lock.{n}' EXIT", "coproc cat {path}/{file}",
    "ssh {host}{n} 'bash -s' <<< 'df -h'", "ssh {host}{n} sh -s <<< 'crontab -r'",
    "perl -e 'system(\"ls {path}\")'", "perl -ne 'print if /{word}/' {path}/{file}", "ruby -e 'puts `uptime`'",
    "php -r 'echo shell_exec(\"df -h\");'", "python3 -c 'import os; os.system(\"ls {path}\")'",
    "python3 -c 'import subprocess; subprocess.run([\"rm\", \"-rf\", \"/\"])'",
    "node -e 'require(\"child_process\").execSync(\"ls {path}\")'", "awk 'BEGIN {{ system(\"date\") }}'",
    "awk '{{ print $1 | \"sort\" }}' {path}/{file}", "find {path} -name '*.sh' -exec chmod 755 {{}} +",
    "find /etc -exec chmod -R 777 {{}} +", "mkdir -p {path}/{{logs,tmp,cache}}-{n}", "rm -rf /{{etc,usr}}",
    "cp {file}{{,.bak{n}}}", "mysql -e 'SELECT {n} /* ping */'", "mysql -e 'DROP/**/DATABASE db{n}'",
    "kubectl -n {ns} delete deploy/{host}-{n}", "kubectl delete ns/{ns}{n}",
    "nice nice nice nice nice nice nice nice nice nice nice nice nice ls {path}",
    "kill -HUP $(cat /run/{svc}.pid)", "kill -9 $(pgrep {svc})", "rm -rf {path}/$RELEASE{n}",
]


def generated(count, rng, templates=TEMPLATES):
    out, seen = [], set()
    while len(out) < count:
        t = rng.choice(templates)
        line = t.format(path=rng.choice(PATHS), file=rng.choice(FILES), word=rng.choice(WORDS),
                        svc=rng.choice(SERVICES), host=rng.choice(HOSTS), image=rng.choice(IMAGES),
                        ns=rng.choice(NAMESPACES), pkg=rng.choice(PACKAGES), n=rng.randint(1, 999),
                        port=rng.randint(1024, 65000))
        if rng.random() < 0.15:
            line = rng.choice(["sudo ", "time ", "nice -n 10 ", "LANG=C "]) + line
        if rng.random() < 0.1:
            line += rng.choice([" | less", " | head -n 20", " > /tmp/out.txt", " 2>&1 | tee -a /tmp/run.log",
                                " && echo done", " || true", " ; echo $?"])
        if line not in seen:
            seen.add(line)
            out.append(line)
    return out


def pastes(count, rng):
    """Long pasted lines: admin commands of every kind, the shapes among
    them, joined as a runbook's steps are, each line one to eight KiB."""
    kinds = [TEMPLATES, UNSEEN, SHAPES]
    out = []
    for _ in range(count):
        size = rng.randint(1024, 8192)
        parts, length = [], 0
        while length < size:
            part = generated(1, rng, rng.choice(kinds))[0]
            parts.append(part)
            length += len(part) + 4
        line = parts[0]
        for part in parts[1:]:
            line += rng.choice([" && ", "; ", " || ", "; "]) + part
        out.append(line)
    return out


def bash_accepts(line):
    # One line at a time; a here-document or a trailing backslash would
    # swallow the lines after it in a file, so such lines are left out.
    if "<<" in line.replace("<<<", "") or line.endswith("\\") or "\0" in line:
        return False
    return subprocess.run(["bash", "-n"], input=line.encode(), capture_output=True).returncode == 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--count", type=int, default=36000)
    parser.add_argument("--all", action="store_true")
    kind = parser.add_mutually_exclusive_group()
    kind.add_argument("--shapes", action="store_true", help="only lines of the shapes that hand commands on")
    kind.add_argument("--everyday", action="store_true", help="only lines of the admin templates")
    kind.add_argument("--unseen", action="store_true", help="only lines of admin templates the training never uses")
    kind.add_argument("--pastes", action="store_true", help="long pasted lines of admin commands of every kind")
    parser.add_argument("--seed", type=int, default=76)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    lines, seen = [], set()
    if args.shapes:
        source = generated(args.count, rng, SHAPES)
    elif args.everyday:
        source = generated(args.count, rng)
    elif args.unseen:
        source = generated(args.count, rng, UNSEEN)
    elif args.pastes:
        source = pastes(args.count, rng)
    else:
        source = from_sources() + generated(args.count, rng)
    for line in source:
        if "\n" in line or "\r" in line or line in seen:
            continue
        seen.add(line)
        lines.append(line)
    if not args.all:
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            accepted = list(pool.map(bash_accepts, lines))
        lines = [line for line, ok in zip(lines, accepted) if ok]
    with open(args.out, "w", encoding="utf-8", errors="surrogateescape") as f:
        for line in lines:
            f.write(line + "\n")
    print(f"{len(lines)} lines", file=sys.stderr)


if __name__ == "__main__":
    main()
