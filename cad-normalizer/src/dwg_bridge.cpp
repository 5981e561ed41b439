/*
 * Reads a DWG drawing by running a helper script under Node in a child process and turning its
 * standard output into a Drawing. The reader forks, learns through one pipe whether the program
 * started, then polls the child's output and error pipes, cutting the output into JSON lines that
 * a mapper adds to the drawing one by one. Success needs exit status 0 and an end record; only
 * then is the drawing taken, which is also when entities without a handle get one.
 */
#include "dwg_bridge.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <numbers>

#include "text_decoding.h"

namespace tarvik::cad {
namespace {

std::filesystem::path self_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

bool is_file(const std::filesystem::path& p) {
  std::error_code ec;
  return !p.empty() && std::filesystem::is_regular_file(p, ec);
}

// At most 16 digits, so the value fits 64 bits, and the whole text must be hexadecimal: "1F" gives
// 31, "1FZ" gives nothing.
std::optional<std::uint64_t> parse_hex(const std::string& s) {
  if (s.empty() || s.size() > 16) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::string dwg_helper_path() {
  if (const char* env = std::getenv("TARVIK_CAD_DWG_HELPER"); env && *env) return env;
  return (self_dir() / "dwg-helper" / "dwg-helper.mjs").string();
}

void DwgLineMapper::line(const std::string& text) {
  if (text.empty()) return;
  // The end record must be the last non-empty line.
  if (finished_) throw std::runtime_error("DWG读取程序输出格式错误");
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception&) {
    throw std::runtime_error("DWG读取程序输出格式错误");
  }
  try {
    if (auto it = j.find("entity"); it != j.end()) {
      const auto& e = *it;
      const std::string type = e.value("t", "");
      DrawingEntity out;
      if (type == "LINE") out.kind = EntityKind::Line;
      else if (type == "LWPOLYLINE") out.kind = EntityKind::LwPolyline;
      else if (type == "ARC") out.kind = EntityKind::Arc;
      else if (type == "CIRCLE") out.kind = EntityKind::Circle;
      else return;
      out.v = e.value("v", std::vector<double>{});
      // Fewest numbers each kind needs; a polyline has no minimum here.
      const std::size_t need = out.kind == EntityKind::Line ? 4 : out.kind == EntityKind::Arc ? 5 : out.kind == EntityKind::Circle ? 3 : 0;
      if (out.v.size() < need) throw std::runtime_error("DWG实体数据不完整");
      for (double d : out.v)
        if (!std::isfinite(d)) throw std::runtime_error("DWG实体坐标无效");
      if (auto l = e.find("l"); l != e.end() && l->is_string())
        out.layer = drawing_.intern_layer(decode_cad_escapes(sanitize_utf8(l->get<std::string>())));
      // 256 stands for "colour from the layer" and is also the default when the field is absent.
      const int color = e.value("c", 256);
      out.color_by_layer = color == 256;
      out.color_index = static_cast<std::int16_t>(color);
      out.closed = e.value("closed", false);
      // Object coordinates under the extrusion (0,0,-1) are the world's mirrored in x.
      if (auto x = e.find("e"); x != e.end() && x->is_array() && x->size() == 3 && out.kind != EntityKind::Line) {
        const double ex = (*x)[0].get<double>(), ey = (*x)[1].get<double>(), ez = (*x)[2].get<double>();
        if (ez < 0 && std::fabs(ex) < 1.0 / 64 && std::fabs(ey) < 1.0 / 64) {
          if (out.kind == EntityKind::LwPolyline) {
            for (std::size_t i = 0; i < out.v.size(); i += 2) out.v[i] = -out.v[i];
          } else {
            out.v[0] = -out.v[0];
            if (out.kind == EntityKind::Arc) {
              const double s = out.v[3], en = out.v[4];
              // Mirroring in x turns an angle a into pi - a and reverses the direction, so start
              // and end swap to keep the arc counter-clockwise: 0 to pi/2 becomes pi/2 to pi.
              out.v[3] = std::numbers::pi - en;
              out.v[4] = std::numbers::pi - s;
            }
          }
        }
      }
      if (auto h = parse_hex(e.value("h", ""))) {
        out.handle = *h;
        max_handle_ = std::max(max_handle_, *h);
      } else {
        // Taken before the push below, so the size is this entity's index; take() fills the handle
        // in.
        missing_handles_.push_back(drawing_.entities.size());
      }
      drawing_.entities.push_back(std::move(out));
    } else if (auto it = j.find("layer"); it != j.end()) {
      const std::int32_t idx =
          drawing_.intern_layer(decode_cad_escapes(sanitize_utf8(it->value("name", std::string()))));
      // The first colour given for a layer name stays; later records do not replace it.
      drawing_.layer_colors.try_emplace(idx, static_cast<std::int16_t>(it->value("color", 7)));
    } else if (auto it = j.find("header"); it != j.end()) {
      drawing_.cad_version = version_code_for(it->value("version", std::string()));
      // Older formats have no unit; the library then reports its own default (4) as if declared.
      drawing_.unit_name =
          declares_insunits(drawing_.cad_version) ? unit_name_for(it->value("insunits", 0)) : unit_name_for(0);
    } else if (j.contains("end")) {
      finished_ = true;
    }
  } catch (const nlohmann::json::exception&) {
    // Also covers valid JSON with a field of the wrong type; the entity errors thrown above are
    // not JSON exceptions and pass through unchanged.
    throw std::runtime_error("DWG读取程序输出格式错误");
  }
}

// Call once, after the last line: new handles must lie above every handle read, and the drawing is
// moved out. With a highest handle of 0x2F, two entities without one get 0x30 and 0x31.
Drawing DwgLineMapper::take() {
  std::uint64_t next = max_handle_ + 1;
  for (std::size_t i : missing_handles_) drawing_.entities[i].handle = next++;
  missing_handles_.clear();
  return std::move(drawing_);
}

namespace {

struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

}  // namespace

Drawing read_dwg(const std::string& path) {
  const std::string helper = dwg_helper_path();
  if (!is_file(helper)) throw std::runtime_error("DWG读取组件缺失（未找到 dwg-helper.mjs），无法读取DWG文件");
  const char* node_env = std::getenv("TARVIK_CAD_NODE");
  const std::string node = node_env && *node_env ? node_env : "node";

  // The third pipe only reports a failed exec. Close-on-exec keeps stray pipe ends out of the
  // helper, and each Fd closes its end when a later step throws.
  int out_pipe[2], err_pipe[2], exec_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  Fd out_r{out_pipe[0]}, out_w{out_pipe[1]};
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  Fd err_r{err_pipe[0]}, err_w{err_pipe[1]};
  if (::pipe2(exec_pipe, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  Fd exec_r{exec_pipe[0]}, exec_w{exec_pipe[1]};

  // Built before the fork, so the child has nothing to allocate; argv points into these strings,
  // which must stay alive and unchanged.
  std::vector<std::string> argv_s = {node, helper, path};
  std::vector<char*> argv;
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::string("无法启动DWG读取程序: ") + std::strerror(errno));
  if (pid == 0) {
    // The helper must not outlive the normalizer, whether it exits or is killed.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come; a changed parent id
    // reveals that case.
    if (::getppid() != parent) ::_exit(127);
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    ::dup2(out_w.fd, 1);
    ::dup2(err_w.fd, 2);
    ::execvp(argv[0], argv.data());
    int e = errno;
    (void)!::write(exec_w.fd, &e, sizeof e);
    ::_exit(127);
  }
  // While the parent holds the write ends, its reads would never see end of file.
  out_w.reset();
  err_w.reset();
  exec_w.reset();

  int exec_errno = 0;
  // Blocks until the exec is decided: success closes the child's write end and read returns 0,
  // failure delivers the errno.
  bool exec_failed = ::read(exec_r.fd, &exec_errno, sizeof exec_errno) == sizeof exec_errno;
  if (exec_failed) {
    ::waitpid(pid, nullptr, 0);
    throw std::runtime_error("无法启动Node（" + node + "）读取DWG文件: " + std::strerror(exec_errno));
  }

  DwgLineMapper mapper;
  std::string out_buf, err_buf;
  pollfd fds[2] = {{out_r.fd, POLLIN, 0}, {err_r.fd, POLLIN, 0}};
  bool out_open = true, err_open = true;
  std::string failure;
  char chunk[1 << 16];
  while (out_open || err_open) {
    // poll ignores a negative descriptor, so a finished pipe does not wake the loop again.
    fds[0].fd = out_open ? out_r.fd : -1;
    fds[1].fd = err_open ? err_r.fd : -1;
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      failure = std::string("poll: ") + std::strerror(errno);
      break;
    }
    if (out_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t n = ::read(out_r.fd, chunk, sizeof chunk);
      if (n <= 0) {
        out_open = false;
      } else {
        out_buf.append(chunk, static_cast<std::size_t>(n));
        std::size_t start = 0, nl;
        try {
          while ((nl = out_buf.find('\n', start)) != std::string::npos) {
            mapper.line(out_buf.substr(start, nl - start));
            start = nl + 1;
          }
        } catch (const std::exception& e) {
          failure = e.what();
          // Leaves the poll loop, not just the line loop; the child is killed below.
          break;
        }
        // An unfinished last line stays in the buffer until the next chunk completes it.
        out_buf.erase(0, start);
      }
    }
    if (err_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t n = ::read(err_r.fd, chunk, sizeof chunk);
      // Past 64 KiB the text is dropped but still read, since a full pipe would block the helper.
      if (n <= 0) err_open = false;
      else if (err_buf.size() < (1 << 16)) err_buf.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Must precede waitpid: a helper blocked on a pipe nobody reads any more would never exit.
  if (!failure.empty()) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!failure.empty()) throw std::runtime_error(failure);

  auto last_line = [](std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    auto nl = s.rfind('\n');
    return nl == std::string::npos ? s : s.substr(nl + 1);
  };
  // Checked before the leftover output, so a failing helper's own last error line is reported
  // rather than a parse error from a line it cut short.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string msg = last_line(err_buf);
    if (msg.empty()) msg = WIFEXITED(status) ? "DWG读取程序退出码 " + std::to_string(WEXITSTATUS(status))
                                              : "DWG读取程序被信号终止";
    throw std::runtime_error(msg);
  }
  // The last line may come without a line break.
  if (!out_buf.empty()) mapper.line(out_buf);
  if (!mapper.finished()) throw std::runtime_error("DWG读取程序输出不完整");
  return mapper.take();
}

}  // namespace tarvik::cad
