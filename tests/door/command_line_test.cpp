#include "door/command_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct ParseCase {
  const char* what;
  std::vector<std::string_view> arguments;
  std::string config_name;
  bool local = false;
  bool wait_for_callers = false;
  bool check = false;
  bool help = false;
  bool version = false;
  std::vector<std::string> ignored_names = {};
};

void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.what; }

class CommandLineParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CommandLineParse, SwitchesAndTheConfigurationFile) {
  const ParseCase& c = GetParam();
  const CommandLine line = parse_arguments(c.arguments, command_switches());
  EXPECT_EQ(line.config_name, c.config_name);
  EXPECT_EQ(line.local, c.local);
  EXPECT_EQ(line.wait_for_callers, c.wait_for_callers);
  EXPECT_EQ(line.check, c.check);
  EXPECT_EQ(line.help, c.help);
  EXPECT_EQ(line.version, c.version);
  EXPECT_EQ(line.ignored_names, c.ignored_names);
  const bool any = c.local || c.wait_for_callers || c.check || c.help || c.version;
  EXPECT_EQ(line.any_switch, any);
  EXPECT_EQ(line.any_argument, !c.arguments.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineParse,
    ::testing::Values(
        ParseCase{
            .what = "plain_name", .arguments = {"wallscrib.cfg"}, .config_name = "wallscrib.cfg"},
        ParseCase{.what = "relative_path", .arguments = {"./x.cfg"}, .config_name = "./x.cfg"},
        ParseCase{.what = "absolute_path_with_local",
                  .arguments = {"/local", "/etc/wallscrib/node1.cfg"},
                  .config_name = "/etc/wallscrib/node1.cfg",
                  .local = true},
        ParseCase{.what = "path_in_a_parent_folder",
                  .arguments = {"../doors/w.cfg"},
                  .config_name = "../doors/w.cfg"},
        ParseCase{.what = "switches_in_any_case",
                  .arguments = {"/LoCaL", "/WFC", "a.cfg"},
                  .config_name = "a.cfg",
                  .local = true,
                  .wait_for_callers = true},
        ParseCase{.what = "check_with_a_mode_after_the_name",
                  .arguments = {"/CHECK", "a.cfg", "/wfc"},
                  .config_name = "a.cfg",
                  .wait_for_callers = true,
                  .check = true},
        ParseCase{.what = "switch_after_the_name",
                  .arguments = {"a.cfg", "/local"},
                  .config_name = "a.cfg",
                  .local = true},
        ParseCase{.what = "the_last_name_counts",
                  .arguments = {"first.cfg", "/local", "second.cfg"},
                  .config_name = "second.cfg",
                  .local = true,
                  .ignored_names = {"first.cfg"}},
        ParseCase{.what = "an_unknown_slash_word_is_a_name",
                  .arguments = {"/lcoal"},
                  .config_name = "/lcoal"},
        ParseCase{.what = "a_switch_name_inside_a_path_is_a_name",
                  .arguments = {"/local/wallscrib.cfg"},
                  .config_name = "/local/wallscrib.cfg"},
        ParseCase{
            .what = "only_a_switch", .arguments = {"/local"}, .config_name = "", .local = true},
        ParseCase{.what = "help", .arguments = {"--help"}, .config_name = "", .help = true},
        ParseCase{.what = "help_in_capitals_with_a_name",
                  .arguments = {"a.cfg", "--HELP"},
                  .config_name = "a.cfg",
                  .help = true},
        ParseCase{.what = "h_is_help", .arguments = {"-h"}, .config_name = "", .help = true},
        ParseCase{.what = "h_in_capitals_is_help",
                  .arguments = {"-H", "a.cfg"},
                  .config_name = "a.cfg",
                  .help = true},
        ParseCase{
            .what = "version", .arguments = {"--version"}, .config_name = "", .version = true},
        ParseCase{.what = "empty_argument_is_an_empty_name", .arguments = {""}, .config_name = ""},
        ParseCase{.what = "no_argument", .arguments = {}, .config_name = ""}),
    [](const ::testing::TestParamInfo<ParseCase>& param) { return std::string(param.param.what); });

// A switch that takes a value, the way a port number or a node is given. The table writes the
// value into config_name only so that this test needs no field of its own.
TEST(CommandLineValues, ASwitchEndingInAColonTakesTheRestOfTheArgumentAsTyped) {
  const CommandSwitch table[] = {
      {.name = "/to:", .value = &CommandLine::config_name},
      {.name = "/local", .flag = &CommandLine::local},
  };
  const CommandLine line = parse_arguments({"/TO:Node-7", "/local"}, table);
  EXPECT_EQ(line.config_name, "Node-7");
  EXPECT_TRUE(line.local);
  EXPECT_TRUE(line.any_switch);

  // Without the colon the word is not that switch.
  const CommandLine plain = parse_arguments({"/to"}, table);
  EXPECT_FALSE(plain.any_switch);
  EXPECT_EQ(plain.config_name, "/to");
}

TEST(CommandLineValues, TheExportFolderIsKeptAsTypedBesideTheConfigurationFile) {
  const CommandLine line =
      parse_arguments({"/EXPORT:/var/www/Board", "node1.cfg"}, command_switches());
  EXPECT_TRUE(line.export_board);
  EXPECT_EQ(line.export_folder, "/var/www/Board");
  EXPECT_EQ(line.config_name, "node1.cfg");
  const CommandLine bare = parse_arguments({"/export:"}, command_switches());
  EXPECT_TRUE(bare.export_board);
  EXPECT_EQ(bare.export_folder, "");
}

TEST(CommandLineValues, TheCallersLineModes) {
  const CommandLine connect = parse_arguments({"/Connect:2323", "door.cfg"}, command_switches());
  EXPECT_TRUE(connect.connect);
  EXPECT_EQ(connect.connect_port, "2323");
  EXPECT_EQ(connect.config_name, "door.cfg");
  EXPECT_FALSE(caller_on_standard_io(connect));
  const CommandLine stdio = parse_arguments({"/STDIO", "door.cfg"}, command_switches());
  EXPECT_TRUE(stdio.stdio);
  EXPECT_TRUE(caller_on_standard_io(stdio));
  const CommandLine telnet = parse_arguments({"/telnet", "door.cfg"}, command_switches());
  EXPECT_TRUE(telnet.telnet);
  EXPECT_TRUE(caller_on_standard_io(telnet));
  EXPECT_FALSE(telnet.connect || telnet.stdio);
  const CommandLine ssh = parse_arguments({"/SSH", "door.cfg"}, command_switches());
  EXPECT_TRUE(ssh.ssh);
  EXPECT_TRUE(caller_on_standard_io(ssh));
  EXPECT_FALSE(ssh.connect || ssh.stdio || ssh.telnet);
}

TEST(CommandLineValues, TheCommandsOnTheCallersFileTakeTheNameAsTyped) {
  const CommandLine users = parse_arguments({"/USERS", "door.cfg"}, command_switches());
  EXPECT_TRUE(users.users);
  EXPECT_EQ(users.config_name, "door.cfg");
  const CommandLine removal =
      parse_arguments({"/DelUser:John Smith", "door.cfg"}, command_switches());
  EXPECT_TRUE(removal.delete_user);
  EXPECT_FALSE(removal.set_password);
  EXPECT_EQ(removal.caller_name, "John Smith");
  EXPECT_EQ(removal.config_name, "door.cfg");
  const CommandLine password = parse_arguments({"/password:", "door.cfg"}, command_switches());
  EXPECT_TRUE(password.set_password);
  EXPECT_EQ(password.caller_name, "");
}

TEST(CommandLineValues, ProgramNameIsNotAnArgument) {
  std::string words[] = {"/usr/bin/wallscrib", "/local", "./w.cfg"};
  char* argv[] = {words[0].data(), words[1].data(), words[2].data(), nullptr};
  const CommandLine line = parse_command_line(3, argv);
  EXPECT_EQ(line.config_name, "./w.cfg");
  EXPECT_TRUE(line.local);
  EXPECT_TRUE(line.ignored_names.empty());
}

}  // namespace
