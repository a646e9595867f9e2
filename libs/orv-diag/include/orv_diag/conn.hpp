#pragma once
// The last failed connection attempts and lost sessions (SSH, SFTP, RDP, VNC,
// serial), kept redacted and bounded in memory and in "connections.json" of
// the diagnostics folder, for the diagnostics bundle.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv_diag::conn {

// What each side offered for one negotiated kind of algorithm.
struct Offers {
  std::vector<std::string> client;
  std::vector<std::string> server;

  bool operator==(const Offers&) const = default;
};

struct Algorithms {
  Offers kex;
  Offers hostKey;
  Offers cipher;
  Offers mac;

  bool operator==(const Algorithms&) const = default;
};

// One failure; members in the order of the keys in the file.
struct Failure {
  std::string at;        // local RFC 3339 with milliseconds; set by clean() when empty
  std::string protocol;  // "ssh", "sftp", "rdp", "vnc" or "serial"
  std::string stage;     // "auth", "dns", "tcp", "jump", "proxy", "hostkey", "kex", "sftp", "other"
  std::string code;      // public error code, or empty
  std::string reason;
  std::string host;      // for serial: the port name
  std::uint16_t port = 0;
  std::string user;
  Algorithms algorithms;
  std::string serverBanner;
  std::uint64_t tookMs = 0;
  std::string via;

  bool operator==(const Failure&) const = default;
};

inline constexpr std::size_t kMaxRecords = 20;
inline constexpr std::size_t kMaxTextChars = 500;
inline constexpr std::size_t kMaxOffers = 64;
inline constexpr std::size_t kMaxOfferChars = 80;
inline constexpr std::string_view kFileName = "connections.json";

// Prepares a record for keeping: fills `at` with the current local time when
// empty, bounds and redacts reason/serverBanner/via, bounds the algorithm lists.
Failure clean(Failure f);

// The file text of `records` (indented JSON array, no trailing line feed).
std::string to_file_text(const std::vector<Failure>& records);

// The records of a file text; empty when the text is not an array of records
// (wrong types, duplicate keys, out-of-range numbers). Records are not cleaned.
std::vector<Failure> parse_file_text(std::string_view text);

// One set of kept records and the folder they belong to. The program uses the
// process-wide one through the free functions below.
class Records {
 public:
  // Cleans `f` and keeps it as the newest record. Any thread; never fails.
  void record(Failure f);

  // Loads the folder's file, puts its records before those held in memory and
  // makes the folder the records' folder. Never fails.
  void attach(const std::filesystem::path& dir);

  // Writes the records to the attached folder when they changed since the last
  // successful save. A failed write keeps them marked as changed.
  void save();

  std::vector<Failure> snapshot() const;
  std::optional<std::filesystem::path> dir() const;

 private:
  mutable std::mutex mu_;
  std::vector<Failure> list_;
  std::optional<std::filesystem::path> dir_;
  bool changed_ = false;
  std::uint64_t generation_ = 0;  // bumped by every change of the list
  std::mutex write_mu_;           // one file write at a time
};

// The process-wide records.
Records& records();

void record(Failure f);
void attach(const std::filesystem::path& dir);
void save();

}  // namespace orv_diag::conn
