// Stands in for a freshly installed release: writes its working folder, its
// arguments and any descriptor it inherited beyond the standard three to
// "relaunched.txt" in that folder, and exits.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<std::string> inherited;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    int fd = std::stoi(e.path().filename().string());
    fs::path target = fs::read_symlink(e.path(), ec);
    // The listing's own descriptor points back into /proc.
    if (fd > 2 && !target.string().starts_with("/proc/")) inherited.push_back("inherited " + target.string());
  }
  {
    std::ofstream out("relaunched.txt.part");
    out << fs::current_path().string() << "\n";
    for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
    for (const auto& line : inherited) out << line << "\n";
    if (!out) return 1;
  }
  // Appears whole or not at all, so a test never reads half of it.
  fs::rename("relaunched.txt.part", "relaunched.txt", ec);
  return ec ? 1 : 0;
}
