#include "registry/protocol.h"

#include <fmt/format.h>

#include "common/text.h"
#include "platform/launch.h"
#include "platform/programs.h"
#include "platform/url_scheme.h"

namespace vt::registry {

Status RegisterVantorellProtocol(const std::string& executable) {
  std::string exe = text::trim(executable);
  if (exe.empty()) {
    exe = platform::executablePath();
    if (exe.empty()) return fail(Error("无法确定程序自身的路径"));
  }
  return platform::registerSchemeHandler({.scheme = kScheme,
                                          .entryName = kDesktopEntry,
                                          .appName = "Vantorell",
                                          .executable = exe,
                                          .argsPattern = "--uri %u"});
}

ProtocolRegistration IsVantorellProtocolRegistered() {
  const auto state = platform::querySchemeHandler(kScheme, kDesktopEntry);
  return {state.registered, state.command};
}

int runRegisterProtocolCommand(std::FILE* out, std::FILE* err) {
  if (auto done = RegisterVantorellProtocol(); !done) {
    fmt::print(err, "[ERR] 注册 vantorell:// 协议失败: {}\n", done.error().fullText());
    return 1;
  }
  fmt::print(out, "[OK] 已成功注册 vantorell:// 自定义协议（无需管理员权限）\n");
  return 0;
}

}  // namespace vt::registry
