// orv-serial-open-probe PATH: opens PATH as a serial port and prints the
// outcome, "ok" or the error's JSON, on one line.
#include <cstdio>

#include "orv_core/json.hpp"
#include "orv_i18n/message.hpp"
#include "orv_serial/link.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  orv_i18n::set_language("en");
  auto link = orv_serial::link::open(argv[1], {});
  std::string line = link ? "ok" : link.error().to_json().dump();
  std::printf("%s\n", line.c_str());
  return 0;
}
