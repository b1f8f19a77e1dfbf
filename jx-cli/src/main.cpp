// Process entry of `jx`.
#include <cstdio>
#include <cstring>

#include "build_info.hpp"

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
    std::printf("jx %s\n", jx::build_info::k_version_text);
    return 0;
  }
  std::fputs("error: the command line is not available in this build yet\n", stderr);
  return 2;
}
