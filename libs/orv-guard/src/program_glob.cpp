/*
 * Turns a path pattern into one concrete program path by trying it against fixed lists, without
 * looking at the disk. The pattern is split at its last slash: the folder part is matched against
 * the known folders, the rest against the watched names and then the everyday ones, all by the
 * same recursive matcher. One everyday match cancels the result, however many watched names
 * matched. What comes back joins the first matching folder and the first matching watched name, so
 * the order of the lists decides between several.
 */
#include "program_glob.hpp"

#include <array>
#include <vector>

namespace orv_guard::detail {

namespace {

using namespace std::string_view_literals;

constexpr std::array kFolders = {"/bin"sv, "/sbin"sv, "/usr/bin"sv, "/usr/sbin"sv, "/usr/local/bin"sv,
                                 "/usr/local/sbin"sv};

// The programs the rules watch.
constexpr std::array kWatched = {
    "rm"sv,       "rmdir"sv,    "dd"sv,        "shred"sv,    "truncate"sv,  "blkdiscard"sv, "mkfs"sv,
    "mkfs.ext4"sv, "mkfs.xfs"sv, "mkfs.btrfs"sv, "mkfs.vfat"sv, "mke2fs"sv,   "mkswap"sv,     "wipefs"sv,
    "fdisk"sv,    "sfdisk"sv,   "gdisk"sv,     "sgdisk"sv,   "cfdisk"sv,    "parted"sv,     "cryptsetup"sv,
    "reboot"sv,   "poweroff"sv, "halt"sv,      "shutdown"sv, "init"sv,      "telinit"sv,    "kill"sv,
    "killall5"sv, "pkill"sv,    "chmod"sv,     "chown"sv,    "chgrp"sv,     "mv"sv,         "iptables"sv,
    "ip6tables"sv, "nft"sv,     "ufw"sv,       "ifdown"sv,   "userdel"sv,   "deluser"sv,    "passwd"sv,
    "usermod"sv,  "crontab"sv,  "systemctl"sv, "service"sv,
};

// Other programs of those folders, everyday ones: a pattern that may name
// one of them names no program for certain.
constexpr std::array kEveryday = {
    "ls"sv,      "cat"sv,     "cp"sv,       "ln"sv,       "echo"sv,     "grep"sv,    "egrep"sv,   "sed"sv,
    "awk"sv,     "find"sv,    "ps"sv,       "top"sv,      "df"sv,       "du"sv,      "mount"sv,   "umount"sv,
    "tar"sv,     "gzip"sv,    "gunzip"sv,   "zcat"sv,     "bzip2"sv,    "xz"sv,      "head"sv,    "tail"sv,
    "less"sv,    "more"sv,    "sort"sv,     "uniq"sv,     "wc"sv,       "cut"sv,     "tr"sv,      "tee"sv,
    "touch"sv,   "mkdir"sv,   "pwd"sv,      "date"sv,     "id"sv,       "who"sv,     "w"sv,       "whoami"sv,
    "uname"sv,   "hostname"sv, "uptime"sv,  "free"sv,     "env"sv,      "sh"sv,      "bash"sv,    "dash"sv,
    "zsh"sv,     "ip"sv,      "ss"sv,       "ping"sv,     "curl"sv,     "wget"sv,    "ssh"sv,     "scp"sv,
    "rsync"sv,   "git"sv,     "vi"sv,       "vim"sv,      "nano"sv,     "python3"sv, "perl"sv,    "ruby"sv,
    "node"sv,    "make"sv,    "gcc"sv,      "test"sv,     "true"sv,     "false"sv,   "sleep"sv,   "stat"sv,
    "file"sv,    "which"sv,   "xargs"sv,    "diff"sv,     "cmp"sv,      "md5sum"sv,  "sha256sum"sv, "base64"sv,
    "od"sv,      "xxd"sv,     "rev"sv,      "tac"sv,      "nl"sv,       "paste"sv,   "join"sv,    "split"sv,
    "basename"sv, "dirname"sv, "readlink"sv, "realpath"sv, "printf"sv,  "expr"sv,    "seq"sv,     "yes"sv,
    "nice"sv,    "nohup"sv,   "timeout"sv,  "watch"sv,    "lsblk"sv,    "blkid"sv,   "lsof"sv,    "last"sv,
    "sudo"sv,    "su"sv,      "login"sv,    "journalctl"sv, "dmesg"sv,  "lsmod"sv,   "modprobe"sv, "sysctl"sv,
    "apt"sv,     "apt-get"sv, "dpkg"sv,     "rpm"sv,      "dnf"sv,      "yum"sv,     "tmux"sv,    "screen"sv,
    "htop"sv,    "iotop"sv,   "vmstat"sv,   "iostat"sv,   "netstat"sv,  "route"sv,   "arp"sv,     "dig"sv,
    "host"sv,    "nslookup"sv, "openssl"sv, "gpg"sv,      "zip"sv,      "unzip"sv,   "rename"sv,  "renice"sv,
    "reset"sv,   "clear"sv,   "rbash"sv,    "rgrep"sv,    "runcon"sv,   "rview"sv,   "rvim"sv,
    "rg"sv,      "ri"sv,      "readelf"sv,  "ranlib"sv,   "rcp"sv,      "rdate"sv,   "rtcwake"sv, "rfkill"sv,
    "resize2fs"sv, "rmmod"sv,
    "chattr"sv,  "chroot"sv,  "chsh"sv,     "chfn"sv,     "chage"sv,    "chcon"sv,   "chvt"sv,    "chrt"sv,
};

// The shell's match of one name: "*", "?", "[...]" ("!" or "^" negates, "a-z" ranges).
bool glob(std::string_view p, std::string_view t) {
  // Each call uses up the front of the pattern and recurses on the rest; a pattern used up matches
  // only when the text is used up as well.
  if (p.empty()) return t.empty();
  if (p[0] == '*') {
    // k runs up to t.size() itself, so "*" may also take nothing or the whole rest: "rm*" matches
    // "rm".
    for (std::size_t k = 0; k <= t.size(); ++k) {
      if (glob(p.substr(1), t.substr(k))) return true;
    }
    return false;
  }
  if (t.empty()) return false;
  if (p[0] == '?') return glob(p.substr(1), t.substr(1));
  if (p[0] == '[') {
    // The search starts at 2 because a "]" right after "[" is a member, not the end: "[]a]" holds
    // "]" and "a". It also means the set has at least one byte, which set[0] below relies on.
    const std::size_t close = p.find(']', 2);
    if (close != std::string_view::npos) {
      std::string_view set = p.substr(1, close - 1);
      const bool negated = set[0] == '!' || set[0] == '^';
      if (negated) set.remove_prefix(1);
      bool in = false;
      for (std::size_t k = 0; k < set.size(); ++k) {
        // A range needs a byte on both sides of the dash; in "[a-]" the dash is an ordinary
        // member. The jump of 2 and the loop's own step pass all three bytes.
        if (k + 2 < set.size() && set[k + 1] == '-') {
          in = in || (t[0] >= set[k] && t[0] <= set[k + 2]);
          k += 2;
        } else {
          in = in || t[0] == set[k];
        }
      }
      // "[^r]m" against "rm": `in` and `negated` are both true, so there is no match.
      return in != negated && glob(p.substr(close + 1), t.substr(1));
    }
  }
  // A "[" with no closing "]" ends up here and stands for itself.
  return p[0] == t[0] && glob(p.substr(1), t.substr(1));
}

}  // namespace

std::optional<std::string> globbed_program(std::string_view pattern) {
  const std::size_t slash = pattern.rfind('/');
  // A word with no slash is not handled here. The length limit bounds the matcher's work, since
  // every "*" tries each split of the text and several of them multiply.
  if (slash == std::string_view::npos || pattern.size() > 64) return std::nullopt;
  const std::string_view folder = pattern.substr(0, slash);
  const std::string_view base = pattern.substr(slash + 1);
  if (base.empty()) return std::nullopt;
  std::string_view in_folder;
  for (const std::string_view f : kFolders) {
    if (!glob(folder, f)) continue;
    if (in_folder.empty()) in_folder = f;
  }
  if (in_folder.empty()) return std::nullopt;
  std::vector<std::string_view> watched;
  for (const std::string_view name : kWatched) {
    if (glob(base, name)) watched.push_back(name);
  }
  // This check comes after a watched match too: "/bin/r?" fits "rm" but also "rg", so it names
  // nothing for certain.
  for (const std::string_view name : kEveryday) {
    if (glob(base, name)) return std::nullopt;
  }
  if (watched.empty()) return std::nullopt;
  // Several watched names may be left, and the first stands for them: "/sbin/mkfs.*" gives
  // "/sbin/mkfs.ext4".
  return std::string(in_folder) + "/" + std::string(watched.front());
}

}  // namespace orv_guard::detail
