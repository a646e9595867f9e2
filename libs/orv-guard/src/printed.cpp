#include "printed.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "name_table.hpp"
#include "orv_core/utf8.hpp"

namespace orv_guard::detail {
namespace {

bool octal(char c) { return c >= '0' && c <= '7'; }
bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
unsigned hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  return static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

// Where the escapes of a text differ: printf's format takes \NNN, %b and
// echo -e take \0NNN (and %b \NNN too); only those two stop at \c.
enum class Escapes { Format, Argument, Echo };

// Appends `text` with its escapes decoded; false when a \c ended the output.
bool decode(std::string_view text, Escapes kind, std::string& out) {
  for (std::size_t k = 0; k < text.size();) {
    const char c = text[k];
    if (c != '\\' || k + 1 >= text.size()) {
      out.push_back(c);
      ++k;
      continue;
    }
    const char e = text[k + 1];
    k += 2;
    const auto code = [&](std::size_t most, bool (*digit)(char), unsigned base) {
      std::uint32_t value = 0;
      std::size_t n = 0;
      for (; n < most && k < text.size() && digit(text[k]); ++n, ++k) {
        value = value * base + (base == 8 ? static_cast<unsigned>(text[k] - '0') : hex_value(text[k]));
      }
      return std::pair{value, n};
    };
    switch (e) {
      case 'a': out.push_back('\a'); break;
      case 'b': out.push_back('\b'); break;
      case 'e': case 'E': out.push_back('\x1b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'v': out.push_back('\v'); break;
      case '\\': out.push_back('\\'); break;
      case 'c':
        if (kind != Escapes::Format) return false;
        out.append("\\c");
        break;
      case 'x': case 'u': case 'U': {
        const auto [value, n] = code(e == 'x' ? 2 : e == 'u' ? 4 : 8, hex, 16);
        if (n == 0) {
          out.push_back('\\');
          out.push_back(e);
        } else if (e == 'x') {
          out.push_back(static_cast<char>(value));
        } else {
          orv_core::utf8::append(out, value);
        }
        break;
      }
      default:
        if (e == '0' && kind != Escapes::Format) {
          out.push_back(static_cast<char>(code(3, octal, 8).first));
        } else if (octal(e) && kind != Escapes::Echo) {
          --k;
          out.push_back(static_cast<char>(code(3, octal, 8).first));
        } else if (e == '"' && kind == Escapes::Format) {
          out.push_back('"');
        } else {
          out.push_back('\\');
          out.push_back(e);
        }
        break;
    }
  }
  return true;
}

// An argument of a numeric conversion as printf reads it: decimal, 0x hex,
// 0 octal, or 'c for a character's code.
std::optional<long long> number(std::string_view arg) {
  if (arg.empty()) return 0;
  if (arg[0] == '\'' || arg[0] == '"') {
    if (arg.size() < 2) return 0;
    std::size_t at = 1;
    return static_cast<long long>(orv_core::utf8::next(arg, at));
  }
  const std::string text(arg);
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 0);
  if (end == text.c_str() || *end != '\0') return std::nullopt;
  return value;
}

// One printf conversion, "%" to its letter in `conversion`, filled from `arg`
// (absent once the arguments are used up).
bool convert(std::string_view conversion, const std::optional<std::string_view>& arg, std::string& out, bool& stop) {
  const char letter = conversion.back();
  const std::string_view value = arg.value_or(std::string_view());
  char buffer[512];
  const std::string format(conversion.substr(0, conversion.size() - 1));
  const auto put = [&](const std::string& f, auto x) {
    const int n = std::snprintf(buffer, sizeof buffer, f.c_str(), x);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof buffer) return false;
    out.append(buffer, static_cast<std::size_t>(n));
    return true;
  };
  switch (letter) {
    case 's':
      return put(format + "s", std::string(value).c_str());
    case 'b': {
      std::string decoded;
      stop = !decode(value, Escapes::Argument, decoded);
      return put(format + "s", decoded.c_str());
    }
    case 'c':
      if (value.empty()) return true;
      return put(format + "s", std::string(orv_core::utf8::first_chars(value, 1)).c_str());
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': {
      const std::optional<long long> n = number(value);
      if (!n) return false;
      return put(format + "ll" + letter, *n);
    }
    case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A': {
      const std::string text(value.empty() ? "0" : value);
      char* end = nullptr;
      const double d = std::strtod(text.c_str(), &end);
      if (*end != '\0') return false;
      return put(format + letter, d);
    }
    default:
      return false;  // %q, %Q, %(...)T and anything else
  }
}

}  // namespace

std::optional<std::string> printf_output(const std::vector<std::string_view>& all) {
  std::size_t first = 0;
  if (first < all.size() && all[first] == "--") ++first;
  if (first >= all.size() || all[first].starts_with("-v")) return std::nullopt;
  const std::string_view format = all[first];
  const std::vector<std::string_view> args(all.begin() + static_cast<std::ptrdiff_t>(first) + 1, all.end());
  std::string out;
  std::size_t next = 0;
  // The format is used again while arguments are left, and once at least.
  do {
    const std::size_t before = next;
    std::size_t plain = 0;
    for (std::size_t k = 0; k < format.size();) {
      if (format[k] != '%') {
        ++k;
        continue;
      }
      decode(format.substr(plain, k - plain), Escapes::Format, out);
      if (k + 1 < format.size() && format[k + 1] == '%') {
        out.push_back('%');
        k += 2;
        plain = k;
        continue;
      }
      std::size_t end = k + 1;
      std::string conversion = "%";
      while (end < format.size() && std::string_view("-+ #0").find(format[end]) != std::string_view::npos) {
        conversion.push_back(format[end++]);
      }
      // Width and precision, either given by the next argument ("*").
      for (int part = 0; part < 2; ++part) {
        if (part == 1) {
          if (end >= format.size() || format[end] != '.') break;
          conversion.push_back(format[end++]);
        }
        if (end < format.size() && format[end] == '*') {
          const std::optional<long long> n = number(next < args.size() ? args[next] : std::string_view());
          ++next;
          if (!n || *n > 256 || *n < -256) return std::nullopt;
          conversion += std::to_string(*n);
          ++end;
        }
        // Written out, bounded as one given by an argument is: what is
        // padded past the buffer is not printed here, and padding to a
        // width of millions takes the formatter as long as writing it.
        unsigned written = 0;
        while (end < format.size() && format[end] >= '0' && format[end] <= '9') {
          written = std::min(written * 10 + static_cast<unsigned>(format[end] - '0'), 1000u);
          conversion.push_back(format[end++]);
        }
        if (written > 256) return std::nullopt;
      }
      if (end >= format.size()) return std::nullopt;
      conversion.push_back(format[end]);
      const std::optional<std::string_view> arg =
          next < args.size() ? std::optional<std::string_view>(args[next]) : std::nullopt;
      ++next;
      bool stop = false;
      if (!convert(conversion, arg, out, stop)) return std::nullopt;
      if (stop) return out.find('\0') == std::string::npos && orv_core::utf8::is_valid(out)
                           ? std::optional<std::string>(std::move(out))
                           : std::nullopt;
      k = end + 1;
      plain = k;
    }
    decode(format.substr(plain), Escapes::Format, out);
    if (next == before) break;  // a format that takes no argument is printed once
  } while (next < args.size());
  if (out.find('\0') != std::string::npos || !orv_core::utf8::is_valid(out)) return std::nullopt;
  return out;
}

std::optional<std::string> echo_output(const std::vector<std::string_view>& args) {
  std::size_t k = 0;
  bool interpret = false;
  bool newline = true;
  for (; k < args.size(); ++k) {
    const std::string_view a = args[k];
    if (a.size() < 2 || a[0] != '-' || a.find_first_not_of("neE", 1) != std::string_view::npos) break;
    for (const char c : a.substr(1)) {
      if (c == 'e') interpret = true;
      if (c == 'E') interpret = false;
      if (c == 'n') newline = false;
    }
  }
  std::string out;
  for (std::size_t j = k; j < args.size(); ++j) {
    if (j > k) out.push_back(' ');
    if (!interpret) {
      if (args[j].find('\\') != std::string_view::npos) return std::nullopt;
      out += args[j];
    } else if (!decode(args[j], Escapes::Echo, out)) {
      // "\c" ends the output, the newline with it.
      newline = false;
      break;
    }
  }
  // echo ends what it prints with a newline: text a line appends after it
  // begins a line of its own.
  if (newline) out.push_back('\n');
  if (out.find('\0') != std::string::npos || !orv_core::utf8::is_valid(out)) return std::nullopt;
  return out;
}

bool reads_statements(std::string_view program) {
  // Asked of every program a pipe feeds, nearly none of them a client: one
  // probe of a table, not a compare with each name.
  static constexpr std::array<std::string_view, 32> kClients = {
      "psql",   "pgcli", "mysql", "mariadb", "mycli", "sqlite3", "sqlcmd",   "sqlplus",           "mongo",
      "mongosh", "redis-cli", "cqlsh", "isql", "usql", "influx", "cockroach", "clickhouse-client",
      "duckdb", "litecli", "trino", "presto", "snowsql", "vsql", "impala-shell", "beeline", "spark-sql", "ysqlsh",
      "ycqlsh", "tsql", "mssql-cli", "sqlline", "isql-fb"};
  static constexpr NameTable<bool, 128> kTable(kClients, true);
  return kTable.contains(program);
}

}  // namespace orv_guard::detail
