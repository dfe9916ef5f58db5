// A fake serial line that plays the remote party (a caller or a modem) for unit tests. Bytes the
// door sends are collected; bytes for the door are delivered at once or at a scripted time on
// the fake clock; carrier can be dropped at once or at a time. A responder can answer what the
// door sent (a scripted modem). Installed as the serial device factory while it lives.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/transport.h"

class FakeSerialDevice;

class FakeSerialLine {
 public:
  FakeSerialLine();
  ~FakeSerialLine();

  // The door's end of this line as a transport of its own, for serial_open_on and for layers
  // tested over it (serial_open reaches the same line through the device factory).
  std::unique_ptr<Transport> open_transport();

  // Bytes the remote sends to the door, available from now / from monotonic time `at_us`.
  void send(std::string_view bytes);
  void send_at(int64_t at_us, std::string_view bytes);
  // Carrier is lost now / at monotonic time `at_us`.
  void drop_carrier();
  void drop_carrier_at(int64_t at_us);
  void set_carrier(bool on);
  // Everything the door wrote so far, and a call that empties it.
  const std::string& received() const { return received_; }
  std::string take_received();
  // How many writes the door's end has made onto the line.
  int writes() const { return writes_; }
  // Called with the bytes of each door write; whatever it returns is sent back at once.
  void set_responder(std::function<std::string(std::string_view written)> responder);
  // How much the device accepts per write (a slow line); 0 = all.
  void set_write_chunk(std::size_t bytes) { write_chunk_ = bytes; }
  // How many more bytes the line takes before it is full (a caller who stopped reading), until
  // it is given more room; std::string::npos = no limit, as at the start.
  void set_write_room(std::size_t bytes) { write_room_ = bytes; }
  // The caller stops reading: the line takes nothing until monotonic time `at_us` (for ever by
  // default).
  void stall_until(int64_t at_us = INT64_MAX) { stalled_until_ = at_us; }

  // State the door set on the line.
  bool dtr() const { return dtr_; }
  int dtr_drops() const { return dtr_drops_; }
  bool cts_handshake() const { return cts_; }
  const std::string& params() const { return params_; }
  int opened_com() const { return opened_com_; }
  bool is_open() const { return open_; }
  // Fail the next serial_open.
  void fail_open(bool fail) { fail_open_ = fail; }

 private:
  friend class FakeSerialDevice;
  void queue(int64_t at_us, std::string bytes);
  struct Pending {
    int64_t at_us;
    std::string bytes;
  };
  std::deque<Pending> pending_;
  std::string received_;
  std::function<std::string(std::string_view)> responder_;
  std::size_t write_chunk_ = 0;
  int writes_ = 0;
  std::size_t write_room_ = std::string::npos;
  int64_t stalled_until_ = -1;
  int64_t carrier_drop_at_ = -1;
  bool carrier_ = true;
  bool dtr_ = false;
  int dtr_drops_ = 0;
  bool cts_ = false;
  std::string params_;
  int opened_com_ = 0;
  bool open_ = false;
  bool fail_open_ = false;
  FakeSerialDevice* device_ = nullptr;  // the open port's device, told when the line goes away
};
