/*
 * Small POSIX helpers for a progress line on standard error: whether it is a terminal, its width,
 * and a direct write.
 */
#include "platform/terminal.h"

#include <QByteArray>

#include <sys/ioctl.h>
#include <unistd.h>

namespace dc {

bool standardErrorIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

int standardErrorColumns()
{
    winsize size{};
    // A failed query (a pipe or a file) or a width under 20 columns falls back to 80.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20)
        return size.ws_col;
    return 80;
}

void writeStandardError(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDERR_FILENO, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0)
            return; // a closed terminal: the bar is not worth an error
        done += n;
    }
}

} // namespace dc
