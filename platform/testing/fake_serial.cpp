#include "platform/testing/fake_serial.h"

#include <algorithm>
#include <memory>

#include "platform/clock.h"
#include "platform/serial.h"

namespace {

FakeSerialLine* active_line = nullptr;

int64_t now_us() { return clock_source().monotonic_us(); }

}  // namespace

// The door's end of a FakeSerialLine. Writes always reach the line, carrier or not: a modem
// takes commands before any caller is connected.
class FakeSerialDevice : public Transport {
 public:
  explicit FakeSerialDevice(FakeSerialLine* line) : line_(line) {}
  ~FakeSerialDevice() override {
    if (line_ != nullptr) {
      line_->open_ = false;
      line_->device_ = nullptr;
    }
  }
  void detach() { line_ = nullptr; }

  // The serial device factory while a line lives: the port opens onto that line.
  static std::unique_ptr<Transport> open(int com_number) {
    return open_on(active_line, com_number);
  }

  static std::unique_ptr<Transport> open_on(FakeSerialLine* line, int com_number) {
    if (line == nullptr) return nullptr;
    if (line->fail_open_) {
      line->fail_open_ = false;
      return nullptr;
    }
    auto device = std::make_unique<FakeSerialDevice>(line);
    if (line->device_ != nullptr) line->device_->detach();
    line->device_ = device.get();
    line->opened_com_ = com_number;
    line->open_ = true;
    return device;
  }

  bool set_params(const std::string& params) override {
    if (line_ == nullptr) return false;
    line_->params_ = params;
    return true;
  }

  ssize_t read_some(unsigned char* data, std::size_t max) override {
    if (line_ == nullptr) return -1;
    const int64_t now = now_us();
    std::size_t count = 0;
    auto& pending = line_->pending_;
    while (count < max && !pending.empty() && pending.front().at_us <= now) {
      std::string& bytes = pending.front().bytes;
      const std::size_t take = std::min(max - count, bytes.size());
      std::copy_n(bytes.begin(), take, data + count);
      count += take;
      bytes.erase(0, take);
      if (bytes.empty()) pending.pop_front();
    }
    return static_cast<ssize_t>(count);
  }

  ssize_t write_some(const unsigned char* data, std::size_t length) override {
    if (line_ == nullptr) return -1;
    if (now_us() < line_->stalled_until_) return 0;
    if (length > 0) ++line_->writes_;
    std::size_t chunk = line_->write_chunk_ == 0 ? length : std::min(length, line_->write_chunk_);
    chunk = std::min(chunk, line_->write_room_);
    if (line_->write_room_ != std::string::npos) line_->write_room_ -= chunk;
    const std::string_view written(reinterpret_cast<const char*>(data), chunk);
    line_->received_.append(written);
    if (line_->responder_) {
      std::string reply = line_->responder_(written);
      if (!reply.empty()) line_->queue(now_us(), std::move(reply));
    }
    return static_cast<ssize_t>(chunk);
  }

  bool carrier() override {
    if (line_ == nullptr) return false;
    if (line_->carrier_drop_at_ >= 0 && now_us() >= line_->carrier_drop_at_) {
      line_->carrier_ = false;
      line_->carrier_drop_at_ = -1;
    }
    return line_->carrier_;
  }

  // The remote is gone once the door hangs up.
  void hang_up() override {
    if (line_ == nullptr) return;
    line_->carrier_ = false;
    line_->carrier_drop_at_ = -1;
  }

  void set_dtr(bool raise) override {
    if (line_ == nullptr) return;
    if (line_->dtr_ && !raise) ++line_->dtr_drops_;
    line_->dtr_ = raise;
  }

  void set_cts_handshake(bool on) override {
    if (line_ != nullptr) line_->cts_ = on;
  }

  // What has arrived is thrown away; what the remote sends later still comes.
  void discard_input() override {
    if (line_ == nullptr) return;
    const int64_t now = now_us();
    auto& pending = line_->pending_;
    while (!pending.empty() && pending.front().at_us <= now) pending.pop_front();
  }

  void discard_output() override {}

  int fd() const override { return -1; }

  int64_t next_event_us() const override {
    if (line_ == nullptr) return -1;
    int64_t next = line_->pending_.empty() ? -1 : line_->pending_.front().at_us;
    const int64_t drop = line_->carrier_drop_at_;
    if (drop >= 0 && (next < 0 || drop < next)) next = drop;
    return next;
  }

 private:
  FakeSerialLine* line_;
};

FakeSerialLine::FakeSerialLine() {
  active_line = this;
  set_serial_device_factory(FakeSerialDevice::open);
}

FakeSerialLine::~FakeSerialLine() {
  if (device_ != nullptr) device_->detach();
  if (active_line == this) {
    active_line = nullptr;
    set_serial_device_factory(nullptr);
  }
}

std::unique_ptr<Transport> FakeSerialLine::open_transport() {
  return FakeSerialDevice::open_on(this, 0);
}

void FakeSerialLine::queue(int64_t at_us, std::string bytes) {
  const auto later =
      std::upper_bound(pending_.begin(), pending_.end(), at_us,
                       [](int64_t time, const Pending& entry) { return time < entry.at_us; });
  pending_.insert(later, Pending{at_us, std::move(bytes)});
}

void FakeSerialLine::send(std::string_view bytes) { queue(now_us(), std::string(bytes)); }

void FakeSerialLine::send_at(int64_t at_us, std::string_view bytes) {
  queue(at_us, std::string(bytes));
}

void FakeSerialLine::drop_carrier() {
  carrier_ = false;
  carrier_drop_at_ = -1;
}

void FakeSerialLine::drop_carrier_at(int64_t at_us) { carrier_drop_at_ = at_us; }

void FakeSerialLine::set_carrier(bool on) {
  carrier_ = on;
  carrier_drop_at_ = -1;
}

std::string FakeSerialLine::take_received() {
  std::string taken;
  taken.swap(received_);
  return taken;
}

void FakeSerialLine::set_responder(std::function<std::string(std::string_view written)> responder) {
  responder_ = std::move(responder);
}
