#include "path_list.h"

#include <cerrno>
#include <cstring>
#include <utility>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace twr::cli {

namespace {

#if defined(_WIN32)
int FileDescriptor(std::FILE* stream) { return _fileno(stream); }
int ReadSome(int fd, char* buffer, unsigned size) { return _read(fd, buffer, size); }
#else
int FileDescriptor(std::FILE* stream) { return fileno(stream); }
ssize_t ReadSome(int fd, char* buffer, unsigned size) { return read(fd, buffer, size); }
#endif

constexpr size_t kBlockSize = 64 * 1024;

// Reads what the list has ready, up to a block: a list fed through a pipe
// is acted on as its lines arrive, not once a whole block has come.
bool Refill(PathList& list) {
    if (list.atEnd) return false;
    const int fd = FileDescriptor(list.stream);
    for (;;) {
        const auto got = ReadSome(fd, list.buffer.data(), static_cast<unsigned>(list.buffer.size()));
        if (got < 0 && errno == EINTR) continue;
        list.position = 0;
        list.filled = got > 0 ? static_cast<size_t>(got) : 0;
        if (got <= 0) {
            list.atEnd = true;
            list.failed = got < 0;
        }
        return got > 0;
    }
}

}  // namespace

ListStatus OpenPathList(const std::string& name, bool nulSeparated, PathList& list) {
    list.name = name;
    list.separator = nulSeparated ? '\0' : '\n';
    list.buffer.assign(kBlockSize, '\0');
    list.position = list.filled = 0;
    list.atEnd = list.failed = false;
    list.atStart = true;
    if (name == "-") {
#if defined(_WIN32)
        // Text mode would end the list at a ^Z and turn NUL-separated lists' bytes.
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        list.owned.reset();
        list.stream = stdin;
#if defined(F_SETPIPE_SZ)
        // A list from a program (find) comes through a pipe of 64 KiB: the
        // program waits whenever it is full, and the run for the program to
        // be woken and given a processor among the busy ones. A pipe of
        // 1 MiB (the most the system lets a user ask for) lets it run ahead.
        fcntl(fileno(stdin), F_SETPIPE_SZ, 1 << 20);
#endif
    } else {
        list.owned = OpenFile(name.c_str(), "rb");
        list.stream = list.owned.get();
        if (!list.stream) return ListStatus::CannotOpen;
    }
    return ListStatus::Path;
}

ListStatus NextListedPath(PathList& list, std::string& path) {
    const bool nulSeparated = list.separator == '\0';
    for (;;) {
        path.clear();
        bool sawAny = false, terminated = false;
        while (!terminated) {
            if (list.position == list.filled && !Refill(list)) break;
            const char* begin = list.buffer.data() + list.position;
            const size_t size = list.filled - list.position;
            const char* found = static_cast<const char*>(std::memchr(begin, list.separator, size));
            const char* stop = found ? found : begin + size;
            const size_t length = static_cast<size_t>(stop - begin);
            // Checked in each block as it comes, not once the line has ended:
            // a list of NULs alone (/dev/zero) would never end one.
            if (!nulSeparated && std::memchr(begin, '\0', length)) return ListStatus::NulInLine;
            if (path.size() + length > kMaxListedPathBytes + (nulSeparated ? 0 : 1)) return ListStatus::TooLong;
            path.append(begin, stop);
            sawAny = true;
            terminated = found != nullptr;
            list.position += length + (terminated ? 1 : 0);
        }
        if (!terminated && list.failed) return ListStatus::ReadError;
        if (!sawAny) return ListStatus::End;
        // Editors on Windows save UTF-8 text behind a byte-order mark; it is no part of the first name.
        if (std::exchange(list.atStart, false) && path.starts_with("\xEF\xBB\xBF")) path.erase(0, 3);
        if (!nulSeparated && !path.empty() && path.back() == '\r') path.pop_back();
        if (path.size() > kMaxListedPathBytes) return ListStatus::TooLong;
        if (!path.empty()) return ListStatus::Path;
        if (nulSeparated) return ListStatus::EmptyName;
        if (!terminated) return ListStatus::End;
    }
}

std::string ListStatusMessage(ListStatus status, const std::string& listName) {
    switch (status) {
        case ListStatus::CannotOpen: return "Error: Could not open list '" + listName + "'\n";
        case ListStatus::ReadError: return "Error: Could not read list '" + listName + "'\n";
        case ListStatus::NulInLine:
            return "Error: List '" + listName + "' holds a NUL byte; NUL-separated lists need -0\n";
        case ListStatus::TooLong:
            return "Error: List '" + listName + "' holds a name longer than " + std::to_string(kMaxListedPathBytes) +
                   " bytes\n";
        case ListStatus::EmptyName:
            return "Error: List '" + listName + "' holds an empty name (a NUL byte at its start or after another)\n";
        case ListStatus::Path:
        case ListStatus::End: break;
    }
    return {};
}

}  // namespace twr::cli
