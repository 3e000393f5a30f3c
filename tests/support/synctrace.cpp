// Loaded into a host process (LD_PRELOAD) by the durability tests. It
// records, in the order they happen, what decides whether data survives a
// power cut: each fsync/fdatasync with the path it was for, each rename,
// and each write to a socket (an answer leaving). One file per process:
// $DATACOURIER_SYNC_TRACE.<pid>, a line per event:
//   sync <path>
//   rename <from> <to>
//   send <fd>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The trace file's descriptor and the process it was opened for. A forked child has a different
// pid and so opens a file of its own.
std::atomic<int> g_fd{-1};
std::atomic<pid_t> g_pid{0};

int traceFile()
{
    // The current pid is compared with g_pid on every event, which is how a child after fork
    // notices it is a new process.
    const pid_t pid = static_cast<pid_t>(::syscall(SYS_getpid));
    if (g_pid.load() == pid)
        return g_fd.load();
    const char *base = std::getenv("DATACOURIER_SYNC_TRACE");
    // Without the variable nothing is traced. The -1 is not cached, so the lookup repeats on each
    // event.
    if (!base)
        return -1;
    const std::string path = std::string(base) + "." + std::to_string(pid);
    const int fd = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    // A failed open stores -1 together with the pid, so that process does not retry.
    g_fd.store(fd);
    g_pid.store(pid);
    return fd;
}

void note(const std::string &line)
{
    // errno is saved and restored so that tracing does not change the error the intercepted call
    // reports to its caller.
    const int saved = errno;
    const int fd = traceFile();
    if (fd >= 0) {
        // The line is written by raw SYS_write so the write wrapper below is not entered again. It
        // goes out in one call, so each line lands whole under O_APPEND.
        const std::string out = line + "\n";
        ::syscall(SYS_write, fd, out.data(), out.size());
    }
    errno = saved;
}

std::string pathOf(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    // readlink does not add a terminating zero, so its length is used. A failed lookup gives "?".
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string("?");
}

std::string pathAt(int dirfd, const char *name)
{
    if (!name)
        return "?";
    if (name[0] == '/')
        return name;
    if (dirfd == AT_FDCWD) {
        char cwd[4096];
        // A relative name resolves against the working directory at the time of the call. If
        // getcwd fails, the bare name is kept.
        return ::getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + name : std::string(name);
    }
    return pathOf(dirfd) + "/" + name;
}

bool isSocket(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

template <typename F>
F real(const char *name)
{
    // RTLD_NEXT finds the next definition after this library, so each wrapper can call through to
    // the real function.
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

int fsync(int fd)
{
    // A function-local static resolves the real function once, on first use.
    static auto next = real<int (*)(int)>("fsync");
    const int r = next(fd);
    // Only successful syncs are noted.
    if (r == 0)
        note("sync " + pathOf(fd));
    return r;
}

int fdatasync(int fd)
{
    static auto next = real<int (*)(int)>("fdatasync");
    const int r = next(fd);
    if (r == 0)
        note("sync " + pathOf(fd));
    return r;
}

int rename(const char *from, const char *to)
{
    static auto next = real<int (*)(const char *, const char *)>("rename");
    const int r = next(from, to);
    if (r == 0)
        note("rename " + pathAt(AT_FDCWD, from) + " " + pathAt(AT_FDCWD, to));
    return r;
}

int renameat(int fromDir, const char *from, int toDir, const char *to)
{
    static auto next = real<int (*)(int, const char *, int, const char *)>("renameat");
    const std::string a = pathAt(fromDir, from), b = pathAt(toDir, to);
    const int r = next(fromDir, from, toDir, to);
    if (r == 0)
        note("rename " + a + " " + b);
    return r;
}

int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned int flags)
{
    static auto next = real<int (*)(int, const char *, int, const char *, unsigned int)>("renameat2");
    const std::string a = pathAt(fromDir, from), b = pathAt(toDir, to);
    const int r = next(fromDir, from, toDir, to, flags);
    if (r == 0)
        note("rename " + a + " " + b);
    return r;
}

ssize_t write(int fd, const void *data, size_t size)
{
    static auto next = real<ssize_t (*)(int, const void *, size_t)>("write");
    const ssize_t r = next(fd, data, size);
    // write also goes to files, so fstat decides whether it counts as a send.
    if (r > 0 && isSocket(fd))
        note("send " + std::to_string(fd));
    return r;
}

ssize_t send(int fd, const void *data, size_t size, int flags)
{
    static auto next = real<ssize_t (*)(int, const void *, size_t, int)>("send");
    const ssize_t r = next(fd, data, size, flags);
    // send, sendto and sendmsg only act on sockets, so they need no fstat check.
    if (r > 0)
        note("send " + std::to_string(fd));
    return r;
}

ssize_t sendto(int fd, const void *data, size_t size, int flags, const struct sockaddr *to, socklen_t length)
{
    static auto next = real<ssize_t (*)(int, const void *, size_t, int, const struct sockaddr *, socklen_t)>("sendto");
    const ssize_t r = next(fd, data, size, flags, to, length);
    if (r > 0)
        note("send " + std::to_string(fd));
    return r;
}

ssize_t sendmsg(int fd, const struct msghdr *message, int flags)
{
    static auto next = real<ssize_t (*)(int, const struct msghdr *, int)>("sendmsg");
    const ssize_t r = next(fd, message, flags);
    if (r > 0)
        note("send " + std::to_string(fd));
    return r;
}

} // extern "C"
