// Host endpoints of the simulated CAN buses, chosen with --can SPEC once per interface in index
// order: an SLCAN server on TCP (several clients at once, each its own participant on the bus), the
// same protocol on a pseudo-terminal, or a SocketCAN interface of the host. Without --can the
// simulator serves interface 0 on a free loopback TCP port. Every descriptor is non-blocking and
// close-on-exec, except across a processor reset: the simulator executes itself again and the new
// start takes over the endpoints, with their clients still connected.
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
#include "carry.h"
#include "sim.h"

// Defined only in the simulator program (not in the test programs, which attach their own ports):
// the default endpoint is the program's, so unit tests open no sockets.
extern int torvin_firmware_main() __attribute__((weak));

namespace sim::can {
namespace {

enum class Kind {
  none,
  tcp,
  pty,
  socketcan
};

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

// The key of an endpoint's record kept over a processor reset.
std::string carry_key(unsigned bus, const char* what, unsigned index = 0) {
  return "can" + std::to_string(bus) + "." + what + "." + std::to_string(index);
}

// A session's descriptor and state, kept over a processor reset.
struct SessionRecord {
  int fd;
  SlcanSession::State state;
};

bool session_wants_input(void* ctx) { return static_cast<SlcanSession*>(ctx)->input_room() > 0; }

void keep_session(SlcanSession& session, const std::string& key) {
  static SessionRecord record;  // large: not on the stack; output not yet written goes along
  record.fd = session.fd();
  record.state = session.state();
  carry::put(key.c_str(), &record, sizeof record);
  carry::keep_fd(record.fd);
}

// The session kept under the key by the run before a processor reset: its descriptor, or -1.
int resume_session(SlcanSession& session, unsigned bus, const std::string& key) {
  static SessionRecord record;
  if (!carry::get(key.c_str(), &record, sizeof record)) return -1;
  session.resume(carry::take_fd(record.fd), bus, record.state);
  return record.fd;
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
  char buf[SlcanSession::INPUT_BUFFER];
  const ssize_t n = ::recv(c.fd(), buf, c.input_room(), MSG_DONTWAIT);
  if (n > 0) {
    c.feed(buf, static_cast<size_t>(n));
  } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    close_client(c);
  }
}

void watch_client(SlcanSession& c) { host_watch_fd(c.fd(), on_client_readable, &c, session_wants_input); }

void on_listener_readable(void* ctx) {
  auto& ep = *static_cast<TcpEndpoint*>(ctx);
  const int fd = ::accept4(ep.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  for (SlcanSession& c : ep.clients) {
    if (c.active()) continue;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    c.start(fd, ep.bus);
    watch_client(c);
    return;
  }
  fprintf(stderr, "torvin-sim: CAN%u: SLCAN client refused: all %u client places are taken\n", ep.bus + 1, MAX_CLIENTS);
  ::close(fd);
}

// A listening socket on the address, or -1 with the reason in `why`.
int bind_listener(const std::string& host, const std::string& port, std::string& why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  const int found = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
  if (found != 0) {
    why = std::string("not an address of this host: ") + gai_strerror(found);
    return -1;
  }
  int fd = -1;
  for (addrinfo* a = res; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      why = strerror(errno);
      continue;
    }
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 8) != 0) {
      why = strerror(errno);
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
  int kept = -1;
  if (carry::get(carry_key(bus, "listener").c_str(), &kept, sizeof kept)) {
    ep.listener = carry::take_fd(kept);
    for (unsigned i = 0; i < MAX_CLIENTS; i++) {
      if (resume_session(ep.clients[i], bus, carry_key(bus, "client", i)) >= 0) watch_client(ep.clients[i]);
    }
  } else {
    std::string why;
    ep.listener = bind_listener(s.host, s.port, why);
    if (ep.listener < 0) {
      fprintf(stderr, "torvin-sim: CAN%u: cannot listen on %s:%s: %s\n", bus + 1, s.host.c_str(), s.port.c_str(), why.c_str());
      endpoint_failed();
    }
  }
  host_watch_fd(ep.listener, on_listener_readable, &ep);
  const bool v6 = s.host.find(':') != std::string::npos;
  fprintf(stderr, "torvin-sim: CAN%u SLCAN server on tcp:%s%s%s:%u\n", bus + 1, v6 ? "[" : "", s.host.c_str(), v6 ? "]" : "",
          bound_port(ep.listener));
}

void keep_tcp(unsigned bus) {
  TcpEndpoint& ep = g_tcp[bus];
  carry::put(carry_key(bus, "listener").c_str(), &ep.listener, sizeof ep.listener);
  carry::keep_fd(ep.listener);
  for (unsigned i = 0; i < MAX_CLIENTS; i++) {
    if (ep.clients[i].active()) keep_session(ep.clients[i], carry_key(bus, "client", i));
  }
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
  char buf[SlcanSession::INPUT_BUFFER];
  const ssize_t n = ::read(ep.master, buf, ep.session.input_room());
  if (n > 0) ep.session.feed(buf, static_cast<size_t>(n));
}

bool pty_wants_input(void* ctx) { return static_cast<PtyEndpoint*>(ctx)->session.input_room() > 0; }

void open_pty(unsigned bus, PtyEndpoint& ep) {
  ep.master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (ep.master < 0 || grantpt(ep.master) != 0 || unlockpt(ep.master) != 0) {
    fprintf(stderr, "torvin-sim: CAN%u: cannot open a pseudo-terminal: %s\n", bus + 1, strerror(errno));
    endpoint_failed();
  }
  ep.slave = ::open(ptsname(ep.master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (ep.slave < 0) ep.slave = ioctl(ep.master, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC);  // path in another devpts
  termios t{};
  if (ep.slave >= 0 && tcgetattr(ep.slave, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(ep.slave, TCSANOW, &t);
  }
  ep.session.start(ep.master, bus);
}

void start_pty(unsigned bus) {
  PtyEndpoint& ep = g_pty[bus];
  int slave = -1;
  if (carry::get(carry_key(bus, "pty-slave").c_str(), &slave, sizeof slave)) {
    ep.slave = slave < 0 ? -1 : carry::take_fd(slave);
    ep.master = resume_session(ep.session, bus, carry_key(bus, "pty"));
  }
  if (ep.master < 0) open_pty(bus, ep);
  host_watch_fd(ep.master, on_pty_readable, &ep, pty_wants_input);
  fprintf(stderr, "torvin-sim: CAN%u SLCAN on %s\n", bus + 1, ptsname(ep.master));
}

void keep_pty(unsigned bus) {
  PtyEndpoint& ep = g_pty[bus];
  carry::put(carry_key(bus, "pty-slave").c_str(), &ep.slave, sizeof ep.slave);
  if (ep.slave >= 0) carry::keep_fd(ep.slave);
  keep_session(ep.session, carry_key(bus, "pty"));
}

// ---- SocketCAN ----

class SocketCanPort final : public Participant {
 public:
  // Frames from the host waiting for the bus, kept over a processor reset with the descriptor.
  struct State {
    int fd;
    unsigned head;
    unsigned count;
    Frame queue[256];
  };

  bool open(unsigned bus, const std::string& name) {
    bus_ = bus;
    st_.fd = ::socket(PF_CAN, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, CAN_RAW);
    if (st_.fd < 0) return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (ioctl(st_.fd, SIOCGIFINDEX, &ifr) != 0) return false;
    sockaddr_can addr{};
    addr.can_family = AF_CAN;
    addr.can_ifindex = ifr.ifr_ifindex;
    if (::bind(st_.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
    attach(bus, *this);
    return true;
  }
  void resume(unsigned bus, const State& state) {
    bus_ = bus;
    st_ = state;
    st_.fd = carry::take_fd(st_.fd);
    attach(bus, *this);
    if (st_.count > 0) kick(bus);
  }
  int fd() const { return st_.fd; }
  const State& state() const { return st_; }
  bool wants_input() const { return st_.count < QUEUE; }

  // Takes what the host sent while the queue has room; the rest waits in the socket.
  void read_frames() {
    while (st_.count < QUEUE) {
      can_frame cf{};
      if (::read(st_.fd, &cf, sizeof cf) != static_cast<ssize_t>(sizeof cf)) break;
      if ((cf.can_id & CAN_ERR_FLAG) != 0 || cf.can_dlc > 8) continue;
      Frame& f = st_.queue[(st_.head + st_.count++) % QUEUE];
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
    if (st_.count == 0) return false;
    out = st_.queue[st_.head];
    return true;
  }
  void transmitted() override {
    st_.head = (st_.head + 1) % QUEUE;
    st_.count--;
  }
  void receive(const Frame& f) override {
    can_frame cf{};
    cf.can_id = f.id | (f.extended ? CAN_EFF_FLAG : 0U) | (f.remote ? CAN_RTR_FLAG : 0U);
    cf.can_dlc = f.size;
    std::memcpy(cf.data, f.data, sizeof cf.data);
    (void)!::write(st_.fd, &cf, sizeof cf);  // a full host queue drops the frame, as a real interface does
  }

 private:
  static constexpr unsigned QUEUE = sizeof(State::queue) / sizeof(Frame);
  unsigned bus_ = 0;
  State st_{-1, 0, 0, {}};
};
SocketCanPort g_socketcan[MAX_BUSES];

void on_socketcan_readable(void* ctx) { static_cast<SocketCanPort*>(ctx)->read_frames(); }
bool socketcan_wants_input(void* ctx) { return static_cast<SocketCanPort*>(ctx)->wants_input(); }

void start_socketcan(unsigned bus, const Spec& s) {
  SocketCanPort& port = g_socketcan[bus];
  static SocketCanPort::State kept;
  if (carry::get(carry_key(bus, "socketcan").c_str(), &kept, sizeof kept)) {
    port.resume(bus, kept);
  } else if (!port.open(bus, s.name)) {
    fprintf(stderr, "torvin-sim: CAN%u: cannot open SocketCAN interface %s: %s\n", bus + 1, s.name.c_str(), strerror(errno));
    endpoint_failed();
  }
  host_watch_fd(port.fd(), on_socketcan_readable, &port, socketcan_wants_input);
  fprintf(stderr, "torvin-sim: CAN%u on SocketCAN %s\n", bus + 1, s.name.c_str());
}

void keep_socketcan(unsigned bus) {
  SocketCanPort& port = g_socketcan[bus];
  carry::put(carry_key(bus, "socketcan").c_str(), &port.state(), sizeof port.state());
  carry::keep_fd(port.fd());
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

// A processor reset leaves the endpoints, like a CAN adapter beside the board, as they are: the
// descriptors, the connected clients and what waits in the sessions go to the next start.
void keep_endpoints() {
  for (unsigned bus = 0; bus < g_spec_count; bus++) {
    const Spec& s = g_specs[bus];
    if (s.kind == Kind::tcp) keep_tcp(bus);
    if (s.kind == Kind::pty) keep_pty(bus);
    if (s.kind == Kind::socketcan) keep_socketcan(bus);
  }
}
SIM_RESET_HOOK(keep_endpoints);

}  // namespace
}  // namespace sim::can
