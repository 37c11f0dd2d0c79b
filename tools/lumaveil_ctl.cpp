// lumaveil-ctl: the command-line stand-in for the Flutter interface. It calls a method on one of
// the host's channels and prints the reply as one JSON line, or prints the calls the host sends.

#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "tools/ctl_client.h"
#include "tools/ctl_json.h"
#include "tools/ctl_options.h"

namespace {

using namespace lumaveil;

enum ExitStatus { kSuccess = 0, kErrorReply = 1, kNotImplemented = 2, kUnreachable = 3 };

// Longer waits than a day are taken as a day: nobody waits for a reply longer than that.
std::chrono::milliseconds timeoutFrom(double seconds) {
  const double capped = std::min(seconds, 86400.0);
  return std::chrono::milliseconds(static_cast<int64_t>(std::ceil(capped * 1000.0)));
}

void printLine(const Json& json) {
  std::cout << dumpLine(json) << '\n' << std::flush;
}

int exitStatusOf(const FlutterReply& reply) {
  if (std::holds_alternative<FlutterValue>(reply)) return kSuccess;
  if (std::holds_alternative<FlutterError>(reply)) return kErrorReply;
  return kNotImplemented;
}

struct CallCommand {
  std::string channel;
  std::string method;
  std::vector<std::string> pairs;
  std::string argsJson;
  CLI::Option* argsJsonOption = nullptr;
};

// The arguments: null when none are given, else the KEY=VALUE map or the --args-json value.
std::optional<FlutterValue> argumentsOf(const CallCommand& command, std::string* error) {
  if (command.argsJsonOption->count() == 0) {
    if (command.pairs.empty()) return FlutterValue();
    return pairsToMap(command.pairs, error);
  }
  if (!command.pairs.empty()) {
    *error = "give either KEY=VALUE pairs or --args-json, not both";
    return std::nullopt;
  }
  Json json = Json::parse(command.argsJson, nullptr, false);
  if (json.is_discarded()) {
    *error = "--args-json is not valid JSON";
    return std::nullopt;
  }
  return fromJson(json, error);
}

int runCall(const std::string& socketPath, double timeout, const CallCommand& command) {
  std::string error;
  auto arguments = argumentsOf(command, &error);
  if (!arguments) {
    std::cerr << "lumaveil-ctl: " << error << '\n';
    return static_cast<int>(CLI::ExitCodes::ValidationError);
  }
  CtlClient client(socketPath);
  auto outcome =
      client.call(resolveChannel(command.channel),
                  FlutterMethodCall{command.method, std::move(*arguments)}, timeoutFrom(timeout));
  if (!outcome.reply) {
    std::cerr << "lumaveil-ctl: " << outcome.failure << '\n';
    return kUnreachable;
  }
  printLine(replyToJson(*outcome.reply));
  return exitStatusOf(*outcome.reply);
}

int runListen(const std::string& socketPath) {
  CtlClient client(socketPath);
  auto failure = client.listen([](const std::string& channel, const FlutterMethodCall& call) {
    printLine(
        Json{{"channel", channel}, {"method", call.method}, {"arguments", toJson(call.arguments)}});
  });
  if (failure) {
    std::cerr << "lumaveil-ctl: " << *failure << '\n';
    return kUnreachable;
  }
  return kSuccess;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Calls the Lumaveil host's channels over its socket, as the interface does."};
  app.fallthrough();
  app.require_subcommand(1);
  std::string socketPath = defaultSocketPath();
  double timeout = 10;
  // A repeated option takes its last value, so that a wrapper's defaults can be overridden.
  app.add_option("--socket", socketPath, "the host's channel socket")
      ->capture_default_str()
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("--timeout", timeout, "seconds to wait for a reply")
      ->check(CLI::PositiveNumber)
      ->capture_default_str()
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

  CallCommand command;
  CLI::App* call = app.add_subcommand("call", "call METHOD on CHANNEL and print the reply");
  call->add_option("CHANNEL", command.channel, "a channel name, or vpn, update, app")->required();
  call->add_option("METHOD", command.method, "the method name")->required();
  call->add_option("KEY=VALUE", command.pairs, "string arguments, sent as a map");
  command.argsJsonOption =
      call->add_option("--args-json", command.argsJson, "the arguments as one JSON value");
  CLI::App* listen = app.add_subcommand("listen", "print every call the host sends");

  CLI11_PARSE(app, argc, argv);
  if (call->parsed()) return runCall(socketPath, timeout, command);
  if (listen->parsed()) return runListen(socketPath);
  return static_cast<int>(CLI::ExitCodes::RequiredError);
}
