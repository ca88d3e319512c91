// A folder of a test's own, removed with what is in it.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <string>

class TempDir {
public:
    TempDir()
    {
        char name[] = "/tmp/res-mgr-sim-test-XXXXXX";
        path_ = ::mkdtemp(name);
    }
    ~TempDir() { static_cast<void>(std::system(("rm -rf '" + path_ + "'").c_str())); }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const char *name) const { return path_ + "/" + name; }

private:
    std::string path_;
};
