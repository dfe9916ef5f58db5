/*
 * Tests serial ports that are really terminal devices, with a pseudo-terminal as the line: the
 * test acts as the caller on the master while the port opens the slave through a COM link. Because
 * the link has a relative name, the temporary folder has to be there before the pair is made.
 * Output given to serial_write is followed by serial_poll before the master reads it, and input is
 * collected with serial_read. The later tests cover how a device is found and how a failed open is
 * put into words.
 */
#include "platform/tty_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/descriptor_reads.h"
#include "platform/serial.h"
#include "platform/testing/fault_injection.h"
#include "platform/testing/temp_dir.h"
#include "platform/wait.h"

namespace {

// A pseudo-terminal pair whose slave is reached as COM1 in the test's folder. The test keeps its
// own copy of the slave open until the door has the port, or the master would see a hang-up.
class PtyPair {
 public:
  // Fatal assertions cannot be used in a constructor, so a failed step is reported and the test
  // still goes on.
  explicit PtyPair(const std::string& link = "COM1") {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    // ptsname returns static storage that a later call may overwrite, so the path is copied into a
    // string.
    slave_path = ptsname(master);
    slave = ::open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(slave, 0);
    EXPECT_EQ(symlink(slave_path.c_str(), link.c_str()), 0);
  }
  ~PtyPair() {
    close_slave();
    close_master();
  }
  // Setting -1 makes a second call do nothing. Tests close an end early and the destructor closes
  // it again, when the number might already belong to another descriptor.
  void close_slave() {
    if (slave >= 0) ::close(slave);
    slave = -1;
  }
  void close_master() {
    if (master >= 0) ::close(master);
    master = -1;
  }
  // What the master reads within a generous limit, until `count` bytes came.
  std::string master_read(std::size_t count) const { return read_from(master, count); }

  int master = -1;
  int slave = -1;
  std::string slave_path;
};

class TtyDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port.rx_size = 4096;
    port.tx_size = 4096;
    // One block holds both queues: 4096 bytes for receiving and 4096 for sending make 8192.
    memory.assign(8192, 0);
    port.buffer = memory.data();
  }
  // Closes the port while the buffer it points to still exists; the members are destroyed after
  // this.
  void TearDown() override { serial_close(port); }

  // Door-side bytes, waiting in the platform wait for them as the door would.
  std::string door_read(std::size_t count) {
    std::string got;
    // After five seconds the text read so far is returned, so a lost byte shows as a failed
    // comparison and not as a test that hangs.
    const int64_t give_up = clock_source().monotonic_us() + 5'000'000;
    while (got.size() < count && clock_source().monotonic_us() < give_up) {
      char piece[256];
      const int n = serial_read(port, piece, sizeof piece);
      if (n > 0) {
        got.append(piece, static_cast<std::size_t>(n));
      } else {
        wait_until(give_up);
      }
    }
    return got;
  }

  TempDir dir;
  PortBlock port;
  std::vector<unsigned char> memory;
};

TEST_F(TtyDeviceTest, BytesPassBothWaysUnchanged) {
  PtyPair pty;
  ASSERT_EQ(serial_open(port, 0x3F8, 0x10, 0x0C, "2400N81"), 0);
  pty.close_slave();
  EXPECT_EQ(port.modem_status & modem_status_carrier, modem_status_carrier);

  const std::string to_caller("Hello\r\n\x1b[2J\xdb\x00\x7f", 13);
  ASSERT_GE(serial_write(port, to_caller.data(), static_cast<int>(to_caller.size())), 0);
  serial_poll(port);
  EXPECT_EQ(pty.master_read(to_caller.size()), to_caller);

  // A terminal in its usual mode would act on some of these bytes or translate them: interrupt,
  // flow control, end of file, CR. That they arrive unchanged shows that the line is raw.
  const std::string from_caller("a\r\x1b[A\x03\x11\x13\n\x04", 10);
  ASSERT_EQ(write(pty.master, from_caller.data(), from_caller.size()),
            static_cast<ssize_t>(from_caller.size()));
  EXPECT_EQ(door_read(from_caller.size()), from_caller);
  // All received bytes were taken out, so the whole receive queue is free again.
  EXPECT_EQ(port.rx_free, 4096);
}

TEST_F(TtyDeviceTest, CarrierIsLostWhenTheOtherSideCloses) {
  PtyPair pty;
  ASSERT_EQ(serial_open(port, 0x3F8, 0x10, 0x0C, "9600N81"), 0);
  pty.close_slave();
  serial_poll(port);
  EXPECT_EQ(port.modem_status & modem_status_carrier, modem_status_carrier);
  pty.close_master();
  // The carrier still showed just before the master closed. This read meets the closed line,
  // reports both conditions at once, and the modem status drops the carrier.
  EXPECT_EQ(serial_getc(port), serial_status_no_carrier | serial_status_no_data);
  EXPECT_EQ(port.modem_status & modem_status_carrier, 0);
  // Writing into the dead line neither fails the queue nor keeps it full.
  ASSERT_GE(serial_write(port, "bye", 3), 0);
  serial_poll(port);
  // The dead line is no longer polled: the wait sleeps to its deadline instead of spinning.
  wait_count_reset();
  const int64_t deadline = clock_source().monotonic_us() + 20'000;
  EXPECT_FALSE(wait_until(deadline));
  EXPECT_GE(clock_source().monotonic_us(), deadline);
}

TEST_F(TtyDeviceTest, ParametersSetTheLine) {
  PtyPair pty;
  // The text is speed, parity letter, data bits and stop bits, so "300o82" means 300 baud, odd
  // parity, eight data bits and two stop bits; the letter may be lower case.
  const struct {
    const char* params;
    speed_t speed;
    bool two_stop;
  } cases[] = {
      {"2400N81", B2400, false},     {"9600E71", B9600, false}, {"300o82", B300, true},
      {"14400N81", B19200, false},  // no such line speed: the next one above
      {"115200N81", B115200, false},
  };
  auto device = open_tty_device(1);
  ASSERT_NE(device, nullptr);
  for (const auto& c : cases) {
    ASSERT_TRUE(device->set_params(c.params)) << c.params;
    termios modes{};
    // The modes belong to the terminal and not to one descriptor, so the test's own slave shows
    // what the device set through its descriptor.
    ASSERT_EQ(tcgetattr(pty.slave, &modes), 0);
    EXPECT_EQ(cfgetospeed(&modes), c.speed) << c.params;
    // A pseudo-terminal always keeps eight bits without parity; the rest of the framing shows.
    EXPECT_EQ((modes.c_cflag & CSTOPB) != 0, c.two_stop) << c.params;
    // CLOCAL makes the driver ignore the modem control lines.
    EXPECT_NE(modes.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(modes.c_cflag & HUPCL, 0u);  // closing the port must not hang the caller up
    EXPECT_EQ(modes.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(modes.c_oflag & OPOST, 0u);
    EXPECT_EQ(modes.c_iflag & (ICRNL | IXON), 0u);
  }
  // In order: nothing at all, no speed, no framing, no stop bits, an unknown parity, nine data
  // bits, three stop bits, a digit too many, speed zero, and a character before the speed.
  for (const char* bad : {"", "N81", "2400", "2400N8", "2400X81", "2400N91", "2400N83", "2400N812",
                          "0N81", "x2400N81"}) {
    EXPECT_FALSE(device->set_params(bad)) << bad;
  }
}

TEST_F(TtyDeviceTest, ModemLinesAreIgnoredWhereThereAreNone) {
  PtyPair pty;
  ASSERT_EQ(serial_open(port, 0x3F8, 0x10, 0x0C, "2400N81"), 0);
  // A pseudo-terminal has no DTR or CTS line. The calls must still report success, and the CTS
  // handshake must not hold output back, or "ok" would not reach the master.
  EXPECT_EQ(serial_set_dtr(port, 0), 0);
  EXPECT_EQ(serial_set_dtr(port, 1), 0);
  EXPECT_EQ(serial_set_handshake(port, serial_handshake_cts), 0);
  ASSERT_GE(serial_write(port, "ok", 2), 0);
  serial_poll(port);
  EXPECT_EQ(pty.master_read(2), "ok");
}

TEST_F(TtyDeviceTest, FlushesDropWhatWaits) {
  PtyPair pty;
  ASSERT_EQ(serial_open(port, 0x3F8, 0x10, 0x0C, "2400N81"), 0);
  ASSERT_EQ(write(pty.master, "stale", 5), 5);
  EXPECT_EQ(door_read(5), "stale");
  ASSERT_EQ(write(pty.master, "junk", 4), 4);
  // Waits until "junk" has reached the slave's input without reading it. A flush that ran earlier
  // would find nothing to drop, and "junk" would then come before "new".
  pollfd ready{pty.slave, POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, 5000), 1);
  serial_flush_input(port);
  ASSERT_EQ(write(pty.master, "new", 3), 3);
  EXPECT_EQ(door_read(3), "new");
}

TEST_F(TtyDeviceTest, PortsThatAreNoTerminalsDoNotOpen) {
  // A plain file can be opened but is not a terminal, so the port must refuse it.
  dir.write_file("COM2", "not a line");
  EXPECT_NE(serial_open(port, 0x2F8, 0x08, 0x0B, "2400N81"), 0);
  PtyPair pty("COM3");
  // The device is fine here but Q is no parity. The failed attempt must leave the port closed and
  // usable, as the next open with good parameters succeeds.
  EXPECT_NE(serial_open(port, 0x3E8, 0x10, 0x0C, "2400Q81"), 0);
  EXPECT_FALSE(port.is_open);
  EXPECT_EQ(serial_open(port, 0x3E8, 0x10, 0x0C, "2400N81"), 0);
}

TEST_F(TtyDeviceTest, DanglingLinkDoesNotFallBackToTheMachinesPort) {
  // The link decides even when it leads nowhere: the result is null and not the system's own
  // fourth port.
  ASSERT_EQ(symlink("/nonexistent/tty", "COM4"), 0);
  EXPECT_EQ(open_tty_device(4), nullptr);
}

struct DeviceCase {
  const char* what;
  std::string link_to;     // where COM1 leads: "pty" for a pseudo-terminal, "" for no link
  int fail_open_with = 0;  // errno the open is made to fail with, 0 for none
  int error;
  std::string problem;
};

// GoogleTest finds this by its name and parameter type; without it, a failure would print the raw
// bytes of the struct.
void PrintTo(const DeviceCase& c, std::ostream* out) { *out << c.what; }

class ComDeviceReport : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(ComDeviceReport, SaysWhichDeviceAndWhy) {
  const DeviceCase& c = GetParam();
  TempDir dir;
  std::unique_ptr<PtyPair> pty;
  std::string target = c.link_to;
  // The pair makes the COM1 link itself, while the other two branches have to make it. The pointer
  // outlives the branch, so the pseudo-terminal stays open during the check.
  if (c.link_to == "pty") {
    pty = std::make_unique<PtyPair>();
    target = pty->slave_path;
  } else if (c.link_to == "plain file") {
    dir.write_file("not-a-line", "x");
    target = dir.path() + "/not-a-line";
    ASSERT_EQ(symlink(target.c_str(), "COM1"), 0);
  } else {
    ASSERT_EQ(symlink(target.c_str(), "COM1"), 0);
  }
  // Created after the pair, so that the pair's own opens are done before one is made to fail.
  FaultInjection faults;
  if (c.fail_open_with != 0) faults.fail(FaultCall::open, 1, c.fail_open_with);

  const ComDeviceCheck check = com_device_check(1);
  EXPECT_EQ(check.path, "./COM1");
  EXPECT_EQ(check.target, target);
  EXPECT_EQ(check.error, c.error);
  EXPECT_EQ(com_device_problem(check), c.problem);
  EXPECT_EQ(com_device_where(1, check), "COM1 is ./COM1 -> " + target);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ComDeviceReport,
    ::testing::Values(
        DeviceCase{.what = "a_terminal_opens", .link_to = "pty", .error = 0, .problem = ""},
        DeviceCase{.what = "a_dangling_link",
                   .link_to = "/nonexistent/ttyUSB7",
                   .error = ENOENT,
                   .problem = "No such file or directory"},
        DeviceCase{.what = "not_a_terminal",
                   .link_to = "plain file",
                   .error = ENOTTY,
                   .problem = "not a serial line (not a terminal device)"},
        DeviceCase{.what = "no_permission",
                   .link_to = "pty",
                   .fail_open_with = EACCES,
                   .error = EACCES,
                   .problem = "Permission denied"},
        DeviceCase{.what = "held_by_another_program",
                   .link_to = "pty",
                   .fail_open_with = EBUSY,
                   .error = EBUSY,
                   .problem = "Device or resource busy"}),
    [](const ::testing::TestParamInfo<DeviceCase>& param) {
      // Test names may hold just letters, digits and underscores, which is why the case names are
      // written with underscores.
      return std::string(param.param.what);
    });

TEST(ComDevicePath, WithoutALinkInTheFolderTheSystemsSerialPort) {
  TempDir dir;
  // COM ports count from 1 and the system's devices from 0, so COM3 is ttyS2.
  EXPECT_EQ(com_device_path(3), "/dev/ttyS2");
  // The error is not compared, because it depends on whether the machine has such a port. Without
  // a link the target is empty, and the description then has no arrow.
  const ComDeviceCheck check = com_device_check(3);
  EXPECT_EQ(check.path, "/dev/ttyS2");
  EXPECT_EQ(check.target, "");
  EXPECT_EQ(com_device_where(3, check), "COM3 is /dev/ttyS2");
  // Choosing the path takes just the link's presence; that /dev/null is no terminal does not
  // matter at this step.
  ASSERT_EQ(symlink("/dev/null", "COM3"), 0);
  EXPECT_EQ(com_device_path(3), "COM3");
}

}  // namespace
