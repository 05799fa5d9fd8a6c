#include "runtime/fileio.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kval {

namespace {

struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Opens a regular file for reading. The open does not block, so that a
// pipe or a device named in place of a file is refused at once instead of
// waiting for a writer; blocking reads are restored for the file.
File open_regular(const std::string &path, struct stat &st, std::string &why) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return nullptr;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        why = "not a regular file";
        return nullptr;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    File f(::fdopen(fd, "rb"));
    if (!f) {
        why = std::strerror(errno);
        ::close(fd);
    }
    return f;
}

template <class Buffer>
bool read_all(const std::string &path, size_t limit, Buffer &out, std::string &why) {
    struct stat st;
    File f = open_regular(path, st, why);
    if (!f) return false;
    if (uint64_t(st.st_size) > limit) {
        why = "file too large";
        return false;
    }
    // Straight into the buffer, sized once for the file as it is now; a
    // file that grows meanwhile is read on in pieces, within the limit.
    out.resize(size_t(st.st_size));
    out.resize(std::fread(out.data(), 1, out.size(), f.get()));
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) {
        if (out.size() + n > limit) {
            why = "file too large";
            return false;
        }
        out.insert(out.end(), buf, buf + n);
    }
    if (std::ferror(f.get())) {
        why = "read error";
        return false;
    }
    return true;
}

}  // namespace

bool read_file(const std::string &path, size_t limit, std::vector<uint8_t> &out, std::string &why) {
    return read_all(path, limit, out, why);
}

bool read_text_file(const std::string &path, size_t limit, std::string &out, std::string &why) {
    return read_all(path, limit, out, why);
}

bool wait_readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, ms);
    // An interrupted wait is tried again; any other failure of the poll is
    // left to the read, which reports it.
    return n > 0 || (n < 0 && errno != EINTR);
}

namespace {

// Writes straight into an existing file that is not a regular one (a
// device or a pipe), which a rename would replace.
bool write_in_place(const std::string &path, const std::vector<uint8_t> &bytes, std::string &why) {
    File f(std::fopen(path.c_str(), "wb"));
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size() ||
        std::fclose(f.release()) != 0) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

bool write_file(const std::string &path, const std::vector<uint8_t> &bytes, std::string &why) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) {
            why = "is a directory";
            return false;
        }
        return write_in_place(path, bytes, why);
    }
    static std::atomic<unsigned> counter{0};
    std::string tmp = path + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(counter++);
    {
        File f(std::fopen(tmp.c_str(), "wb"));
        if (!f) {
            why = std::strerror(errno);
            return false;
        }
        if (std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size() ||
            std::fflush(f.get()) != 0) {
            why = std::strerror(errno);
            f.reset();
            std::remove(tmp.c_str());
            return false;
        }
        if (std::fclose(f.release()) != 0) {
            why = std::strerror(errno);
            std::remove(tmp.c_str());
            return false;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        why = std::strerror(errno);
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace kval
