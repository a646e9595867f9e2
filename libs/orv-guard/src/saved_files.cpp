/*
 * Works out from a command's program name and arguments which files it leaves behind and where
 * their contents come from. saved_by picks a reader for the program, and the readers append Saved
 * records to one list; a program it does not know gives an empty list. curl and wget share
 * download_words, each passing its own option letters, and downloaded then settles the file name.
 * printed_download uses the same parsed words to find a download that goes to standard output.
 */
#include "saved_files.hpp"

#include <algorithm>
#include <initializer_list>
#include <optional>

#include "tool_files.hpp"
#include "word_tests.hpp"

namespace orv_guard::detail {

namespace {

using namespace std::string_view_literals;

// The last part of an address's path: the name curl -O and wget save as.
std::string remote_name(std::string_view url, std::string_view otherwise) {
  if (const std::size_t query = url.find_first_of("?#"); query != std::string_view::npos) url = url.substr(0, query);
  const std::size_t scheme = url.find("://");
  if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  const std::size_t slash = url.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == url.size()) return std::string(otherwise);
  return std::string(url.substr(slash + 1));
}

std::string in_folder(const std::optional<std::string>& folder, std::string name) {
  if (!folder || folder->empty()) return name;
  return *folder + (folder->ends_with('/') ? "" : "/") + name;
}

// A downloader's words: the address, the file it writes (by an option whose
// letter may end a cluster: -fsSLo FILE), and the folder it writes into.
struct Download {
  std::string url;
  // Unset when no file option is given, and also when the option is the last word and has no
  // value.
  std::optional<std::string> file;
  bool remote_name = false;
  std::optional<std::string> folder;
};

// The first word that is neither an option nor an option's value becomes the address, and a
// repeated option replaces the earlier one. '\0' and an empty remote_long mean that the program
// has no such option. valued_letters lists other letters that take a value, so that in "-H X URL"
// the X is not read as the address.
Download download_words(const std::vector<std::string>& args, char file_letter, std::string_view file_long,
                        std::string_view remote_long, char remote_letter, std::string_view folder_long,
                        char folder_letter, std::string_view valued_letters) {
  Download d;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string_view a = args[k];
    const bool next = k + 1 < args.size();
    if (a.starts_with("--")) {
      const std::size_t eq = a.find('=');
      const std::string_view name = a.substr(0, eq);
      // Moves k past the next word when it takes the value from there, so it must run at most once
      // per option, and just for options that take a value.
      const auto value = [&]() -> std::optional<std::string> {
        if (eq != std::string_view::npos) return std::string(a.substr(eq + 1));
        if (next) return args[++k];
        return std::nullopt;
      };
      if (name == file_long) {
        d.file = value();
      } else if (name == folder_long) {
        d.folder = value();
      } else if (!remote_long.empty() && name == remote_long) {
        d.remote_name = true;
      }
      continue;
    }
    if (option(a)) {
      // In "-fsSLo out.sh" the letters f, s, S and L are passed over, and o, being last, takes the
      // next word. In "-oout.sh" the rest of the word is the value.
      for (std::size_t j = 1; j < a.size(); ++j) {
        const char letter = a[j];
        if (letter == remote_letter) d.remote_name = true;
        if (letter != file_letter && letter != folder_letter && valued_letters.find(letter) == std::string_view::npos) {
          continue;
        }
        std::optional<std::string> value;
        if (j + 1 < a.size()) {
          value = std::string(a.substr(j + 1));
        } else if (next) {
          value = args[++k];
        }
        if (letter == file_letter) d.file = value;
        if (letter == folder_letter) d.folder = value;
        // What follows a valued letter is its value, not more options: in "-HOrigin:x" the O must
        // not set remote_name.
        break;
      }
      continue;
    }
    if (d.url.empty()) d.url = a;
  }
  return d;
}

// A file named by an option wins over the name taken from the address. With neither,
// saves_by_default decides: wget saves anyway, curl prints.
void downloaded(const Download& d, bool saves_by_default, std::vector<Saved>& out) {
  if (d.url.empty()) return;
  std::string name;
  if (d.file) {
    if (*d.file == "-"sv) return;  // printed, not saved
    name = *d.file;
  } else if (d.remote_name || saves_by_default) {
    name = remote_name(d.url, "index.html");
  } else {
    return;
  }
  out.push_back(Saved{Saved::Kind::Download, in_folder(d.folder, std::move(name)), d.url});
}

// An option in valued also drops the word after it, so "-C dir apply p" leaves "apply" and "p".
// After "--" every word is an operand, even one with a leading dash.
std::vector<std::string> operands_of(const std::vector<std::string>& args, std::initializer_list<std::string_view> valued) {
  std::vector<std::string> out;
  for (std::size_t k = 0; k < args.size(); ++k) {
    if (args[k] == "--"sv) {
      out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(k) + 1, args.end());
      break;
    }
    if (option(args[k])) {
      if (among(args[k], valued)) ++k;
      continue;
    }
    out.push_back(args[k]);
  }
  return out;
}

void git(const std::vector<std::string>& args, std::vector<Saved>& out) {
  const std::vector<std::string> words = operands_of(args, {"-C", "-c", "--git-dir", "--work-tree"});
  if (words.empty()) return;
  const std::string_view sub = words[0];
  if (among(sub, {"apply", "am"})) {
    // Searches args because operands_of has removed the options from words. With one of these, no
    // patch is applied to the working files.
    const bool only_reads = std::any_of(args.begin(), args.end(), [](const std::string& a) {
      return among(a, {"--check", "--stat", "--numstat", "--summary", "--cached", "--show-current-patch", "--abort",
                       "--quit"});
    });
    if (!only_reads) out.push_back(Saved{Saved::Kind::Patched, {}, {}});
    return;
  }
  if (!among(sub, {"checkout", "restore"})) return;
  // The paths after "--": each now holds what the named revision holds.
  const auto dashes = std::find(args.begin(), args.end(), "--");
  // With no "--" the loop starts at the end, so "git checkout main" records nothing. The end
  // iterator must not be advanced, hence the choice.
  for (auto it = dashes == args.end() ? args.end() : dashes + 1; it != args.end(); ++it) {
    out.push_back(Saved{Saved::Kind::Unknown, *it, {}});
  }
}

void link(const std::vector<std::string>& args, std::vector<Saved>& out) {
  const std::vector<std::string> words = operands_of(args, {"-S", "--suffix", "-t", "--target-directory"});
  if (words.empty() || words.size() > 2) return;
  const std::string& target = words[0];
  const std::size_t slash = target.rfind('/');
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // With one operand the link takes the target's last part as its name. "ln -s /opt/run.sh bin/"
  // has two, and the next line makes that "bin/run.sh".
  std::string name = words.size() == 2 ? words[1] : base;
  if (name.ends_with('/')) name += base;
  // A relative target of a symbolic link is found from the link's folder.
  std::string from = target;
  const bool symbolic = std::any_of(args.begin(), args.end(), [](const std::string& a) {
    return a == "--symbolic"sv || (a.size() > 1 && a[0] == '-' && a[1] != '-' && a.find('s') != std::string::npos);
  });
  if (symbolic && !target.starts_with('/')) {
    // For "ln -s ../a.sh bin/b.sh" from becomes "bin/../a.sh". The name has to be complete by now,
    // since its folder is used; a hard link's target is left as written.
    const std::size_t at = name.rfind('/');
    if (at != std::string::npos) from = name.substr(0, at + 1) + target;
  }
  out.push_back(Saved{Saved::Kind::Link, std::move(name), std::move(from)});
}

Download curl_words(const std::vector<std::string>& args) {
  return download_words(args, 'o', "--output", "--remote-name", 'O', "--output-dir", '\0', "dHXeuUxAbcrmwTEKFy");
}

// -O takes a file name here, while for curl it is a flag that keeps the remote name. wget's -o
// names a log file, so it stands among the valued letters just to have its value passed over.
Download wget_words(const std::vector<std::string>& args) {
  return download_words(args, 'O', "--output-document", "", '\0', "--directory-prefix", 'P', "oaeiUTtwQ");
}

}  // namespace

// curl prints unless told to save, so a missing file option counts as printing; wget has to be
// given "-" explicitly.
std::optional<std::string> printed_download(std::string_view program, const std::vector<std::string>& args) {
  if (program == "curl"sv) {
    const Download d = curl_words(args);
    if (!d.url.empty() && (!d.file || *d.file == "-"sv) && !d.remote_name) return d.url;
  } else if (program == "wget"sv) {
    const Download d = wget_words(args);
    if (!d.url.empty() && d.file && *d.file == "-"sv) return d.url;
  }
  return std::nullopt;
}

std::vector<Saved> saved_by(std::string_view program, const std::vector<std::string>& args) {
  std::vector<Saved> out;
  if (program == "curl"sv) {
    downloaded(curl_words(args), false, out);
  } else if (program == "wget"sv) {
    // With --spider wget checks that the address exists and saves no page.
    const bool spider = std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--spider"sv; });
    if (!spider) {
      downloaded(wget_words(args), true, out);
    }
  } else if (program == "ln"sv) {
    link(args, out);
  } else if (program == "git"sv) {
    git(args, out);
  } else if (program == "patch"sv) {
    if (std::none_of(args.begin(), args.end(), [](const std::string& a) { return a == "--dry-run"sv; })) {
      out.push_back(Saved{Saved::Kind::Patched, {}, {}});
    }
  } else if (program == "npm"sv) {
    if (std::optional<std::string> scripts = scripts_set(program, args)) {
      std::string folder;
      // Stops one short of the end so that the option's value can be read. The last folder given
      // wins: "--prefix app" leads to "app/package.json".
      for (std::size_t k = 0; k + 1 < args.size(); ++k) {
        if (args[k] == "--prefix"sv || args[k] == "-C"sv) folder = args[k + 1] + "/";
      }
      out.push_back(Saved{Saved::Kind::Appended, folder + "package.json", std::move(*scripts)});
    }
  }
  return out;
}

}  // namespace orv_guard::detail
