// Entry point: the command line goes to the start-up, which wires the
// program's parts (see app/startup.h).

#include <string>
#include <vector>

#include "app/shell.h"
#include "app/startup.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return vt::app::runProgram(args, vt::app::desktopShell());
}
