// Host endpoints of the simulated CAN buses, chosen with --can SPEC once per interface in index
// order: an SLCAN server on TCP (several clients at once, each its own participant on the bus), the
// same protocol on a pseudo-terminal, or a SocketCAN interface of the host. Without --can the
// simulator serves interface 0 on a free loopback TCP port. Every descriptor is non-blocking and
// close-on-exec: a processor reset re-executes the simulator, which drops the connections and opens
// the same ports again.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/can.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "board_sim.h"
#include "can_bus.h"
#include "can_slcan.h"
#include "sim.h"

// Defined only in the simulator program (not in the test programs, which attach their own ports):
// the default endpoint is the program's, so unit tests open no sockets.
extern int torvin_firmware_main() __attribute__((weak));

namespace sim::can {
namespace {

enum class Kind { none, tcp, pty, socketcan };

struct Spec {
  Kind kind = Kind::none;
  std::string host;
  std::string port;
  std::string name;  // SocketCAN interface
};

Spec g_specs[MAX_BUSES];
unsigned g_spec_count = 0;

constexpr unsigned MAX_CLIENTS = 6;  // per TCP endpoint; the host poll table has room for two full servers

void apply_can(const char* value) {
  if (g_spec_count >= MAX_BUSES) option_error("--can", value, "at most two interfaces");
  Spec s;
  const std::string v = value;
  if (v == "pty") {
    s.kind = Kind::pty;
  } else if (v == "none") {
    s.kind = Kind::none;
  } else if (v.rfind("socketcan:", 0) == 0) {
    s.kind = Kind::socketcan;
    s.name = v.substr(10);
    if (s.name.empty() || s.name.size() >= IFNAMSIZ) option_error("--can", value, "expected socketcan:NAME with a host interface name");
  } else if (v.rfind("tcp:", 0) == 0) {
    s.kind = Kind::tcp;
    const std::string rest = v.substr(4);
    const size_t colon = rest.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == rest.size()) option_error("--can", value, "expected tcp:HOST:PORT");
    s.host = rest.substr(0, colon);
    if (s.host.size() > 2 && s.host.front() == '[' && s.host.back() == ']') s.host = s.host.substr(1, s.host.size() - 2);
    s.port = rest.substr(colon + 1);
    char* end = nullptr;
    const unsigned long port = strtoul(s.port.c_str(), &end, 10);
    if (*end != '\0' || port > 65535) option_error("--can", value, "expected a port number from 0 to 65535");
  } else {
    option_error("--can", value, "expected tcp:HOST:PORT, pty, socketcan:NAME or none");
  }
  g_specs[g_spec_count++] = s;
}

SIM_OPTION("--can", "SPEC",
           "CAN endpoint of the next interface (give it once per interface, CAN1 first): tcp:HOST:PORT (SLCAN "
           "server, port 0 picks a free one), pty (SLCAN on a pseudo-terminal), socketcan:NAME or none; default "
           "tcp:127.0.0.1:0 on CAN1",
           apply_can);

// A start-up failure of an endpoint ends the run at once (static destructors are not for this
// program: the firmware's objects are never destroyed).
[[noreturn]] void endpoint_failed() {
  fflush(stderr);
  _exit(2);
}

// ---- SLCAN over TCP ----

struct TcpEndpoint {
  unsigned bus = 0;
  int listener = -1;
  SlcanSession clients[MAX_CLIENTS];
};
TcpEndpoint g_tcp[MAX_BUSES];

void close_client(SlcanSession& c) {
  const int fd = c.fd();
  host_unwatch_fd(fd);
  c.stop();
  ::close(fd);
}

void on_client_readable(void* ctx) {
  auto& c = *static_cast<SlcanSession*>(ctx);
  if (!c.active()) return;
  char buf[2048];
  const ssize_t n = ::recv(c.fd(), buf, sizeof buf, MSG_DONTWAIT);
  if (n > 0) {
    c.feed(buf, static_cast<size_t>(n));
  } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    close_client(c);
  }
}

void on_listener_readable(void* ctx) {
  auto& ep = *static_cast<TcpEndpoint*>(ctx);
  const int fd = ::accept4(ep.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  for (SlcanSession& c : ep.clients) {
    if (c.active()) continue;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    c.start(fd, ep.bus);
    host_watch_fd(fd, on_client_readable, &c);
    return;
  }
  ::close(fd);  // all client slots taken
}

std::string port_env_name(unsigned bus) { return "TORVIN_SIM_CAN" + std::to_string(bus + 1) + "_PORT"; }

int bind_listener(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = res; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 8) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(res);
  return fd;
}

unsigned bound_port(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
}

void start_tcp(unsigned bus, const Spec& s) {
  TcpEndpoint& ep = g_tcp[bus];
  ep.bus = bus;
  // A free port picked at power-on is kept over processor resets, so clients can reconnect.
  const std::string env = port_env_name(bus);
  const char* kept = s.port == "0" ? getenv(env.c_str()) : nullptr;
  if (kept != nullptr) ep.listener = bind_listener(s.host, kept);
  if (ep.listener < 0) ep.listener = bind_listener(s.host, s.port);
  if (ep.listener < 0) {
    fprintf(stderr, "torvin-sim: CAN%u: cannot listen on %s:%s: %s\n", bus + 1, s.host.c_str(), s.port.c_str(), strerror(errno));
    endpoint_failed();
  }
  const unsigned port = bound_port(ep.listener);
  setenv(env.c_str(), std::to_string(port).c_str(), 1);
  host_watch_fd(ep.listener, on_listener_readable, &ep);
  const bool v6 = s.host.find(':') != std::string::npos;
  fprintf(stderr, "torvin-sim: CAN%u SLCAN server on tcp:%s%s%s:%u\n", bus + 1, v6 ? "[" : "", s.host.c_str(), v6 ? "]" : "", port);
}

// ---- SLCAN on a pseudo-terminal ----

struct PtyEndpoint {
  int master = -1;
  int slave = -1;  // held open so that the master never sees a hang-up between terminal programs
  SlcanSession session;
};
PtyEndpoint g_pty[MAX_BUSES];

void on_pty_readable(void* ctx) {
  auto& ep = *static_cast<PtyEndpoint*>(ctx);
  char buf[2048];
  const ssize_t n = ::read(ep.master, buf, sizeof buf);
  if (n > 0) ep.session.feed(buf, static_cast<size_t>(n));
}

void start_pty(unsigned bus) {
  PtyEndpoint& ep = g_pty[bus];
  ep.master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (ep.master < 0 || grantpt(ep.master) != 0 || unlockpt(ep.master) != 0) {
    fprintf(stderr, "torvin-sim: CAN%u: cannot open a pseudo-terminal: %s\n", bus + 1, strerror(errno));
    endpoint_failed();
  }
  const char* path = ptsname(ep.master);
  ep.slave = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (ep.slave < 0) ep.slave = ioctl(ep.master, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC);  // path in another devpts
  termios t{};
  if (ep.slave >= 0 && tcgetattr(ep.slave, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(ep.slave, TCSANOW, &t);
  }
  ep.session.start(ep.master, bus);
  host_watch_fd(ep.master, on_pty_readable, &ep);
  fprintf(stderr, "torvin-sim: CAN%u SLCAN on %s\n", bus + 1, path);
}

// ---- SocketCAN ----

class SocketCanPort final : public Participant {
 public:
  bool open(unsigned bus, const std::string& name) {
    bus_ = bus;
    fd_ = ::socket(PF_CAN, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, CAN_RAW);
    if (fd_ < 0) return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (ioctl(fd_, SIOCGIFINDEX, &ifr) != 0) return false;
    sockaddr_can addr{};
    addr.can_family = AF_CAN;
    addr.can_ifindex = ifr.ifr_ifindex;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
    attach(bus, *this);
    return true;
  }
  int fd() const { return fd_; }

  void read_frames() {
    for (int i = 0; i < 64; i++) {
      can_frame cf{};
      if (::read(fd_, &cf, sizeof cf) != static_cast<ssize_t>(sizeof cf)) return;
      if ((cf.can_id & CAN_ERR_FLAG) != 0 || cf.can_dlc > 8) continue;
      if (count_ == QUEUE) continue;  // the host sends faster than the bus carries: dropped
      Frame& f = queue_[(head_ + count_++) % QUEUE];
      f = Frame{};
      f.extended = (cf.can_id & CAN_EFF_FLAG) != 0;
      f.remote = (cf.can_id & CAN_RTR_FLAG) != 0;
      f.id = cf.can_id & (f.extended ? CAN_EFF_MASK : CAN_SFF_MASK);
      f.size = cf.can_dlc;
      std::memcpy(f.data, cf.data, sizeof f.data);
    }
    kick(bus_);
  }

  bool offer(Frame& out) override {
    if (count_ == 0) return false;
    out = queue_[head_];
    return true;
  }
  void transmitted() override {
    head_ = (head_ + 1) % QUEUE;
    count_--;
  }
  void receive(const Frame& f) override {
    can_frame cf{};
    cf.can_id = f.id | (f.extended ? CAN_EFF_FLAG : 0U) | (f.remote ? CAN_RTR_FLAG : 0U);
    cf.can_dlc = f.size;
    std::memcpy(cf.data, f.data, sizeof cf.data);
    (void)!::write(fd_, &cf, sizeof cf);  // a full host queue drops the frame
  }

 private:
  static constexpr unsigned QUEUE = 256;
  int fd_ = -1;
  unsigned bus_ = 0;
  Frame queue_[QUEUE];
  unsigned head_ = 0;
  unsigned count_ = 0;
};
SocketCanPort g_socketcan[MAX_BUSES];

void on_socketcan_readable(void* ctx) { static_cast<SocketCanPort*>(ctx)->read_frames(); }

void start_socketcan(unsigned bus, const Spec& s) {
  SocketCanPort& port = g_socketcan[bus];
  if (!port.open(bus, s.name)) {
    fprintf(stderr, "torvin-sim: CAN%u: cannot open SocketCAN interface %s: %s\n", bus + 1, s.name.c_str(), strerror(errno));
    endpoint_failed();
  }
  host_watch_fd(port.fd(), on_socketcan_readable, &port);
  fprintf(stderr, "torvin-sim: CAN%u on SocketCAN %s\n", bus + 1, s.name.c_str());
}

void start_endpoints() {
  if (g_spec_count == 0 && torvin_firmware_main != nullptr) {
    g_specs[0] = Spec{Kind::tcp, "127.0.0.1", "0", ""};
    g_spec_count = 1;
  }
  if (g_spec_count > interface_count()) {
    fprintf(stderr, "torvin-sim: --can given %u times, but hardware 1.%u has %u CAN interface%s\n", g_spec_count, hw_minor(),
            interface_count(), interface_count() == 1 ? "" : "s");
    endpoint_failed();
  }
  for (unsigned bus = 0; bus < g_spec_count; bus++) {
    const Spec& s = g_specs[bus];
    if (s.kind == Kind::tcp) start_tcp(bus, s);
    if (s.kind == Kind::pty) start_pty(bus);
    if (s.kind == Kind::socketcan) start_socketcan(bus, s);
  }
}
SIM_START_HOOK(start_endpoints);

}  // namespace
}  // namespace sim::can
