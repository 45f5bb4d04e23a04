#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

// A file that a user named or a search found, opened for reading in a way that cannot block: a
// named pipe is not waited on for a writer, and the file is checked on the descriptor opened, so
// that what was checked is what is read, whatever takes its name meanwhile. Anything but a
// regular file (a folder, a named pipe, a device, a socket) is refused at once.
class regular_file {
public:
    // Null when it cannot be opened or is no regular file; problem then says why, in a few words
    // that follow "cannot read FILE: ".
    static std::shared_ptr<const regular_file> open(const std::filesystem::path& path, std::string& problem);

    ~regular_file();
    regular_file(const regular_file&) = delete;
    regular_file& operator=(const regular_file&) = delete;

    const std::filesystem::path& path() const { return path_; }
    int descriptor() const { return descriptor_; }
    // As fstat gave it when the file was opened.
    const struct stat& status() const { return status_; }

    // A name under which a library that opens files itself (FluidSynth's loaders, libinstpatch)
    // opens this very file: /proc/self/fd/N names the file open here, not a path, so that a named
    // pipe put in the path's place meanwhile is not what it opens, nor another file. It stays so
    // while this object lives, which holds the descriptor: no other file can take its number.
    // Without /proc mounted, it opens nothing.
    std::string name_for_libraries() const;

private:
    regular_file(std::filesystem::path path, int descriptor, const struct stat& status);

    std::filesystem::path path_;
    int descriptor_;
    struct stat status_;
};
