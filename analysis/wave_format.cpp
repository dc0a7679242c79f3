#include "wave_format.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace twr {

int SeekStream(std::FILE* stream, int64_t offset, int whence) {
#if defined(_WIN32)
    return _fseeki64(stream, offset, whence);
#else
    return fseeko(stream, static_cast<off_t>(offset), whence);
#endif
}

int64_t TellStream(std::FILE* stream) {
#if defined(_WIN32)
    return _ftelli64(stream);
#else
    return static_cast<int64_t>(ftello(stream));
#endif
}

int64_t StreamSize(std::FILE* stream) {
#if !defined(_WIN32)
    // Asked of the system: a seek to the end would have the stream read the
    // file's last block there and then.
    struct stat st {};
    const int fd = fileno(stream);
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return static_cast<int64_t>(st.st_size);
#endif
    if (SeekStream(stream, 0, SEEK_END) != 0) return -1;
    return TellStream(stream);
}

}  // namespace twr
