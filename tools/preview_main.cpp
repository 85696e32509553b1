/*
 * Passes the arguments after the program name to RunPreview and exits with its status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "tools/preview.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return quenlor_tools::RunPreview(args, std::cout, std::cerr);
}
