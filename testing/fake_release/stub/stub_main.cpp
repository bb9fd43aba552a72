// Stands in for a freshly installed release: writes its working folder and
// arguments to "relaunched.txt" in that folder and exits.
#include <cstdio>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv) {
  std::ofstream out("relaunched.txt");
  out << std::filesystem::current_path().string() << "\n";
  for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
  return out ? 0 : 1;
}
