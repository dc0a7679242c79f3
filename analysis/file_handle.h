// Owning handle for runtime byte streams, so every return path closes them.
#pragma once

#include <cstdio>
#include <memory>

#include "platform_paths.h"

namespace twr {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

inline FileHandle OpenFile(const char* path, const char* mode) {
    return FileHandle(OpenPath(path, mode));
}

}  // namespace twr
