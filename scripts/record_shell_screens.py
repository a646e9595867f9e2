#!/usr/bin/env python3
"""Records what a terminal receives from real bash and zsh, mostly under tmux.

Each scenario starts a private tmux server with one shell, attaches a client to
a pseudo-terminal of 80x24 and types keys into it one by one, as the terminal
view would. Everything the client prints and every key typed is kept in order;
the input gate's tests replay these streams into a headless emulator. The
Enter that ends the line is recorded as a key but not sent.

Usage: scripts/record_shell_screens.py [output folder]
(default frontend/src/guard/recordings). Needs bash, zsh and tmux.
"""
import fcntl
import json
import os
import pty
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time

COLS, ROWS = 80, 24
QUIET_S = 0.15
MAX_WAIT_S = 5.0

# tmux hands the shell's OSC 133 marks on only inside its passthrough wrapping.
BASH_OSC133 = r"""PS1='\[\ePtmux;\e\e]133;A\a\e\\\]\u@box:\w\$ \[\ePtmux;\e\e]133;B\a\e\\\]'
PS0='\[\ePtmux;\e\e]133;C\a\e\\\]'
"""

BASH_PLAIN = r"""PS1='\u@box:\w\$ '
"""

ZSH_RPROMPT = r"""PROMPT='%n@box %~ %# '
RPROMPT='[main 12:34]'
ZLE_RPROMPT_INDENT=1
"""

# A suggestion shown as zsh-autosuggestions does: the rest of a remembered
# line after the cursor, highlighted grey through region_highlight.
ZSH_SUGGEST = r"""PROMPT='%n@box %~ %# '
_suggest() {
  local want='rm -rf /var/tmp/cache'
  POSTDISPLAY=''
  region_highlight=()
  if [[ -n $BUFFER && $want == $BUFFER* && $want != $BUFFER ]]; then
    POSTDISPLAY=${want#$BUFFER}
    region_highlight=("${#BUFFER} $(( ${#BUFFER} + ${#POSTDISPLAY} )) fg=8")
  fi
}
zle -N zle-line-pre-redraw _suggest
"""

BASH_OSC133_DIRECT = r"""PS1='\[\e]133;A\a\]\u@box:\w\$ \[\e]133;B\a\]'
PS0='\[\e]133;C\a\]'
"""

# Name: shell, its start-up file, the lines typed, and how it runs: "tmux"
# keeps tmux to the normal screen, "tmux-alt" leaves tmux its default (the
# terminal's alternate screen), "direct" runs the shell without tmux.
SCENARIOS = {
    "bash_osc133": ("bash", BASH_OSC133, ["rm -rf /tmp/build"], "tmux"),
    "bash_osc133_direct": ("bash", BASH_OSC133_DIRECT, ["rm -rf /tmp/build"], "direct"),
    "bash_wrapped": ("bash", BASH_PLAIN, ["echo " + "abcdefghij" * 9 + " && rm -rf /srv/data"], "tmux"),
    "bash_wide": ("bash", BASH_PLAIN, ["echo " + "가나다라마바사아자차" * 4 + "카 ; rm -rf /srv"], "tmux"),
    "zsh_rprompt": ("zsh", ZSH_RPROMPT, ["rm -rf /srv/www"], "tmux"),
    "zsh_suggest": ("zsh", ZSH_SUGGEST, ["rm -rf"], "tmux"),
    "bash_less": ("bash", BASH_PLAIN, ["less /etc/passwd\r", "/root"], "tmux-alt"),
}


def read_quiet(fd, events):
    """Reads what the client prints until it has been quiet for a while."""
    deadline = time.monotonic() + MAX_WAIT_S
    last = time.monotonic()
    chunks = []
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.02)
        if ready:
            try:
                data = os.read(fd, 65536)
            except OSError:
                break
            if not data:
                break
            chunks.append(data)
            last = time.monotonic()
        elif time.monotonic() - last >= QUIET_S:
            break
    if chunks:
        events.append({"out": b"".join(chunks).decode("utf-8", "replace")})


def record(name, shell, rc, lines, mode, out_dir):
    work = tempfile.mkdtemp(prefix="guard-rec-")
    try:
        env = {
            "PATH": "/usr/bin:/bin", "HOME": work, "TERM": "xterm-256color", "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8", "USER": "user", "LOGNAME": "user", "TMUX_TMPDIR": work,
        }
        if shell == "bash":
            with open(os.path.join(work, "rc"), "w") as f:
                f.write(rc)
            cmd = f"bash --noprofile --rcfile {work}/rc -i"
        else:
            with open(os.path.join(work, ".zshrc"), "w") as f:
                f.write(rc)
            env["ZDOTDIR"] = work
            cmd = "zsh -i"
        conf = os.path.join(work, "tmux.conf")
        with open(conf, "w") as f:
            f.write("set -g status off\nset -g default-terminal tmux-256color\nset -sg escape-time 0\n")
            f.write("set -g allow-passthrough on\n")
            if mode == "tmux":
                f.write("set -ga terminal-overrides ',*:smcup@:rmcup@'\n")
        sock = ["tmux", "-L", f"rec-{os.getpid()}", "-f", conf]
        if mode != "direct":
            subprocess.run(sock + ["new-session", "-d", "-c", "/", "-x", str(COLS), "-y", str(ROWS), cmd], env=env, check=True)
        pid, fd = pty.fork()
        if pid == 0:
            if mode == "direct":
                os.chdir("/")
                os.execvpe(cmd.split()[0], cmd.split(), env)
            os.execvpe("tmux", sock + ["attach"], env)
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
        events = []
        read_quiet(fd, events)
        # The first prompt came before the client was there, so tmux passed
        # none of its marks on: an empty line draws one live.
        lines = ["\r"] + lines
        for text in lines:
            for key in text:
                events.append({"key": key})
                os.write(fd, key.encode())
                read_quiet(fd, events)
        events.append({"key": "\r"})
        if mode == "direct":
            os.kill(pid, 9)
        else:
            subprocess.run(sock + ["kill-server"], env=env)
        os.waitpid(pid, 0)
        with open(os.path.join(out_dir, f"{name}.json"), "w") as f:
            json.dump({"cols": COLS, "rows": ROWS, "shell": shell, "events": events}, f, ensure_ascii=False, indent=0)
            f.write("\n")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "frontend", "src", "guard", "recordings")
    os.makedirs(out_dir, exist_ok=True)
    for name, (shell, rc, lines, mode) in SCENARIOS.items():
        record(name, shell, rc, lines, mode, out_dir)
        print(f"recorded {name}")


if __name__ == "__main__":
    main()
