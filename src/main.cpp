// main.cpp: hands the arguments, the environment and the standard streams to run().
#include <cstdlib>
#include <string>
#include <vector>

#include "app/run.hpp"
#include "catalogue/spec.hpp"
#include "platform/console.hpp"

int main(int argc, char** argv) {
  qmcp::platform::ignoreBrokenPipes();
  std::vector<std::string> args(argv + 1, argv + argc);
  auto env = [](std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    return std::string(value ? value : "");
  };
  int status = qmcp::app::run(args, env, {}, qmcp::catalogue::builtinSpec());
  // Requests still at work are abandoned: no static destructor may run under them.
  std::_Exit(status);
}
