#pragma once

#include <dlfcn.h>

// A shared library opened while the program runs rather than linked at its start. The large
// libraries that only some runs need (FluidSynth, libpulse, libsndfile) come with dozens of
// others: linked, they would all be loaded before main, which takes longer than a JACK client
// takes to open. Opened here, they load in a thread of their own while the device opens.
//
// Never closed: the libraries start threads and register exit handlers of their own.
class shared_library {
public:
    explicit shared_library(const char* soname) : handle_(dlopen(soname, RTLD_LAZY | RTLD_LOCAL)) {}

    bool is_open() const { return handle_ != nullptr; }

    // Points function at the library's symbol of that name; false when it has none.
    template <typename Function>
    bool resolve(Function*& function, const char* name) const
    {
        function = handle_ == nullptr ? nullptr : reinterpret_cast<Function*>(dlsym(handle_, name));
        return function != nullptr;
    }

private:
    void* handle_;
};
