#include <string>
#include <vector>

#include "normalizer.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return tarvik::cad::run(args);
}
