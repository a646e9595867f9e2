/*
 * Unpacks gzip, bzip2 and uuencoded text in memory, giving the whole output or nothing. unpacks
 * decides from the program and its options whether a command sends unpacked input to its output.
 * unpacked then chooses the decoder by program name alone, so the difference between gzip and gzip
 * -d is known only to unpacks, which has to be asked first. The gzip and bzip2 decoders share one
 * plan: a buffer of the largest size allowed, filled member after member, with `made` as the place
 * where the next one writes.
 */
#include "decompressed.hpp"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <initializer_list>

#include "orv_guard/tokenize.hpp"
#include "word_tests.hpp"

namespace orv_guard::detail {

using namespace std::string_view_literals;
namespace {

// Options that change nothing of what is printed, and "-" for the input.
bool plain_options(const std::vector<std::string>& args, std::string_view letters) {
  // No arguments at all pass. A file name fails because it has no leading "-", and a cluster such
  // as "-dc" passes only if all its letters are in `letters`.
  return std::all_of(args.begin(), args.end(), [&](const std::string& a) {
    if (a == "-"sv || among(a, {"--stdout", "--to-stdout", "--decompress", "--uncompress", "--force", "--quiet"})) {
      return true;
    }
    return a.size() > 1 && a[0] == '-' && a[1] != '-' && a.find_first_not_of(letters, 1) == std::string::npos;
  });
}

// Each member of the input in turn, as gunzip reads them all: bytes after a
// member that begin none leave what it prints unknown.
std::optional<std::string> gunzipped(std::string_view input) {
  std::string out(tokenize::kMaxExpansion, '\0');
  std::size_t made = 0;
  while (!input.empty()) {
    // This runs again before each member, so trailing bytes without gzip's two opening bytes make
    // the whole result unknown. An empty input never gets here and gives an empty text.
    if (input.size() < 2 || input[0] != '\x1f' || input[1] != '\x8b') return std::nullopt;
    z_stream z{};
    // Gzip's header and trailer, as gunzip reads them.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data() + made);
    z.avail_out = static_cast<uInt>(out.size() - made);
    // The member's input and all the room left are handed over in one call, so anything but
    // Z_STREAM_END means damaged or cut input, or output past the bound.
    const int rc = inflate(&z, Z_FINISH);
    made = out.size() - z.avail_out;
    // avail_in is what zlib left unread, so the view now begins at the next member.
    input.remove_prefix(input.size() - z.avail_in);
    // The state is released before rc is tested, so the failing return does not leak it.
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return std::nullopt;
  }
  out.resize(made);
  return out;
}

// Each stream of the input in turn, as bunzip2 reads them all.
std::optional<std::string> bunzipped(std::string_view input) {
  std::string out(tokenize::kMaxExpansion, '\0');
  std::size_t made = 0;
  while (!input.empty()) {
    if (!input.starts_with("BZh"sv)) return std::nullopt;
    bz_stream b{};
    // The two zeros ask the library for no messages and for its faster method, which takes more
    // memory.
    if (BZ2_bzDecompressInit(&b, 0, 0) != BZ_OK) return std::nullopt;
    b.next_in = const_cast<char*>(input.data());
    b.avail_in = static_cast<unsigned int>(input.size());
    b.next_out = out.data() + made;
    b.avail_out = static_cast<unsigned int>(out.size() - made);
    int rc = BZ_OK;
    while (rc == BZ_OK && b.avail_out > 0) rc = BZ2_bzDecompress(&b);
    made = out.size() - b.avail_out;
    input.remove_prefix(input.size() - b.avail_in);
    // Released ahead of the test of rc, so both ways out free the stream's state.
    BZ2_bzDecompressEnd(&b);
    if (rc != BZ_STREAM_END) return std::nullopt;
  }
  out.resize(made);
  return out;
}

// The classic uuencoded body after "begin MODE NAME", up to "end".
std::optional<std::string> uudecoded(std::string_view input) {
  std::size_t at = input.find("begin ");
  if (at == std::string_view::npos || (at > 0 && input[at - 1] != '\n')) return std::nullopt;
  at = input.find('\n', at);
  if (at == std::string_view::npos) return std::nullopt;
  std::string out;
  for (std::size_t k = at + 1; k < input.size();) {
    const std::size_t end = std::min(input.find('\n', k), input.size());
    const std::string_view line = input.substr(k, end - k);
    k = end + 1;
    // This is the one return that gives a text; a body that runs out before its "end" line gives
    // nothing.
    if (line == "end"sv || line.starts_with("end\r")) return out;
    if (line.empty()) continue;
    // A line's first character holds its byte count plus 32: "M" is 77 - 32 = 45. A backquote is
    // 96 - 32 = 64, which the mask turns into 0, the same as a space.
    const int count = (line[0] - ' ') & 0x3f;
    if (count == 0) continue;
    std::size_t made = 0;
    // A last group may lack its fourth character, which `six` then reads as 0.
    for (std::size_t j = 1; j + 3 < line.size() + 1 && made < static_cast<std::size_t>(count); j += 4) {
      const auto six = [&](std::size_t i) { return i < line.size() ? (line[i] - ' ') & 0x3f : 0; };
      const int a = six(j), b = six(j + 1), c = six(j + 2), d = six(j + 3);
      // Four values of six bits make three bytes. In "#0V%T" the count is 3 and the values are 16,
      // 54, 5 and 52, which give 67, 97 and 116, the text "Cat".
      const char bytes[3] = {static_cast<char>(a << 2 | b >> 4), static_cast<char>((b & 0xf) << 4 | c >> 2),
                             static_cast<char>((c & 0x3) << 6 | d)};
      for (const char byte : bytes) {
        // `made` also counts the filler bytes of the last group, so a line with count 1 puts out
        // one byte of the three.
        if (made++ < static_cast<std::size_t>(count)) out.push_back(byte);
      }
    }
    if (out.size() > tokenize::kMaxExpansion) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

bool unpacks(std::string_view program, const std::vector<std::string>& args) {
  if (among(program, {"gunzip", "zcat", "bunzip2", "bzcat"})) return plain_options(args, "cdfq");
  if (among(program, {"gzip", "bzip2"})) {
    // gzip and bzip2 pack unless told otherwise, so one of the options must ask for unpacking;
    // plain_options then still has to accept all of them.
    const bool decompress = std::any_of(args.begin(), args.end(), [](const std::string& a) {
      return a == "--decompress"sv || a == "--uncompress"sv ||
             (a.size() > 1 && a[0] == '-' && a[1] != '-' && a.find('d') != std::string::npos);
    });
    return decompress && plain_options(args, "cdfq");
  }
  if (program == "uudecode"sv) {
    // To standard output: -o - or -o /dev/stdout, or -p.
    for (std::size_t k = 0; k < args.size(); ++k) {
      // The exact argument counts here and below refuse a command that also names a file, since
      // its input would not be the one at hand.
      if (args[k] == "-p"sv) return args.size() == 1;
      if (args[k] == "-o"sv && k + 1 < args.size() && (args[k + 1] == "-"sv || args[k + 1] == "/dev/stdout"sv)) {
        return args.size() == 2;
      }
    }
  }
  return false;
}

std::optional<std::string> unpacked(std::string_view program, std::string_view input) {
  if (among(program, {"gunzip", "zcat", "gzip"})) return gunzipped(input);
  if (among(program, {"bunzip2", "bzcat", "bzip2"})) return bunzipped(input);
  if (program == "uudecode"sv) return uudecoded(input);
  return std::nullopt;
}

}  // namespace orv_guard::detail
