#include "door/command_line.h"

#include <cstddef>

#include "door/text_util.h"

namespace {

// Adding a switch is one row here (and a field in CommandLine for what it sets).
constexpr CommandSwitch door_switches[] = {
    {.name = "/local", .flag = &CommandLine::local},
    {.name = "/wfc", .flag = &CommandLine::wait_for_callers},
    {.name = "/stdio", .flag = &CommandLine::stdio},
    {.name = "/connect:", .flag = &CommandLine::connect, .value = &CommandLine::connect_port},
    {.name = "/telnet", .flag = &CommandLine::telnet},
    {.name = "/ssh", .flag = &CommandLine::ssh},
    {.name = "/attach:", .flag = &CommandLine::attach, .value = &CommandLine::attach_node},
    {.name = "/nodes", .flag = &CommandLine::nodes},
    {.name = "/export:", .flag = &CommandLine::export_board, .value = &CommandLine::export_folder},
    {.name = "/check", .flag = &CommandLine::check},
    {.name = "/users", .flag = &CommandLine::users},
    {.name = "/deluser:", .flag = &CommandLine::delete_user, .value = &CommandLine::caller_name},
    {.name = "/password:", .flag = &CommandLine::set_password, .value = &CommandLine::caller_name},
    {.name = "/verify", .flag = &CommandLine::verify},
    {.name = "/repair", .flag = &CommandLine::repair},
    {.name = "--help", .flag = &CommandLine::help},
    {.name = "-h", .flag = &CommandLine::help},
    {.name = "--version", .flag = &CommandLine::version},
};

bool takes_value(const CommandSwitch& entry) {
  return !entry.name.empty() && entry.name.back() == ':';
}

// The row `argument` is, or nullptr when it is a name.
const CommandSwitch* switch_of(std::string_view argument, std::span<const CommandSwitch> table) {
  const std::string typed = upper_case(argument);
  for (const CommandSwitch& entry : table) {
    const std::string name = upper_case(entry.name);
    if (takes_value(entry) ? typed.starts_with(name) : typed == name) return &entry;
  }
  return nullptr;
}

}  // namespace

std::span<const CommandSwitch> command_switches() { return door_switches; }

CommandLine parse_arguments(const std::vector<std::string_view>& arguments,
                            std::span<const CommandSwitch> table) {
  CommandLine line;
  bool named = false;
  for (const std::string_view argument : arguments) {
    line.any_argument = true;
    const CommandSwitch* entry = switch_of(argument, table);
    if (entry == nullptr) {
      if (named) line.ignored_names.push_back(line.config_name);
      line.config_name = std::string(argument);
      named = true;
      continue;
    }
    line.any_switch = true;
    if (entry->flag != nullptr) line.*(entry->flag) = true;
    if (entry->value != nullptr)
      line.*(entry->value) = std::string(argument.substr(entry->name.size()));
  }
  return line;
}

CommandLine parse_command_line(int argc, char** argv) {
  std::vector<std::string_view> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return parse_arguments(arguments, command_switches());
}
