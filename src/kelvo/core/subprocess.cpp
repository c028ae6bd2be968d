#include "kelvo/core/subprocess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

extern char** environ;

namespace kelvo {

std::string os_error_text(int error) { return std::system_category().message(error); }

SpawnError::SpawnError(std::string program_, int error_)
    : UsageError(UsageKind::OS, "could not start " + program_ + ": " + os_error_text(error_)),
      program(std::move(program_)),
      error(error_) {}

namespace {

[[noreturn]] void os_fail(int error) { throw UsageError(UsageKind::OS, os_error_text(error)); }

// A C string would silently end at an embedded NUL and name another file or argument.
void check_no_nul(const std::string& s) {
    if (s.find('\0') != std::string::npos) throw UsageError(UsageKind::Value, "embedded null byte");
}

void close_quietly(int fd) {
    if (fd >= 0) ::close(fd);  // EINTR on close must not be retried on Linux
}

// Owns a file descriptor until released.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { close_quietly(fd); }
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

// posix_spawn attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    bool have_actions = false, have_attr = false;
    ~SpawnSetup() {
        if (have_actions) posix_spawn_file_actions_destroy(&actions);
        if (have_attr) posix_spawnattr_destroy(&attr);
    }
};

void check_rc(int rc) {
    if (rc != 0) os_fail(rc);
}

}  // namespace

namespace {

// Reads both pipes until each reaches its end, whichever the child fills first (reading one
// to its end before the other could leave the child blocked on a full pipe). Returns 0, or
// the errno value of the first failed read or poll.
int read_both(int out_fd, int err_fd, std::string& out, std::string& err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    char buf[1 << 16];
    int open_count = 2;
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0) {
                fds[i].fd = -1;  // poll skips negative descriptors
                --open_count;
            } else if (errno != EINTR) {
                return errno;
            }
        }
    }
    return 0;
}

}  // namespace

ProcessResult run_program(const std::string& program, const std::vector<std::string>& args) {
    check_no_nul(program);
    for (const std::string& a : args) check_no_nul(a);
    int out_fds[2], err_fds[2];
    if (::pipe2(out_fds, O_CLOEXEC) != 0) os_fail(errno);
    Fd out_read(out_fds[0]), out_write(out_fds[1]);
    if (::pipe2(err_fds, O_CLOEXEC) != 0) os_fail(errno);
    Fd err_read(err_fds[0]), err_write(err_fds[1]);

    SpawnSetup setup;
    check_rc(posix_spawn_file_actions_init(&setup.actions));
    setup.have_actions = true;
    check_rc(posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0));
    check_rc(posix_spawn_file_actions_adddup2(&setup.actions, out_write.fd, 1));
    check_rc(posix_spawn_file_actions_adddup2(&setup.actions, err_write.fd, 2));

    // The child starts with no blocked signals and the default SIGPIPE action, whatever the
    // host process (an interpreter ignores SIGPIPE) has set up.
    check_rc(posix_spawnattr_init(&setup.attr));
    setup.have_attr = true;
    sigset_t none, pipe_only;
    sigemptyset(&none);
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    check_rc(posix_spawnattr_setsigmask(&setup.attr, &none));
    check_rc(posix_spawnattr_setsigdefault(&setup.attr, &pipe_only));
    check_rc(posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int rc =
        posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
    if (rc != 0) throw SpawnError(program, rc);
    // The child holds the only write ends now.
    close_quietly(out_write.release());
    close_quietly(err_write.release());

    ProcessResult result;
    int read_error = read_both(out_read.fd, err_read.fd, result.out, result.err);
    // A child still writing gets EPIPE and ends.
    close_quietly(out_read.release());
    close_quietly(err_read.release());
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            if (!read_error) read_error = errno;
            break;
        }
    }
    if (read_error) os_fail(read_error);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    else if (WIFEXITED(status))
        result.exit_status = WEXITSTATUS(status);
    return result;
}

void write_file_synced(const std::string& path, std::string_view data) {
    check_no_nul(path);
    Fd fd;
    do {
        fd.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd.fd < 0 && errno == EINTR);
    if (fd.fd < 0) os_fail(errno);
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd.fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            os_fail(errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    int rc;
    do {
        rc = ::fsync(fd.fd);
    } while (rc != 0 && errno == EINTR);
    // A file that cannot be synced by its nature (a pipe, a terminal, /dev/null) is fine.
    if (rc != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP) os_fail(errno);
    if (::close(fd.release()) != 0 && errno != EINTR) os_fail(errno);
}

}  // namespace kelvo
