// varnhelm-mcp: the console bridge between an AI command-line tool and the
// running program. It links nothing of the main program.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
    std::printf("varnhelm-mcp %s\n", VARNHELM_VERSION);
    return 0;
  }
  std::fprintf(stderr, "varnhelm-mcp: the bridge is not available in this build\n");
  return 64;
}
