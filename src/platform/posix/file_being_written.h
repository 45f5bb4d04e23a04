#pragma once

#include <string>

// A file written under a temporary name and renamed over its own once whole (a cache), which a
// program ended by a signal while writing it must not leave behind: while one of these lives, a
// handler that ends the program removes the file (remove_file_being_written) before it exits.
// One file at a time, written by one thread.
class file_being_written {
public:
    explicit file_being_written(const std::string& path);
    ~file_being_written();
    file_being_written(const file_being_written&) = delete;
    file_being_written& operator=(const file_being_written&) = delete;
};

// Removes the file being written, if there is one. Safe in a signal handler, in any thread: the
// name is copied into room that is never freed, so a handler never reads a name being freed.
void remove_file_being_written();
