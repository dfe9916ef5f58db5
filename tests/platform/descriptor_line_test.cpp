#include "platform/descriptor_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/testing/fault_injection.h"

namespace {

// The door's end of a connected pair, not blocking, and the other side's.
class LinePair : public ::testing::Test {
 protected:
  LinePair() {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds_), 0);
  }
  ~LinePair() override {
    for (const int fd : fds_) {
      if (fd >= 0) close(fd);
    }
  }
  int door() const { return fds_[0]; }
  int other() const { return fds_[1]; }
  void other_side_goes() {
    close(fds_[1]);
    fds_[1] = -1;
  }

  DescriptorLine line;

 private:
  int fds_[2] = {-1, -1};
};

struct SignCase {
  const char* what;
  short revents;
  bool gone_for_any;     // HangUpSign::any
  bool gone_when_empty;  // HangUpSign::nothing_left_to_read
};

void PrintTo(const SignCase& c, std::ostream* out) { *out << c.what; }

class HangUpSigns : public ::testing::TestWithParam<SignCase> {};

TEST_P(HangUpSigns, SayWhetherTheOtherSideIsGone) {
  const SignCase& c = GetParam();
  EXPECT_EQ(shows_gone(c.revents, HangUpSign::any), c.gone_for_any);
  EXPECT_EQ(shows_gone(c.revents, HangUpSign::nothing_left_to_read), c.gone_when_empty);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HangUpSigns,
    ::testing::Values(
        SignCase{.what = "nothing", .revents = 0, .gone_for_any = false, .gone_when_empty = false},
        SignCase{.what = "bytes_to_read",
                 .revents = POLLIN,
                 .gone_for_any = false,
                 .gone_when_empty = false},
        SignCase{.what = "room_to_write",
                 .revents = POLLOUT,
                 .gone_for_any = false,
                 .gone_when_empty = false},
        SignCase{
            .what = "hung_up", .revents = POLLHUP, .gone_for_any = true, .gone_when_empty = true},
        SignCase{.what = "hung_up_with_bytes_left",
                 .revents = POLLIN | POLLHUP,
                 .gone_for_any = true,
                 .gone_when_empty = false},
        SignCase{
            .what = "in_error", .revents = POLLERR, .gone_for_any = true, .gone_when_empty = true},
        SignCase{.what = "a_terminal_whose_other_side_closed",
                 .revents = POLLIN | POLLERR | POLLHUP,
                 .gone_for_any = true,
                 .gone_when_empty = false},
        SignCase{
            .what = "not_open", .revents = POLLNVAL, .gone_for_any = true, .gone_when_empty = true},
        SignCase{.what = "not_open_though_readable",
                 .revents = POLLIN | POLLNVAL,
                 .gone_for_any = true,
                 .gone_when_empty = true}),
    [](const ::testing::TestParamInfo<SignCase>& param) { return std::string(param.param.what); });

struct ReadCase {
  const char* what;
  int error;  // what the read fails with; 0: the real descriptor answers
  bool bytes_sent;
  bool other_side_gone;
  ssize_t result;
  bool gone;
};

void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.what; }

class LineReads : public LinePair, public ::testing::WithParamInterface<ReadCase> {};

// Each form a read can take says whether the line is gone; a line that is gone is read no more,
// polled no more and has no carrier. One that is not has carrier without a look, since the read
// stands for it.
TEST_P(LineReads, SayWhetherTheLineIsGone) {
  const ReadCase& c = GetParam();
  if (c.bytes_sent) {
    ASSERT_EQ(write(other(), "hi", 2), 2);
  }
  if (c.other_side_gone) other_side_goes();
  FaultInjection faults;
  if (c.error != 0) faults.fail(FaultCall::read, 1, c.error);
  unsigned char bytes[16];
  EXPECT_EQ(line.read(door(), bytes, sizeof bytes), c.result);
  EXPECT_EQ(line.gone(), c.gone);
  EXPECT_EQ(line.polled(door()), c.gone ? -1 : door());
  EXPECT_EQ(line.carrier(door(), HangUpSign::any), !c.gone);
  EXPECT_EQ(faults.count(FaultCall::poll), 0);
  if (c.gone) {
    EXPECT_EQ(line.read(door(), bytes, sizeof bytes), -1);
    EXPECT_EQ(faults.count(FaultCall::read), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LineReads,
                         ::testing::Values(ReadCase{.what = "bytes",
                                                    .error = 0,
                                                    .bytes_sent = true,
                                                    .other_side_gone = false,
                                                    .result = 2,
                                                    .gone = false},
                                           ReadCase{.what = "nothing_waits",
                                                    .error = 0,
                                                    .bytes_sent = false,
                                                    .other_side_gone = false,
                                                    .result = 0,
                                                    .gone = false},
                                           ReadCase{.what = "a_signal_came",
                                                    .error = EINTR,
                                                    .bytes_sent = false,
                                                    .other_side_gone = false,
                                                    .result = 0,
                                                    .gone = false},
                                           ReadCase{.what = "bytes_before_the_end",
                                                    .error = 0,
                                                    .bytes_sent = true,
                                                    .other_side_gone = true,
                                                    .result = 2,
                                                    .gone = false},
                                           ReadCase{.what = "end_of_file",
                                                    .error = 0,
                                                    .bytes_sent = false,
                                                    .other_side_gone = true,
                                                    .result = -1,
                                                    .gone = true},
                                           ReadCase{.what = "a_terminal_whose_other_side_closed",
                                                    .error = EIO,
                                                    .bytes_sent = false,
                                                    .other_side_gone = false,
                                                    .result = -1,
                                                    .gone = true},
                                           ReadCase{.what = "a_reset",
                                                    .error = ECONNRESET,
                                                    .bytes_sent = false,
                                                    .other_side_gone = false,
                                                    .result = -1,
                                                    .gone = true},
                                           ReadCase{.what = "not_open",
                                                    .error = EBADF,
                                                    .bytes_sent = false,
                                                    .other_side_gone = false,
                                                    .result = -1,
                                                    .gone = true}),
                         [](const ::testing::TestParamInfo<ReadCase>& param) {
                           return std::string(param.param.what);
                         });

struct WriteCase {
  const char* what;
  FaultCall call;  // write, or send on a socket
  int error;       // what the call fails with once; 0: it is made
  ssize_t result;
  bool gone;
};

void PrintTo(const WriteCase& c, std::ostream* out) { *out << c.what; }

class LineWrites : public LinePair, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(LineWrites, SayWhetherTheLineIsGone) {
  const WriteCase& c = GetParam();
  FaultInjection faults;
  if (c.error != 0) faults.fail(c.call, 1, c.error);
  const auto* bytes = reinterpret_cast<const unsigned char*>("abc");
  const ssize_t put =
      c.call == FaultCall::send ? line.send(door(), bytes, 3) : line.write(door(), bytes, 3);
  EXPECT_EQ(put, c.result);
  EXPECT_EQ(line.gone(), c.gone);
  EXPECT_EQ(line.carrier(door(), HangUpSign::any), !c.gone);
  if (c.gone) {
    EXPECT_EQ(line.write(door(), bytes, 3), -1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineWrites,
    ::testing::Values(
        WriteCase{
            .what = "taken", .call = FaultCall::write, .error = 0, .result = 3, .gone = false},
        WriteCase{.what = "sent", .call = FaultCall::send, .error = 0, .result = 3, .gone = false},
        WriteCase{
            .what = "full", .call = FaultCall::write, .error = EAGAIN, .result = 0, .gone = false},
        WriteCase{.what = "a_full_socket",
                  .call = FaultCall::send,
                  .error = EWOULDBLOCK,
                  .result = 0,
                  .gone = false},
        WriteCase{.what = "a_send_a_signal_interrupted_is_made_again",
                  .call = FaultCall::send,
                  .error = EINTR,
                  .result = 3,
                  .gone = false},
        WriteCase{.what = "a_broken_pipe",
                  .call = FaultCall::write,
                  .error = EPIPE,
                  .result = -1,
                  .gone = true},
        WriteCase{.what = "a_peer_gone",
                  .call = FaultCall::send,
                  .error = EPIPE,
                  .result = -1,
                  .gone = true},
        WriteCase{.what = "a_reset",
                  .call = FaultCall::send,
                  .error = ECONNRESET,
                  .result = -1,
                  .gone = true},
        WriteCase{.what = "a_terminal_whose_other_side_closed",
                  .call = FaultCall::write,
                  .error = EIO,
                  .result = -1,
                  .gone = true}),
    [](const ::testing::TestParamInfo<WriteCase>& param) { return std::string(param.param.what); });

// Without a read since the last look, carrier is looked for with poll: a terminal's hang-up is
// the end at once, a stream's only once its last bytes are read.
TEST_F(LinePair, ALookFindsTheHangUpAsEachLineReadsIt) {
  ASSERT_EQ(write(other(), "hi", 2), 2);
  other_side_goes();
  DescriptorLine stream;
  EXPECT_TRUE(stream.carrier(door(), HangUpSign::nothing_left_to_read));
  unsigned char bytes[16];
  EXPECT_EQ(stream.read(door(), bytes, sizeof bytes), 2);
  EXPECT_EQ(stream.read(door(), bytes, sizeof bytes), -1);
  EXPECT_FALSE(stream.carrier(door(), HangUpSign::nothing_left_to_read));

  EXPECT_FALSE(line.carrier(door(), HangUpSign::any));
  EXPECT_EQ(line.polled(door()), -1);
}

// A separate output is looked at every time, reads or not: its reader may go while the input
// goes on.
TEST_F(LinePair, ASeparateOutputWhoseReaderWentEndsTheLine) {
  int output[2];
  ASSERT_EQ(pipe2(output, O_CLOEXEC | O_NONBLOCK), 0);
  unsigned char bytes[16];
  EXPECT_EQ(line.read(door(), bytes, sizeof bytes), 0);
  EXPECT_TRUE(line.carrier(door(), HangUpSign::nothing_left_to_read, output[1]));
  EXPECT_EQ(line.read(door(), bytes, sizeof bytes), 0);
  close(output[0]);
  EXPECT_FALSE(line.carrier(door(), HangUpSign::nothing_left_to_read, output[1]));
  close(output[1]);
}

// The door's own hang-up ends the line as the other side's going does.
TEST_F(LinePair, TheDoorsOwnEndIsTheEnd) {
  line.end();
  unsigned char bytes[16];
  FaultInjection faults;
  EXPECT_EQ(line.read(door(), bytes, sizeof bytes), -1);
  EXPECT_EQ(line.write(door(), bytes, 1), -1);
  EXPECT_FALSE(line.carrier(door(), HangUpSign::any));
  EXPECT_EQ(line.polled(door()), -1);
  EXPECT_EQ(faults.count(FaultCall::read) + faults.count(FaultCall::write), 0);
}

}  // namespace
