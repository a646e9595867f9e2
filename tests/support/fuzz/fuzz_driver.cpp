// Runs a fuzz target without a coverage-guided engine: every file of the given
// corpus folders, then mutations of them drawn from a fixed seed, so that a
// CI run is repeatable. The same target links with libFuzzer or AFL++ by hand
// (they bring their own main and take the same corpus folders).
//
//   <target> [-runs=N] [-seed=N] [-max_len=N] <file or folder>...

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Options {
  std::uint64_t runs = 20000;
  std::uint64_t seed = 1;
  std::size_t max_len = 4096;
  std::vector<std::filesystem::path> inputs;
};

bool number_flag(std::string_view arg, std::string_view name, std::uint64_t& out) {
  if (!arg.starts_with(name)) return false;
  const auto digits = arg.substr(name.size());
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  return ec == std::errc() && end == digits.data() + digits.size();
}

bool parse_options(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::uint64_t max_len = 0;
    if (number_flag(arg, "-runs=", options.runs) || number_flag(arg, "-seed=", options.seed)) continue;
    if (number_flag(arg, "-max_len=", max_len)) {
      options.max_len = static_cast<std::size_t>(max_len);
      continue;
    }
    if (arg.starts_with("-")) {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return false;
    }
    options.inputs.emplace_back(arg);
  }
  return true;
}

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<Bytes> load_corpus(const std::vector<std::filesystem::path>& inputs) {
  std::vector<std::filesystem::path> files;
  for (const auto& input : inputs) {
    if (std::filesystem::is_directory(input)) {
      for (const auto& entry : std::filesystem::directory_iterator(input)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
    } else {
      files.push_back(input);
    }
  }
  std::sort(files.begin(), files.end());  // the same order on every machine
  std::vector<Bytes> corpus;
  for (const auto& file : files) corpus.push_back(read_file(file));
  return corpus;
}

void run(const Bytes& input) { LLVMFuzzerTestOneInput(input.data(), input.size()); }

// Sizes and counts a parser is most likely to mishandle.
constexpr std::array<std::uint32_t, 10> kInteresting = {
    0, 1, 2, 4, 0x7f, 0x80, 0xff, 0x7fffffff, 0x80000000, 0xffffffff};

class Mutator {
 public:
  Mutator(std::uint64_t seed, std::size_t max_len) : rng_(seed), max_len_(max_len) {}

  Bytes mutate(const std::vector<Bytes>& corpus) {
    Bytes out = corpus.empty() ? Bytes{} : corpus[below(corpus.size())];
    const std::size_t steps = 1 + below(4);
    for (std::size_t i = 0; i < steps; ++i) step(out, corpus);
    if (out.size() > max_len_) out.resize(max_len_);
    return out;
  }

 private:
  std::size_t below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  std::uint8_t byte() { return static_cast<std::uint8_t>(below(256)); }

  void step(Bytes& b, const std::vector<Bytes>& corpus) {
    switch (below(8)) {
      case 0:  // flip a bit
        if (!b.empty()) b[below(b.size())] ^= static_cast<std::uint8_t>(1u << below(8));
        break;
      case 1:  // a random byte
        if (!b.empty()) b[below(b.size())] = byte();
        break;
      case 2: {  // insert a few random bytes
        const std::size_t at = below(b.size() + 1);
        const std::size_t n = 1 + below(8);
        for (std::size_t i = 0; i < n; ++i) b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), byte());
        break;
      }
      case 3: {  // drop a range
        if (b.empty()) break;
        const std::size_t at = below(b.size());
        const std::size_t n = 1 + below(std::min<std::size_t>(16, b.size() - at));
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
        break;
      }
      case 4: {  // a big-endian length or count from the interesting ones
        if (b.size() < 4) break;
        const std::size_t at = below(b.size() - 3);
        std::uint32_t v = kInteresting[below(kInteresting.size())];
        if (below(2) == 0) v = static_cast<std::uint32_t>(b.size() - at) + static_cast<std::uint32_t>(below(3)) - 1;
        for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
        break;
      }
      case 5:  // cut the end
        b.resize(below(b.size() + 1));
        break;
      case 6: {  // repeat a range
        if (b.empty()) break;
        const std::size_t at = below(b.size());
        const std::size_t n = 1 + below(std::min<std::size_t>(64, b.size() - at));
        const Bytes piece(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(below(b.size() + 1)), piece.begin(), piece.end());
        break;
      }
      default: {  // splice in the tail of another input
        if (corpus.empty()) break;
        const Bytes& other = corpus[below(corpus.size())];
        const std::size_t keep = below(b.size() + 1);
        const std::size_t from = below(other.size() + 1);
        b.resize(keep);
        b.insert(b.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
        break;
      }
    }
  }

  std::mt19937_64 rng_;
  std::size_t max_len_;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) return 2;
  const auto corpus = load_corpus(options.inputs);
  run({});
  for (const auto& input : corpus) run(input);
  Mutator mutator(options.seed, options.max_len);
  for (std::uint64_t i = 0; i < options.runs; ++i) run(mutator.mutate(corpus));
  std::printf("%zu corpus inputs, %llu mutations: no failure\n", corpus.size(),
              static_cast<unsigned long long>(options.runs));
  return 0;
}
