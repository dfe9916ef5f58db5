// The caller's line under the serial kit's rings: a serial tty, standard input and output, or a
// socket; and the layers stacked on one of them (telnet, the caller's character set), each a
// Transport that wraps another. Counts are always in the bytes of the layer above, so the rings
// see one byte per ring byte whatever a layer turns it into. Nothing here blocks.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

// The caller's window in characters, as the caller's side reports it; 0 by 0 until it does. The
// door's screens stay 80 by 25 whatever it says: it is kept for the sysop to see.
struct CallerWindow {
  uint16_t columns = 0;
  uint16_t rows = 0;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Reads what is there: the count, 0 when nothing waits, -1 once the other side is gone.
  virtual ssize_t read_some(unsigned char* data, std::size_t max) = 0;
  // Takes what the line takes now: the count, 0 when it is full, -1 once the other side is gone.
  // Output a layer already holds goes first; a length of 0 only pushes that on.
  virtual ssize_t write_some(const unsigned char* data, std::size_t length) = 0;
  // The connection is there (carrier detect on a modem line).
  virtual bool carrier() = 0;
  // Ends the connection: DTR dropped, a socket shut down.
  virtual void hang_up() = 0;
  // Throws away what arrived and was not read yet.
  virtual void discard_input() = 0;
  // Throws away what was taken and not sent yet.
  virtual void discard_output() = 0;
  // Descriptor the platform wait polls for input, -1 when there is none (a fake, a dead line).
  virtual int fd() const = 0;
  // Descriptor the wait polls for room while output is pending; the input one unless they differ.
  virtual int output_fd() const { return fd(); }
  // Output taken but not yet on the line below: the wait then asks for room to write.
  virtual bool output_pending() const { return false; }

  // Serial line settings. A line without them (a socket, a pipe) takes them and does nothing.
  // set_params applies speed and framing from a parameter text ("2400N81"); false when it cannot.
  virtual bool set_params(const std::string& params) {
    (void)params;
    return true;
  }
  virtual void set_dtr(bool raise) { (void)raise; }
  virtual void set_cts_handshake(bool on) { (void)on; }

  // Monotonic time of a fake line's next scripted event, -1 for none.
  virtual int64_t next_event_us() const { return -1; }
};

// A layer over another transport. Everything it does not change is passed down; a layer
// overrides what it works on and keeps its own leftovers, which discard_input/discard_output
// clear together with the line's.
class TransportLayer : public Transport {
 public:
  explicit TransportLayer(std::unique_ptr<Transport> inner) : inner_(std::move(inner)) {}

  ssize_t read_some(unsigned char* data, std::size_t max) override {
    return inner_->read_some(data, max);
  }
  ssize_t write_some(const unsigned char* data, std::size_t length) override {
    return inner_->write_some(data, length);
  }
  bool carrier() override { return inner_->carrier(); }
  void hang_up() override { inner_->hang_up(); }
  void discard_input() override { inner_->discard_input(); }
  void discard_output() override { inner_->discard_output(); }
  int fd() const override { return inner_->fd(); }
  int output_fd() const override { return inner_->output_fd(); }
  bool output_pending() const override { return inner_->output_pending(); }
  bool set_params(const std::string& params) override { return inner_->set_params(params); }
  void set_dtr(bool raise) override { inner_->set_dtr(raise); }
  void set_cts_handshake(bool on) override { inner_->set_cts_handshake(on); }
  int64_t next_event_us() const override { return inner_->next_event_us(); }

 protected:
  Transport& inner() { return *inner_; }
  const Transport& inner() const { return *inner_; }

 private:
  std::unique_ptr<Transport> inner_;
};
